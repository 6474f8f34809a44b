// The one place where a program reports the fault that ends it.  Every one
// of the fourteen programs runs its body through RunReporting, which prints
// a fault's lines on the streams the table gives them, in order, and
// returns the exit status; memory the machine would not give and any other
// exception end the run with a message too, never with an abort.
#pragma once

#include <cstdio>
#include <functional>

#include "fault/fault.h"

namespace fault {

// How a program tells what no step worded.
struct Voice {
  // The name "%P" stands for in the program's words.
  const char* program;
  // The code that memory refused takes: kNoMemory in the builders' words,
  // kNamedNoMemory where every line names its program.
  Code no_memory = Code::kNoMemory;
  // Whether a report that could not reach standard output fails the run.
  bool checks_stdout = false;
};

// Prints `fault` to `out` and `err` and returns its exit status.
int Report(const Fault& fault, const Voice& voice, std::FILE* out, std::FILE* err);

// Runs `body`, whose return value is the exit status, and reports any fault
// it throws.
int RunReporting(const Voice& voice, std::FILE* out, std::FILE* err,
                 const std::function<int()>& body);

}  // namespace fault
