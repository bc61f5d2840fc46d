#pragma once
// The layout of vantrel-cli's help, generated from the declared commands and options: one entry
// per argument with its names and value name, then what it does, the values it accepts and its
// default, wrapped to fit a terminal. The full help (CLI11's AppFormatMode::All) lists the
// commands, then each command with its usage and arguments under a "NAME:" heading, which
// help2man turns into a subsection of the man page.

#include <CLI/CLI.hpp>
#include <string>

namespace vantrel::cli {

class THelpFormatter : public CLI::Formatter {
 public:
  THelpFormatter();

  std::string make_option(const CLI::Option* option, bool isPositional) const override;
  std::string make_subcommands(const CLI::App* program, CLI::AppFormatMode mode) const override;
  std::string make_expanded(const CLI::App* command) const override;
};

}  // namespace vantrel::cli
