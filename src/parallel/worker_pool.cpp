#include "parallel/worker_pool.h"

#include <chrono>
#include <system_error>

namespace parallel {

namespace {

// Polls `done` for a short while before the caller goes to sleep on a
// condition variable (see the header for why).
template <typename Done>
void PollBriefly(const Done& done) {
  constexpr auto kPoll = std::chrono::microseconds(50);
  const auto until = std::chrono::steady_clock::now() + kPoll;
  for (int i = 1; !done(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return;
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned helpers, unsigned system_gives) {
  // Room first, so that nothing but the system's refusal can throw once a
  // thread runs (a vector of running threads must not be destroyed).
  threads_.reserve(helpers);
  for (unsigned w = 1; w <= helpers; ++w) {
    try {
      if (w > system_gives)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back([this, w] { Serve(w); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Keep(std::exception_ptr fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fault_) fault_ = std::move(fault);
}

void WorkerPool::Run(const std::function<void(unsigned)>& job) {
  if (!threads_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      pending_ = Helpers();
      ++generation_;
    }
    start_.notify_all();
  }
  try {
    job(0);
  } catch (...) {
    Keep(std::current_exception());
  }
  PollBriefly([this] { return pending_.load(std::memory_order_acquire) == 0; });
  std::exception_ptr fault;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
    fault = std::move(fault_);
    fault_ = nullptr;
  }
  if (fault) std::rethrow_exception(fault);
}

void WorkerPool::Serve(unsigned worker) {
  std::uint64_t seen = 0;
  for (;;) {
    PollBriefly([&] {
      return stop_.load(std::memory_order_acquire) ||
             generation_.load(std::memory_order_acquire) != seen;
    });
    const std::function<void(unsigned)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    try {
      (*job)(worker);
    } catch (...) {
      Keep(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace parallel
