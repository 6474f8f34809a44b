// The rows of a TIFF image: ReadTiffLine, ReadTiffRow and ReadTiffRows on
// the reader's handle, and the resume point that carries a band's end over
// to the next band.  The header and directory come from
// tiff/tiff_directory.cpp, the bytes from the stream (tiff/tiff_stream.cpp)
// through the image's strip source; what is left here is where a row lies
// in its strip, how its bytes become samples, and which rows a band can take
// in one read.
//
// Rows are packed most significant bit first and start on a byte boundary;
// 16-bit samples are stored in the file's byte order, other depths are never
// swapped.  A row request decodes its strip from the first byte up to and
// including the row; the rest of the strip is checked only when the row is
// the strip's last.
#include "tiff/tiff_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "tiff/strip_source.h"
#include "tiff/tiff_directory.h"

// The reader's handle: the open file and everything a read changes.
struct TiffReaderState {
  StripStream file;  // name, open stream, strip_budget, the strip decoder
  // A row's decoded bytes, in pieces; even, so that a 16-bit sample never
  // straddles two pieces.
  unsigned char piece[kWindowBytes];
};

TiffReader::TiffReader() : state_(std::make_unique<TiffReaderState>()) {}
TiffReader::~TiffReader() = default;

static_assert(sizeof(TiffKept) + kMostDecoderRecord <= TiffResume::kMostHeld,
              "a resume point's record and the largest decoder state within its budget");

TiffResume::TiffResume() = default;
TiffResume::~TiffResume() = default;
TiffResume::TiffResume(const TiffResume& other)
    : valid(other.valid),
      kept_(other.kept_ != nullptr ? std::make_unique<TiffKept>(*other.kept_) : nullptr) {}
TiffResume& TiffResume::operator=(const TiffResume& other) {
  if (this != &other) {
    valid = other.valid;
    kept_ = other.kept_ != nullptr ? std::make_unique<TiffKept>(*other.kept_) : nullptr;
  }
  return *this;
}
TiffResume::TiffResume(TiffResume&& other) noexcept = default;
TiffResume& TiffResume::operator=(TiffResume&& other) noexcept = default;

TiffKept& TiffResume::Keep() {
  if (kept_ == nullptr) kept_ = std::make_unique<TiffKept>();
  return *kept_;
}

namespace {

// Closes the file however the call ends.
struct FileCloser {
  StripStream& file;
  ~FileCloser() { CloseFile(file); }
};

// Unpacks `width` samples of `bits` bits, most significant bit first, from
// the strip's next ceil(width * bits / 8) bytes, which the strip source
// decodes in pieces of up to kWindowBytes (with FillOrder 2 already undone
// on the stored bytes).  The remaining low bits of the row's last byte are
// dropped; the next row starts on a fresh byte.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

void AssembleRow(TiffReaderState& state, const TiffDirectory& d, std::uint16_t* row,
                 std::uint32_t width, int bits) {
  if (bits == 0) {
    std::fill(row, row + width, std::uint16_t{0});
    return;
  }
  unsigned char* const piece = state.piece;
  std::uint64_t left = (std::uint64_t{width} * static_cast<std::uint32_t>(bits) + 7) / 8;
  const std::uint32_t mask = (1u << bits) - 1u;
  std::uint32_t held = 0;  // recent bytes; only the low `held_bits` bits are unread
  int held_bits = 0;
  std::uint32_t i = 0;
  while (left > 0) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof state.piece));
    d.source->ReadStripBytes(state.file, piece, n);
    left -= n;
    if (bits == 8) {
      for (std::size_t k = 0; k < n; ++k) row[i++] = piece[k];
    } else if (bits == 16 && d.little_endian) {
      // An "II" file's samples, low byte first.
      if (kLittleEndianHost) {
        std::memcpy(row + i, piece, n);
        i += static_cast<std::uint32_t>(n / 2);
      } else {
        for (std::size_t k = 0; k < n; k += 2)
          row[i++] = static_cast<std::uint16_t>(piece[k] | (piece[k + 1] << 8));
      }
    } else if (bits == 16) {
      for (std::size_t k = 0; k < n; k += 2)
        row[i++] = static_cast<std::uint16_t>((piece[k] << 8) | piece[k + 1]);
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        held = (held << 8) | piece[k];
        held_bits += 8;
        while (held_bits >= bits && i < width) {
          held_bits -= bits;
          row[i++] = static_cast<std::uint16_t>((held >> held_bits) & mask);
        }
      }
    }
  }
}

// Puts the strip source at the start of row `line`: where its strip lies,
// the strip decoded from its start up to the row.  Returns RowsPerStrip.
std::uint32_t StartAtRow(TiffReaderState& state, const TiffDirectory& d, int line) {
  // Tags are read as stored: a window that an earlier strip of this file
  // filled with bit-reversed bytes is dropped.
  if (state.file.reverse_bits) {
    state.file.reverse_bits = false;
    state.file.window_size = 0;
  }
  // The row asked for lies in the image.
  if (line < 0 || static_cast<std::uint32_t>(line) >= d.height)
    TiffFail(state.file, "bad line position.");
  const auto row_index = static_cast<std::uint32_t>(line);

  // Rows per strip and the row's strip, in 64-bit arithmetic: height +
  // RowsPerStrip may exceed 2^32.
  const std::uint32_t rows_per_strip = ReadRowsPerStrip(state.file, d);
  if (rows_per_strip == 0) TiffFail(state.file, "bad rows per strip.");
  const std::uint64_t strips = (std::uint64_t{d.height} + rows_per_strip - 1) / rows_per_strip;
  const std::uint64_t strip_index = row_index / rows_per_strip;
  const std::uint64_t row_in_strip = row_index % rows_per_strip;

  // The strip's offset and byte count, one per strip.
  const TagElement offset = ReadStripOffset(state.file, d, strips, strip_index);
  if (offset.outcome == ElementOutcome::kNotFound) TiffFail(state.file, "strip offset not found.");
  if (offset.outcome == ElementOutcome::kBadCount)
    TiffFail(state.file, "bad number of strip offset.");
  const TagElement byte_count = ReadStripByteCount(state.file, d, strips, strip_index);
  if (byte_count.outcome == ElementOutcome::kNotFound)
    TiffFail(state.file, "strip bytes count not found.");
  if (byte_count.outcome == ElementOutcome::kBadCount)
    TiffFail(state.file, "bad number of strip bytes count.");

  // Decode the strip from its start up to and including the row.
  // Width below 2^31 and bits at most 16 keep both products below 2^63.
  // From here on every byte taken from the file is strip data; the window
  // may still hold tag bytes as stored, so it is read anew.
  state.file.reverse_bits = d.reversed;
  state.file.window_size = 0;
  d.source->StartStrip(state.file, offset.value, byte_count.value);
  const std::uint64_t bytes_per_row = (std::uint64_t{d.width} * d.bits + 7) / 8;
  d.source->SkipStripBytes(state.file, row_in_strip * bytes_per_row);
  return rows_per_strip;
}

// Undoes horizontal differencing, on sample values, whatever the
// compression.
void UndoPredictor(const TiffDirectory& d, std::uint16_t* row) {
  for (std::uint32_t i = 1; i < d.width; ++i)
    row[i] = static_cast<std::uint16_t>((row[i - 1] + row[i]) & d.predictor_mask);
}

// What follows a row's samples: a strip's last row checks the strip's end,
// and the predictor is undone.
void EndRow(TiffReaderState& state, const TiffDirectory& d, std::uint32_t row_index,
            std::uint32_t rows_per_strip, std::uint16_t* row) {
  // Only a strip's last row checks the strip's end.
  if (row_index + 1 == d.height || (row_index + 1) % rows_per_strip == 0)
    d.source->EndStrip(state.file);
  if (d.predictor_mask != 0) UndoPredictor(d, row);
}

// Row `row_index` from where the strip source stands (the row's start)
// into `row` (width samples), then byte order and predictor.
void FinishRow(TiffReaderState& state, const TiffDirectory& d, std::uint32_t row_index,
               std::uint32_t rows_per_strip, std::uint16_t* row) {
  AssembleRow(state, d, row, d.width, static_cast<int>(d.bits));
  EndRow(state, d, row_index, rows_per_strip, row);
}

// Uncompressed 16-bit samples in the host's byte order are the stored
// bytes, so a run of rows can come in one read straight into consecutive
// rows of the caller's memory.  The run starts at row `row_index`, where
// the strip source stands, and takes at most `wanted` rows: the rest of the
// current strip, then each following strip that lies right behind it in the
// file and holds exactly its rows' bytes, so that its end check could not
// fail.  Returns the run's rows (0 when rows must be assembled one by one)
// and sets the strip budget to the run's bytes plus what the run leaves of
// its last strip, so that the source's end check and a resume point see
// that strip as if it had been read row by row.
std::uint64_t PlanWholeRun(TiffReaderState& state, const TiffDirectory& d, std::uint32_t row_index,
                           std::uint32_t rows_per_strip, std::uint64_t wanted) {
  StripStream& file = state.file;
  if (d.source != &kRawStripSource || d.bits != 16 || !d.little_endian || !kLittleEndianHost ||
      d.reversed || rows_per_strip == 0 || wanted < 2)
    return 0;
  const std::uint64_t row_bytes = std::uint64_t{d.width} * 2;
  const std::uint64_t strips = (std::uint64_t{d.height} + rows_per_strip - 1) / rows_per_strip;
  std::uint64_t strip = row_index / rows_per_strip;
  // Rows of a strip, the image's last strip perhaps short.
  auto rows_of = [&](std::uint64_t s) {
    return std::min<std::uint64_t>(rows_per_strip, d.height - s * rows_per_strip);
  };
  std::uint64_t rows = std::min(rows_of(strip) - row_index % rows_per_strip, wanted);
  std::uint64_t budget = file.strip_budget;  // the run's bytes and its last strip's rest
  const std::uint64_t saved_position = file.position;
  while (rows < wanted && budget == rows * row_bytes && strip + 1 < strips) {
    // A strip that ends exactly where its rows do: the next one may join.
    const TagElement offset = ReadStripOffset(file, d, strips, strip + 1);
    const TagElement count = ReadStripByteCount(file, d, strips, strip + 1);
    const std::uint64_t next_rows = rows_of(strip + 1);
    if (offset.outcome != ElementOutcome::kFound || count.outcome != ElementOutcome::kFound ||
        offset.value != saved_position + budget || count.value != next_rows * row_bytes ||
        budget + count.value > std::numeric_limits<std::uint32_t>::max())
      break;
    ++strip;
    rows += std::min(next_rows, wanted - rows);
    budget += count.value;
  }
  // Back to the run's start; the window holds the file's bytes as stored
  // (never reversed here), so whatever it holds stays valid.
  SeekFile(file, saved_position);
  file.strip_budget = static_cast<std::uint32_t>(budget);
  return rows;
}

// Row `line` of the image into `row` (width samples).
void ReadRow(TiffReaderState& state, const TiffDirectory& d, int line, std::uint16_t* row) {
  const std::uint32_t rows_per_strip = StartAtRow(state, d, line);
  FinishRow(state, d, static_cast<std::uint32_t>(line), rows_per_strip, row);
}

// Whether `kept` is where the decoding of row `row` of the open file can go
// on from: the same file, unchanged, and the row inside the kept strip.
bool CanResume(const TiffReaderState& state, const TiffKept& kept, std::uint32_t row) {
  return state.file.identified && kept.file == state.file.identity && kept.next_row == row &&
         kept.rows_per_strip != 0 && row % kept.rows_per_strip != 0;
}

// The stream and the decoder back where `kept` was taken, at the start of
// its next row; false, and the row to be started afresh, when the strip
// source does not take the kept state.
bool Resume(TiffReaderState& state, const TiffDirectory& d, const TiffKept& kept) {
  state.file.reverse_bits = d.reversed;
  return ResumePlace(state.file, *d.source, kept.place);
}

// Keeps where the stream and the decoder stand, before row `next_row` of a
// strip of `rows_per_strip` rows.
void Keep(const TiffReaderState& state, const TiffDirectory& d, std::uint32_t next_row,
          std::uint32_t rows_per_strip, TiffResume& resume) {
  TiffKept& kept = resume.Keep();
  kept.next_row = next_row;
  kept.rows_per_strip = rows_per_strip;
  kept.file = state.file.identity;
  KeepPlace(state.file, *d.source, kept.place);
  resume.valid = true;
}

}  // namespace

int ReadTiffLine(TiffReader& reader, const char* name, int* width_out, int* height_out,
                 int* bits_out, std::uint16_t** row_out, int line, TiffSampleFormat* format_out) {
  TiffReaderState& state = reader.state();
  OpenFile(state.file, name);
  FileCloser closer{state.file};
  const TiffDirectory d = ReadDirectory(state.file);

  // The attributes, all valid now (both below 2^31, so they fit an int).
  if (width_out != nullptr) *width_out = static_cast<int>(d.width);
  if (height_out != nullptr) *height_out = static_cast<int>(d.height);
  if (bits_out != nullptr) *bits_out = static_cast<int>(d.bits);
  if (format_out != nullptr) *format_out = d.format;

  // Attributes only.
  if (row_out == nullptr) return CloseFile(state.file);

  // The row asked for (checked again in ReadRow), and the row buffer; it
  // goes to the caller only when the row is complete.
  if (line < 0 || static_cast<std::uint32_t>(line) >= d.height)
    TiffFail(state.file, "bad line position.");
  if (std::uint64_t{d.width} > std::numeric_limits<std::size_t>::max() / sizeof(std::uint16_t))
    TiffFail(state.file, "cell memory allocation error.");
  std::unique_ptr<std::uint16_t[]> row(new (std::nothrow) std::uint16_t[d.width]);
  if (!row) TiffFail(state.file, "cell memory allocation error.");

  ReadRow(state, d, line, row.get());

  // Close and hand over the row.
  const int status = CloseFile(state.file);
  *row_out = row.release();
  return status;
}

int ReadTiffRow(TiffReader& reader, const char* name, int line, TiffAttributesCheck check,
                void* context, std::uint16_t* row, std::size_t capacity, int* width_out,
                TiffSampleFormat* format_out) {
  // A band of one row; the caller's buffer stands in for the row allocation.
  return ReadTiffRows(reader, name, line, 1, check, context, row, capacity, width_out, nullptr,
                      format_out);
}

int ReadTiffRows(TiffReader& reader, const char* name, int first, int count,
                 TiffAttributesCheck check, void* context, std::uint16_t* rows, std::size_t stride,
                 int* width_out, TiffResume* resume, TiffSampleFormat* format_out) {
  TiffReaderState& state = reader.state();
  // Emptied at once: a fault below leaves nothing to resume from.
  const bool resumable = resume != nullptr && resume->valid && resume->kept() != nullptr;
  if (resume != nullptr) resume->valid = false;
  OpenFile(state.file, name);
  FileCloser closer{state.file};
  const TiffDirectory d = ReadDirectory(state.file);
  if (check != nullptr) check(context, state.file.file_name.c_str(), static_cast<int>(d.width));
  if (d.width > stride) TiffFail(state.file, "cell memory allocation error.");
  std::uint32_t rows_per_strip = 1;
  for (int i = 0; i < count;) {
    // 64-bit: first + i may pass the int range for a caller's odd band.
    const std::int64_t line = std::int64_t{first} + i;
    if (line < 0 || line >= d.height) TiffFail(state.file, "bad line position.");
    const auto row_index = static_cast<std::uint32_t>(line);
    // A row that follows its predecessor in the same strip is decoded on
    // from where that one ended: each strip is decoded once, from the band's
    // first row's strip down to its last row.
    const bool same_strip = i > 0 && row_index % rows_per_strip != 0;
    if (i == 0 && resumable && CanResume(state, *resume->kept(), row_index) &&
        Resume(state, d, *resume->kept())) {
      rows_per_strip = resume->kept()->rows_per_strip;
    } else if (!same_strip) {
      rows_per_strip = StartAtRow(state, d, static_cast<int>(line));
    }
    std::uint16_t* const row = rows + static_cast<std::size_t>(i) * stride;
    const std::uint64_t whole = stride == d.width
                                    ? PlanWholeRun(state, d, row_index, rows_per_strip,
                                                   static_cast<std::uint64_t>(count - i))
                                    : 0;
    if (whole > 0) {
      // The caller's memory holds count x stride samples, so this size fits.
      d.source->ReadStripBytes(state.file, reinterpret_cast<unsigned char*>(row),
                               static_cast<std::size_t>(whole) * d.width * sizeof(std::uint16_t));
      const std::uint64_t last = row_index + whole - 1;
      if (last + 1 == d.height || (last + 1) % rows_per_strip == 0) d.source->EndStrip(state.file);
      if (d.predictor_mask != 0) {
        for (std::uint64_t k = 0; k < whole; ++k) UndoPredictor(d, row + k * d.width);
      }
      i += static_cast<int>(whole);
      continue;
    }
    FinishRow(state, d, row_index, rows_per_strip, row);
    ++i;
  }
  if (resume != nullptr && count > 0) {
    // Worth keeping only when the band ended inside a strip.
    const auto next = static_cast<std::uint64_t>(std::int64_t{first} + count);
    if (next < d.height && next % rows_per_strip != 0)
      Keep(state, d, static_cast<std::uint32_t>(next), rows_per_strip, *resume);
  }
  if (width_out != nullptr) *width_out = static_cast<int>(d.width);
  if (format_out != nullptr) *format_out = d.format;
  return CloseFile(state.file);
}
