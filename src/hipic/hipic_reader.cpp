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
#include "hipic_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

std::int16_t Int16At(const unsigned char* b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file and releases the comment; on failure this happens before
// the messages go out.
void Release(File& file, std::unique_ptr<char[]>& comment, HiPic_Header& header) {
  file.reset();
  comment.reset();
  header.comment = nullptr;
}

// The read step by step through a stream, every failure with its messages.
int ReadThroughStream(File file, const char* file_name, std::uint16_t* row, HiPic_Header& header,
                      std::int32_t row_index, int row_capacity, std::int16_t* row_len) {
  std::unique_ptr<char[]> comment;
  header.comment = nullptr;
  if (std::fread(header.bytes, 1, sizeof header.bytes, file.get()) != sizeof header.bytes) {
    Release(file, comment, header);
    std::fprintf(stderr, "EOF in %s (header)\n", file_name);
    return kHiPicShortHeader;
  }
  if (header.bytes[0] != 'I' || header.bytes[1] != 'M') {
    Release(file, comment, header);
    std::fprintf(stderr, "This is not HiPIc image file.\n");
    std::fprintf(stderr, "File name = %s\n", file_name);
    return kHiPicNotHiPic;
  }
  const std::int16_t comment_length = Int16At(header.bytes + 2);
  const std::int16_t width = Int16At(header.bytes + 4);
  if (comment_length >= 0) {
    comment.reset(new (std::nothrow) char[static_cast<std::size_t>(comment_length) + 1]);
  }
  if (!comment) {
    Release(file, comment, header);
    std::fprintf(stderr, "Connot allocate memory (HiPic_Header.comment)\n");
    std::fprintf(stderr, "File name = %s\n", file_name);
    return kHiPicNoCommentMemory;
  }
  header.comment = comment.get();
  const std::size_t clen = static_cast<std::size_t>(comment_length);
  if (std::fread(comment.get(), 1, clen, file.get()) != clen) {
    Release(file, comment, header);
    std::fprintf(stderr, "EOF found (comment)\n");
    std::fprintf(stderr, "File name = %s\n", file_name);
    return kHiPicShortComment;
  }
  comment[clen] = '\0';

  // The caller's buffer bounds the row; a negative width is no row at all.
  if (width < 0 || width > row_capacity) {
    Release(file, comment, header);
    std::fprintf(stderr, " Bad image width %d (the row buffer holds %d values)\n", width,
                 row_capacity);
    std::fprintf(stderr, "File name = %s\n", file_name);
    return kHiPicBadWidth;
  }
  // Row failures report row_index + 1, which must stay a positive int.
  if (row_index < 0 || row_index == INT32_MAX) {
    Release(file, comment, header);
    std::fprintf(stderr, " Bad row index %d\n", row_index);
    std::fprintf(stderr, "File name = %s\n", file_name);
    return kHiPicBadRowIndex;
  }
  const int row_code = row_index + 1;

  const long long skip = 2LL * row_index * width;
  if (skip > LONG_MAX || std::fseek(file.get(), static_cast<long>(skip), SEEK_CUR) != 0) {
    Release(file, comment, header);
    std::fprintf(stderr, " Error seeking %s.\n", file_name);
    std::fprintf(stderr, "File name = %s\n", file_name);
    return row_code;
  }

  unsigned char raw[2 * 32767];
  const std::size_t wanted = static_cast<std::size_t>(width);
  const std::size_t got = std::fread(raw, 2, wanted, file.get());
  for (std::size_t k = 0; k < got; ++k) {
    row[k] = static_cast<std::uint16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
  }
  if (got != wanted) {
    Release(file, comment, header);
    std::fprintf(stderr, " Error reading %s at %d (%d)\n", file_name, row_index,
                 static_cast<int>(got));
    std::fprintf(stderr, "File name = %s\n", file_name);
    return row_code;
  }
  *row_len = width;
  Release(file, comment, header);
  return 0;
}

// Up to `count` bytes at `position`; fewer at the end of the file, -1 on an
// error (a pipe, say, that cannot be read at a position).
long long ReadAt(int fd, void* out, std::size_t count, long long position) {
  for (;;) {
    const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(position));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The read of an intact image in as few system calls as it takes: one read
// for the header and (usually) the comment, one for the row.  True when the
// row is in `row`; false, with nothing of the caller's but the header
// scratch touched, whenever anything is not as it should be, and then the
// step-by-step read runs and reports.
bool ReadIntactImage(int fd, std::uint16_t* row, HiPic_Header& header, std::int32_t row_index,
                     int row_capacity, std::int16_t* row_len) {
  static unsigned char head[1024];
  const long long got = ReadAt(fd, head, sizeof head, 0);
  if (got < 64 || head[0] != 'I' || head[1] != 'M') return false;
  const std::int16_t comment_length = Int16At(head + 2);
  const std::int16_t width = Int16At(head + 4);
  if (comment_length < 0 || width < 0 || width > row_capacity) return false;
  if (row_index < 0 || row_index == INT32_MAX) return false;

  std::unique_ptr<char[]> comment(new (std::nothrow) char[static_cast<std::size_t>(comment_length) + 1]);
  if (!comment) return false;
  const long long comment_end = 64LL + comment_length;
  const long long in_head = std::min<long long>(comment_length, got - 64);
  std::memcpy(comment.get(), head + 64, static_cast<std::size_t>(in_head));
  if (in_head < comment_length) {
    const std::size_t rest = static_cast<std::size_t>(comment_length - in_head);
    if (ReadAt(fd, comment.get() + in_head, rest, 64 + in_head) != static_cast<long long>(rest))
      return false;
  }
  comment[static_cast<std::size_t>(comment_length)] = '\0';
  std::memcpy(header.bytes, head, sizeof header.bytes);
  header.comment = comment.get();

  const long long skip = 2LL * row_index * width;
  const std::size_t bytes = 2u * static_cast<std::size_t>(width);
  static unsigned char raw[2 * 32767];
  const unsigned char* data = raw;
  bool whole = skip <= LONG_MAX - comment_end;
  if (whole && bytes != 0) {
    const long long at = comment_end + skip;
    if (static_cast<long long>(bytes) <= got && at <= got - static_cast<long long>(bytes)) {
      data = head + at;
    } else {
      whole = ReadAt(fd, raw, bytes, at) == static_cast<long long>(bytes);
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

int ReadHiPicRow(const char* file_name, std::uint16_t* row, HiPic_Header& header,
                 std::int32_t row_index, int row_capacity, std::int16_t* row_len) {
  header.comment = nullptr;
  const int fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && ReadIntactImage(fd, row, header, row_index, row_capacity, row_len)) {
    ::close(fd);
    return 0;
  }
  // Anything else goes through the stream, from the file's start (reads at a
  // position leave the descriptor where it was).
  File file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
  if (!file) {
    if (fd >= 0) ::close(fd);
    std::printf("can not open %s for input\n", file_name);
    return kHiPicCannotOpen;
  }
  return ReadThroughStream(std::move(file), file_name, row, header, row_index, row_capacity,
                           row_len);
}
