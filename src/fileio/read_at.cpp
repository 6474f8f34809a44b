#include "fileio/read_at.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

std::size_t ReadAt(int fd, void* out, std::size_t count, std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(position));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}
