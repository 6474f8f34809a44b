// The reader's bulk paths.  A strip source that decodes many bytes per call
// must give the bytes and the faults of one byte per call, however the
// bytes are asked for; a row read through the read-ahead window must not
// depend on where the file, the strip or the window ends; and the builders'
// one-pass row read must answer like the attribute call and the row call it
// stands for.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tiff/tiff_test_util.h"

namespace {

using namespace tiff_writer;
using namespace std::string_literals;
using tiff_test::ReadLine;
using tiff_test::RowsOf;
using Row = std::vector<std::uint16_t>;

using tiff_test::Image;
using tiff_test::LibtiffStrip;

// ---- strip sources: many bytes per call against one byte per call ----

struct Outcome {
  std::vector<int> bytes;  // only compared when there is no fault
  std::string fault;       // "" when the strip decoded and (if asked) ended cleanly
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.fault == b.fault && (!a.fault.empty() || a.bytes == b.bytes);
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.fault.empty() ? "no fault" : "fault \"" + o.fault + "\"") << ", "
             << o.bytes.size() << " bytes";
}

// Decodes `count` bytes of a strip of `byte_count` stored bytes that the
// stream holds from offset 3 on, `decode` taking them from the source, then
// runs EndStrip when `end`.
Outcome Decode(const StripSource& source, const std::string& stored, std::uint32_t byte_count,
               std::size_t count, bool end,
               const std::function<void(StripStream&, std::size_t, std::vector<int>&)>& decode) {
  tiff_test::MemoryStream memory("pad" + stored);
  Outcome outcome;
  try {
    source.StartStrip(memory.stream(), 3, byte_count);
    decode(memory.stream(), count, outcome.bytes);
    if (end) source.EndStrip(memory.stream());
  } catch (const fault::Fault& fault) {
    outcome.fault = TiffFaultMessage(fault);
  }
  const long position = std::ftell(memory.stream().stream);
  EXPECT_LE(position, 3L + static_cast<long>(byte_count)) << "read beyond the strip's budget";
  return outcome;
}

// The ways of asking for the bytes: one NextStripByte per byte (the
// reference), ReadStripBytes in pieces of these sizes (taken in turn), and
// SkipStripBytes over a first part.
struct Asking {
  std::string name;
  std::function<void(const StripSource&, StripStream&, std::size_t, std::vector<int>&)> decode;
};

std::vector<Asking> Askings() {
  std::vector<Asking> askings;
  const std::vector<std::vector<std::size_t>> pieces = {
      {1}, {2}, {3}, {1, 7}, {64}, {4097}, {kWindowBytes}, {kWindowBytes + 1}, {~std::size_t{0}}};
  for (const std::vector<std::size_t>& sizes : pieces) {
    std::string name = "pieces";
    for (std::size_t size : sizes) name += " " + (size == ~std::size_t{0} ? "all"s : std::to_string(size));
    askings.push_back({name, [sizes](const StripSource& source, StripStream& stream,
                                     std::size_t count, std::vector<int>& bytes) {
                         std::vector<unsigned char> piece;
                         for (std::size_t done = 0, turn = 0; done < count; ++turn) {
                           const std::size_t n = std::min(sizes[turn % sizes.size()], count - done);
                           piece.assign(n, 0);
                           source.ReadStripBytes(stream, piece.data(), n);
                           bytes.insert(bytes.end(), piece.begin(), piece.end());
                           done += n;
                         }
                       }});
  }
  for (const std::size_t fraction : {2u, 3u}) {
    askings.push_back({"skip 1/" + std::to_string(fraction),
                       [fraction](const StripSource& source, StripStream& stream,
                                  std::size_t count, std::vector<int>& bytes) {
                         const std::size_t skipped = count - count / fraction;
                         source.SkipStripBytes(stream, skipped);
                         // The skipped bytes stand in as zeros; the rest must match.
                         bytes.assign(skipped, -1);
                         std::vector<unsigned char> rest(count - skipped);
                         source.ReadStripBytes(stream, rest.data(), rest.size());
                         bytes.insert(bytes.end(), rest.begin(), rest.end());
                       }});
  }
  return askings;
}

void OneByteAtATime(const StripSource& source, StripStream& stream, std::size_t count,
                    std::vector<int>& bytes) {
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(source.NextStripByte(stream));
}

// Every way of asking agrees with one byte per call on this strip.
void ExpectAgreement(const StripSource& source, const std::string& stored,
                     std::uint32_t byte_count, std::size_t count, bool end) {
  const auto reference = [&](StripStream& s, std::size_t n, std::vector<int>& b) {
    OneByteAtATime(source, s, n, b);
  };
  Outcome expected = Decode(source, stored, byte_count, count, end, reference);
  for (const Asking& asking : Askings()) {
    SCOPED_TRACE(asking.name);
    Outcome got = Decode(source, stored, byte_count, count, end,
                         [&](StripStream& s, std::size_t n, std::vector<int>& b) {
                           asking.decode(source, s, n, b);
                         });
    if (asking.name.rfind("skip", 0) == 0 && expected.fault.empty()) {
      for (std::size_t i = 0; i < got.bytes.size() && i < expected.bytes.size() && got.bytes[i] == -1;
           ++i)
        got.bytes[i] = expected.bytes[i];
    }
    EXPECT_EQ(got, expected);
  }
}

// The coded strips of a 300 x 12 image (8 and 16 bits) and their decoded size.
struct CodedStrip {
  std::string name;
  const StripSource* source;
  std::string stored;
  std::size_t decoded;
};

std::vector<CodedStrip> CodedStrips() {
  std::vector<CodedStrip> strips;
  for (const int bits : {8, 16}) {
    const TiffImage image = Image(300, 12, bits);
    const std::size_t decoded = std::size_t{300} * 12 * static_cast<std::size_t>(bits) / 8;
    const std::string b = std::to_string(bits) + " bits";
    strips.push_back({"raw " + b, &kRawStripSource, ImageFile(image).strips.at(0), decoded});
    strips.push_back({"lzw " + b, &kLzwStripSource, LibtiffStrip(image, "lzw"), decoded});
    strips.push_back({"packbits " + b, &kPackBitsStripSource, LibtiffStrip(image, "packbits"),
                      decoded});
  }
  return strips;
}

TEST(BulkStripDecoding, AgreesWithOneByteAtATimeOnWholeStrips) {
  for (const CodedStrip& strip : CodedStrips()) {
    SCOPED_TRACE(strip.name);
    ASSERT_FALSE(strip.stored.empty());
    const auto budget = static_cast<std::uint32_t>(strip.stored.size());
    // The whole strip with its end check, part of it, one byte, and more
    // than it holds.
    ExpectAgreement(*strip.source, strip.stored, budget, strip.decoded, true);
    ExpectAgreement(*strip.source, strip.stored, budget, strip.decoded / 2 + 1, false);
    ExpectAgreement(*strip.source, strip.stored, budget, strip.decoded / 2 + 1, true);
    ExpectAgreement(*strip.source, strip.stored, budget, 1, false);
    ExpectAgreement(*strip.source, strip.stored, budget, strip.decoded + 1, false);
  }
}

// A budget cut at every point, and a file that ends before the budget does:
// the same fault at the same byte, however the bytes are asked for.
TEST(BulkStripDecoding, AgreesWithOneByteAtATimeOnCutStrips) {
  for (const CodedStrip& strip : CodedStrips()) {
    SCOPED_TRACE(strip.name);
    const auto size = static_cast<std::uint32_t>(strip.stored.size());
    std::set<std::uint32_t> cuts = {0, 1, 2, 3, size / 2, size - 2, size - 1};
    for (std::uint32_t cut = 0; cut < size; cut += 97) cuts.insert(cut);
    for (const std::uint32_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      // The budget ends early.
      ExpectAgreement(*strip.source, strip.stored, cut, strip.decoded, true);
      // The file ends early, the budget does not.
      ExpectAgreement(*strip.source, strip.stored.substr(0, cut), size, strip.decoded, true);
      // Both end there (the budget is seen first), or the file one byte
      // before the budget.
      ExpectAgreement(*strip.source, strip.stored.substr(0, cut), cut, strip.decoded, true);
      ExpectAgreement(*strip.source, strip.stored.substr(0, cut), cut + 1, strip.decoded, true);
    }
  }
}

// ---- rows through the read-ahead window ----

// A one-strip image file whose strip is the last thing in it, so that
// cutting the file cuts only the strip.
std::string StripLastFile(const TiffImage& image, std::uint32_t compression,
                          const std::string& strip) {
  TiffFile file = ImageFile(image);
  file.Set(kCompression, kShort, {compression});
  file.Set(kStripByteCounts, kLong, {static_cast<std::uint32_t>(strip.size())});
  file.Set(kStripOffsets, kLong, {}).value_field = 0;
  file.Find(kStripOffsets)->count = 1;
  file.strips = {""};
  std::string bytes = MakeTiff(file);
  file.Find(kStripOffsets)->value_field = static_cast<std::uint32_t>(bytes.size());
  bytes = MakeTiff(file);
  return bytes + strip;
}

// Reads `line` of the file cut to `size` bytes, through ReadTiffLine and
// through ReadTiffRow; both must agree.
tiff_test::ReadResult ReadCut(const tiff_test::ScratchDir& dir, const std::string& bytes,
                              std::size_t size, int line, std::uint32_t width) {
  const std::string path = dir.Write("cut.tif", bytes.substr(0, size));
  tiff_test::ReadResult line_read = ReadLine(path, line);
  Row row(width);
  std::string fault;
  try {
    TiffReader reader;
    ReadTiffRow(reader, path.c_str(), line, nullptr, nullptr, row.data(), row.size(), nullptr);
  } catch (const fault::Fault& f) {
    fault = TiffFaultMessage(f);
  }
  EXPECT_EQ(fault, line_read.Message()) << "ReadTiffRow, cut to " << size;
  if (fault.empty()) {
    EXPECT_EQ(row, line_read.row) << "ReadTiffRow, cut to " << size;
  }
  return line_read;
}

// However the file is cut, a row comes out whole and right or the read
// fails with "unexpected end of file.": the read ends where the strip's
// bytes for that row end, and a cut before it is seen wherever it falls.
TEST(ReadAhead, FileCutAnywhereInTheStrip) {
  struct Case {
    std::string name;
    TiffImage image;
    std::uint32_t compression;
    std::string coding;
  };
  std::vector<Case> cases;
  // Rows of 600 bytes, and rows wider than the read-ahead window.
  for (const std::uint32_t width : {300u, 20000u}) {
    const std::string w = " width " + std::to_string(width);
    const std::uint32_t height = width > 1000 ? 3 : 6;
    cases.push_back({"raw" + w, Image(width, height, 16), kNoCompression, ""});
    cases.push_back({"lzw" + w, Image(width, height, 16), kLzw, "lzw"});
    cases.push_back({"packbits" + w, Image(width, height, 16), kPackBits, "packbits"});
  }
  tiff_test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string strip =
        c.coding.empty() ? ImageFile(c.image).strips.at(0) : LibtiffStrip(c.image, c.coding);
    ASSERT_FALSE(strip.empty());
    const std::string bytes = StripLastFile(c.image, c.compression, strip);
    const std::size_t strip_at = bytes.size() - strip.size();
    const std::vector<Row> rows = RowsOf(c.image.pixels, c.image.width);
    const std::size_t row_bytes = std::size_t{c.image.width} * 2;

    // Cuts around every row boundary and every window boundary in the
    // strip, and a stride through the rest.
    std::set<std::size_t> cuts = {0, 1, strip.size() - 1, strip.size()};
    for (std::size_t at = 0; at <= strip.size(); at += strip.size() / 23 + 1) cuts.insert(at);
    for (std::size_t edge = row_bytes; edge < strip.size(); edge += row_bytes)
      for (std::size_t d : {edge - 1, edge, edge + 1}) cuts.insert(d);
    for (std::size_t edge = kWindowBytes; edge < strip.size() + strip_at; edge += kWindowBytes)
      for (std::size_t d : {edge - 1, edge, edge + 1})
        if (d >= strip_at && d - strip_at <= strip.size()) cuts.insert(d - strip_at);

    std::size_t previous_needed = 0;
    for (int line = 0; line < static_cast<int>(c.image.height); ++line) {
      SCOPED_TRACE("row " + std::to_string(line));
      std::size_t needed = strip.size() + 1;  // the shortest cut that reads the row
      for (const std::size_t cut : cuts) {
        const tiff_test::ReadResult got = ReadCut(dir, bytes, strip_at + cut, line, c.image.width);
        if (got.Message().empty()) {
          EXPECT_EQ(got.row, rows[static_cast<std::size_t>(line)]) << "cut at " << cut;
          needed = std::min(needed, cut);
        } else {
          EXPECT_EQ(got.Message(), "unexpected end of file.") << "cut at " << cut;
          EXPECT_LT(cut, needed) << "a longer file failed after a shorter one was read";
        }
      }
      EXPECT_GE(needed, previous_needed) << "a later row needs fewer bytes";
      if (c.compression == kNoCompression) {
        EXPECT_EQ(needed, row_bytes * static_cast<std::size_t>(line + 1));
      }
      if (line + 1 == static_cast<int>(c.image.height)) {
        EXPECT_EQ(needed, strip.size()) << "the strip's last row checks the strip's end";
      }
      previous_needed = needed;
    }
  }
}

// ---- the builders' one-pass read ----

struct Refusal {
  int expected_width;
};

void RefuseOtherWidths(void* context, const char* name, int width) {
  const int expected = static_cast<Refusal*>(context)->expected_width;
  if (width > 8001) throw MakeTiffFault(name, "image wider than 8001 pixels.");
  if (expected >= 0 && width != expected) throw MakeTiffFault(name, "image width differs from the dark image.");
}

// What the builders did before: the attribute call, the width checks, the
// row call.
tiff_test::ReadResult TwoCalls(const std::string& path, int line, int expected_width) {
  tiff_test::ReadResult attributes = tiff_test::ReadAttributes(path);
  if (attributes.fault) return attributes;
  Refusal refusal{expected_width};
  try {
    RefuseOtherWidths(&refusal, path.c_str(), attributes.width);
  } catch (const fault::Fault& fault) {
    attributes.fault = fault;
    return attributes;
  }
  return ReadLine(path, line);
}

// The same call in one pass, into a buffer of the builders' capacity.
tiff_test::ReadResult OnePass(const std::string& path, int line, int expected_width) {
  tiff_test::ReadResult result;
  Row row(8001, 0xBEEF);
  Refusal refusal{expected_width};
  try {
    TiffReader reader;
    result.status = ReadTiffRow(reader, path.c_str(), line, RefuseOtherWidths, &refusal,
                                row.data(), row.size(), &result.width);
  } catch (const fault::Fault& fault) {
    result.fault = fault;
    return result;
  }
  EXPECT_EQ(row[static_cast<std::size_t>(result.width)], 0xBEEF) << "written beyond the row";
  result.row.assign(row.begin(), row.begin() + result.width);
  return result;
}

TEST(OnePassRead, AnswersLikeTheAttributeCallAndTheRowCall) {
  struct Case {
    std::string name;
    std::function<std::string()> file;
    int line;
    int expected_width;
  };
  const auto image_of = [](std::uint32_t width, std::uint32_t height) {
    TiffImage image = Image(width, height, 16);
    image.rows_per_strip = 2;
    return image;
  };
  const auto file_of = [](const TiffImage& image) { return MakeTiff(ImageFile(image)); };
  const auto edited = [image_of](std::uint32_t width, std::function<void(TiffFile&)> edit) {
    return [=] {
      TiffFile file = ImageFile(image_of(width, 5));
      edit(file);
      return MakeTiff(file);
    };
  };
  const std::vector<Case> cases = {
      {"a row", [&] { return file_of(image_of(40, 5)); }, 3, 40},
      {"the dark row (no width expected)", [&] { return file_of(image_of(40, 5)); }, 4, -1},
      {"another width", [&] { return file_of(image_of(41, 5)); }, 3, 40},
      {"another width and a bad line", [&] { return file_of(image_of(41, 5)); }, 9, 40},
      {"a bad line", [&] { return file_of(image_of(40, 5)); }, 5, 40},
      {"a negative line", [&] { return file_of(image_of(40, 5)); }, -1, 40},
      {"too wide", [&] { return file_of(image_of(8002, 1)); }, 0, -1},
      {"too wide and no strip offsets",
       edited(8002, [](TiffFile& f) { f.Remove(kStripOffsets); }), 0, -1},
      {"no strip offsets", edited(40, [](TiffFile& f) { f.Remove(kStripOffsets); }), 1, 40},
      {"bad magic", [&] { return "II\x2b\0"s + file_of(image_of(40, 5)).substr(4); }, 1, 40},
      {"no width", edited(40, [](TiffFile& f) { f.Remove(kImageWidth); }), 1, 40},
      {"rows per strip 0", edited(40, [](TiffFile& f) { f.Set(kRowsPerStrip, kLong, {0}); }), 1,
       40},
      {"strip cut short", edited(40, [](TiffFile& f) { f.strips[1].resize(100); }), 3, 40},
      {"strip too long, last row", edited(40, [](TiffFile& f) { f.strips[2] += "x"; }), 4, 40},
      {"cut in the directory",
       [&] {
         const std::string bytes = file_of(image_of(40, 5));
         return bytes.substr(0, bytes.size() - 20);
       },
       1, 40},
  };
  tiff_test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("image.tif", c.file());
    const tiff_test::ReadResult two = TwoCalls(path, c.line, c.expected_width);
    const tiff_test::ReadResult one = OnePass(path, c.line, c.expected_width);
    EXPECT_EQ(one.Message(), two.Message());
    if (two.fault) {
      ASSERT_TRUE(one.fault.has_value());
      EXPECT_EQ(TiffFaultFile(*one.fault), path);
    } else {
      EXPECT_EQ(one.row, two.row);
      EXPECT_EQ(one.width, two.width);
      EXPECT_EQ(one.status, 0);
    }
  }
  // A missing file.
  EXPECT_EQ(OnePass(dir.PathOf("missing.tif"), 0, -1).Message(), "file not found.");
}

// ---- files that are not regular files ----

// A directory opens but cannot be read: the end of the file at once.
// Only regular files are read: a folder under an image's name is refused,
// and so is a FIFO, which would otherwise hold the run waiting for a writer.
TEST(ReadAhead, AnythingButARegularFileIsRefused) {
  tiff_test::ScratchDir dir;
  dir.MakeDir("folder.tif");
  ASSERT_EQ(::mkfifo(dir.PathOf("fifo.tif").c_str(), 0600), 0);
  for (const char* name : {"folder.tif", "fifo.tif"}) {
    EXPECT_EQ(ReadLine(dir.PathOf(name), 0).Message(), "not a regular file.") << name;
  }
}

}  // namespace
