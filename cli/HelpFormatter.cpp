#include "HelpFormatter.h"

#include <sstream>
#include <vector>

namespace vantrel::cli {
namespace {

// Help lines stay within a terminal of 100 columns.
constexpr std::size_t kHelpWidth = 100;
// The descriptions start in this column.
constexpr std::size_t kDescriptionColumn = 26;

bool IsWholeNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// CLI11 gives an option's value name followed by the description of each of its validators,
// all joined with ':'; the value names declared here hold no ':'.
std::vector<std::string> TypeNameParts(const CLI::Option& option) {
  std::vector<std::string> parts;
  std::istringstream in(option.get_type_name());
  for (std::string part; std::getline(in, part, ':');)
    parts.push_back(part);
  return parts;
}

// "-r, --subfolders" for an option, the value name after it when it takes one.
std::string Names(const CLI::Option& option, bool isPositional) {
  if (isPositional) return option.get_name(true);
  std::string names;
  for (const std::string& name : option.get_snames())
    names += (names.empty() ? "-" : ", -") + name;
  for (const std::string& name : option.get_lnames())
    names += (names.empty() ? "--" : ", --") + name;
  const std::vector<std::string> type = TypeNameParts(option);
  if (option.get_type_size() != 0 && !type.empty()) names += " " + type.front();
  return names;
}

// What the argument does; for an option, whether it is required, the values it accepts and its
// default follow in parentheses.
std::string Description(const CLI::Option& option, bool isPositional) {
  if (isPositional) return option.get_description();
  std::vector<std::string> notes;
  if (option.get_required()) notes.emplace_back("required");
  const std::vector<std::string> type = TypeNameParts(option);
  if (type.size() > 1) notes.insert(notes.end(), type.begin() + 1, type.end());
  const std::string fallback = option.get_default_str();
  if (!fallback.empty())
    notes.push_back("default " + (IsWholeNumber(fallback) ? fallback : "\"" + fallback + "\""));
  std::string text = option.get_description();
  for (std::size_t i = 0; i < notes.size(); ++i)
    text += (i == 0 ? " (" : ", ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
  return text;
}

// The text broken into lines at blanks, each no longer than width where a word allows.
std::string Wrap(const std::string& text, std::size_t width) {
  std::istringstream words(text);
  std::string wrapped;
  std::size_t lineLength = 0;
  for (std::string word; words >> word;) {
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      wrapped += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      wrapped += ' ';
      ++lineLength;
    }
    wrapped += word;
    lineLength += word.size();
  }
  return wrapped;
}

}  // namespace

THelpFormatter::THelpFormatter() {
  column_width(kDescriptionColumn);
  label("Positionals", "Arguments");
  label("SUBCOMMAND", "COMMAND");
}

std::string THelpFormatter::make_option(const CLI::Option* option, bool isPositional) const {
  std::ostringstream out;
  CLI::detail::format_help(out, Names(*option, isPositional),
                           Wrap(Description(*option, isPositional), kHelpWidth - column_width_),
                           column_width_);
  return out.str();
}

std::string THelpFormatter::make_subcommands(const CLI::App* program,
                                             CLI::AppFormatMode mode) const {
  std::string text = CLI::Formatter::make_subcommands(program, CLI::AppFormatMode::Normal);
  if (mode != CLI::AppFormatMode::All) return text;
  for (const CLI::App* command : program->get_subcommands({})) {
    text += "\n" + make_expanded(command);
  }
  return text;
}

std::string THelpFormatter::make_expanded(const CLI::App* command) const {
  std::ostringstream out;
  out << command->get_name() << ":\n  " << command->get_description() << "\n\n  "
      << make_usage(command, command->get_parent()->get_name() + " " + command->get_name()) << "\n";
  for (const CLI::Option* option : command->get_options()) {
    if (option == command->get_help_ptr()) continue;
    out << make_option(option, option->get_positional());
  }
  return out.str();
}

}  // namespace vantrel::cli
