// Work on threads handed back in order: items that finish out of order are
// still handed back 0, 1, 2 ... on the calling thread, each with its own
// result; the workers stay within their window; the fault that ends a run
// is the one a single thread would have met, and it comes out only after
// every thread has stopped; a system that gives no thread leaves the run to
// the calling thread, item by item.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parallel/in_order.h"

namespace {

constexpr unsigned kAny = parallel::kAnyThreads;

// Item i's work takes 0 to 3 times 300 µs, so that items finish out of the
// order they started in.
void Jitter(std::size_t i) {
  std::this_thread::sleep_for(std::chrono::microseconds(300 * ((i * 7 + 3) % 4)));
}

// What a run did, as the calling thread and the workers saw it.
struct Trace {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> running{0};          // work calls under way
  std::atomic<std::size_t> started{0};  // work calls begun
  std::atomic<std::size_t> last_started{0};
  std::mutex mutex;
  std::set<std::thread::id> work_threads;
  std::set<unsigned> workers;
  std::vector<std::size_t> handed;           // the items handed back, in turn
  std::vector<std::size_t> started_at_hand;  // `started` as each hand-back began

  void Begin(std::size_t i, unsigned worker) {
    ++running;
    ++started;
    std::size_t last = last_started.load();
    while (last < i && !last_started.compare_exchange_weak(last, i)) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    work_threads.insert(std::this_thread::get_id());
    workers.insert(worker);
  }
  void End() { --running; }
  void Hand(std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller) << "item " << i;
    handed.push_back(i);
    started_at_hand.push_back(started.load());
  }
};

std::vector<std::size_t> Upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

struct FaultAt {
  std::size_t item;
  bool in_work;  // thrown by the work, not by the hand-back
};

TEST(InOrder, HandsBackEveryResultInItemOrderOnTheCallingThread) {
  struct Case {
    unsigned threads;
    std::size_t count;
    unsigned system_gives;
    unsigned workers;  // threads that did the work
    bool on_caller;    // the calling thread did the work, item by item
  };
  const Case cases[] = {
      {1, 30, kAny, 1, true},   // one thread: the calling one
      {4, 0, kAny, 1, true},    // nothing to do
      {4, 1, kAny, 1, true},    // one item
      {2, 60, kAny, 2, false},  // workers of their own, the caller hands back
      {3, 60, kAny, 3, false}, {8, 3, kAny, 3, false},  // more threads than items
      {4, 60, 0, 1, true},                              // the system gives no thread
      {4, 60, 1, 1, false},                             // ... or only one of the four
      {4, 60, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count
                                    << " items, system gives " << c.system_gives);
    Trace trace;
    std::vector<std::string> results;
    const unsigned workers = parallel::InOrder<std::string>(
        c.threads, c.count,
        [&](std::size_t i, unsigned worker) {
          trace.Begin(i, worker);
          Jitter(i);
          trace.End();
          return "item " + std::to_string(i) + std::string(100, 'x');
        },
        [&](std::size_t i, std::string& result) {
          trace.Hand(i);
          results.push_back(result);
        },
        c.system_gives);
    EXPECT_EQ(workers, c.workers);
    EXPECT_EQ(trace.handed, Upto(c.count));
    ASSERT_EQ(results.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(results[i], "item " + std::to_string(i) + std::string(100, 'x'));
    EXPECT_EQ(trace.started.load(), c.count);  // every item once
    if (c.count == 0) continue;
    EXPECT_LT(*trace.workers.rbegin(), c.workers);
    if (c.on_caller) {
      EXPECT_EQ(trace.work_threads, std::set<std::thread::id>{trace.caller});
      // Work and hand-back take turns: item i's work, then its hand-back.
      for (std::size_t i = 0; i < c.count; ++i)
        EXPECT_EQ(trace.started_at_hand[i], i + 1) << "item " << i;
    } else {
      EXPECT_EQ(trace.work_threads.count(trace.caller), 0u);
      EXPECT_LE(trace.work_threads.size(), c.workers);
      // The window: when item i is handed back, items i + 1 .. i + threads
      // + 1 may have started (threads as asked for, at most one per item),
      // no more.
      const std::size_t threads = std::min<std::size_t>(c.threads, c.count);
      for (std::size_t i = 0; i < c.count; ++i)
        EXPECT_LE(trace.started_at_hand[i], i + threads + 2) << "item " << i;
    }
  }
}

// A slow hand-back lets the workers run as far ahead as they may: they
// must stop at the window, or the results waiting for their turn grow
// without bound.
TEST(InOrder, WorkersWaitForASlowHandBack) {
  for (unsigned threads : {2u, 3u}) {
    Trace trace;
    parallel::InOrder<int>(
        threads, 40,
        [&](std::size_t i, unsigned worker) {
          trace.Begin(i, worker);
          trace.End();
          return static_cast<int>(i);
        },
        [&](std::size_t i, int& result) {
          EXPECT_EQ(result, static_cast<int>(i));
          trace.Hand(i);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    for (std::size_t i = 0; i < 40; ++i)
      EXPECT_LE(trace.started_at_hand[i], i + threads + 2) << threads << " threads, item " << i;
  }
}

// The fault that ends a run is the first one a single thread going through
// work(0), hand_back(0), work(1), ... would meet, even when a later item's
// work throws earlier in time; it comes out after every worker has
// stopped, and nothing starts once it is known.  A hand-back that fails at
// once, while fast workers wait at the edge of the window, must wake them.
TEST(InOrder, TheFaultThatEndsARunIsTheOneASingleThreadWouldMeet) {
  constexpr std::size_t kCount = 40, kNone = kCount;
  struct Case {
    const char* what;
    std::size_t work_fast;  // a work that throws at once
    std::size_t work_slow;  // a work that throws after 20 ms
    std::size_t hand;       // a hand-back that throws
    bool slow_work;         // every work takes a while
  };
  const Case cases[] = {
      {"the first item's work", 0, kNone, kNone, true},
      {"an item's work in the middle", 5, kNone, kNone, true},
      {"the last item's work", 39, kNone, kNone, true},
      {"an earlier item's work that throws later", 7, 5, kNone, true},
      {"the first hand-back, fast work", kNone, kNone, 0, false},
      {"a hand-back, fast work", kNone, kNone, 3, false},
      {"a hand-back", kNone, kNone, 3, true},
      {"the last hand-back", kNone, kNone, 39, true},
      {"a hand-back before a work fault", 6, kNone, 3, false},
      {"a hand-back before a slow work fault", kNone, 4, 3, true},
      {"a work fault before a hand-back", 2, kNone, 3, true},
  };
  for (const Case& c : cases) {
    // Where one thread would stop: the work of item `end`, or its hand-back.
    std::size_t end = 0;
    while (end != c.work_fast && end != c.work_slow && end != c.hand) ++end;
    const bool in_work = end == c.work_fast || end == c.work_slow;
    for (unsigned threads : {1u, 2u, 4u}) {
      for (unsigned system_gives : {kAny, 0u}) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", " << threads << " threads, system gives " << system_gives);
        Trace trace;
        try {
          parallel::InOrder<std::size_t>(
              threads, kCount,
              [&](std::size_t i, unsigned worker) {
                trace.Begin(i, worker);
                if (c.slow_work) Jitter(i);
                if (i == c.work_slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                trace.End();
                if (i == c.work_fast || i == c.work_slow) throw FaultAt{i, true};
                return i;
              },
              [&](std::size_t i, std::size_t& result) {
                EXPECT_EQ(result, i);
                trace.Hand(i);
                if (i == c.hand) throw FaultAt{i, false};
              },
              system_gives);
          ADD_FAILURE() << "no fault came out";
        } catch (const FaultAt& fault) {
          EXPECT_EQ(fault.item, end);
          EXPECT_EQ(fault.in_work, in_work);
        }
        EXPECT_EQ(trace.running.load(), 0);  // every worker had stopped
        EXPECT_EQ(trace.handed, Upto(in_work ? end : end + 1));
        // Only items within the window of the last hand-back started.
        EXPECT_LE(trace.last_started.load(), in_work ? end + threads : end + threads + 1);
      }
    }
  }
}

}  // namespace
