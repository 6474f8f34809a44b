// The threads the programs start, for one job (RunOnThreads, and
// ParallelFor on it) or kept in a pool: every job on every thread exactly
// once, a pool's jobs batch after batch on the same threads; a fault comes
// out only after every thread has finished; and a system that refuses
// threads leaves the work to the threads there are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/parallel.h"
#include "parallel/threads.h"

namespace {

// The thread each worker number ran on, for one job.
struct Seen {
  explicit Seen(unsigned workers) : ids(workers), calls(workers) {}
  std::vector<std::thread::id> ids;
  std::vector<int> calls;
};

TEST(WorkerPool, RunsEachJobOnceOnEveryThreadAndKeepsItsThreads) {
  parallel::WorkerPool pool(3);
  ASSERT_EQ(pool.Helpers(), 3u);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> first;
  // Many short jobs in a row: a helper that missed a job, ran one twice or
  // ran it after Run returned would show in the counts.
  for (int run = 0; run < 2000; ++run) {
    Seen seen(4);
    pool.Run([&](unsigned w) {
      ASSERT_LT(w, 4u);
      seen.ids[w] = std::this_thread::get_id();
      ++seen.calls[w];
    });
    ASSERT_EQ(seen.calls, std::vector<int>(4, 1)) << "run " << run;
    ASSERT_EQ(seen.ids[0], caller);
    if (run == 0) {
      first = seen.ids;
      EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 4u);
    }
    // The same helpers every time: the pool does not start threads per job.
    ASSERT_EQ(seen.ids, first) << "run " << run;
  }
}

// A job on threads, by either way of running one: on a pool made for it
// (used once) or on threads started for it.  Returns the threads started.
unsigned RunJob(bool pool, unsigned helpers, unsigned system_gives,
                const std::function<void(unsigned)>& job) {
  if (!pool) return parallel::RunOnThreads(helpers, job, system_gives);
  parallel::WorkerPool workers(helpers, system_gives);
  workers.Run(job);
  return workers.Helpers();
}

TEST(Threads, AJobsFaultComesOutOnlyAfterEveryThreadHasFinished) {
  for (bool pool : {false, true}) {
    // Which worker throws: a helper, or the calling thread.
    for (unsigned thrower : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << (pool ? "pool" : "one job") << ", thrower " << thrower);
      std::atomic<int> finished{0};
      EXPECT_THROW(RunJob(pool, 2, parallel::kAnyThreads,
                          [&](unsigned w) {
                            if (w == thrower) throw std::runtime_error("job");
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            ++finished;
                          }),
                   std::runtime_error);
      EXPECT_EQ(finished.load(), 2);
    }
  }
}

TEST(WorkerPool, ServesOnAfterAFault) {
  parallel::WorkerPool pool(2);
  EXPECT_THROW(pool.Run([](unsigned w) {
    if (w == 2) throw std::runtime_error("job");
  }),
               std::runtime_error);
  // The fault is not kept for the next job.
  std::atomic<int> calls{0};
  pool.Run([&](unsigned) { ++calls; });
  EXPECT_EQ(calls.load(), 3);
}

TEST(Threads, ASystemThatRefusesThreadsLeavesTheJobToThoseThereAre) {
  const std::thread::id caller = std::this_thread::get_id();
  struct Case {
    unsigned helpers, system_gives, started;
  };
  for (bool pool : {false, true}) {
    for (const Case c : {Case{3, 0, 0}, Case{3, 2, 2}, Case{0, parallel::kAnyThreads, 0}}) {
      SCOPED_TRACE(testing::Message() << (pool ? "pool" : "one job") << ", " << c.helpers
                                      << " helpers, system gives " << c.system_gives);
      Seen seen(c.helpers + 1);
      const unsigned started = RunJob(pool, c.helpers, c.system_gives, [&](unsigned w) {
        ASSERT_LE(w, c.started);
        seen.ids[w] = std::this_thread::get_id();
        ++seen.calls[w];
      });
      EXPECT_EQ(started, c.started);
      for (unsigned w = 0; w <= c.helpers; ++w) EXPECT_EQ(seen.calls[w], w <= c.started ? 1 : 0);
      EXPECT_EQ(seen.ids[0], caller);
      std::set<std::thread::id> ids(seen.ids.begin(), seen.ids.begin() + c.started + 1);
      EXPECT_EQ(ids.size(), c.started + 1);  // a thread of its own each
    }
  }
}

TEST(ParallelFor, RefusedThreadsLeaveEveryItemToTheThreadsThereAre) {
  const std::thread::id caller = std::this_thread::get_id();
  struct Case {
    unsigned threads, system_gives, workers;
  };
  for (const Case c : {Case{4, 0, 1}, Case{4, 1, 2}, Case{4, parallel::kAnyThreads, 4}}) {
    std::vector<int> done(500, 0);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    const unsigned workers = parallel::ParallelFor(
        c.threads, done.size(),
        [&](std::size_t i, unsigned worker) {
          ASSERT_LT(worker, c.workers);
          ++done[i];
          std::lock_guard<std::mutex> lock(mutex);
          ids.insert(std::this_thread::get_id());
        },
        c.system_gives);
    EXPECT_EQ(workers, c.workers);
    EXPECT_EQ(done, std::vector<int>(500, 1));
    EXPECT_LE(ids.size(), c.workers);
    if (c.workers == 1) {
      EXPECT_EQ(ids, std::set<std::thread::id>{caller});
    }
  }
}

TEST(ParallelFor, EveryItemHasStoppedWhenItsFaultComesOut) {
  for (unsigned threads : {2u, 4u}) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    EXPECT_THROW(parallel::ParallelFor(threads, 200,
                                       [&](std::size_t i, unsigned) {
                                         ++running;
                                         ++started;
                                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                         --running;
                                         if (i == 10) throw std::runtime_error("item 10");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0) << threads;
    // The others stop taking items: far fewer than all of them ran.
    EXPECT_LT(started.load(), 200) << threads;
  }
}

}  // namespace
