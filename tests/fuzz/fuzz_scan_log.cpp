// The scan-log reader and its checks on any file.  Whatever the log holds,
// the table must stay consistent: every line is a reference or a sample,
// never more lines than slots, and reference frame numbers stay 16-bit values
// (they size the projection table).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "scanlog/scan_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = fuzz_input::WriteScratch(data, size);
  // Heap, not stack: the table is large, and the sanitizer then sees writes
  // past its end.
  auto table = std::make_unique<ScanTable>();
  try {
    ReadScanLog(*table, path);
  } catch (const fault::Fault&) {
    std::abort();  // the file exists
  }
  if (table->NI0 < 0 || table->nsample < 0 ||
      table->NI0 + table->nsample >= kScanTableCapacity)
    std::abort();
  bool refused = false;
  try {
    CheckScanTable(*table);
  } catch (const fault::Fault& fault) {
    // A refusal, on standard error, ending with the code 1.
    if (fault.code() != fault::Code::kLogRefused || fault.lines().back().values.at(0) != "1" ||
        fault::EntryOf(fault.lines().front().code).stream != fault::Stream::kErr)
      std::abort();
    refused = true;
  }
  if (!refused) {
    if (table->total > 9900 || table->overfull) std::abort();
    if (table->nshot != table->nsample / 2) std::abort();
    // Reference frame numbers are 16-bit values, whatever the log wrote.
    for (int m = 0; m < table->NI0; ++m) {
      if (table->i0_frames[m] < -32768 || table->i0_frames[m] > 32767) std::abort();
    }
  }
  return 0;
}
