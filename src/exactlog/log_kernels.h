// The vector kernels behind ExactLog (internal to exactlog/).  Each writes
// out[i] = std::log(in[i]) for i < n (in == out allowed) and returns how
// many results it took from std::log.  Call one only where
// ExactLog::Supported says the machine has it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exactlog/log_tables.h"

std::size_t LogAvx2(const LogTables& t, const double* in, double* out, std::size_t n);
// The AVX-512 kernel also adds the results up in index order, from 0, into
// *sum when `sum` is not null.
std::size_t LogAvx512(const LogTables& t, const double* in, double* out, std::size_t n,
                      double* sum = nullptr);
// Whether the processor and the build can run them.
bool HaveAvx2();
bool HaveAvx512();

// Asks for the input and output cache lines kAhead bytes on from in and out:
// on arrays larger than the caches the hardware's own prefetching leaves the
// kernels waiting for memory about a third of their time.  A prefetch never
// faults, and the addresses are formed as integers, so running past the end
// of the arrays is harmless.  `lines` consecutive lines of each.
inline void PrefetchAhead(const double* in, double* out, int lines) {
  constexpr std::uintptr_t kAhead = 4096;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(in) + kAhead;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(out) + kAhead;
  for (int i = 0; i < lines; ++i) {
    const std::uintptr_t step = 64 * static_cast<std::uintptr_t>(i);
    __builtin_prefetch(reinterpret_cast<const void*>(from + step), 0, 3);
    __builtin_prefetch(reinterpret_cast<const void*>(to + step), 1, 3);
  }
}
