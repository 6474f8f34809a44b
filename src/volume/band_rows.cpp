#include "volume/band_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "parallel/parallel.h"

void BandMemory::Free::operator()(void* p) const { std::free(p); }

DetectorCount* BandMemory::Take(std::uint64_t count) {
  if (count == 0) count = 1;
  if (block_ && size_ >= count) return block_.get();
  block_.reset();
  size_ = 0;
  constexpr std::uint64_t kHugePage = 2 << 20;
  if (count > (UINT64_MAX - kHugePage) / sizeof(DetectorCount)) throw std::bad_alloc();
  // Whole huge pages, so that the block's end shares its page with nothing.
  const std::uint64_t bytes =
      (count * sizeof(DetectorCount) + kHugePage - 1) / kHugePage * kHugePage;
  if (bytes > SIZE_MAX) throw std::bad_alloc();
  void* p = std::aligned_alloc(kHugePage, static_cast<std::size_t>(bytes));
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // A hint: where the system refuses, the block has small pages.
  ::madvise(p, static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
#endif
  block_.reset(static_cast<DetectorCount*>(p));
  size_ = count;
  return block_.get();
}

void BandRows::ReadImage(RowReader& reader, const char* name, std::int32_t first, int count,
                         int expected_width, std::unique_ptr<BandResume>* resume, Stored& out) {
  const auto width = static_cast<std::size_t>(std::max(expected_width, 0));
  out.width = static_cast<std::int16_t>(expected_width);
  if (reader.ReadRows(name, out.rows, first, count, expected_width, out.sign, resume)) return;
  // Something is wrong with the image: each row as a builder would read it.
  std::vector<DetectorCount> row(kRowCapacity);
  for (int i = 0; i < count; ++i) {
    try {
      std::int16_t row_len = 0;
      reader.ReadRow(name, row.data(), first + i, expected_width, row_len, out.sign);
      std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width),
                out.rows + static_cast<std::size_t>(i) * width);
    } catch (const fault::Fault& fault) {
      out.faults.emplace(i, fault);
    }
  }
}

std::int16_t BandRows::ReadDark(RowReader& reader, std::int32_t first, int count,
                                std::unique_ptr<BandResume>* resume) {
  // The dark frame: its first row tells the width, as the builders learn it.
  std::vector<DetectorCount> row(kRowCapacity);
  std::int16_t width = 0;
  bool dark_read = false;
  try {
    reader.ReadRow(reader.DarkName(), row.data(), first, -1, width, dark_.sign);
    dark_read = true;
  } catch (const fault::Fault& fault) {
    dark_.faults.emplace(0, fault);
  }
  if (dark_read) {
    dark_rows_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
    dark_.rows = dark_rows_.data();
    ReadImage(reader, reader.DarkName(), first, count, width, resume, dark_);
  } else {
    // Every row of the band read alone, each with its own fault or row.
    dark_.faults.clear();
    dark_rows_.assign(static_cast<std::size_t>(count) * kRowCapacity, 0);
    for (int i = 0; i < count; ++i) {
      try {
        std::int16_t w = 0;
        reader.ReadRow(reader.DarkName(), row.data(), first + i, -1, w, dark_.sign);
        // A dark frame readable at a later row but not at the first: its
        // width is that row's.
        if (dark_.width == 0) dark_.width = w;
        std::copy(row.begin(), row.begin() + std::max<int>(w, 0),
                  dark_rows_.begin() + static_cast<std::ptrdiff_t>(i) * kRowCapacity);
      } catch (const fault::Fault& fault) {
        dark_.faults.emplace(i, fault);
      }
    }
    width = dark_.width;
    // Rows at the full capacity's stride: copy them down to the width.
    std::vector<DetectorCount> packed(static_cast<std::size_t>(count) *
                                      static_cast<std::size_t>(std::max<int>(width, 0)));
    for (int i = 0; i < count && width > 0; ++i) {
      std::copy_n(dark_rows_.begin() + static_cast<std::ptrdiff_t>(i) * kRowCapacity, width,
                  packed.begin() + static_cast<std::ptrdiff_t>(i) * width);
    }
    dark_rows_ = std::move(packed);
    dark_.rows = dark_rows_.data();
  }
  return width;
}

BandRows::BandRows(const std::vector<std::string>& names, const std::vector<RowReader*>& readers,
                   std::int32_t first, int count, Resumes* resumes, BandMemory& memory)
    : names_(&names), first_(first), count_(count) {
  if (resumes != nullptr && resumes->size() != names.size() + 1) resumes = nullptr;
  const auto slot = [resumes](std::size_t i) {
    return resumes != nullptr ? &(*resumes)[i] : nullptr;
  };
  const std::int16_t width = ReadDark(*readers.at(0), first, count, slot(names.size()));

  // The images, shared out among the readers, one thread each.
  images_.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) index_.emplace(names[i], i);
  const int expected = width;
  const std::uint64_t per_image =
      static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(std::max<int>(width, 0));
  if (per_image != 0 && names.size() > UINT64_MAX / per_image) throw std::bad_alloc();
  DetectorCount* const block = memory.Take(per_image * names.size());
  for (std::size_t i = 0; i < names.size(); ++i) images_[i].rows = block + i * per_image;
  // Each image to whichever reader is free: images decode at different
  // speeds, and a virtual machine's cores come and go.  Only memory can
  // fail here; the first failure is thrown again.
  parallel::ParallelFor(
      static_cast<unsigned>(readers.size()), names.size(), [&](std::size_t i, unsigned w) {
        ReadImage(*readers[w], names[i].c_str(), first, count, expected, slot(i), images_[i]);
      });
}

void BandRows::Dark(std::int32_t layer, DarkRow& dark) const {
  const int i = layer - first_;
  const auto fault = dark_.faults.find(i);
  if (fault != dark_.faults.end()) {
    fault::Fault named = fault->second;
    NameDarkFrame(named);
    throw named;
  }
  dark.width = dark_.width;
  dark.sign = dark_.sign;
  const auto width = static_cast<std::size_t>(std::max<int>(dark_.width, 0));
  std::copy_n(dark_.rows + static_cast<std::size_t>(i) * width, width, dark.counts);
}

const BandRows::Stored* BandRows::Find(const std::string& name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? nullptr : &images_[it->second];
}

const DetectorCount* BandRows::Image(const std::string& name, std::int32_t layer,
                                     std::int16_t& row_len, CountSign& sign) const {
  const Stored* stored = Find(name);
  const std::int64_t i = std::int64_t{layer} - first_;
  if (stored == nullptr || i < 0 || i >= count_) return nullptr;
  const auto fault = stored->faults.find(static_cast<int>(i));
  if (fault != stored->faults.end()) throw fault->second;
  const auto width = static_cast<std::size_t>(std::max<int>(stored->width, 0));
  row_len = stored->width;
  sign = stored->sign;
  return stored->rows + static_cast<std::size_t>(i) * width;
}

const DetectorCount* BandReader::RowAt(const char* name, DetectorCount*, std::int32_t layer, int,
                                       std::int16_t& row_len, CountSign& sign) {
  const DetectorCount* row = band_.Image(name, layer, row_len, sign);
  if (row == nullptr) {
    // Every image the walk reads is in the band; anything else is a fault
    // of this program, never a wrong row.
    throw fault::Fault(fault::Code::kRefused, {std::string("internal error: ") + name +
                                               " is not in the band of layers\n"});
  }
  return row;
}

void BandReader::ReadRow(const char* name, DetectorCount* row, std::int32_t layer,
                         int expected_width, std::int16_t& row_len, CountSign& sign) {
  const DetectorCount* held = RowAt(name, row, layer, expected_width, row_len, sign);
  std::copy_n(held, std::max<int>(row_len, 0), row);
}

bool BandRows::HasFaults() const {
  if (!dark_.faults.empty()) return true;
  for (const Stored& image : images_)
    if (!image.faults.empty()) return true;
  return false;
}
