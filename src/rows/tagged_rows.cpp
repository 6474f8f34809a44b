#include "rows/tagged_rows.h"

#include <cstdio>
#include <memory>

#include "fault/fault.h"

namespace {

// Between the image's attributes and its row: the builders' own refusals.
// `context` points at the expected width (the dark row's, or -1 while the
// dark row itself is read).
void CheckWidth(void* context, const char* name, int width) {
  const int expected_width = *static_cast<const int*>(context);
  if (width > kRowCapacity) throw MakeTiffFault(name, "image wider than 8001 pixels.");
  if (expected_width >= 0 && width != expected_width)
    throw MakeTiffFault(name, "image width differs from the dark image.");
}

struct TiffBandResume : BandResume {
  TiffResume point;
};

// A sample of fewer than 16 bits is below 2^15: it reads the same either
// way, as unsigned, whatever the file says.
CountSign SignOf(TiffSampleFormat format) {
  return format == TiffSampleFormat::kSigned ? CountSign::kSigned : CountSign::kUnsigned;
}

}  // namespace

std::string TiffRowReader::DarkAboveSampleWarning(const char* image_name, int, double, int, int,
                                                  int) const {
  return std::string("Warning \t  ") + image_name + "\tareare\n";
}

void TiffRowReader::ReadRow(const char* name, DetectorCount* row, std::int32_t layer,
                            int expected_width, std::int16_t& row_len, CountSign& sign) {
  // One open and one pass over the header for the attributes and the row,
  // the row decoded straight into the caller's buffer.
  int width = 0;
  TiffSampleFormat format = TiffSampleFormat::kUnsigned;
  ReadTiffRow(tiff_, name, layer, CheckWidth, &expected_width, row, kRowCapacity, &width, &format);
  row_len = static_cast<std::int16_t>(width);
  sign = SignOf(format);
}

bool TiffRowReader::ReadRows(const char* name, DetectorCount* rows, std::int32_t first, int count,
                             int width, CountSign& sign, std::unique_ptr<BandResume>* resume) {
  if (width < 0 || width > kRowCapacity) return false;
  TiffResume* point = nullptr;
  if (resume != nullptr) {
    auto* mine = dynamic_cast<TiffBandResume*>(resume->get());
    if (mine == nullptr) {
      auto fresh = std::make_unique<TiffBandResume>();
      mine = fresh.get();
      *resume = std::move(fresh);
    }
    point = &mine->point;
  }
  try {
    TiffSampleFormat format = TiffSampleFormat::kUnsigned;
    ReadTiffRows(tiff_, name, first, count, CheckWidth, &width, rows,
                 static_cast<std::size_t>(width), nullptr, point, &format);
    sign = SignOf(format);
    return true;
  } catch (const fault::Fault&) {
    return false;
  }
}

std::uint64_t TiffRowReader::BandResumeBytes() const {
  return sizeof(TiffBandResume) + TiffResume::kMostHeld;
}
