// The AVX2 kernel: the body in log_kernel_body.h compiled inside functions
// carrying that instruction set's target attribute, so the rest of the
// program is built for the baseline processor and the kernel runs only after
// the dispatch has seen the processor has it.  (The AVX-512 kernel, with a
// reduction of its own, is in log_kernel_avx512.cpp.)
#include "exactlog/log_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace avx2 {

#define EXACTLOG_TARGET __attribute__((target("avx2,fma")))
using VD = __m256d;
using VI = std::uint64_t __attribute__((vector_size(sizeof(VD))));

EXACTLOG_TARGET inline VD Fma(VD a, VD b, VD c) { return _mm256_fmadd_pd(a, b, c); }
EXACTLOG_TARGET inline VD Gather(const double* table, VI idx) {
  return _mm256_i64gather_pd(table, __builtin_bit_cast(__m256i, idx), 8);
}
EXACTLOG_TARGET inline unsigned LaneBits(VI m) {
  return static_cast<unsigned>(_mm256_movemask_pd(__builtin_bit_cast(__m256d, m)));
}

#include "exactlog/log_kernel_body.h"
#undef EXACTLOG_TARGET

}  // namespace avx2

__attribute__((target("avx2,fma"))) std::size_t LogAvx2(const LogTables& t, const double* in,
                                                        double* out, std::size_t n) {
  return avx2::LogArray(t, in, out, n);
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

#else

// No AVX2 kernel on this processor or compiler: the dispatch never calls
// this.
std::size_t LogAvx2(const LogTables&, const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]);
  return n;
}
bool HaveAvx2() { return false; }

#endif
