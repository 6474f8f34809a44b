// StoreProjection: the projection table of one layer, filled by the
// normalisation, folded into sinogram rows and written little-endian.
#include "fold/store_projection.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// A block of `count` values as the system gives it, or empty.
template <typename T>
Block<T> Uninitialised(std::uint64_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return Block<T>(static_cast<T*>(std::malloc(static_cast<std::size_t>(count * sizeof(T)))));
}

// Whether sinogram rows go to the file from where their parts lie: on a
// little-endian machine a double in memory is the file's 8 bytes, and a row
// that holds both halves whole is the kept view, the later view reversed and
// zeros.
bool WritesInPlace(int o, int width, std::size_t items, FoldWrite write) {
  if (write == FoldWrite::kStaged || !kLittleEndianHost || o < 0 || o >= width) return false;
  return items >= 2 * (static_cast<std::size_t>(o) + 1) - 1;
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
  // The most pieces one writev takes on every system.
  static constexpr std::size_t kMostPieces = 1024;

  explicit SinogramFile(const std::string& name)
      : fd_(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
        error_(fd_ < 0 ? errno : 0) {}
  ~SinogramFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SinogramFile(const SinogramFile&) = delete;
  SinogramFile& operator=(const SinogramFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Appends the pieces in order (they may be changed on the way); after the
  // first failure nothing more is written.
  void Append(iovec* pieces, std::size_t count) {
    while (count > 0 && !failed_) {
      const int n_pieces = static_cast<int>(std::min<std::size_t>(count, kMostPieces));
      const ssize_t n = ::writev(fd_, pieces, n_pieces);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing is a full device.
        Fail(n < 0 ? errno : ENOSPC);
        break;
      }
      // Past what was written: whole pieces, then into the next.
      auto left = static_cast<std::size_t>(n);
      while (count > 0 && left >= pieces->iov_len) {
        left -= pieces->iov_len;
        ++pieces;
        --count;
      }
      if (count > 0) {
        pieces->iov_base = static_cast<unsigned char*>(pieces->iov_base) + left;
        pieces->iov_len -= left;
      }
    }
  }
  bool failed() const { return failed_; }
  // The errno of the first failure.
  int error() const { return error_; }
  // Back to the empty file the run started with.
  void Empty() {
    if (::ftruncate(fd_, 0) != 0) Fail(errno);
  }
  // Closes the file; false when it or an earlier write failed.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    return !failed_;
  }

 private:
  void Fail(int error) {
    if (!failed_) error_ = error;
    failed_ = true;
  }

  int fd_;
  bool failed_ = false;
  int error_ = 0;
};

// The fold, done as the rows arrive.  Of the first half turn only pixels 0
// to o are kept; when view t + nshot arrives, sinogram row t is complete: view
// t from pixel 0 up to the axis pixel o, then view t + nshot from pixel o - 1
// back down to 0, and 0.0 for the rest of the row.
//
// On a little-endian machine a double in memory is already the file's 8
// bytes, so a sinogram row is written from where its parts lie: the kept
// view in the first-half table (which the normalisation fills directly), the
// later view reversed in place on the thread that normalised it, and zeros.
// The parts of a batch's rows go to the file in one writev.  Elsewhere the
// rows are put together little-endian in a staging ring first.
class FoldRows : public NormalisedRows {
 public:
  // `first_half`: nshot rows of width + 1 doubles; `scratch`: kRingBatches
  // batches of rows as long; `staged`: as many sinogram rows.
  FoldRows(int width, int offset_px, std::uint64_t nshot, std::size_t items, std::uint64_t batch,
           double* first_half, double* scratch, unsigned char* staged, SinogramFile& file,
           bool direct)
      : width_(static_cast<std::uint64_t>(width)),
        o_(offset_px),
        nshot_(nshot),
        items_(items),
        batch_(batch),
        first_half_(first_half),
        scratch_(scratch),
        staged_(staged),
        file_(file),
        direct_(direct),
        first_filled_(static_cast<std::size_t>(nshot), 0),
        zeros_(items + 1, 0.0) {
    pending_.reserve(static_cast<std::size_t>(3 * batch));
  }

  // Rows in flight are at most two batches, and the rows of the batch
  // before them may still wait for their write: three batches of room.
  static constexpr std::uint64_t kRingBatches = 3;

  std::uint64_t MaxBatch() const override { return batch_; }

  double* Row(std::uint64_t t) override {
    if (t < nshot_) return first_half_ + t * (width_ + 1);
    return scratch_ + (t % (kRingBatches * batch_)) * (width_ + 1);
  }

  void Filled(std::uint64_t t) override {
    if (!HasAxis()) return;
    if (t < nshot_) {
      first_filled_[static_cast<std::size_t>(t)] = 1;
    } else if (t < 2 * nshot_) {
      if (direct_) {
        double* view = Row(t);
        std::reverse(view, view + o_);
      } else {
        StageRow(t - nshot_, Row(t), Staged(t));
      }
    }
  }

  void Done(std::uint64_t t, bool) override {
    if (t < nshot_ || t >= 2 * nshot_) return;
    const std::uint64_t r = t - nshot_;
    if (!HasAxis()) {
      Queue(zeros_.data(), items_ * 8);
    } else if (direct_) {
      QueueDirect(r, Row(t));
    } else {
      Queue(Staged(t), items_ * 8);
    }
    ++written_;
    // The rows queued lie in the ring, whose room the rows in flight reach
    // once a batch has passed.
    if (++queued_rows_ >= batch_) Flush();
  }

  // The rows whose view half a turn later no frame gave: their second half
  // stays 0.0, as do whole rows without a first half.
  void Finish() {
    Flush();
    for (std::uint64_t r = written_; r < nshot_; ++r) {
      if (!HasAxis()) {
        Queue(zeros_.data(), items_ * 8);
      } else if (direct_) {
        QueueDirect(r, zeros_.data());
      } else {
        StageRow(r, zeros_.data(), staged_);
        Queue(staged_, items_ * 8);
      }
      Flush();
    }
  }

 private:
  // The driver keeps the axis on the row; should it not, nothing is read
  // outside the rows and every sinogram row is 0.0.
  bool HasAxis() const { return o_ >= 0 && static_cast<std::uint64_t>(o_) < width_; }
  std::size_t Kept() const { return static_cast<std::size_t>(o_) + 1; }

  unsigned char* Staged(std::uint64_t t) {
    return staged_ + (t % (kRingBatches * batch_)) * items_ * 8;
  }
  const double* FirstHalf(std::uint64_t r) const {
    return first_filled_[static_cast<std::size_t>(r)] != 0 ? first_half_ + r * (width_ + 1)
                                                           : zeros_.data();
  }

  void Queue(const void* bytes, std::size_t size) {
    if (size > 0) pending_.push_back(iovec{const_cast<void*>(bytes), size});
  }
  // Row r from its kept first half and `reversed`, the later view with its
  // pixels o - 1 down to 0 first.
  void QueueDirect(std::uint64_t r, const double* reversed) {
    const std::size_t kept = Kept();
    Queue(FirstHalf(r), kept * sizeof(double));
    Queue(reversed, static_cast<std::size_t>(o_) * sizeof(double));
    Queue(zeros_.data(), (items_ - (2 * kept - 1)) * sizeof(double));
  }
  void Flush() {
    file_.Append(pending_.data(), pending_.size());
    pending_.clear();
    queued_rows_ = 0;
  }

  // Sinogram row r, little-endian, from the kept first half of view r (0.0
  // when no frame gave it) and the view half a turn later.
  void StageRow(std::uint64_t r, const double* mirror, unsigned char* out) const {
    const double* view = FirstHalf(r);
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
  bool direct_;  // rows go to the file from where their parts lie
  // Which first-half views a frame gave; each set by the thread that filled
  // the view, read by the calling thread after the walk has handed it over.
  std::vector<char> first_filled_;
  std::vector<double> zeros_;
  std::vector<iovec> pending_;
  std::uint64_t queued_rows_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

namespace {

// Why no sinogram was written, and the fold's code for it.
fault::Fault StoreFault(fault::Code code, const char* status, std::vector<std::string> values,
                        int error = 0) {
  fault::Fault f(code, std::move(values), error);
  f.Then(fault::Code::kStoreRefused, {status});
  return f;
}

}  // namespace

std::string SinogramName(std::int32_t layer) {
  char name[32];
  std::snprintf(name, sizeof name, "s%04d.sin", layer);
  return name;
}

FoldSizes SizeFold(int width, int o, std::uint64_t nshot, std::uint64_t rows, std::size_t items,
                   FoldWrite write, std::uint64_t memory) {
  FoldSizes s;
  // A layer whose rows the machine could not even hold is refused before
  // anything is read: such a scan table comes from a damaged log, and the
  // walk over it would read that many rows.
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const std::uint64_t stride = w + 1;
  s.fits = (w == 0 ||
            (rows <= UINT64_MAX / sizeof(double) / w && rows * w * sizeof(double) <= memory)) &&
           stride <= UINT64_MAX / 8 / std::max<std::uint64_t>(nshot, 1);
  // What the fold holds: the views of the first half turn, and the ring of
  // rows in flight or waiting for their write (views being normalised, and
  // sinogram rows put together where they are not written in place).
  s.direct = WritesInPlace(o, width, items, write);
  const std::uint64_t ring = FoldRows::kRingBatches;
  const std::uint64_t row_bytes =
      ring * 8 * (stride + (s.direct ? 0 : static_cast<std::uint64_t>(items) + 1));
  s.batch = std::clamp<std::uint64_t>(std::min({nshot, kBatchRows, kBatchBytes / row_bytes}), 1,
                                      kBatchRows);
  if (!s.fits) return s;
  s.first_half = std::max<std::uint64_t>(nshot * stride, 1);
  s.scratch = ring * s.batch * stride;
  s.staged = s.direct ? 1 : ring * s.batch * (static_cast<std::uint64_t>(items) + 1) * 8;
  return s;
}

TaSums StoreProjection(std::int32_t layer, const FoldShape& shape, const ScanTable& table,
                       const DarkRow& dark, RowReader& reader, int reader_count,
                       WalkMessages* messages, const ExactLog* log, DeadPixels dead_pixels,
                       FoldWrite write) {
  const std::string sino_name = SinogramName(layer);
  SinogramFile file(sino_name);
  if (!file.is_open())
    throw StoreFault(fault::Code::kSinogramCannotOpen, "-10", {sino_name}, file.error());

  const int width = std::max<int>(dark.width, 0);  // every image must match the dark row
  const int o = shape.offset_px;
  const auto nshot = static_cast<std::uint64_t>(std::max<std::int32_t>(table.nshot, 0));
  // Rows of the whole layer: every frame the walk can process, and at least
  // nsample so that the fold (rows 0 to 2 * nshot - 1) is covered.
  const std::uint64_t rows = static_cast<std::uint64_t>(
      std::max<std::int64_t>(table.nsample, CountFramesBetweenReferences(table)));
  const auto items = static_cast<std::size_t>(std::max<int>(shape.sino_width, 0));

  const FoldSizes sizes = SizeFold(width, o, nshot, rows, items, write, PhysicalMemory());
  Block<double> first_half, scratch;
  Block<unsigned char> staged;
  if (sizes.fits) {
    // Every value the sinogram reads is written first, or never read.
    first_half = Uninitialised<double>(sizes.first_half);
    scratch = Uninitialised<double>(sizes.scratch);
    staged = Uninitialised<unsigned char>(sizes.staged);
  }
  if (!first_half || !scratch || !staged)
    throw StoreFault(fault::Code::kSinogramNoMemory, "-12",
                     {std::to_string(rows), std::to_string(width), sino_name});
  const bool direct = sizes.direct;
  const std::uint64_t batch = sizes.batch;

  // Readers for the other threads; a reader that cannot be copied reads alone.
  const ReaderSet readers = CloneReaders(reader, reader_count);

  FoldRows fold(width, o, nshot, items, batch, first_half.get(), scratch.get(), staged.get(), file,
                direct);
  TaSums sums;
  try {
    sums = NormaliseLayer(table, dark, layer, readers.readers, fold, messages, log, dead_pixels);
  } catch (...) {
    // An image that cannot be read ends the run with no sinogram at all.
    file.Empty();
    throw;
  }
  fold.Finish();
  // A write that failed is reported after every frame's warnings, as when
  // the whole layer was folded after the normalisation.
  if (!file.Close()) throw StoreFault(fault::Code::kSinogramWrite, "2", {sino_name}, file.error());
  return sums;
}
