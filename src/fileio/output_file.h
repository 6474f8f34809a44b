// Outputs that appear whole or not at all: the bytes go to a temporary file
// "<name>.partXXXXXX" in the same folder, which is renamed to the final name
// only after every byte is written and the file is closed.  A name already
// taken by anything but a regular file (a folder, a link to a device) is
// refused, and left as it is.
//
// The temporary file is created with mode 0666 and the kernel applies the
// process's umask: the umask is never changed, so threads that create files
// at the same time (a volume's sinograms) keep the user's permissions.
#pragma once

#include <cstddef>
#include <string>

#include "fault/fault.h"

// Whether a write that failed with `error` leaves room for any further
// output: a full disk, a quota, the file size limit, a read-only or failing
// device refuse the next file as they refused this one.
bool DeviceRefusesWrites(int error);

// `name` in `folder` ("" or "." for the current folder).
std::string PathIn(const std::string& folder, const std::string& name);

// What holds `path` when it is neither absent nor a regular file ("a folder",
// "a link", "a special file"); null otherwise.
const char* TakenByOther(const std::string& path);

// An output written under its temporary name and waiting for Commit, which
// gives it its final name.  Destroyed uncommitted, it removes its temporary
// file, so that a run that fails later leaves nothing of it.
class StagedFile {
 public:
  // Writes `bytes`; throws fault::Fault naming `name` (kOutputCannotWrite,
  // its error() the errno, or 0 when the name is taken by something else).
  StagedFile(const std::string& folder, const std::string& name, const std::string& bytes);
  // Writes `head`, then the `body_size` bytes at `body` (a large body from
  // where it lies, with no copy).
  StagedFile(const std::string& folder, const std::string& name, const std::string& head,
             const void* body, std::size_t body_size);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Renames the file to its final name; throws fault::Fault
  // (kOutputCannotWrite).
  void Commit();
  // After Commit: removes the file again when the name was free before, so
  // that a run whose later output failed leaves the folder as it was.
  void Withdraw();

 private:
  std::string name_, path_, temp_;
  bool existed_ = false, committed_ = false;
};

// A StagedFile committed at once.
void WriteFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes);

// A write past the file size limit (ulimit -f) then fails with EFBIG and is
// reported like a full disk, instead of the signal ending the process
// without a word and leaving its temporary files behind.
void IgnoreFileSizeSignal();
