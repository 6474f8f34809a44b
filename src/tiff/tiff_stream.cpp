// The byte stream under the TIFF reader: the open file, the read-ahead
// window, positioned reads (pread) and seeks, and a strip's place kept and
// resumed.  Kept apart from the directory and the rows because everything
// that reads the file, tags and strips alike, goes through these few
// functions, and their rules (never read beyond what the caller may take,
// bits reversed for FillOrder 2 as bytes arrive, the end of the file as a
// fault and never a value) are the same for all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "fileio/read_at.h"
#include "tiff/strip_source.h"

namespace {

// The largest position a seek can express; beyond it lies no readable byte.
constexpr std::uint64_t kLargestPosition =
    static_cast<std::uint64_t>(std::numeric_limits<long>::max());

// Byte values with their bit order reversed (FillOrder 2).
struct ReversedBytes {
  unsigned char value[256];
  constexpr ReversedBytes() : value() {
    for (int byte = 0; byte < 256; ++byte) {
      int reversed = 0;
      for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
      value[byte] = static_cast<unsigned char>(reversed);
    }
  }
};
constexpr ReversedBytes kReversed;

// FillOrder 2 describes the bytes as stored: their bits are put in order as
// they come from the file, before any decoder sees them.
void PutBitsInOrder(const StripStream& file, unsigned char* bytes, std::size_t count) {
  if (!file.reverse_bits) return;
  for (std::size_t k = 0; k < count; ++k) bytes[k] = kReversed.value[bytes[k]];
}

}  // namespace

fault::Fault MakeTiffFault(const std::string& file_name, const std::string& message) {
  // The reader's words are the whole report; 1 is the code the builders'
  // report would name.
  return fault::Fault(fault::Code::kTiff, {file_name, message}).WithStatus(1);
}

const std::string& TiffFaultFile(const fault::Fault& fault) {
  return fault.lines().front().values.at(0);
}

const std::string& TiffFaultMessage(const fault::Fault& fault) {
  return fault.lines().front().values.at(1);
}

void TiffFail(const StripStream& file, const char* message) {
  throw MakeTiffFault(file.file_name, message);
}

void OpenFile(StripStream& file, const char* name) {
  file.file_name = name != nullptr ? name : "";
  file.fd = -1;
  file.stream = nullptr;
  file.file_size = 0;
  file.position = 0;
  file.window_start = 0;
  file.window_size = 0;
  file.reverse_bits = false;
  file.identified = false;
  bool not_regular = false;
  const int fd = OpenRegularFile(name, &not_regular);
  if (fd < 0) TiffFail(file, not_regular ? "not a regular file." : "file not found.");
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) {
    ::close(fd);
    TiffFail(file, "file not found.");
  }
  file.fd = fd;
  file.file_size = static_cast<std::uint64_t>(status.st_size);
  file.identified = true;
  file.identity = TiffFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                   static_cast<std::uint64_t>(status.st_ino), file.file_size,
                                   static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                   static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

int CloseFile(StripStream& file) {
  int status = 0;
  if (file.fd >= 0) {
    status = ::close(file.fd);
  } else if (file.stream != nullptr) {
    status = std::fclose(file.stream);
  }
  file.fd = -1;
  file.stream = nullptr;
  return status;
}

void FillWindow(StripStream& file, std::uint64_t ahead) {
  const std::size_t want =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(ahead, 1, kWindowBytes));
  file.window_start = file.position;
  file.window_size = 0;
  std::size_t got = 0;
  if (file.fd >= 0) {
    got = ReadAt(file.fd, file.window, want, file.position);
  } else if (file.stream != nullptr) {
    got = std::fread(file.window, 1, want, file.stream);
  }
  if (got == 0) TiffFail(file, "unexpected end of file.");
  PutBitsInOrder(file, file.window, got);
  file.window_size = got;
}

void ReadFileBytes(StripStream& file, unsigned char* out, std::size_t count, std::uint64_t ahead) {
  while (count > 0) {
    const std::uint64_t at = file.position - file.window_start;
    if (at < file.window_size) {
      const std::size_t n =
          std::min<std::size_t>(count, file.window_size - static_cast<std::size_t>(at));
      std::memcpy(out, file.window + at, n);
      file.position += n;
      out += n;
      count -= n;
      ahead = ahead > n ? ahead - n : 0;
    } else if (count >= kWindowBytes) {
      // Large pieces go straight to their place; the window stays empty, at
      // the position after them.
      std::size_t got = 0;
      if (file.fd >= 0) {
        got = ReadAt(file.fd, out, count, file.position);
      } else if (file.stream != nullptr) {
        got = std::fread(out, 1, count, file.stream);
      }
      if (got == 0) TiffFail(file, "unexpected end of file.");
      PutBitsInOrder(file, out, got);
      file.position += got;
      file.window_start = file.position;
      file.window_size = 0;
      out += got;
      count -= got;
      ahead = ahead > got ? ahead - got : 0;
    } else {
      FillWindow(file, std::max<std::uint64_t>(ahead, count));
    }
  }
}

void SeekFile(StripStream& file, std::uint64_t offset) {
  if (file.fd >= 0) {
    // Within the file every position is valid; beyond its end the file
    // system may refuse one, and a refused seek is a fault at once.  A
    // position the stream cannot express lies beyond any file it can read,
    // so it is treated like any other position past the end.
    if (offset > file.file_size && offset <= kLargestPosition &&
        ::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      TiffFail(file, "unexpected end of file.");
    }
    file.position = offset;
    return;
  }
  // A caller's stream: seek it at once and read on from there.
  file.position = offset;
  file.window_start = offset;
  file.window_size = 0;
  if (offset > kLargestPosition) {
    if (std::fseek(file.stream, 0, SEEK_END) != 0) TiffFail(file, "unexpected end of file.");
    return;
  }
  if (std::fseek(file.stream, static_cast<long>(offset), SEEK_SET) != 0)
    TiffFail(file, "unexpected end of file.");
}

void GiveBackBytes(StripStream& file, std::uint32_t count) {
  file.position -= count;
  file.strip_budget += count;
  // Bytes the window no longer holds are read again from the file; a
  // caller's stream must be moved back for that.  The readers give back
  // only bytes of the current window, so this never happens to them.
  if (file.position - file.window_start > file.window_size) SeekFile(file, file.position);
}

void SkipByDecoding(StripStream& file, std::uint64_t count,
                    void (*read)(StripStream&, unsigned char*, std::size_t)) {
  if (count > 0 && file.scratch.size() < kSkipBytes) file.scratch.resize(kSkipBytes);
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kSkipBytes));
    read(file, file.scratch.data(), n);
    count -= n;
  }
}

void KeepPlace(const StripStream& file, const StripSource& source, StripPlace& place) {
  place.source = &source;
  place.position = file.position;
  place.strip_budget = file.strip_budget;
  source.SaveState(file, place.decoder);
}

bool ResumePlace(StripStream& file, const StripSource& source, const StripPlace& place) {
  if (place.source != &source || !source.RestoreState(file, place.decoder)) return false;
  // The window may hold bytes of another position, or bytes as stored
  // while the strip's are reversed: read anew at the kept position.
  file.window_start = place.position;
  file.window_size = 0;
  SeekFile(file, place.position);
  file.strip_budget = place.strip_budget;
  return true;
}
