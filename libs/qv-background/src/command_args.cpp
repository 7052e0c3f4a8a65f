/*
 * Parses what follows a command word: parse_install_args accepts at most one --binary, and
 * ensure_no_command_args turns down any argument. Text is checked as UTF-8 before it is quoted in
 * a message.
 */
#include "qv_background/command_args.hpp"

#include "qv_base/utf8.hpp"

namespace qv_background {
namespace {

using qv_base::ErrorChain;

constexpr std::string_view kBinary = "--binary";

std::unexpected<ErrorChain> failure(std::string message) {
  return std::unexpected(ErrorChain(std::move(message)));
}

}  // namespace

SettingResult<std::optional<std::string>> parse_install_args(std::span<const std::string> rest) {
  std::optional<std::string> binary;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& argument = rest[i];
    if (!qv_base::is_valid_utf8(argument))
      return failure("install arguments must be valid UTF-8");
    std::optional<std::string> value;
    if (argument == kBinary) {
      if (i + 1 == rest.size())
        return failure("install --binary requires a value");
      // The next argument is the value even if it looks like an option; advancing i keeps the loop
      // from reading it again.
      const std::string& next = rest[++i];
      if (!qv_base::is_valid_utf8(next))
        return failure("install --binary value must be valid UTF-8");
      value = next;
    } else if (argument.starts_with(kBinary) && argument[kBinary.size()] == '=') {
      // The argument is longer than kBinary here, so the index is in range. "--binary=" gives an
      // empty value, which still counts as provided for the duplicate check below.
      value = argument.substr(kBinary.size() + 1);
    } else {
      return failure("unsupported install argument: " + argument);
    }
    if (binary)
      return failure("install --binary may only be provided once");
    binary = std::move(value);
  }
  return binary;
}

SettingResult<void> ensure_no_command_args(std::string_view command,
                                           std::span<const std::string> rest) {
  if (rest.empty())
    return {};
  const std::string& first = rest.front();
  return failure(std::string(command) + " does not accept arguments: " +
                 (qv_base::is_valid_utf8(first) ? first : std::string("<non-utf8>")));
}

}  // namespace qv_background
