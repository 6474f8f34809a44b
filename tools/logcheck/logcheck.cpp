// logcheck [--count N] [--threads T]: every ExactLog kernel this machine can
// run against std::log, bit for bit, on N inputs of the kinds the builders
// take the logarithm of.  Exit status 1 on any difference.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exactlog/exact_log.h"
#include "exactlog/log_inputs.h"

namespace {

const char kUsage[] =
    "usage: logcheck [--count N] [--threads T]\n"
    "Compares every ExactLog kernel this machine can run with std::log, bit for\n"
    "bit, on N inputs (default 2^32): ratios I0 / I as the normalisation forms\n"
    "them (5 in 8), positive doubles over the whole exponent range (1 in 8),\n"
    "x near 1 (1 in 8) and any bit pattern (1 in 8).  Prints the counts, the\n"
    "first differences in hex and how often each kernel handed a lane to\n"
    "std::log; exit status 1 on any difference.\n"
    "  --count N     inputs (default 4294967296)\n"
    "  --threads T   threads (default: every core)\n";

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr int kKinds = 4;
const char* const kKindNames[kKinds] = {"builder ratios", "positive doubles", "near 1",
                                        "any bit pattern"};

// Which kind chunk `c` holds: 5 of every 8 chunks are ratios.
int KindOf(std::uint64_t chunk) {
  const int slot = static_cast<int>(chunk % 8);
  return slot < 5 ? 0 : slot - 4;
}

void Fill(std::uint64_t chunk, std::vector<double>& in) {
  LogInputs inputs(chunk * 0x9E3779B97F4A7C15 + 1);
  double (LogInputs::*draw)() = &LogInputs::Ratio;
  switch (KindOf(chunk)) {
    case 1:
      draw = &LogInputs::AnyPositive;
      break;
    case 2:
      draw = &LogInputs::NearOne;
      break;
    case 3:
      draw = &LogInputs::AnyBitPattern;
      break;
    default:
      break;
  }
  for (double& x : in) x = (inputs.*draw)();
}

std::uint64_t BitsOf(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

struct KernelTally {
  ExactLog log;
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> from_library[kKinds] = {};
  explicit KernelTally(ExactLog::Kernel k) : log(k) {}
};

struct Shared {
  std::vector<KernelTally*> kernels;
  std::uint64_t chunks = 0;
  std::uint64_t count = 0;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> per_kind[kKinds] = {};
  std::mutex print;
  int shown = 0;
};

void Worker(Shared& s) {
  std::vector<double> in(kChunk), want(kChunk), got(kChunk);
  for (;;) {
    const std::uint64_t chunk = s.next.fetch_add(1);
    if (chunk >= s.chunks) return;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, s.count - chunk * kChunk));
    in.resize(n);
    Fill(chunk, in);
    s.per_kind[KindOf(chunk)] += n;
    for (std::size_t i = 0; i < n; ++i) want[i] = std::log(in[i]);
    for (KernelTally* k : s.kernels) {
      k->from_library[KindOf(chunk)] += k->log.ApplyCounting(in.data(), got.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        if (BitsOf(got[i]) == BitsOf(want[i])) continue;
        ++k->mismatches;
        const std::lock_guard<std::mutex> lock(s.print);
        if (s.shown++ < 10) {
          std::printf("MISMATCH %s: log(%a) [0x%016" PRIx64 "] = %a [0x%016" PRIx64
                      "], std::log %a [0x%016" PRIx64 "]\n",
                      k->log.KernelName(), in[i], BitsOf(in[i]), got[i], BitsOf(got[i]), want[i],
                      BitsOf(want[i]));
        }
      }
    }
  }
}

// A whole number from `text`, or false.
bool ReadCount(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = std::uint64_t{1} << 32;
  std::uint64_t threads = std::max(1U, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (arg == "--count") {
      ok = ReadCount(value, count);
    } else if (arg == "--threads") {
      ok = ReadCount(value, threads) && threads >= 1 && threads <= 1024;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  const ExactLog checked;
  const double check_us = std::chrono::duration<double, std::micro>(
                              std::chrono::steady_clock::now() - start).count();
  std::printf("start-up check: %s chosen in %.0f us\n", checked.KernelName(), check_us);

  std::vector<std::unique_ptr<KernelTally>> owned;
  Shared s;
  for (ExactLog::Kernel k : {ExactLog::Kernel::kAvx512, ExactLog::Kernel::kAvx2}) {
    if (!ExactLog::Supported(k)) {
      std::printf("%s: not on this machine\n", ExactLog::KernelName(k));
      continue;
    }
    owned.push_back(std::make_unique<KernelTally>(k));
    s.kernels.push_back(owned.back().get());
  }
  s.count = count;
  s.chunks = (count + kChunk - 1) / kChunk;
  std::printf("%" PRIu64 " inputs on %" PRIu64 " threads\n", count, threads);
  std::vector<std::thread> pool;
  for (std::uint64_t t = 0; t < threads; ++t) pool.emplace_back(Worker, std::ref(s));
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-17s %" PRIu64 "\n", kKindNames[k], s.per_kind[k].load());
  }
  std::uint64_t total_mismatches = 0;
  for (const KernelTally* k : s.kernels) {
    std::printf("%s: %" PRIu64 " mismatches; lanes handed to std::log:\n", k->log.KernelName(),
                k->mismatches.load());
    for (int kind = 0; kind < kKinds; ++kind) {
      const std::uint64_t library = k->from_library[kind];
      const std::uint64_t of = s.per_kind[kind];
      std::printf("  %-17s %" PRIu64 " (%.2f%%)\n", kKindNames[kind], library,
                  of == 0 ? 0.0 : 100.0 * static_cast<double>(library) / static_cast<double>(of));
    }
    total_mismatches += k->mismatches;
  }
  std::printf("%.1f s\n", seconds);
  if (total_mismatches != 0) {
    std::printf("FAILED: %" PRIu64 " results differ from std::log\n", total_mismatches);
    return 1;
  }
  std::printf("all results equal std::log bit for bit\n");
  return 0;
}
