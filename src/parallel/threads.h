// The one place the programs start threads.
//
// A ThreadGroup starts threads that each run one function and joins them.
// The system may refuse a thread (std::thread throws std::system_error when
// it has none to give): the group then has the threads that could be
// started, possibly none, and whoever shares out work on it must let any
// thread, the calling one too, take any part of it.  `system_gives` acts out
// a system that refuses every thread after that many, by the same path a
// real refusal takes (tests use it).  On a group stand:
//
// RunOnThreads, one job on threads started for it and on the calling
// thread, and a WorkerPool, threads kept for job after job with the calling
// thread.  Either returns when every thread has finished the job, and a
// job's exception is kept, the first to be thrown if several are, and
// thrown again then.  (parallel/in_order.h runs its workers on a group of
// its own.)
//
// Between jobs a pool's threads poll for a short while before they sleep,
// and so does the calling thread while it waits for them: a normalisation
// batch takes well under a millisecond, and waking a sleeping thread costs
// tens of microseconds on a virtual machine, on both sides, every batch.
// The pool's threads are meant to be at most one per core, so that polling
// takes no core from work.  RunOnThreads does not poll: its threads are
// started for the job, and joined.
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

// The first exception of several threads, kept for the one that waits.
class FirstFault {
 public:
  void Keep(std::exception_ptr fault);
  // Throws the exception kept, if any, and forgets it.
  void Rethrow();

 private:
  std::mutex mutex_;
  std::exception_ptr fault_;
};

class ThreadGroup {
 public:
  // Runs body(w) on up to `count` threads, w = 1 .. Started().  An
  // exception body throws is kept for Join.
  ThreadGroup(unsigned count, std::function<void(unsigned)> body,
              unsigned system_gives = kAnyThreads);
  // Joins what Join has not (without throwing).
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  unsigned Started() const { return static_cast<unsigned>(threads_.size()); }
  // Keeps the calling thread's own exception with the threads' ones.
  void Keep(std::exception_ptr fault) { fault_.Keep(std::move(fault)); }
  // Returns when every thread has returned; then throws the first exception
  // kept, if any.
  void Join();

 private:
  void JoinAll();

  const std::function<void(unsigned)> body_;
  FirstFault fault_;
  std::vector<std::thread> threads_;
};

// Runs job(w) on up to `helpers` threads started for it, w = 1 .. the number
// started, and job(0) on the calling thread.  Returns the number started.
unsigned RunOnThreads(unsigned helpers, const std::function<void(unsigned)>& job,
                      unsigned system_gives = kAnyThreads);

class WorkerPool {
 public:
  // Starts up to `helpers` threads, fewer when the system refuses one.
  explicit WorkerPool(unsigned helpers, unsigned system_gives = kAnyThreads);
  // Stops and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Helpers() const { return threads_.Started(); }

  // Runs job(w) on every thread w = 1 .. Helpers() and job(0) on the calling
  // thread.
  void Run(const std::function<void(unsigned)>& job);

 private:
  void Serve(unsigned worker);

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  FirstFault fault_;  // the job's
  // Changed under the mutex; atomic so that a polling thread may look.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<unsigned> pending_{0};
  std::atomic<bool> stop_{false};
  // Last: made once everything its threads use is, and gone first.
  ThreadGroup threads_;
};

}  // namespace parallel
