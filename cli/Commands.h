#pragma once
// What the commands of vantrel-cli share: the errors that choose an exit code and argument parsing
// helpers.

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cli.h"

namespace vantrel::cli {

constexpr std::int64_t kBytesPerMegabyte = 1048576;

// A wrong command line; RunCli prints it with the usage text and exits with 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A folder or file named on the command line that is missing or of the wrong kind; RunCli prints
// it without the usage text and exits with 2.
class TInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that would overwrite what it was not asked to; RunCli prints it and exits with 3.
class TRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number from 0 to maximum, or a usage error naming the flag.
std::int64_t ParseCount(const std::string& flag, const std::string& text, std::int64_t maximum);

// The commands; args[0] is the command's own name.
int RunScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool showProgress);
int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunRecover(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool showProgress);

}  // namespace vantrel::cli
