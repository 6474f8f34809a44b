// LZW as TIFF writes it, decoded the slow, obvious way: every table entry is
// a string of its own, codes are read bit by bit from a bit position.
#include <string>

#include "support/reference_decoders.h"

namespace reference {
namespace {

struct Fault {
  std::string message;
};

class Codes {
 public:
  Codes(const unsigned char* strip, std::size_t size) : strip_(strip), bits_(8 * size) {}

  // The `width`-bit code at the bit position, first bit highest; `consume`
  // moves past it.  Bits beyond the strip are "too few codes".
  unsigned Read(int width, bool consume = true) { return ReadAt(position_, width, consume); }
  unsigned ReadAt(std::size_t from, int width, bool consume) {
    if (from + static_cast<std::size_t>(width) > bits_) throw Fault{"LZW too few codes."};
    unsigned code = 0;
    for (int i = 0; i < width; ++i) {
      const std::size_t bit = from + static_cast<std::size_t>(i);
      code = (code << 1) | ((strip_[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    if (consume) position_ = from + static_cast<std::size_t>(width);
    return code;
  }
  std::size_t position() const { return position_; }
  // Bytes left after the one holding the last bit read.
  bool BytesLeft() const { return (position_ + 7) / 8 < bits_ / 8; }

 private:
  const unsigned char* strip_;
  std::size_t bits_;
  std::size_t position_ = 0;
};

}  // namespace

Decode Lzw(const unsigned char* strip, std::size_t size, std::size_t take) {
  Decode d;
  Codes codes(strip, size);
  std::vector<std::string> table;
  int width = 9;
  std::string previous, pending;  // pending: the rest of the latest string, not yet asked for
  try {
    if (codes.ReadAt(0, 9, false) != 256) throw Fault{"LZW missing first clear code."};
    while (d.bytes.size() < take) {
      if (pending.empty()) {
        const unsigned code = codes.Read(width);
        if (code == 257) throw Fault{"LZW unexpected end of code."};
        if (code == 256) {
          table.clear();
          width = 9;
          const unsigned first = codes.Read(9);
          if (first == 257) throw Fault{"LZW unexpected end of code."};
          if (first > 255) throw Fault{"LZW unknown code after clear code."};
          pending = previous = std::string(1, static_cast<char>(first));
        } else {
          const std::size_t next = 258 + table.size();
          if (code > next) throw Fault{"LZW too large code."};
          if (next == 4096) throw Fault{"LZW code table overflow."};
          std::string s = code < 256    ? std::string(1, static_cast<char>(code))
                          : code < next ? table[code - 258]
                                        : previous + previous[0];
          table.push_back(previous + s[0]);
          // The code width grows when the next entry would need the next bit.
          if (258 + table.size() == (1u << width) - 1 && width < 12) ++width;
          pending = previous = s;
        }
      }
      d.bytes.push_back(static_cast<unsigned char>(pending[0]));
      pending.erase(0, 1);
    }
    // The end code comes at the width before the latest entry widened the
    // codes, or (as some writers have it) at the wider width; a clear code
    // may stand before it.
    const auto end_code_at = [&](int w) {
      const std::size_t at = codes.position();
      unsigned code = codes.ReadAt(at, w, false);
      std::size_t after = at + static_cast<std::size_t>(w);
      if (code == 256) {
        code = codes.ReadAt(after, 9, false);
        after += 9;
      }
      return code == 257 ? after : 0;
    };
    const bool widened = 258 + table.size() == (1u << (width - 1)) - 1;
    std::size_t after = end_code_at(widened ? width - 1 : width);
    if (after == 0 && widened) after = end_code_at(width);
    if (after == 0) throw Fault{"LZW missing end of codes."};
    codes.ReadAt(codes.position(), static_cast<int>(after - codes.position()), true);
    if (!pending.empty() || codes.BytesLeft()) throw Fault{"LZW too many codes."};
  } catch (const Fault& fault) {
    d.fault = fault.message;
  }
  return d;
}

}  // namespace reference
