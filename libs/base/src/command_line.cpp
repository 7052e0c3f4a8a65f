/*
 * Turns a program's argument list into Matches, or into an Exit carrying the status and text with
 * which the program should end. parse strips the program name and hands the rest to a Parser,
 * which walks it once from left to right and stores option values under their option's id. Help,
 * version and usage errors all leave through the error side of the result, so nothing is printed
 * here. The subcommand seen so far is the state that the steps share: it decides which options are
 * accepted, how the usage line reads and which help page is built. Callers then drain the Matches
 * with the take functions.
 */
#include "qv_base/command_line.hpp"

#include <algorithm>
#include <filesystem>

namespace qv_base::cli {
namespace {

// "-h" asks for the short form; "--help" and the "help" subcommand ask for the long one.
enum class HelpForm { short_form, long_form };

constexpr std::string_view kLongHelpIndent = "          ";
constexpr std::string_view kMoreHelpHint = "For more information, try '--help'.";

// The options every command answers itself, outside its own table.
struct BuiltinFlag {
  std::string_view label;
  std::string_view help;
};
constexpr BuiltinFlag kVersionFlag{"  -V, --version", "Print version"};
constexpr std::string_view kHelpLabel = "  -h, --help";
constexpr std::string_view kHelpSubcommandText =
    "Print this message or the help of the given subcommand(s)";

// A long help equal to the short one does not count, since "--help" would then show nothing more.
bool has_long_help(const OptionSpec& option) {
  return !option.long_help.empty() && option.long_help != option.help;
}

std::string_view help_text(const OptionSpec& option, HelpForm form) {
  return form == HelpForm::long_form && !option.long_help.empty() ? option.long_help : option.help;
}

// "--socket-path <SOCKET_PATH>", or "--stdin-mode" for a flag.
std::string spelled(const OptionSpec& option) {
  std::string text = "--" + option.long_name;
  if (!option.value_name.empty())
    text += " <" + option.value_name + ">";
  return text;
}

std::string possible_value_list(const OptionSpec& option) {
  std::string list;
  for (const PossibleValue& value : option.possible_values) {
    if (!list.empty())
      list += ", ";
    list += value.name;
  }
  return "[possible values: " + list + "]";
}

// The paragraphs of a help text, separated by blank lines.
std::vector<std::string_view> paragraphs(std::string_view text) {
  // The parts are views into `text`, which must outlive them. "a\n\nb" gives "a" and "b"; a text
  // without a blank line, even an empty one, gives exactly one part.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find("\n\n");
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos)
      return parts;
    text.remove_prefix(end + 2);
  }
}

struct HelpRow {
  std::string label{};
  std::string help{};
  std::vector<PossibleValue> possible_values{};  // listed under the row in the long form
};

// The short form is a two-column table; the long form puts the help under its label, with a blank
// line between rows.
void render_rows(std::string& out, const std::vector<HelpRow>& rows, HelpForm form) {
  if (form == HelpForm::short_form) {
    std::size_t width = 0;
    for (const HelpRow& row : rows)
      width = std::max(width, row.label.size());
    for (const HelpRow& row : rows) {
      out += row.label;
      // Pads to the widest label plus two spaces: with labels of 4 and 10 characters the gaps are
      // 8 and 2, so both help texts start at column 12.
      out.append(width - row.label.size() + 2, ' ');
      out += row.help;
      out += '\n';
    }
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HelpRow& row = rows[i];
    if (i > 0)
      out += '\n';
    out += row.label + '\n';
    const std::vector<std::string_view> parts = paragraphs(row.help);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (p > 0)
        out += '\n';
      out += std::string(kLongHelpIndent) + std::string(parts[p]) + '\n';
    }
    if (!row.possible_values.empty()) {
      out += '\n' + std::string(kLongHelpIndent) + "Possible values:\n";
      for (const PossibleValue& value : row.possible_values)
        out += std::string(kLongHelpIndent) + "- " + value.name + ": " + value.help + '\n';
    }
  }
}

HelpRow option_row(const OptionSpec& option, HelpForm form) {
  // Six spaces are as wide as "  -h, ", so the long names line up with those of the built-in
  // flags.
  HelpRow row{.label = "      " + spelled(option), .help = std::string(help_text(option, form))};
  if (option.possible_values.empty())
    return row;
  if (form == HelpForm::short_form)
    row.help += " " + possible_value_list(option);
  else
    row.possible_values = option.possible_values;
  return row;
}

}  // namespace

std::optional<std::string> Matches::take_value(const std::string& id) {
  // Takes all the values and keeps the last, so a second call with the same id finds nothing.
  std::vector<std::string> values = take_values(id);
  if (values.empty())
    return std::nullopt;
  return std::move(values.back());
}

std::vector<std::string> Matches::take_values(const std::string& id) {
  const auto found = values_.find(id);
  if (found == values_.end())
    return {};
  std::vector<std::string> values = std::move(found->second);
  // The entry goes away with its values: each id can be read once, and an id that was never given
  // looks the same as one already taken.
  values_.erase(found);
  return values;
}

bool Matches::take_flag(const std::string& id) {
  // take_option stores one empty string per flag given, so it is the presence of an entry that
  // counts, not its text.
  return !take_values(id).empty();
}

// One run over one argument list. Options are looked up in the root
// command's table; after the subcommand only global ones are accepted.
class Parser {
 public:
  // The command is held by reference and must outlive the parser.
  Parser(const Command& command, std::string program)
      : command_(command), program_(std::move(program)) {}

  std::expected<Matches, Exit> run(std::span<const std::string> arguments) {
    // Arguments are judged in order, so the first one that ends the run wins: a usage error before
    // "--help" is reported instead of the help.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument == "-h" || argument == "--help")
        return help_exit(argument == "-h" ? HelpForm::short_form : HelpForm::long_form);
      // After a subcommand "-V" is no longer special and falls through to the unexpected-argument
      // error.
      if (!in_subcommand() && (argument == "-V" || argument == "--version"))
        return std::unexpected(
            Exit{.status = 0, .text = command_.name + " " + command_.version + "\n"});
      // A bare "--" is not an option here; it fails the size test and is refused below, as a lone
      // "-" is.
      if (argument.starts_with("--") && argument.size() > 2) {
        if (auto failure = take_option(arguments, i))
          return std::unexpected(std::move(*failure));
        continue;
      }
      if (in_subcommand() || argument.starts_with("-"))
        return usage_error("unexpected argument '" + argument + "' found");
      // Tested before the command's own table, so "help" is answered here whatever the table
      // holds.
      if (argument == "help")
        return help_subcommand(arguments.subspan(i + 1));
      if (!is_subcommand(argument))
        return usage_error("unrecognized subcommand '" + argument + "'");
      // From here on only global options pass, and a further positional argument is an error.
      matches_.subcommand_ = argument;
    }
    // Moves the results out, so a Parser serves a single run.
    return std::move(matches_);
  }

 private:
  [[nodiscard]] bool in_subcommand() const { return matches_.subcommand_.has_value(); }

  [[nodiscard]] bool is_subcommand(std::string_view name) const {
    return std::ranges::any_of(command_.subcommands,
                               [&](const SubcommandSpec& sub) { return sub.name == name; });
  }

  [[nodiscard]] const OptionSpec* find_option(std::string_view long_name) const {
    for (const OptionSpec& option : command_.options) {
      if (option.long_name != long_name)
        continue;
      // Reported as not found, so a root-only option after the subcommand gets the same message as
      // an unknown one.
      if (in_subcommand() && option.scope != Scope::global)
        return nullptr;
      return &option;
    }
    return nullptr;
  }

  // Reads the option at `arguments[i]` and its value (after "=" or as the
  // next argument, then advancing `i`); a usage error when it fails.
  std::optional<Exit> take_option(std::span<const std::string> arguments, std::size_t& i) {
    const std::string_view argument = arguments[i];
    // Only the first "=" splits, so a value may contain more of them. For "--a=b" it is at 3 and
    // the name is the 3 - 2 = 1 character after the dashes.
    const std::size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const OptionSpec* option = find_option(name);
    if (option == nullptr)
      return usage_error("unexpected argument '" + std::string(argument.substr(0, equals)) +
                         "' found")
          .error();
    std::vector<std::string>& values = matches_.values_[option->id];
    // Checked before the value is read, so a repeated option is reported as such even when its
    // second value is missing.
    if (!values.empty() && option->occurrences == Occurrences::once)
      return usage_error("the argument '" + spelled(*option) + "' cannot be used multiple times")
          .error();
    // An empty value_name marks a flag. Even "--flag=" with nothing after the sign is refused.
    if (option->value_name.empty()) {
      if (equals != std::string_view::npos)
        return usage_error("unexpected value '" + std::string(argument.substr(equals + 1)) +
                           "' for '--" + option->long_name + "' found; no more were expected")
            .error();
      values.emplace_back();
      return std::nullopt;
    }
    // "--level=-5" is accepted, but "--level -5" is not, because the next argument looks like an
    // option. "--level=" supplies an empty value, which differs from none. Advancing `i` keeps run
    // from seeing the consumed argument again.
    std::optional<std::string> value;
    if (equals != std::string_view::npos)
      value = std::string(argument.substr(equals + 1));
    else if (i + 1 < arguments.size() && !looks_like_option(arguments[i + 1]))
      value = arguments[++i];
    if (!value)
      return usage_error("a value is required for '" + spelled(*option) +
                         "' but none was supplied" + value_list_suffix(*option))
          .error();
    // Names must match exactly, including case.
    if (!option->possible_values.empty() &&
        std::ranges::none_of(option->possible_values,
                             [&](const PossibleValue& known) { return known.name == *value; }))
      return usage_error("invalid value '" + *value + "' for '" + spelled(*option) + "'" +
                         value_list_suffix(*option))
          .error();
    values.push_back(std::move(*value));
    return std::nullopt;
  }

  static bool looks_like_option(std::string_view argument) {
    // A lone "-" may therefore be given as a value.
    return argument.size() > 1 && argument.starts_with('-');
  }

  static std::string value_list_suffix(const OptionSpec& option) {
    return option.possible_values.empty() ? "" : "\n  " + possible_value_list(option);
  }

  // "help" alone is the command's long help; "help <name>" the long help of
  // that subcommand.
  std::expected<Matches, Exit> help_subcommand(std::span<const std::string> names) {
    if (names.empty())
      return help_exit(HelpForm::long_form);
    if (!is_subcommand(names.front()))
      return usage_error("unrecognized subcommand '" + names.front() + "'");
    // Set before the checks below because usage_line and help_page read it: "help run extra" fails
    // with the usage line of "run", while an unknown name above gets the root's.
    matches_.subcommand_ = names.front();
    if (names.size() > 1)
      return usage_error("unrecognized subcommand '" + names[1] + "'");
    return help_exit(HelpForm::long_form);
  }

  [[nodiscard]] std::string usage_line() const {
    if (in_subcommand())
      return "Usage: " + program_ + " " + *matches_.subcommand_ + " [OPTIONS]";
    return "Usage: " + program_ + " [OPTIONS] [COMMAND]";
  }

  [[nodiscard]] std::unexpected<Exit> usage_error(const std::string& message) const {
    // Returned as std::unexpected so that run can pass it straight on; take_option, whose result
    // is an optional Exit, unwraps it with error().
    return std::unexpected(Exit{.status = 2,
                                .stream = Stream::standard_error,
                                .text = "error: " + message + "\n\n" + usage_line() + "\n\n" +
                                        std::string(kMoreHelpHint) + "\n"});
  }

  [[nodiscard]] std::unexpected<Exit> help_exit(HelpForm form) const {
    return std::unexpected(Exit{.status = 0, .text = help_page(form)});
  }

  [[nodiscard]] std::string help_page(HelpForm form) const {
    std::string out;
    std::vector<HelpRow> options;
    bool any_long_help = false;
    for (const OptionSpec& option : command_.options) {
      if (in_subcommand() && option.scope != Scope::global)
        continue;
      // Looks only at the options listed on this page, so the hint about the other form does not
      // appear on account of an option the reader cannot see here.
      any_long_help = any_long_help || has_long_help(option);
      options.push_back(option_row(option, form));
    }
    std::string help_flag = "Print help";
    if (any_long_help)
      help_flag +=
          form == HelpForm::short_form ? " (see more with '--help')" : " (see a summary with '-h')";
    options.push_back({.label = std::string(kHelpLabel), .help = help_flag});
    if (in_subcommand()) {
      // Always finds an entry, since the subcommand is stored only after is_subcommand has
      // accepted it. Storing an unchecked name would make the dereference below invalid.
      const auto sub =
          std::ranges::find(command_.subcommands, *matches_.subcommand_, &SubcommandSpec::name);
      out += sub->help + "\n\n" + usage_line() + "\n\nOptions:\n";
      render_rows(out, options, form);
      return out;
    }
    // Added only to the root page, matching run, which answers the version flag only before a
    // subcommand.
    options.push_back(
        {.label = std::string(kVersionFlag.label), .help = std::string(kVersionFlag.help)});
    out += usage_line() + "\n\nCommands:\n";
    std::vector<HelpRow> commands;
    for (const SubcommandSpec& sub : command_.subcommands)
      commands.push_back({.label = "  " + sub.name, .help = sub.help});
    commands.push_back({.label = "  help", .help = std::string(kHelpSubcommandText)});
    // Commands stay in the compact table even on the long page; only the options follow `form`.
    render_rows(out, commands, HelpForm::short_form);
    out += "\nOptions:\n";
    render_rows(out, options, form);
    if (!command_.after_help.empty())
      out += "\n" + command_.after_help;
    return out;
  }

  const Command& command_;
  std::string program_;
  Matches matches_;
};

std::expected<Matches, Exit> parse(const Command& command, std::span<const std::string> arguments) {
  // The usage line shows the name the program was started by: "/usr/bin/q" gives "q". The
  // command's own name stands in when the list is empty or the path has no file name, as in
  // "/usr/bin/".
  std::string program = command.name;
  if (!arguments.empty()) {
    const std::string file_name = std::filesystem::path(arguments.front()).filename().string();
    if (!file_name.empty())
      program = file_name;
    // Inside the check because subspan(1) of an empty span is undefined.
    arguments = arguments.subspan(1);
  }
  return Parser(command, std::move(program)).run(arguments);
}

}  // namespace qv_base::cli
