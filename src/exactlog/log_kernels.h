// The vector kernels behind ExactLog (internal to exactlog/).  Each writes
// out[i] = std::log(in[i]) for i < n (in == out allowed) and returns how
// many results it took from std::log.  Call one only where
// ExactLog::Supported says the machine has it.
#pragma once

#include <cstddef>

#include "exactlog/log_tables.h"

std::size_t LogAvx2(const LogTables& t, const double* in, double* out, std::size_t n);
std::size_t LogAvx512(const LogTables& t, const double* in, double* out, std::size_t n);
// Whether the processor and the build can run them.
bool HaveAvx2();
bool HaveAvx512();
