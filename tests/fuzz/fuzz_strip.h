// One strip source on its own.  Input layout: two bytes (little-endian) with
// the number of image bytes to take before the strip-end check, one byte
// that, when below 128, shortens the strip's byte budget by that much, then
// the stored strip.  The source must never take more bytes from the file than
// the budget allows, and every fault must come back as the reader's fault.
//
// The strip is decoded three times: once a byte at a time (NextStripByte),
// once in pieces of varied sizes through ReadStripBytes and SkipStripBytes,
// and once by an independent reference decoder (reference_decoders.h).  Both
// decodes of the source must give the reference's bytes and its fault, so
// any difference is a finding, in the bytes before a fault as much as in the
// fault.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/reference_decoders.h"
#include "tiff/strip_source.h"

namespace fuzz_strip {

struct Decode {
  std::vector<unsigned char> bytes;  // the image bytes; skipped ones stay 0
  std::vector<bool> read;            // which of them were read whole (not skipped, no fault)
  std::string fault;                 // empty when the strip decoded and ended cleanly
};

// Decodes `take` bytes and checks the strip's end; `bulk` chooses the calls.
inline Decode Run1(const StripSource& source, const char* path, std::uint32_t budget,
                   std::uint32_t take, bool bulk) {
  // Piece sizes in turn, from single bytes to more than the read-ahead
  // window, starting where `take` says so that inputs reach every order.
  static const std::size_t kPieces[] = {1, 7, 2, 64, 3, 4099, 8, 5, 40000, 9, 16, 1000};
  constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  Decode d;
  d.bytes.assign(take, 0);
  d.read.assign(take, false);
  StripStream file;
  file.file_name = "strip";
  file.stream = std::fopen(path, "rb");
  if (file.stream == nullptr) std::abort();
  try {
    source.StartStrip(file, 3, budget);
    std::size_t done = 0;
    std::size_t turn = take % kPieceCount;
    while (done < take) {
      if (!bulk) {
        const int byte = source.NextStripByte(file);
        if (byte < 0 || byte > 255) std::abort();
        d.bytes[done] = static_cast<unsigned char>(byte);
        d.read[done++] = true;
        continue;
      }
      const std::size_t n = std::min(kPieces[turn % kPieceCount], take - done);
      if (turn % 3 == 2) {
        source.SkipStripBytes(file, n);
      } else {
        // The piece in a buffer of its own, so that a write past its end
        // is an overrun the sanitizer sees.
        std::vector<unsigned char> piece(n);
        source.ReadStripBytes(file, piece.data(), n);
        std::copy(piece.begin(), piece.end(), d.bytes.begin() + static_cast<std::ptrdiff_t>(done));
        std::fill(d.read.begin() + static_cast<std::ptrdiff_t>(done),
                  d.read.begin() + static_cast<std::ptrdiff_t>(done + n), true);
      }
      done += n;
      ++turn;
    }
    source.EndStrip(file);
  } catch (const fault::Fault& fault) {
    if (TiffFaultFile(fault) != "strip" || TiffFaultMessage(fault).empty()) std::abort();
    d.fault = TiffFaultMessage(fault);
  }
  const long position = std::ftell(file.stream);
  if (position < 0 || static_cast<std::uint64_t>(position) > 3u + budget) std::abort();
  std::fclose(file.stream);
  return d;
}

using ReferenceDecoder = reference::Decode (*)(const unsigned char* strip, std::size_t size,
                                               std::size_t take);

inline int Run(const StripSource& source, ReferenceDecoder decode_reference,
               const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t take = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
  const std::uint32_t stored = static_cast<std::uint32_t>(size - 3);
  const std::uint32_t cut = data[2] < 128 ? data[2] : 0;
  const std::uint32_t budget = cut < stored ? stored - cut : 0;
  const char* path = fuzz_input::WriteScratch(data, size);
  const Decode single = Run1(source, path, budget, take, false);
  const Decode bulk = Run1(source, path, budget, take, true);
  const reference::Decode expected = decode_reference(data + 3, budget, take);
  if (single.fault != expected.fault || bulk.fault != expected.fault) std::abort();
  // The bytes read alone are the reference's, up to its fault; every byte of
  // a piece that was read whole is the reference's too, whatever fault ends
  // the strip later.
  for (std::size_t i = 0; i < take; ++i) {
    const bool in_reference = i < expected.bytes.size();
    if (single.read[i] != in_reference) std::abort();
    if (single.read[i] && single.bytes[i] != expected.bytes[i]) std::abort();
    if (bulk.read[i] && (!in_reference || bulk.bytes[i] != expected.bytes[i])) std::abort();
  }
  return 0;
}

}  // namespace fuzz_strip
