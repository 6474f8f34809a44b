#include "recon/run_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "args/arguments.h"
#include "fault/fault.h"
#include "fileio/output_file.h"
#include "fileio/read_at.h"

namespace recon {
namespace {}  // namespace

InputFile::InputFile(const std::string& folder, const std::string& name) : name_(name) {
  bool not_regular = false;
  fd_ = OpenRegularFile(PathIn(folder, name).c_str(), &not_regular);
  if (fd_ < 0) {
    if (not_regular) throw fault::Refusal(name + " is not a regular file");
    throw fault::Refusal(name + " cannot be read: " + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    ::close(fd_);
    throw fault::Refusal(name + " cannot be read: " + std::strerror(error));
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

std::string InputFile::Read(std::uint64_t count) {
  if (count > size_ - std::min(position_, size_) || count > std::string().max_size())
    throw fault::Refusal(name_ + " cannot be read: it is shorter than it was");
  std::string bytes(static_cast<std::size_t>(count), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = ReadAt(fd_, &bytes[done], bytes.size() - done, position_ + done);
    if (got == 0) throw fault::Refusal(name_ + " cannot be read: a read error, or the file shrank");
    done += got;
  }
  position_ += count;
  return bytes;
}

std::string ReadWholeFile(const std::string& folder, const std::string& name, std::uint64_t most,
                          const char* what) {
  InputFile file(folder, name);
  if (file.size() > most)
    throw fault::Refusal(name + " is not " + what + ": it holds " + std::to_string(file.size()) +
                         " bytes");
  return file.Read(file.size());
}

RunSummary ReadRunSummary(const std::string& folder) {
  struct stat st;
  if (::stat(PathIn(folder, "sino.tmp").c_str(), &st) != 0 && errno == ENOENT) {
    throw fault::Refusal(
        "sino.tmp is missing: run a sinogram builder (halfscan_tagged or "
        "halfscan_hipic) in this folder first");
  }
  // A summary is a few dozen bytes; anything far larger is not one.
  return ParseRunSummary(ReadWholeFile(folder, "sino.tmp", 4096, "a run summary"));
}

std::string LayerFileName(const char* stem, int layer, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%04d%s", stem, layer, extension);
  return name;
}

std::vector<double> DecodeSinogram(const std::string& bytes, const RunSummary& run,
                                   const std::string& name) {
  // Both factors are bounded (ParseRunSummary), so the product fits.
  const std::uint64_t values =
      static_cast<std::uint64_t>(run.rows) * static_cast<std::uint64_t>(run.width);
  if (bytes.size() / 8 != values || bytes.size() % 8 != 0) {
    throw fault::Refusal(name + " holds " + std::to_string(bytes.size()) +
                         " bytes; sino.tmp says " + std::to_string(run.rows) + " rows of " +
                         std::to_string(run.width) + " values, " + std::to_string(values * 8) +
                         " bytes");
  }
  std::vector<double> out(static_cast<std::size_t>(values));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < out.size(); ++i, p += 8) {
    std::uint64_t u = 0;
    for (int b = 7; b >= 0; --b) u = (u << 8) | p[b];
    std::memcpy(&out[i], &u, sizeof u);
  }
  return out;
}

std::vector<double> ReadSinogram(const std::string& folder, const RunSummary& run) {
  const std::string name = LayerFileName("s", run.layer, ".sin");
  InputFile file(folder, name);
  const std::uint64_t expected =
      static_cast<std::uint64_t>(run.rows) * static_cast<std::uint64_t>(run.width) * 8u;
  // Checked before reading, so that a huge file is not read to be refused.
  if (file.size() != expected) {
    throw fault::Refusal(name + " holds " + std::to_string(file.size()) + " bytes; sino.tmp says " +
                         std::to_string(run.rows) + " rows of " + std::to_string(run.width) +
                         " values, " + std::to_string(expected) + " bytes");
  }
  return DecodeSinogram(file.Read(expected), run, name);
}

void CheckAxisAgainstRun(double axis, const RunSummary& run) {
  // Room for any double in %f.
  char given[400], recorded[400];
  std::snprintf(given, sizeof given, "%f", axis);
  std::snprintf(recorded, sizeof recorded, "%f", run.axis);
  if (!(std::fabs(axis - run.axis) <= 0.001)) {
    throw fault::Refusal(std::string("axis ") + given +
                         " does not match the run that wrote sino.tmp (layer " +
                         LayerFileName("", run.layer, "") + ", axis " + recorded +
                         "); did the sinogram builder fail?");
  }
  if (!(std::fabs(axis) < 1e6)) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", axis);
    throw fault::Refusal(std::string("axis ") + shown + " lies far outside any sinogram row");
  }
  // The builder's width rule, in its single precision: the offset is the
  // axis less one half, and the row holds trunc(1 + offset + offset) values.
  const float offset = NarrowToSingle(axis - 0.5);
  const float sum = 1.0f + offset + offset;
  const double width = std::trunc(static_cast<double>(sum));
  if (width != static_cast<double>(run.width)) {
    throw fault::Refusal(std::string("axis ") + given +
                         " does not fit sino.tmp: the builder's offset " + std::to_string(offset) +
                         " gives rows of " +
                         (std::isfinite(width) && std::fabs(width) < 1e9
                              ? std::to_string(static_cast<long long>(width))
                              : std::string("no sensible width")) +
                         " values, and sino.tmp says " + std::to_string(run.width));
  }
}

}  // namespace recon
