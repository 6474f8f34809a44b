// HiPic ".img" image, as far as a row read needs it (little-endian):
//
//   offset  size           field
//   0       2              "IM"
//   2       2              comment_length, signed 16-bit
//   4       2              width, signed 16-bit, pixels per row
//   6       58             further header fields, not interpreted
//   64      comment_length comment text
//   64+c    2*width/row    rows of unsigned 16-bit counts, row 0 first
//
// There is no row count: a row exists when the file is long enough for it.
// Row r starts 2 * r * width bytes after the comment.
#include "hipic/hipic_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fileio/read_at.h"

namespace {

std::int16_t Int16At(const unsigned char* b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
}

// The header's rules, shared by both ways of reading.  The comment is read
// between the two: its length must allow an allocation, and the row request
// must fit the header's width and the caller's buffer.
bool IsHiPicMark(const unsigned char* bytes) { return bytes[0] == 'I' && bytes[1] == 'M'; }

// A negative width is no row at all; row failures report row_index + 1,
// which must stay a positive int.
std::optional<fault::Code> RowRequestFault(std::int16_t width, std::int32_t row_index,
                                           int row_capacity) {
  if (width < 0 || width > row_capacity) return fault::Code::kHiPicBadWidth;
  if (row_index < 0 || row_index == INT32_MAX) return fault::Code::kHiPicBadRowIndex;
  return std::nullopt;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The read step by step through a stream: every fault is found here, and
// thrown with the file closed and the comment released.
void ReadThroughStream(File file, const char* file_name, std::uint16_t* row, HiPic_Header& header,
                       std::int32_t row_index, int row_capacity, std::int16_t* row_len) {
  using fault::Code;
  using std::to_string;
  // The words of every fault but the width's and the row index's end with
  // the file's name.
  const auto fault = [&](Code code, int status, std::vector<std::string> values = {}) {
    file.reset();
    header.comment = nullptr;
    values.emplace_back(file_name);
    return fault::Fault(code, std::move(values)).WithStatus(status);
  };
  if (std::fread(header.bytes, 1, sizeof header.bytes, file.get()) != sizeof header.bytes)
    throw fault(Code::kHiPicShortHeader, kHiPicShortHeader);
  if (!IsHiPicMark(header.bytes)) throw fault(Code::kHiPicNotHiPic, kHiPicNotHiPic);
  const std::int16_t comment_length = Int16At(header.bytes + 2);
  const std::int16_t width = Int16At(header.bytes + 4);
  std::unique_ptr<char[]> comment;
  if (comment_length >= 0) {
    comment.reset(new (std::nothrow) char[static_cast<std::size_t>(comment_length) + 1]);
  }
  if (!comment) throw fault(Code::kHiPicNoCommentMemory, kHiPicNoCommentMemory);
  header.comment = comment.get();
  const std::size_t clen = static_cast<std::size_t>(comment_length);
  if (std::fread(comment.get(), 1, clen, file.get()) != clen)
    throw fault(Code::kHiPicShortComment, kHiPicShortComment);
  comment[clen] = '\0';

  if (const auto refused = RowRequestFault(width, row_index, row_capacity)) {
    if (*refused == Code::kHiPicBadWidth)
      throw fault(*refused, kHiPicBadWidth, {to_string(width), to_string(row_capacity)});
    throw fault(*refused, kHiPicBadRowIndex, {to_string(row_index)});
  }
  const int row_code = row_index + 1;

  const long long skip = 2LL * row_index * width;
  if (skip > LONG_MAX || std::fseek(file.get(), static_cast<long>(skip), SEEK_CUR) != 0)
    throw fault(Code::kHiPicRowSeek, row_code, {file_name});

  const std::size_t wanted = static_cast<std::size_t>(width);
  const std::size_t got = std::fread(header.raw, 2, wanted, file.get());
  for (std::size_t k = 0; k < got; ++k) {
    row[k] = static_cast<std::uint16_t>(header.raw[2 * k] | (header.raw[2 * k + 1] << 8));
  }
  if (got != wanted)
    throw fault(Code::kHiPicRowRead, row_code, {file_name, to_string(row_index), to_string(got)});
  *row_len = width;
  file.reset();
  header.comment = nullptr;
}

// The read of an intact image in as few system calls as it takes: one read
// for the header and (usually) the comment, one for the row.  True when the
// row is in `row`; false, with nothing of the caller's but the header
// scratch touched, whenever anything is not as it should be, and then the
// step-by-step read runs and finds the fault.
bool ReadIntactImage(int fd, std::uint16_t* row, HiPic_Header& header, std::int32_t row_index,
                     int row_capacity, std::int16_t* row_len) {
  unsigned char* const head = header.head;
  const std::size_t got_bytes = ReadAt(fd, head, sizeof header.head, 0);
  const long long got = static_cast<long long>(got_bytes);
  if (got < 64 || !IsHiPicMark(head)) return false;
  const std::int16_t comment_length = Int16At(head + 2);
  const std::int16_t width = Int16At(head + 4);
  if (comment_length < 0 || RowRequestFault(width, row_index, row_capacity)) return false;

  std::unique_ptr<char[]> comment(
      new (std::nothrow) char[static_cast<std::size_t>(comment_length) + 1]);
  if (!comment) return false;
  const long long comment_end = 64LL + comment_length;
  const long long in_head = std::min<long long>(comment_length, got - 64);
  std::memcpy(comment.get(), head + 64, static_cast<std::size_t>(in_head));
  if (in_head < comment_length) {
    const std::size_t rest = static_cast<std::size_t>(comment_length - in_head);
    if (ReadAt(fd, comment.get() + in_head, rest, static_cast<std::uint64_t>(64 + in_head)) != rest)
      return false;
  }
  comment[static_cast<std::size_t>(comment_length)] = '\0';
  std::memcpy(header.bytes, head, sizeof header.bytes);
  header.comment = comment.get();

  const long long skip = 2LL * row_index * width;
  const std::size_t bytes = 2u * static_cast<std::size_t>(width);
  const unsigned char* data = header.raw;
  bool whole = skip <= LONG_MAX - comment_end;
  if (whole && bytes != 0) {
    const long long at = comment_end + skip;
    if (static_cast<long long>(bytes) <= got && at <= got - static_cast<long long>(bytes)) {
      data = head + at;
    } else {
      whole = ReadAt(fd, header.raw, bytes, static_cast<std::uint64_t>(at)) == bytes;
    }
  }
  header.comment = nullptr;
  if (!whole) return false;
  for (std::size_t k = 0; k < static_cast<std::size_t>(width); ++k)
    row[k] = static_cast<std::uint16_t>(data[2 * k] | (data[2 * k + 1] << 8));
  *row_len = width;
  return true;
}

}  // namespace

void ReadHiPicRow(const char* file_name, std::uint16_t* row, HiPic_Header& header,
                  std::int32_t row_index, int row_capacity, std::int16_t* row_len) {
  header.comment = nullptr;
  // Only a regular file: a FIFO would hang the run, a device never end.
  const int fd = OpenRegularFile(file_name);
  if (fd >= 0 && ReadIntactImage(fd, row, header, row_index, row_capacity, row_len)) {
    ::close(fd);
    return;
  }
  // Anything else goes through the stream, from the file's start (reads at a
  // position leave the descriptor where it was).
  File file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
  if (!file) {
    if (fd >= 0) ::close(fd);
    throw fault::Fault(fault::Code::kHiPicCannotOpen, {file_name}).WithStatus(kHiPicCannotOpen);
  }
  ReadThroughStream(std::move(file), file_name, row, header, row_index, row_capacity, row_len);
}

bool ReadHiPicRows(const char* file_name, std::uint16_t* rows, HiPic_Header& header,
                   std::int32_t first, int count, int row_capacity, std::int16_t* row_len) {
  if (count <= 0 || first < 0 || count > INT32_MAX - first) return false;
  const int fd = OpenRegularFile(file_name);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  unsigned char* const head = header.head;
  if (ReadAt(fd, head, 64, 0) != 64 || !IsHiPicMark(head)) return false;
  const std::int16_t comment_length = Int16At(head + 2);
  const std::int16_t width = Int16At(head + 4);
  const std::int32_t last = first + (count - 1);
  if (comment_length < 0 || RowRequestFault(width, last, row_capacity)) return false;
  // Every size below is at most 2 x 32767 x 2^31 bytes: no 64-bit overflow.
  const std::uint64_t row_bytes = 2u * static_cast<std::uint64_t>(width);
  const std::uint64_t at = 64u + static_cast<std::uint64_t>(comment_length) +
                           row_bytes * static_cast<std::uint64_t>(first);
  const std::uint64_t bytes = row_bytes * static_cast<std::uint64_t>(count);
  if (bytes > SIZE_MAX || at > static_cast<std::uint64_t>(LONG_MAX) - bytes) return false;
  // The stored rows go straight into the caller's rows, then each pair of
  // bytes becomes its count in place (a no-op in effect on a little-endian
  // machine, but no assumption about the machine is made).
  auto* raw = reinterpret_cast<unsigned char*>(rows);
  if (bytes != 0 && ReadAt(fd, raw, static_cast<std::size_t>(bytes), at) != bytes) return false;
  for (std::size_t k = 0; k < static_cast<std::size_t>(bytes / 2); ++k) {
    const auto v = static_cast<std::uint16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
    std::memcpy(raw + 2 * k, &v, 2);
  }
  *row_len = width;
  return true;
}
