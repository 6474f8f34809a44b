#include "fault/fault.h"

#include <utility>

namespace fault {

Fault::Fault(Code code, std::vector<std::string> values, int error) : error_(error) {
  lines_.push_back(Line{code, std::move(values)});
}

Fault& Fault::Then(Code code, std::vector<std::string> values) {
  lines_.push_back(Line{code, std::move(values)});
  return *this;
}

std::string Fault::LineText(std::size_t i, const std::string& program) const {
  const Line& line = lines_.at(i);
  const std::string text = EntryOf(line.code).text;
  std::string words;
  std::size_t next_value = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 1 < text.size() && text[k + 1] == 's') {
      // A line made with fewer values than its words ask for shows the gap
      // rather than failing: the report must still come out.
      words += next_value < line.values.size() ? line.values[next_value] : "?";
      ++next_value;
      ++k;
    } else if (text[k] == '%' && k + 1 < text.size() && text[k + 1] == 'P') {
      if (!program.empty()) words += program + ": ";
      ++k;
    } else {
      words += text[k];
    }
  }
  return words;
}

std::string Fault::Text(const std::string& program) const {
  std::string words;
  for (std::size_t i = 0; i < lines_.size(); ++i) words += LineText(i, program);
  return words;
}

}  // namespace fault
