#include "parallel/threads.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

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

void FirstFault::Keep(std::exception_ptr fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fault_) fault_ = std::move(fault);
}

void FirstFault::Rethrow() {
  std::exception_ptr fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault = std::move(fault_);
    fault_ = nullptr;
  }
  if (fault) std::rethrow_exception(fault);
}

ThreadGroup::ThreadGroup(unsigned count, std::function<void(unsigned)> body, unsigned system_gives)
    : body_(std::move(body)) {
  // Room first, so that nothing can throw once a thread runs but what the
  // loop catches (a vector of running threads must not be destroyed).
  threads_.reserve(count);
  for (unsigned w = 1; w <= count; ++w) {
    // A thread whose stack or record cannot be had (std::system_error, or
    // std::bad_alloc for the record) is one the system refuses.
    try {
      if (w > system_gives)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back([this, w] {
        try {
          body_(w);
        } catch (...) {
          fault_.Keep(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

ThreadGroup::~ThreadGroup() { JoinAll(); }

void ThreadGroup::JoinAll() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void ThreadGroup::Join() {
  JoinAll();
  fault_.Rethrow();
}

unsigned RunOnThreads(unsigned helpers, const std::function<void(unsigned)>& job,
                      unsigned system_gives) {
  ThreadGroup threads(helpers, job, system_gives);
  try {
    job(0);
  } catch (...) {
    threads.Keep(std::current_exception());
  }
  threads.Join();
  return threads.Started();
}

WorkerPool::WorkerPool(unsigned helpers, unsigned system_gives)
    : threads_(
          helpers, [this](unsigned w) { Serve(w); }, system_gives) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  // threads_, the last member, joins them first.
}

void WorkerPool::Run(const std::function<void(unsigned)>& job) {
  if (Helpers() > 0) {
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
    fault_.Keep(std::current_exception());
  }
  PollBriefly([this] { return pending_.load(std::memory_order_acquire) == 0; });
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
  }
  fault_.Rethrow();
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
      fault_.Keep(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace parallel
