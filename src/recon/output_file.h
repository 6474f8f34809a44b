// Outputs that appear whole or not at all: the bytes go to a temporary file
// in the same folder, which is renamed to the final name only after every
// byte is written and the file is closed.  A name already taken by anything
// but a regular file (a folder, a link to a device) is refused, and left as
// it is.
#pragma once

#include <string>

namespace recon {

// Writes `bytes` as `folder`/`name`; throws ReconError naming the file.
void WriteFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes);

}  // namespace recon
