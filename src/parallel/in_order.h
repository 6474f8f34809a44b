// Work done on several threads and taken back in order, as it comes.
//
// InOrder runs work(i, worker) for the items i = 0 .. count-1 on up to
// `threads` threads of its own (a ThreadGroup), each item on whichever is
// free, while the calling thread hands the results back, hand_back(i, result)
// in the order of i, each as soon as its item and all before it are done.
// Whatever hand_back does (printing, writing files) therefore happens in the
// same order, on the same thread, for any number of threads.  The workers
// keep at most threads + 1 items ahead of the one being handed back, so that
// results waiting for their turn hold bounded memory.
//
// With one thread, one item, or a system that gives no thread, the calling
// thread does each item itself and hands it back at once: the same calls in
// the same order, one after the other.
//
// An exception from work(i) is thrown again where item i's result would
// have been handed back, after every item before it has been handed back;
// items after it are not handed back, and those not yet started never
// start.  An exception from hand_back stops the workers.
// Either way the exception leaves InOrder only once every thread has
// stopped.  So the exception that ends a run is the one that would have
// ended it on one thread, whatever the number of threads.
//
// RunInOrder is the same without the results: work(i, worker) leaves them
// where hand_back(i) finds them.  Item j's work starts only once item
// j - threads - 1 has been taken for its hand-back, and so only after
// hand_back(j - threads - 2) has returned: a ring of threads + 2 places,
// item i in place i % (threads + 2), is enough, and InOrder keeps its
// results so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "parallel/threads.h"

namespace parallel {

// work(i, worker): worker 0 .. threads - 1.  Returns the number of threads
// that did the work (the calling thread alone counts as one).
// `system_gives`: as for ThreadGroup.
unsigned RunInOrder(unsigned threads, std::size_t count,
                    const std::function<void(std::size_t, unsigned)>& work,
                    const std::function<void(std::size_t)>& hand_back,
                    unsigned system_gives = kAnyThreads);

// Result work(std::size_t i, unsigned worker); void hand_back(std::size_t i,
// Result& result).  Result must be default-constructible and movable.
template <typename Result, typename Work, typename HandBack>
unsigned InOrder(unsigned threads, std::size_t count, Work&& work, HandBack&& hand_back,
                 unsigned system_gives = kAnyThreads) {
  std::vector<Result> ring(std::min<std::size_t>(threads, count) + 2);
  return RunInOrder(
      threads, count,
      [&](std::size_t i, unsigned worker) { ring[i % ring.size()] = work(i, worker); },
      [&](std::size_t i) {
        Result result = std::move(ring[i % ring.size()]);
        hand_back(i, result);
      },
      system_gives);
}

}  // namespace parallel
