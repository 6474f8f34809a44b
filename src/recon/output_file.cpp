/*
 * Writes a file so that it appears whole or not at all. The bytes go into a fresh temporary file
 * beside the target, which takes the final name by rename only after every byte is written and the
 * file is closed. Each failing step removes the temporary file and throws ReconError with the
 * system's message.
 */
#include "recon/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recon/recon_error.h"

namespace recon {

void WriteFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes) {
  // An empty folder or "." means the bare name, relative to the working folder.
  const std::string path = folder.empty() || folder == "." ? name : folder + "/" + name;
  struct stat st;
  // lstat reports a link as a link, not as what it points to. A name that does not exist yet makes
  // lstat fail and is allowed.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw ReconError(name + " cannot be written: the name is taken by " +
                     (S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "a special file") +
                     ", which is left alone");
  }
  std::string temp_name = path + ".partXXXXXX";
  std::vector<char> templ(temp_name.begin(), temp_name.end());
  templ.push_back('\0');
  // mkstemp replaces the six X's and creates the file exclusively. Keeping it in the target's
  // folder lets the final rename stay within one file system.
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) throw ReconError(name + " cannot be written: " + std::strerror(errno));
  const std::string temp(templ.data());
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw ReconError(name + " cannot be written: " + std::strerror(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writes go in chunks of at most 16 MiB (1 << 24), and a short write just continues from where
    // it stopped.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 24);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 without an error is reported as no space left.
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw ReconError(name + " cannot be written: " + std::strerror(error));
  }
  // rename replaces an existing regular file of that name in one step.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw ReconError(name + " cannot be written: " + std::strerror(error));
  }
}

}  // namespace recon
