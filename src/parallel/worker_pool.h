// The one place the tools start threads.
//
// A WorkerPool starts its helper threads once and runs one job at a time on
// all of them and on the calling thread together.  The system may refuse a
// thread (std::thread throws std::system_error when it has none to give):
// the pool then has the helpers it could start, possibly none, and every job
// runs on the threads there are.  Whoever shares out work through a job
// must therefore let any worker take any part of it.
//
// Between jobs the helpers poll for a short while before they sleep, and so
// does the calling thread while it waits for the helpers: a normalisation
// batch takes well under a millisecond, and waking a sleeping thread costs
// tens of microseconds on a virtual machine, on both sides, every batch.
// The helpers are meant to be at most one per core, so that the polling
// takes no core from work.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {

// No limit on the threads the system gives, as far as the caller knows.
constexpr unsigned kAnyThreads = UINT_MAX;

class WorkerPool {
 public:
  // Starts up to `helpers` threads, fewer when the system refuses one.
  // `system_gives` acts out a system that refuses every thread after that
  // many, by the same path a real refusal takes (tests use it).
  explicit WorkerPool(unsigned helpers, unsigned system_gives = kAnyThreads);
  // Stops and joins the helpers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Helpers() const { return static_cast<unsigned>(threads_.size()); }

  // Runs job(w) on every helper w = 1 .. Helpers() and job(0) on the calling
  // thread, and returns when every one of them has returned.  An exception
  // thrown by any of them is kept, the first to be thrown if several are,
  // and thrown again here once every thread has finished the job.
  void Run(const std::function<void(unsigned)>& job);

 private:
  void Serve(unsigned worker);
  void Keep(std::exception_ptr fault);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::exception_ptr fault_;  // the job's first exception
  // Changed under the mutex; atomic so that a polling thread may look.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<unsigned> pending_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace parallel
