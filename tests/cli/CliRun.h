#pragma once
// Runs vantrel-cli in-process and keeps what it printed, for the command-line tests.

#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace vantrel::test {

struct TCliRun {
  int Code = -1;
  std::string Out;
  std::string Err;

  // The lines of Out, without their line ends.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Out);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
};

// args excludes the program name.
inline TCliRun RunCliCommand(const std::vector<std::string>& args, bool progress = false) {
  std::ostringstream out;
  std::ostringstream err;
  TCliRun run;
  run.Code = vantrel::cli::RunCli(args, out, err, progress);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

}  // namespace vantrel::test
