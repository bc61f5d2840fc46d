#pragma once
// vantrel-cli, callable in-process: the command line's whole behaviour, with its output streams
// passed in. Exit codes: 0 done, 1 a failure while running (named on err), 2 a usage error or a
// missing folder or file, 3 refused to overwrite.

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// args excludes the program name. `showProgress` asks for the one-line progress on err.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool showProgress);

}  // namespace vantrel::cli
