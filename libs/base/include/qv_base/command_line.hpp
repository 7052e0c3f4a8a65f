#pragma once
// A small command-line parser for programs whose help pages and usage errors
// are part of their interface: long options only (plus -h/--help and
// -V/--version), options that may occur once or accumulate, options that
// stay accepted after a subcommand, case-sensitive possible values, and a
// short (-h) and a long (--help) form of every help text.
//
//   qv_base::cli::Command command{.name = "tool", .version = "1.0"};
//   command.options.push_back({.id = "level", .long_name = "level", .value_name = "LEVEL",
//                              .help = "Verbosity", .possible_values = {{"low", "Quiet"}}});
//   auto matches = qv_base::cli::parse(command, argv);
//   if (!matches) return print_and_exit(matches.error());   // help, version or usage error
//   std::optional<std::string> level = matches->take_value("level");
//
// Usage errors end with the usage line and a hint to run with '--help' and
// ask for exit status 2; help and version go to standard output with
// status 0.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_base::cli {

struct PossibleValue {
  std::string name{};  // matched exactly
  std::string help{};
};

enum class Occurrences { once, repeatable };
// A global option is also accepted after the subcommand name and listed in
// every subcommand's help.
enum class Scope { local, global };

struct OptionSpec {
  std::string id{};          // the key of its values in Matches
  std::string long_name{};   // without the leading "--"
  std::string value_name{};  // empty: a flag, which takes no value
  Occurrences occurrences = Occurrences::once;
  Scope scope = Scope::local;
  std::string help{};                            // shown by -h
  std::string long_help{};                       // shown by --help; empty: the same as `help`
  std::vector<PossibleValue> possible_values{};  // empty: any value
};

struct SubcommandSpec {
  std::string name{};
  std::string help{};
};

struct Command {
  std::string name{};  // used where no program path is given
  std::string version{};
  std::vector<OptionSpec> options{};  // in help order
  std::vector<SubcommandSpec> subcommands{};
  // Paragraphs shown after the options of the command's own help page (not
  // a subcommand's), for what no single option's help can say; empty: none.
  std::string after_help{};
};

// What the parser found, by option id. Taking a value removes it, so a
// reader of one option group leaves the others for the next reader.
class Matches {
 public:
  [[nodiscard]] const std::optional<std::string>& subcommand() const noexcept {
    return subcommand_;
  }
  // The value of a single-valued option, when given.
  [[nodiscard]] std::optional<std::string> take_value(const std::string& id);
  // Every value of a repeatable option, in command-line order.
  [[nodiscard]] std::vector<std::string> take_values(const std::string& id);
  // Whether a flag was given.
  [[nodiscard]] bool take_flag(const std::string& id);

 private:
  friend class Parser;
  std::optional<std::string> subcommand_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

enum class Stream { standard_output, standard_error };

// Parsing ended without matches: help, version, or a usage error.
struct Exit {
  int status = 0;
  Stream stream = Stream::standard_output;
  std::string text{};  // ends with a newline
};

// Parses `arguments`, the first being the program path whose file name
// stands for the program in usage lines.
[[nodiscard]] std::expected<Matches, Exit> parse(const Command& command,
                                                 std::span<const std::string> arguments);

}  // namespace qv_base::cli
