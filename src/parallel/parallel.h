// Work shared among threads, and the large scratch arrays that work runs
// on.
//
// ParallelFor hands out the items 0 .. count-1 to the calling thread and up
// to threads - 1 helpers (started for it by RunOnThreads, parallel/threads.h),
// each item to whichever thread is free, with the number of the thread
// (0 .. threads - 1) that does it, so that each can keep scratch memory of
// its own.  Results that must not depend on the number of threads come from
// items that each write only their own part of the output: then who does an
// item, and when, changes no bit.  A helper the system cannot start leaves
// its share to the others.  Work whose results must be taken in order, as
// they come, goes through parallel/in_order.h instead.
//
// LargeArray is an array of floats aligned to 64 bytes, in huge pages where
// the system gives them: the Fourier back-projection's grids are tens of
// megabytes walked in stripes and columns, where small pages cost a TLB
// miss per row.  An array of a huge page or more is a mapping of its own,
// which the system hands out zeroed (so that a grid that must start at 0
// is not cleared twice) and takes back whole when it goes.
#pragma once

#include <cstddef>
#include <functional>

#include "parallel/threads.h"

namespace parallel {

// threads 0: the machine's hardware threads.
unsigned ThreadCount(unsigned threads);

// Threads that read a scan's images side by side: one per core, at most
// four (more cores than that wait on the files rather than compute).
int ReaderThreads();

// item(index, worker).  Returns the number of workers there were (at most
// threads, at most count, at least 1); every worker number is below
// ThreadCount(threads).  The first exception an item throws is thrown
// again here, after every thread has stopped; the threads take no further
// item once it is thrown.
// `system_gives`: as for RunOnThreads.
unsigned ParallelFor(unsigned threads, std::size_t count,
                     const std::function<void(std::size_t, unsigned)>& item,
                     unsigned system_gives = kAnyThreads);

// Asks for huge pages for the whole 2 MiB pages within [p, p + bytes), as
// a hint, before they are first touched (a vector's reserved memory).
void PreferHugePages(void* p, std::size_t bytes);

class LargeArray {
 public:
  LargeArray() = default;
  // `floats` floats, 0 where `zeroed` and undefined otherwise.  Throws
  // std::bad_alloc when the memory cannot be had.
  explicit LargeArray(std::size_t floats, bool zeroed = false);
  ~LargeArray();
  LargeArray(LargeArray&& other) noexcept;
  LargeArray& operator=(LargeArray&& other) noexcept;
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Release();

  float* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // a large array's own mapping, and its length
  std::size_t mapped_ = 0;
};

}  // namespace parallel
