/*
 * Turns commands into text for a shell or a log and rejects arguments and variable names that
 * would not come through intact. build_env_wrapped_command() puts a command behind `env`
 * assignments and `bash -c`, passing each variable name through check_env_var_name();
 * sanitize_command_for_logging() recognises that form in an argument list and shortens it. The two
 * are tied by the text in kWrappedPrefix, so they have to change together.
 */
#include "qv_mux/command_text.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/environment.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::utils {
namespace {

constexpr std::string_view kTarget = "qv_mux::utils";
constexpr std::string_view kWrappedPrefix = "env PATH=";

using qv_core::agent_executor::AgentExecutor;

// A wrapped command without its assignments, which may carry secrets.
std::string reduced_argument(std::string argument) {
  if (!argument.starts_with(kWrappedPrefix))
    return argument;
  // The first "=" is the one in the prefix, so this view starts at the PATH value.
  const std::string_view assignments = std::string_view(argument).substr(argument.find('=') + 1);
  const std::size_t bash = assignments.find(" bash ");
  // Without a " bash " to mark where the assignments end, nothing of the argument is shown.
  if (bash == std::string_view::npos)
    return "env PATH=$PATH bash -c '...'";
  return "env PATH=$PATH " + std::string(assignments.substr(bash));
}

// This process's PATH, or empty text when it is unset or not UTF-8.
std::string search_path() {
  return std::string(present_env("PATH").value_or(""));
}

}  // namespace

std::expected<void, qv_mux_core::MuxError> check_arguments_whole(
    std::string_view program, std::span<const std::string> arguments,
    std::span<const std::string> shown) {
  // `shown` is indexed with a position found in `arguments`, so both spans must run in parallel;
  // with NDEBUG defined only the caller guarantees that.
  assert(arguments.size() == shown.size() && "one shown form per argument");
  const auto cut = std::ranges::find_if(arguments, [](const std::string& argument) {
    return argument.find('\0') != std::string::npos;
  });
  if (cut == arguments.end())
    return {};
  const auto index = static_cast<std::size_t>(cut - arguments.begin());
  // The message quotes the shown form, not the argument itself, and covers the first affected
  // argument only.
  return std::unexpected(qv_mux_core::MuxError::configuration_error(
      std::string(program) + " cannot take " + qv_base::quoted(shown[index]) +
      ": a command-line argument ends at its first NUL byte"));
}

std::expected<void, qv_mux_core::MuxError> check_env_var_name(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!name.empty() && letter(name.front()) &&
      std::ranges::all_of(name, [&](char c) { return letter(c) || digit(c); })) {
    return {};
  }
  return std::unexpected(qv_mux_core::MuxError::configuration_error(
      "environment variable name " + qv_base::quoted(name) +
      " is not a shell identifier ([A-Za-z_][A-Za-z0-9_]*)"));
}

std::string shell_single_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string sanitize_command_for_logging(const qv_proc_contain::Command& command) {
  std::vector<std::string> arguments;
  arguments.reserve(command.arguments().size());
  for (const std::string& argument : command.arguments())
    arguments.push_back(reduced_argument(qv_base::utf8_lossy(argument)));
  return qv_base::quoted(command.program()) + " " + qv_base::quoted_list(arguments);
}

std::expected<std::string, qv_mux_core::MuxError> build_env_wrapped_command(
    std::string_view command, std::optional<std::span<const qv_mux_core::EnvVar>> env) {
  // Commands and values routinely carry credentials: the log shows their
  // sizes and the variable names only.
  QV_SPAN(span, qv_trace::Level::info, kTarget, "build_env_wrapped_command",
          {"command", qv_mux_core::elided_command_form(command)});
  QV_DEBUG(kTarget, "Wrapping command with PATH environment");

  // PATH comes first; `env` applies assignments in order, so a PATH among `vars` overrides it.
  std::string assignments = "PATH=" + AgentExecutor::shell_escape(search_path());
  const std::span<const qv_mux_core::EnvVar> vars =
      env.value_or(std::span<const qv_mux_core::EnvVar>{});
  if (!vars.empty())
    QV_DEBUG(kTarget, "Adding environment variables: " + qv_mux_core::elided_env_form(vars));
  for (const auto& [name, value] : vars) {
    // Unlike the value, the name enters the text unescaped, so this check keeps it from being read
    // as shell syntax. The first bad name ends the call.
    QV_TRY(check_env_var_name(name));
    assignments += " " + name + "=" + AgentExecutor::shell_escape(value);
  }
  QV_DEBUG(kTarget, "Wrapping command with environment: PATH + " + std::to_string(vars.size()) +
                        " additional vars");
  return "env " + assignments + " bash -c " + AgentExecutor::shell_escape(command);
}

}  // namespace qv_mux::utils
