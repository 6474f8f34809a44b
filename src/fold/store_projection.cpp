// StoreProjection: the projection table of one layer, filled by the
// normalisation, folded into sinogram rows and written little-endian.
#include "fold/store_projection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Sinogram rows in flight at once: views being normalised on the reader
// threads and the rows they complete, before the calling thread writes them.
constexpr std::uint64_t kBatchRows = 32;
// And at most this many bytes for them (the rows in flight, twice a batch):
// wide detectors get shorter batches, so that the memory beyond what the
// fold keeps stays small.
constexpr std::uint64_t kBatchBytes = 3 << 20;

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The machine's physical memory in bytes; the largest number when the
// system does not tell.
std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page_size);
  return p > UINT64_MAX / size ? UINT64_MAX : p * size;
}

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

// Zero-filled block of `count` values, or empty when the size cannot be
// represented or the memory is not there.  A large block comes from the
// system already zero, so nothing is written to it before the fold does.
template <typename T>
Block<T> Zeroed(std::uint64_t count) {
  static_assert(std::is_trivially_default_constructible<T>::value, "zero bytes are zero values");
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return Block<T>(static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T))));
}

void PutLittleEndian(double v, unsigned char* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The sinogram file, written through its descriptor so that a run that ends
// early can leave it empty, as it was when created.
class SinogramFile {
 public:
  explicit SinogramFile(const std::string& name)
      : fd_(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  ~SinogramFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SinogramFile(const SinogramFile&) = delete;
  SinogramFile& operator=(const SinogramFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Appends `size` bytes; after the first failure nothing more is written.
  void Append(const unsigned char* bytes, std::size_t size) {
    while (size > 0 && !failed_) {
      const ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  bool failed() const { return failed_; }
  // Back to the empty file the run started with.
  void Empty() {
    if (::ftruncate(fd_, 0) != 0) failed_ = true;
  }
  // Closes the file; false when it or an earlier write failed.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && !failed_;
  }

 private:
  int fd_;
  bool failed_ = false;
};

// The fold, done as the rows arrive.  Of the first half turn only pixels 0
// to o are kept; when view t + nshot arrives, sinogram row t is complete: view
// t from pixel 0 up to the axis pixel o, then view t + nshot from pixel o - 1
// back down to 0, and 0.0 for the rest of the row.  Rows are put together on
// the threads that normalised their views and written in order.
class FoldRows : public NormalisedRows {
 public:
  FoldRows(int width, int offset_px, std::uint64_t nshot, std::size_t items,
           std::uint64_t batch, double* first_half, double* scratch, unsigned char* staged,
           SinogramFile& file)
      : width_(static_cast<std::uint64_t>(width)),
        o_(offset_px),
        nshot_(nshot),
        items_(items),
        batch_(batch),
        first_half_(first_half),
        scratch_(scratch),
        staged_(staged),
        file_(file) {}

  std::uint64_t MaxBatch() const override { return batch_; }

  // Two batches are in flight: one being filled, the one before it being
  // written.
  double* Row(std::uint64_t t) override { return scratch_ + (t % (2 * batch_)) * width_; }

  void Filled(std::uint64_t t) override {
    if (!HasAxis()) return;
    const double* view = Row(t);
    const auto kept = static_cast<std::size_t>(o_) + 1;
    if (t < nshot_) {
      std::memcpy(first_half_ + t * kept, view, kept * sizeof(double));
    } else if (t < 2 * nshot_) {
      StageRow(t - nshot_, view, Staged(t));
    }
  }

  void Done(std::uint64_t t, bool) override {
    if (t >= nshot_ && t < 2 * nshot_) {
      file_.Append(HasAxis() ? Staged(t) : Blank(), items_ * 8);
      ++written_;
    }
  }

  // The rows whose view half a turn later no frame gave: their second half
  // stays 0.0, as do whole rows without a first half.
  void Finish() {
    std::vector<double> none(width_ + 1, 0.0);
    for (std::uint64_t r = written_; r < nshot_; ++r) {
      if (!HasAxis()) {
        file_.Append(Blank(), items_ * 8);
        continue;
      }
      StageRow(r, none.data(), staged_);
      file_.Append(staged_, items_ * 8);
    }
  }

 private:
  // The driver keeps the axis on the row; should it not, nothing is read
  // outside the rows and every sinogram row is 0.0.
  bool HasAxis() const { return o_ >= 0 && static_cast<std::uint64_t>(o_) < width_; }

  unsigned char* Staged(std::uint64_t t) { return staged_ + (t % (2 * batch_)) * items_ * 8; }

  const unsigned char* Blank() {
    if (blank_.empty()) blank_.assign(items_ * 8, 0);
    return blank_.data();
  }

  // Sinogram row r, little-endian, from the kept first half of view r (0.0
  // when no frame gave it) and the view half a turn later.
  void StageRow(std::uint64_t r, const double* mirror, unsigned char* out) const {
    const auto kept = static_cast<std::size_t>(o_) + 1;
    const double* view = first_half_ + r * kept;
    if (kLittleEndianHost && items_ >= 2 * kept - 1) {
      // The doubles as they are in memory are already the file's bytes.
      std::memcpy(out, view, kept * sizeof(double));
      unsigned char* to = out + kept * sizeof(double);
      for (int w = 1; w <= o_; ++w, to += sizeof(double)) std::memcpy(to, mirror + (o_ - w), sizeof(double));
      std::memset(to, 0, (items_ - (2 * kept - 1)) * sizeof(double));
      return;
    }
    std::size_t i = 0;
    for (int c = 0; c <= o_ && i < items_; ++c) PutLittleEndian(view[c], out + 8 * i++);
    for (int w = 1; w <= o_ && i < items_; ++w) PutLittleEndian(mirror[o_ - w], out + 8 * i++);
    for (; i < items_; ++i) PutLittleEndian(0.0, out + 8 * i);
  }

  std::uint64_t width_;
  int o_;
  std::uint64_t nshot_;
  std::size_t items_;
  std::uint64_t batch_;
  double* first_half_;
  double* scratch_;
  unsigned char* staged_;
  SinogramFile& file_;
  std::uint64_t written_ = 0;
  std::vector<unsigned char> blank_;
};

}  // namespace

int ReaderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, 4));
}

int StoreFault::Code() const {
  switch (kind) {
    case kCannotCreate:
      return -10;
    case kNoMemory:
      return -12;
    case kWriteFailed:
      return 2;
  }
  return 0;
}

std::string StoreFault::Text() const {
  switch (kind) {
    case kCannotCreate:
      return "can not open " + sino_name + " for input\n";
    case kNoMemory:
      return " Cannot allocate memory for " + std::to_string(rows) + " rows of " +
             std::to_string(width) + " values (" + sino_name + ")\n";
    case kWriteFailed:
      return " Error writing data to " + sino_name + " at 1\n";
  }
  return "";
}

std::string SinogramName(std::int32_t layer) {
  char name[32];
  std::snprintf(name, sizeof name, "s%04d.sin", layer);
  return name;
}

TaSums StoreProjection(std::int32_t layer, const FoldShape& shape, const ScanTable& table,
                       const DarkRow& dark, RowReader& reader, int reader_count,
                       WalkMessages* messages, const ExactLog* log) {
  const std::string sino_name = SinogramName(layer);
  SinogramFile file(sino_name);
  if (!file.is_open()) throw StoreFault{StoreFault::kCannotCreate, sino_name};

  const int width = std::max<int>(dark.width, 0);  // every image must match the dark row
  const int o = shape.offset_px;
  const auto nshot = static_cast<std::uint64_t>(std::max<std::int32_t>(table.nshot, 0));
  // Rows of the whole layer: every frame the walk can process, and at least
  // nsample so that the fold (rows 0 to 2 * nshot - 1) is covered.
  const std::uint64_t rows = static_cast<std::uint64_t>(
      std::max<std::int64_t>(table.nsample, CountFramesBetweenReferences(table)));
  const auto items = static_cast<std::size_t>(std::max<int>(shape.sino_width, 0));

  // A layer whose rows the machine could not even hold is refused before
  // anything is read: such a scan table comes from a damaged log, and the
  // walk over it would read that many rows.
  const bool fits = width == 0 || (rows <= UINT64_MAX / sizeof(double) / static_cast<std::uint64_t>(width) &&
                                   rows * static_cast<std::uint64_t>(width) * sizeof(double) <=
                                       PhysicalMemory());
  // What the fold holds: pixels 0 to o of the first half turn, and two batches
  // of rows in flight (views being normalised, sinogram rows being written).
  const std::uint64_t kept = o >= 0 && o < width ? static_cast<std::uint64_t>(o) + 1 : 0;
  const std::uint64_t row_bytes =
      2 * 8 * (static_cast<std::uint64_t>(width) + 1 + static_cast<std::uint64_t>(items) + 1);
  const std::uint64_t batch = std::clamp<std::uint64_t>(
      std::min({nshot, kBatchRows, kBatchBytes / row_bytes}), 1, kBatchRows);
  Block<double> first_half, scratch;
  Block<unsigned char> staged;
  if (fits && kept <= UINT64_MAX / 8 / std::max<std::uint64_t>(nshot, 1)) {
    first_half = Zeroed<double>(nshot * kept);
    scratch = Zeroed<double>(2 * batch * (static_cast<std::uint64_t>(width) + 1));
    staged = Zeroed<unsigned char>(2 * batch * (static_cast<std::uint64_t>(items) + 1) * 8);
  }
  if (!first_half || !scratch || !staged)
    throw StoreFault{StoreFault::kNoMemory, sino_name, rows, width};

  // Readers for the other threads; a reader that cannot be copied reads alone.
  std::vector<std::unique_ptr<RowReader>> clones;
  std::vector<RowReader*> readers{&reader};
  for (int i = 1; i < reader_count; ++i) {
    std::unique_ptr<RowReader> clone = reader.Clone();
    if (!clone) break;
    readers.push_back(clone.get());
    clones.push_back(std::move(clone));
  }

  FoldRows fold(width, o, nshot, items, batch, first_half.get(), scratch.get(), staged.get(), file);
  TaSums sums;
  try {
    sums = NormaliseLayer(table, dark, layer, readers, fold, messages, log);
  } catch (...) {
    // An image that cannot be read ends the run with no sinogram at all.
    file.Empty();
    throw;
  }
  fold.Finish();
  // A write that failed is reported after every frame's warnings, as when
  // the whole layer was folded after the normalisation.
  if (!file.Close()) throw StoreFault{StoreFault::kWriteFailed, sino_name};
  return sums;
}
