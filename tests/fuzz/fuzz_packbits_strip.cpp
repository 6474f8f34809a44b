// The PackBits strip source on its own (input layout in fuzz_strip.h).
#include "fuzz/fuzz_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_strip::Run(kPackBitsStripSource, reference::PackBits, data, size);
}
