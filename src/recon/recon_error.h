// The one kind of fault of the reconstruction programs: a message for the
// user, thrown up to the program entry, which prints it and exits with 1.
// Everything below the entry stays callable from tests and fuzzers.
#pragma once

#include <stdexcept>
#include <string>

namespace recon {

class ReconError : public std::runtime_error {
 public:
  explicit ReconError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace recon
