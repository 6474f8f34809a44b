#include "recon/stage_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fault/fault.h"
#include "recon/ramp_filter.h"
#include "recon/run_inputs.h"

namespace recon {
namespace {

const char* Magic(StageKind kind) { return kind == StageKind::kFiltered ? "OCTFILT1" : "OCTSLCE1"; }

void Put32(std::string& out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFFu);
}
void Put64(std::string& out, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFFu);
}
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}
int GetInt(const unsigned char* p) {
  const std::uint32_t u = Get32(p);
  std::int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
double GetDouble(const unsigned char* p) {
  const std::uint64_t u = Get64(p);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace

const char* StageFileName(StageKind kind) {
  return kind == StageKind::kFiltered ? "filtered.tmp" : "slice.tmp";
}

std::string EncodeStage(const StageHeader& h, const std::vector<float>& values) {
  std::string out(Magic(h.kind), 8);
  for (int v : {h.layer, h.width, h.rows, h.columns}) Put32(out, static_cast<std::uint32_t>(v));
  for (double d : {h.axis, h.theta0}) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    Put64(out, u);
  }
  Put32(out, static_cast<std::uint32_t>(h.window));
  Put32(out, static_cast<std::uint32_t>(h.views));
  out.append(kStageHeaderBytes - out.size(), '\0');
  // The values in place, a slice being millions of them.
  const std::size_t start = out.size();
  out.resize(start + values.size() * 4);
  char* p = &out[start];
  for (float f : values) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    for (int b = 0; b < 4; ++b) *p++ = static_cast<char>((u >> (8 * b)) & 0xFFu);
  }
  return out;
}

StagedFile StageFile(const std::string& folder, const StageHeader& h,
                     const std::vector<float>& values) {
  const std::uint32_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  if (first != 1) return StagedFile(folder, StageFileName(h.kind), EncodeStage(h, values));
  return StagedFile(folder, StageFileName(h.kind), EncodeStage(h, {}), values.data(),
                    values.size() * sizeof(float));
}

namespace {

// The header of a file of `file_size` bytes whose first bytes are `head`:
// the magic, sizes that fit together, and the byte count they imply.
StageHeader DecodeHeader(const std::string& head, std::uint64_t file_size, StageKind kind) {
  const std::string name = StageFileName(kind);
  if (head.size() < kStageHeaderBytes || std::memcmp(head.data(), Magic(kind), 8) != 0) {
    throw fault::Refusal(name + " is not a " +
                         (kind == StageKind::kFiltered ? "filtered sinogram" : "slice") +
                         " of these programs (its header is missing or damaged)");
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data());
  StageHeader h;
  h.kind = kind;
  h.layer = GetInt(p + 8);
  h.width = GetInt(p + 12);
  h.rows = GetInt(p + 16);
  h.columns = GetInt(p + 20);
  h.axis = GetDouble(p + 24);
  h.theta0 = GetDouble(p + 32);
  h.window = GetInt(p + 40);
  h.views = GetInt(p + 44);
  const bool sizes_ok =
      h.width >= 1 && h.width <= kMaxSinogramWidth && h.views >= 1 && h.views <= kMaxSinogramRows &&
      std::isfinite(h.axis) && std::isfinite(h.theta0) && h.window >= 0 &&
      h.window <= static_cast<int>(Window::kHann) &&
      (kind == StageKind::kFiltered
           ? h.rows == h.views && static_cast<std::size_t>(h.columns) == FilteredRowLength(h.width)
           : h.rows == h.width && h.columns == h.width);
  if (!sizes_ok)
    throw fault::Refusal(name + " has a damaged header (sizes that do not fit together)");
  if (file_size != StageFileBytes(h)) {
    throw fault::Refusal(name + " holds " + std::to_string(file_size) + " bytes; its header says " +
                         std::to_string(StageFileBytes(h)));
  }
  return h;
}

void DecodeValues(const unsigned char* p, std::vector<float>& values) {
  for (std::size_t i = 0; i < values.size(); ++i, p += 4) {
    const std::uint32_t u = Get32(p);
    std::memcpy(&values[i], &u, sizeof u);
  }
}

}  // namespace

std::uint64_t StageFileBytes(const StageHeader& h) {
  // Both sizes are checked against the sinogram limits first.
  return kStageHeaderBytes +
         static_cast<std::uint64_t>(h.rows) * static_cast<std::uint64_t>(h.columns) * 4;
}

StageHeader DecodeStage(const std::string& bytes, StageKind kind, std::vector<float>& values) {
  const StageHeader h = DecodeHeader(bytes.substr(0, kStageHeaderBytes), bytes.size(), kind);
  values.resize(static_cast<std::size_t>((StageFileBytes(h) - kStageHeaderBytes) / 4));
  DecodeValues(reinterpret_cast<const unsigned char*>(bytes.data()) + kStageHeaderBytes, values);
  return h;
}

StageHeader ReadStageFile(const std::string& folder, StageKind kind, std::vector<float>& values,
                          const std::string& name) {
  InputFile file(folder, name.empty() ? StageFileName(kind) : name);
  const StageHeader h = DecodeHeader(
      file.Read(std::min<std::uint64_t>(file.size(), kStageHeaderBytes)), file.size(), kind);
  values.resize(static_cast<std::size_t>((StageFileBytes(h) - kStageHeaderBytes) / 4));
  const std::string body = file.Read(StageFileBytes(h) - kStageHeaderBytes);
  DecodeValues(reinterpret_cast<const unsigned char*>(body.data()), values);
  return h;
}

}  // namespace recon
