// The four programs that the printed scripts call after a sinogram builder,
// as functions of their arguments and the scan folder.  Each returns the
// exit status of a run that went through, writes its one report line to
// `out` and warnings to `err`, and throws ReconError for anything it
// refuses; ProgramMain turns that into the message and exit status 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace recon {

using Args = std::vector<std::string>;

int RunRowfilter(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSlicebuild(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSliceexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);
int RunSheetexport(const Args& args, const std::string& folder, std::FILE* out, std::FILE* err);

using Program = int (*)(const Args&, const std::string&, std::FILE*, std::FILE*);

// The entry of a program: runs it in the current folder; a refusal, or a
// failure to allocate, prints "<name>: <message>" on standard error and
// gives exit status 1.
int ProgramMain(const char* name, Program program, int argc, char** argv);

}  // namespace recon
