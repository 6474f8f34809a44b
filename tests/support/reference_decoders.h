// Reference strip decoders for the strip fuzzers: written apart from the
// reader's strip sources, a byte at a time over the whole strip in memory,
// with plain data structures and no shared code, so that a fault in the
// fast decoders shows as a difference instead of being copied into the
// comparison.  Each decodes `take` image bytes of a strip of `size` stored
// bytes (the strip's byte budget), then checks the strip's end, with the
// reader's fault messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

struct Decode {
  std::vector<unsigned char> bytes;  // the image bytes before the fault, or all `take`
  std::string fault;                 // empty when the strip decoded and ended cleanly
};

Decode Lzw(const unsigned char* strip, std::size_t size, std::size_t take);
Decode PackBits(const unsigned char* strip, std::size_t size, std::size_t take);

}  // namespace reference
