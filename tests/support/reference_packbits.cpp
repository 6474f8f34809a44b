// PackBits decoded the obvious way: a header byte, then its run.
#include "support/reference_decoders.h"

namespace reference {

Decode PackBits(const unsigned char* strip, std::size_t size, std::size_t take) {
  Decode d;
  std::size_t at = 0;
  int literal = 0, repeats = 0;  // bytes left of the current run
  unsigned char repeated = 0;
  const auto next_stored = [&]() -> unsigned char {
    if (at == size) throw std::string("MPB too few codes.");
    return strip[at++];
  };
  try {
    while (d.bytes.size() < take) {
      if (literal > 0) {
        --literal;
        d.bytes.push_back(next_stored());
      } else if (repeats > 0) {
        --repeats;
        d.bytes.push_back(repeated);
      } else {
        unsigned char header = next_stored();
        while (header == 128) header = next_stored();  // no operation
        if (header < 128) {
          literal = header + 1;
        } else {
          repeated = next_stored();
          repeats = 257 - header;
        }
      }
    }
    if (literal != 0 || repeats != 0 || at != size) throw std::string("MPB too many codes.");
  } catch (const std::string& fault) {
    d.fault = fault;
  }
  return d;
}

}  // namespace reference
