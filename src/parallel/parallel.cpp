#include "parallel/parallel.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "parallel/threads.h"

namespace parallel {

unsigned ThreadCount(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, 64u);
}

int ReaderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, 4));
}

unsigned ParallelFor(unsigned threads, std::size_t count,
                     const std::function<void(std::size_t, unsigned)>& item,
                     unsigned system_gives) {
  threads = static_cast<unsigned>(std::min<std::size_t>(ThreadCount(threads), count));
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) item(i, 0);
    return 1;
  }
  std::atomic<std::size_t> next{0};
  const unsigned helpers = RunOnThreads(
      threads - 1,
      [&](unsigned worker) {
        try {
          for (std::size_t i = next++; i < count; i = next++) item(i, worker);
        } catch (...) {
          // The others stop taking items; the first fault is kept.
          next = count;
          throw;
        }
      },
      system_gives);
  return helpers + 1;
}

void PreferHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

LargeArray::LargeArray(std::size_t floats, bool zeroed) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr std::size_t kAlign = 64;
  if (floats == 0) floats = 1;
  if (floats > (SIZE_MAX - 2 * kHugePage) / sizeof(float)) throw std::bad_alloc();
  const std::size_t wanted = floats * sizeof(float);
  if (wanted >= kHugePage) {
    // A mapping a huge page longer than asked, so that the array can start
    // on a huge page's boundary and fill whole ones.
    const std::size_t length = (wanted + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapping_ = p;
    mapped_ = length;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
#ifdef MADV_HUGEPAGE
    // A hint: where the system refuses, the array has small pages.
    ::madvise(reinterpret_cast<void*>(start), length - kHugePage, MADV_HUGEPAGE);
#endif
    data_ = reinterpret_cast<float*>(start);
  } else {
    void* p = std::aligned_alloc(kAlign, (wanted + kAlign - 1) / kAlign * kAlign);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<float*>(p);
    if (zeroed) std::memset(p, 0, wanted);
  }
  size_ = floats;
}

LargeArray::~LargeArray() { Release(); }

LargeArray::LargeArray(LargeArray&& other) noexcept
    : data_(other.data_), size_(other.size_), mapping_(other.mapping_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.mapping_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

LargeArray& LargeArray::operator=(LargeArray&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    mapping_ = other.mapping_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.mapping_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

void LargeArray::Release() {
  if (mapping_ != nullptr)
    ::munmap(mapping_, mapped_);
  else
    std::free(data_);
  data_ = nullptr;
  mapping_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace parallel
