#pragma once
// What the commands of vantrel-cli share: the errors that choose an exit code, and the way each
// command declares its arguments on the command line.

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "Cli.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

constexpr std::int64_t kBytesPerMegabyte = 1048576;

// A folder or file named on the command line that is missing or of the wrong kind; RunCli prints
// it and exits with 2.
class TInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that would overwrite what it was not asked to; RunCli prints it and exits with 3.
class TRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command declared on the command line: its subcommand, and what runs it with the values parsed
// into its options. Run returns the exit code or throws one of the errors above (any other
// exception is a failure while running).
struct TCommand {
  CLI::App* Parser = nullptr;
  std::function<int(std::ostream& out, std::ostream& err, bool showProgress)> Run;
};

// Each command adds its subcommand, with its arguments, to the program's parser.
TCommand DeclareScan(CLI::App& program);
TCommand DeclareRecover(CLI::App& program);
TCommand DeclareInspect(CLI::App& program);

}  // namespace vantrel::cli
