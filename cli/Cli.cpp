#include "Cli.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>

#include "Commands.h"
#include "HelpFormatter.h"

namespace vantrel::cli {
namespace {

constexpr const char* kProgram = "vantrel-cli";
constexpr const char* kDescription =
    "Finds damaged JPEG photos in bulk, repairs them, and copies out every JPEG image embedded in "
    "camera files.";

// The parser of the whole command line: the program's own options and the commands, each with
// its arguments.
class TProgramParser {
 public:
  TProgramParser();
  CLI::App& App() { return FApp; }
  const std::vector<TCommand>& Commands() const { return FCommands; }

  // The program's help lists every command with all its arguments; a command's help, its own.
  std::string Help() const;

 private:
  CLI::App FApp;
  std::vector<TCommand> FCommands;
};

TProgramParser::TProgramParser() : FApp(kDescription, kProgram) {
  FApp.formatter(std::make_shared<THelpFormatter>());
  FApp.set_help_flag("-h,--help", "print this help and exit");
  FApp.set_version_flag("--version", std::string(kProgram) + " " + VANTREL_VERSION,
                        "print the version and exit");
  // A later value of an option replaces an earlier one.
  FApp.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Unknown options and extra arguments are left over, to be named as such after the parse.
  FApp.allow_extras();
  FApp.require_subcommand(1);
  for (const auto& declare : {DeclareScan, DeclareRecover, DeclareInspect}) {
    FCommands.push_back(declare(FApp));
    FCommands.back().Parser->allow_extras()->group("Commands");
  }
}

std::string TProgramParser::Help() const {
  if (!FApp.get_subcommands().empty()) return FApp.help();
  return FApp.help("", CLI::AppFormatMode::All);
}

bool IsOptionLike(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// An unknown option, command or extra argument that the parse left over, the first one found.
// "--" ends the options and is no argument itself.
std::optional<std::string> LeftoverProblem(const CLI::App& program) {
  std::vector<const CLI::App*> parsers = {&program};
  for (const CLI::App* command : program.get_subcommands())
    parsers.push_back(command);
  for (const CLI::App* parser : parsers) {
    for (const std::string& arg : parser->remaining()) {
      if (arg == "--") continue;
      if (IsOptionLike(arg)) return "unknown option " + arg;
      if (parser == &program) return "unknown command '" + arg + "'";
      return "unexpected argument '" + arg + "'";
    }
  }
  return std::nullopt;
}

// The command, or the first required argument of the chosen command, that is missing.
std::string MissingArgumentProblem(const CLI::App& program, const CLI::ParseError& error) {
  const std::vector<CLI::App*> chosen = program.get_subcommands();
  if (chosen.empty()) return "a command is needed";
  const CLI::App& command = *chosen.front();
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_required() || option->count() > 0) continue;
    if (option->get_positional()) return command.get_name() + " needs a " + option->get_name(true);
    const std::string name =
        option->get_snames().empty() ? option->get_name() : "-" + option->get_snames().front();
    return command.get_name() + " needs " + name + " " + option->get_type_name();
  }
  return error.what();
}

// What is wrong with the command line, in one line. CLI11 begins a message about one option with
// the option's name and ": "; a value refused by a validator keeps CLI11's message, a missing
// value ("NAME: 1 required TYPE missing") is said plainly.
std::string UsageProblem(const CLI::App& program, const CLI::ParseError& error) {
  if (const std::optional<std::string> leftover = LeftoverProblem(program)) return *leftover;
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return MissingArgumentProblem(program, error);
  }
  std::string message = error.what();
  const std::size_t nameEnd = message.find(": ");
  const bool valueMissing = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
                            message.ends_with(" missing") && nameEnd != std::string::npos;
  if (valueMissing) return message.substr(0, nameEnd) + ": needs a value";
  return message;
}

// Results printed so far go out before the error that ends the command.
int ReportError(std::ostream& out, std::ostream& err, const std::exception& error, int code) {
  out.flush();
  err << kProgram << ": " << error.what() << '\n';
  return code;
}

int RunCommand(const TCommand& command, std::ostream& out, std::ostream& err, bool showProgress) {
  try {
    return command.Run(out, err, showProgress);
  } catch (const TInputError& error) {
    return ReportError(out, err, error, kExitUsage);
  } catch (const TRefusedError& error) {
    return ReportError(out, err, error, kExitRefused);
  } catch (const std::exception& error) {
    return ReportError(out, err, error, kExitFailure);
  }
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool showProgress) {
  TProgramParser parser;
  CLI::App& program = parser.App();
  std::optional<std::string> problem;
  try {
    program.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    problem = LeftoverProblem(program);
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    return kExitDone;
  } catch (const CLI::CallForHelp&) {
    out << parser.Help();
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    problem = UsageProblem(program, error);
  }
  if (problem) {
    err << kProgram << ": " << *problem << '\n';
    return kExitUsage;
  }
  for (const TCommand& command : parser.Commands()) {
    if (command.Parser->parsed()) return RunCommand(command, out, err, showProgress);
  }
  err << kProgram << ": a command is needed\n";
  return kExitUsage;
}

}  // namespace vantrel::cli
