// log_bench [--count N] [--rounds R]: nanoseconds per logarithm of each
// ExactLog kernel this machine has, and of std::log, over N ratios of the
// builders' kind (default 3.7 million, one layer's worth).  The best of R
// rounds (default 20) is printed for each.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exactlog/exact_log.h"
#include "exactlog/log_inputs.h"

namespace {

// Best time of `rounds` calls of `run`, in nanoseconds per input.
double BestNs(const std::function<void()>& run, int rounds, std::size_t n) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / static_cast<double>(n));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 3700000;
  int rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) n = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  LogInputs inputs(2024);
  std::vector<double> in(n), out(n);
  for (double& x : in) x = inputs.Ratio();

  const double library_ns = BestNs(
      [&] {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]);
      },
      rounds, n);
  std::printf("%-10s %6.2f ns per log\n", "std::log", library_ns);
  for (ExactLog::Kernel k : {ExactLog::Kernel::kAvx512, ExactLog::Kernel::kAvx2}) {
    if (!ExactLog::Supported(k)) continue;
    const ExactLog log(k);
    const std::size_t library = log.ApplyCounting(in.data(), out.data(), n);
    const double ns = BestNs([&] { log.Apply(in.data(), out.data(), n); }, rounds, n);
    std::printf("%-10s %6.2f ns per log (%.2fx; %.2f%% of lanes by std::log)\n", log.KernelName(),
                ns, library_ns / ns, 100.0 * static_cast<double>(library) / static_cast<double>(n));
  }
  const auto start = std::chrono::steady_clock::now();
  const ExactLog checked;
  std::printf("start-up (tables and check): %.0f us, chose %s\n",
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count(),
              checked.KernelName());
  return 0;
}
