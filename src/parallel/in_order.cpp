#include "parallel/in_order.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace parallel {

namespace {

// What the workers and the calling thread share, under one mutex.
class Pipeline {
 public:
  Pipeline(std::size_t count, unsigned threads,
           const std::function<void(std::size_t, unsigned)>& work,
           const std::function<void(std::size_t)>& hand_back)
      : count_(count),
        window_(std::size_t{threads} + 1),
        work_(work),
        hand_back_(hand_back),
        failed_(count),
        done_(window_, 0) {}

  // A worker's loop: the next item, while it lies within the window ahead
  // of the hand-back and before any item that failed.  Throws nothing.
  void Work(unsigned worker) {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= failed_ || next_ < handed_ + window_; });
        if (stop_ || next_ >= failed_) return;
        i = next_++;
      }
      std::exception_ptr fault;
      try {
        work_(i, worker);
      } catch (...) {
        fault = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Items are started in order, so the earliest fault is the one the
        // hand-back meets first; a later item's fault is never reached.
        if (fault && i < failed_) {
          failed_ = i;
          failure_ = fault;
        }
        done_[i % window_] = 1;
      }
      changed_.notify_all();
    }
  }

  // The calling thread's loop.
  void HandBack() {
    try {
      for (std::size_t i = 0; i < count_; ++i) {
        std::exception_ptr fault;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return done_[i % window_] != 0; });
          // Item i + window_ may start from here: its place in the ring is
          // item i's, cleared now; the items between have places of their
          // own.
          done_[i % window_] = 0;
          handed_ = i + 1;
          if (failed_ == i) fault = failure_;
        }
        changed_.notify_all();
        if (fault) std::rethrow_exception(fault);
        hand_back_(i);
      }
    } catch (...) {
      Stop();
      throw;
    }
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  const std::size_t count_;
  // The items worked on or done ahead of the hand-back: item j starts once
  // j - window_ has been taken for its hand-back.
  const std::size_t window_;
  const std::function<void(std::size_t, unsigned)>& work_;
  const std::function<void(std::size_t)>& hand_back_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;    // the next item to start
  std::size_t handed_ = 0;  // the items taken for their hand-back
  std::size_t failed_;      // the earliest item whose work threw, or count_
  std::exception_ptr failure_;
  std::vector<char> done_;  // item i done and not yet taken, in place i % window_
  bool stop_ = false;
};

}  // namespace

unsigned RunInOrder(unsigned threads, std::size_t count,
                    const std::function<void(std::size_t, unsigned)>& work,
                    const std::function<void(std::size_t)>& hand_back, unsigned system_gives) {
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  if (wanted >= 2) {
    // The window is that of every thread asked for, so that threads the
    // system refuses change nothing but the speed.
    Pipeline pipeline(count, wanted, work, hand_back);
    ThreadGroup workers(
        wanted, [&](unsigned w) { pipeline.Work(w - 1); }, system_gives);
    if (workers.Started() > 0) {
      // A fault stops the workers before it leaves, and `workers` joins them.
      pipeline.HandBack();
      workers.Join();
      return workers.Started();
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    work(i, 0);
    hand_back(i);
  }
  return 1;
}

}  // namespace parallel
