/*
 * Parses in two stages. A single scan first sorts the arguments into positionals, options and the
 * channel, wherever they stand. The second positional then picks a row of kCommands, and the
 * operand count and the options are checked against that row. Its build function makes the Command
 * only after those checks, because it reads the operand without testing for one.
 */
#include "quorvelfs_ctl/command_line.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "failure.hpp"

namespace quorvelfs_ctl {
namespace {

enum class Option : std::uint8_t { name, branch, force };

struct OptionSpec {
  std::string_view flag;
  Option option;
  bool takes_value;
};

constexpr std::array<OptionSpec, 3> kOptions{{
    {"--name", Option::name, true},
    {"--branch", Option::branch, true},
    {"--force", Option::force, false},
}};

constexpr std::string_view kXattrFlag = "--xattr";

// What the command line gave, before a command makes sense of it.
struct Given {
  std::vector<std::string> operands;  // what the command takes after its name
  std::map<Option, std::string> options;
};

using Build = Command (*)(Given&);

struct CommandSpec {
  std::string_view name;
  std::string_view operand;  // the one operand it takes; empty for none
  std::initializer_list<Option> options;
  Build build;
};

// Gives nullopt only when the option was not given: `--name ""` gives an empty string. The value
// is copied and stays in `given`.
std::optional<std::string> take(Given& given, Option option) {
  const auto found = given.options.find(option);
  if (found == given.options.end())
    return std::nullopt;
  return found->second;
}

const std::array<CommandSpec, 5> kCommands{{
    {"snapshot-create",
     "",
     {Option::name, Option::branch},
     [](Given& given) -> Command {
       return SnapshotCreate{take(given, Option::name), take(given, Option::branch)};
     }},
    {"snapshot-list", "", {}, [](Given&) -> Command { return SnapshotList{}; }},
    {"branch-create",
     "SNAPSHOT",
     {Option::name},
     [](Given& given) -> Command {
       // front() needs an operand; because this row names one, parse_command_line refuses any
       // count but one before it calls build.
       return BranchCreate{given.operands.front(), take(given, Option::name)};
     }},
    {"branch-list", "", {}, [](Given&) -> Command { return BranchList{}; }},
    {"branch-delete",
     "ID",
     {Option::force},
     [](Given& given) -> Command {
       return BranchDelete{given.operands.front(), given.options.contains(Option::force)};
     }},
}};

const OptionSpec* option_named(std::string_view flag) {
  const auto found = std::ranges::find(kOptions, flag, &OptionSpec::flag);
  return found == kOptions.end() ? nullptr : &*found;
}

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string usage() {
  return "usage: quorvelfs-ctl [--xattr] MOUNT snapshot-create [--name N] [--branch ID]\n"
         "       quorvelfs-ctl [--xattr] MOUNT snapshot-list\n"
         "       quorvelfs-ctl [--xattr] MOUNT branch-create SNAPSHOT [--name N]\n"
         "       quorvelfs-ctl [--xattr] MOUNT branch-list\n"
         "       quorvelfs-ctl [--xattr] MOUNT branch-delete ID [--force]\n"
         "Requests go through MOUNT/.quorvelfs/control, or with --xattr through that\n"
         "file's \"user.qfs.rpc\" attribute.\n";
}

std::expected<Invocation, qv_base::ErrorChain> parse_command_line(
    std::span<const std::string_view> arguments) {
  Channel channel = Channel::control_file;
  std::vector<std::string> positionals;
  std::map<Option, std::string> options;
  // The flags in the order typed, which the map loses: `MOUNT snapshot-list --force --name x` is
  // refused for --force, though the map holds name first.
  std::vector<std::string_view> option_flags;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == kXattrFlag) {
      channel = Channel::control_attribute;
      continue;
    }
    // Only two dashes mark an option, so `-x` counts as a positional.
    if (!argument.starts_with("--")) {
      positionals.emplace_back(argument);
      continue;
    }
    const OptionSpec* spec = option_named(argument);
    if (spec == nullptr)
      return failure("unknown option " + in_quotes(argument));
    // Without this check emplace would keep the first value and drop the second without a word.
    if (options.contains(spec->option))
      return failure("option " + in_quotes(argument) + " given twice");
    std::string value;
    if (spec->takes_value) {
      if (at + 1 == arguments.size())
        return failure("option " + in_quotes(argument) + " needs a value");
      // The next argument is the value whatever it looks like: `--name --force` gives the name
      // "--force" and sets no force. Advancing `at` keeps the loop from reading it again.
      value = arguments[++at];
    }
    options.emplace(spec->option, std::move(value));
    option_flags.push_back(spec->flag);
  }
  if (positionals.empty())
    return failure("no MOUNT given");
  if (positionals.size() == 1)
    return failure("no command given");
  const std::string& name = positionals[1];
  const auto command = std::ranges::find(kCommands, name, &CommandSpec::name);
  if (command == kCommands.end())
    return failure("unknown command " + in_quotes(name));

  // At least two positionals are certain here, so begin() + 2 is in range. The operands are
  // copied, which leaves `name` readable for the messages below.
  Given given{{positionals.begin() + 2, positionals.end()}, std::move(options)};
  // Being 0 or 1, this also indexes the first surplus operand: `branch-create a b` has 2 operands
  // against 1, and the message names operands[1], b.
  const std::size_t wanted = command->operand.empty() ? 0 : 1;
  if (given.operands.size() < wanted)
    return failure(name + " needs " + std::string(command->operand));
  if (given.operands.size() > wanted)
    return failure("unexpected argument " + in_quotes(given.operands[wanted]));
  for (const std::string_view flag : option_flags) {
    // Not null, since option_flags holds only flags taken from kOptions.
    const Option option = option_named(flag)->option;
    if (std::ranges::find(command->options, option) == command->options.end())
      return failure(name + " takes no option " + in_quotes(flag));
  }
  return Invocation{positionals[0], command->build(given), channel};
}

}  // namespace quorvelfs_ctl
