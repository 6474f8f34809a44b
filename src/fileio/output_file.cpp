#include "fileio/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <utility>

namespace {

[[noreturn]] void Fail(const std::string& name, int error) {
  throw fault::Fault(fault::Code::kOutputCannotWrite, {name, std::strerror(error)}, error);
}

// Creates "<path>.partXXXXXX" with a name no other file has, mode 0666 less
// the umask; returns its descriptor, or -1 with errno set.
int CreateTemporary(const std::string& path, std::string& temp) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + ".part";
    for (int i = 0; i < 6; ++i) temp += kLetters[pick(entropy)];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool DeviceRefusesWrites(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS || error == EIO;
}

std::string PathIn(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "." ? name : folder + "/" + name;
}

const char* TakenByOther(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "a special file";
}

StagedFile::StagedFile(const std::string& folder, const std::string& name, const std::string& bytes)
    : StagedFile(folder, name, bytes, nullptr, 0) {}

StagedFile::StagedFile(const std::string& folder, const std::string& name, const std::string& head,
                       const void* body, std::size_t body_size)
    : name_(name), path_(PathIn(folder, name)) {
  if (const char* other = TakenByOther(path_)) {
    throw fault::Fault(
        fault::Code::kOutputCannotWrite,
        {name, std::string("the name is taken by ") + other + ", which is left alone"});
  }
  struct stat st;
  existed_ = ::lstat(path_.c_str(), &st) == 0;
  const int fd = CreateTemporary(path_, temp_);
  if (fd < 0) Fail(name, errno);
  const auto write_all = [&](const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const std::size_t chunk = std::min<std::size_t>(size - done, std::size_t{1} << 24);
      const ssize_t n = ::write(fd, bytes + done, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(temp_.c_str());
        Fail(name, error);
      }
      done += static_cast<std::size_t>(n);
    }
  };
  write_all(head.data(), head.size());
  write_all(static_cast<const char*>(body), body_size);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    Fail(name, error);
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      existed_(other.existed_),
      committed_(other.committed_) {
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void StagedFile::Commit() {
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    Fail(name_, error);
  }
  committed_ = true;
}

void StagedFile::Withdraw() {
  if (committed_ && !existed_) ::unlink(path_.c_str());
}

void WriteFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes) {
  StagedFile(folder, name, bytes).Commit();
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
