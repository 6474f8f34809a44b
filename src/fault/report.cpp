#include "fault/report.h"

#include <exception>
#include <new>

namespace fault {

int Report(const Fault& fault, const Voice& voice, std::FILE* out, std::FILE* err) {
  for (std::size_t i = 0; i < fault.lines().size(); ++i) {
    const Stream stream = EntryOf(fault.lines()[i].code).stream;
    std::fputs(fault.LineText(i, voice.program).c_str(), stream == Stream::kOut ? out : err);
  }
  // A fault whose last line expects another never reaches a program whole;
  // should one, the run still fails.
  return fault.complete() ? fault.exit_status() : 1;
}

int RunReporting(const Voice& voice, std::FILE* out, std::FILE* err,
                 const std::function<int()>& body) {
  int status = 1;
  try {
    status = body();
  } catch (const Fault& fault) {
    return Report(fault, voice, out, err);
  } catch (const std::bad_alloc&) {
    return Report(Fault(voice.no_memory), voice, out, err);
  } catch (const std::exception& e) {
    return Report(Fault(Code::kUnexpected, {e.what()}), voice, out, err);
  }
  if (voice.checks_stdout && (std::fflush(out) != 0 || std::ferror(out)))
    return Report(Fault(Code::kStdoutWrite), voice, out, err);
  return status;
}

}  // namespace fault
