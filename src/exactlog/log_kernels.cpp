// The AVX2 and AVX-512 kernels: one body (log_kernel_body.h) compiled twice,
// each time inside functions carrying that instruction set's target
// attribute, so the rest of the program is built for the baseline processor
// and a kernel runs only after the dispatch has seen the processor has it.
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

namespace avx512 {

#define EXACTLOG_TARGET __attribute__((target("avx512f")))
using VD = __m512d;
using VI = std::uint64_t __attribute__((vector_size(sizeof(VD))));

EXACTLOG_TARGET inline VD Fma(VD a, VD b, VD c) { return _mm512_fmadd_pd(a, b, c); }
// The masked form: the plain one starts from an uninitialised register,
// which g++ 12 warns of.
EXACTLOG_TARGET inline VD Gather(const double* table, VI idx) {
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, __builtin_bit_cast(__m512i, idx),
                                  table, 8);
}
EXACTLOG_TARGET inline unsigned LaneBits(VI m) {
  const __m512i v = __builtin_bit_cast(__m512i, m);
  return static_cast<unsigned>(_mm512_test_epi64_mask(v, v));
}

#include "exactlog/log_kernel_body.h"
#undef EXACTLOG_TARGET

}  // namespace avx512

__attribute__((target("avx2,fma"))) std::size_t LogAvx2(const LogTables& t, const double* in,
                                                        double* out, std::size_t n) {
  return avx2::LogArray(t, in, out, n);
}

__attribute__((target("avx512f"))) std::size_t LogAvx512(const LogTables& t, const double* in,
                                                         double* out, std::size_t n) {
  return avx512::LogArray(t, in, out, n);
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
bool HaveAvx512() { return __builtin_cpu_supports("avx512f"); }

#else

// No vector kernels on this processor or compiler: the dispatch never calls
// these.
std::size_t LogAvx2(const LogTables&, const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]);
  return n;
}
std::size_t LogAvx512(const LogTables& t, const double* in, double* out, std::size_t n) {
  return LogAvx2(t, in, out, n);
}
bool HaveAvx2() { return false; }
bool HaveAvx512() { return false; }

#endif
