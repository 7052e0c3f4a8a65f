/*
 * Builds one line of text for a list of agent choices by appending to strings. The list overload
 * joins the elements in order and hands each one to the file-local overload, which renders the
 * nested records inline. The software name, the count and the rendered setting values go in
 * without quotes from this code.
 */
#include "agent_choice_debug.hpp"

#include <qv_base/quoted.hpp>
#include <qv_json/write.hpp>

namespace qv_core::detail {
namespace {

using qv_domain_types::agent::AgentChoice;

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + qv_base::quoted(*value) + ")" : "None";
}

std::string debug_string(const AgentChoice& choice) {
  std::string settings = "{";
  for (const auto& [key, value] : choice.settings) {
    // The size passes 1 only once an entry has followed the opening brace, so the first entry gets
    // no separator and empty settings render as {}.
    if (settings.size() > 1)
      settings += ", ";
    settings += qv_base::quoted(key) + ": " + qv_json::to_compact(value);
  }
  settings += "}";
  std::string launch = "None";
  if (const auto& command = choice.acp_stdio_launch_command) {
    std::vector<std::string> args(command->args.begin(), command->args.end());
    launch = "Some(AcpLaunchCommand { binary: " + qv_base::quoted(command->binary.native()) +
             ", args: " + qv_base::quoted_list(args) + " })";
  }
  return "AgentChoice { agent: AgentSoftwareBuild { software: " +
         std::string(qv_domain_types::agent::to_string(choice.agent.software)) +
         ", version: " + qv_base::quoted(choice.agent.version) +
         " }, model: " + qv_base::quoted(choice.model) +
         ", count: " + std::to_string(choice.count) + ", settings: " + settings +
         ", display_name: " + optional_text(choice.display_name) +
         ", acp_stdio_launch_command: " + launch + ", tier: " + optional_text(choice.tier) + " }";
}

}  // namespace

std::string debug_string(const std::vector<AgentChoice>& choices) {
  std::string out = "[";
  for (const auto& choice : choices) {
    // The opening bracket alone has size 1, so an empty list gives [].
    if (out.size() > 1)
      out += ", ";
    out += debug_string(choice);
  }
  return out + "]";
}

}  // namespace qv_core::detail
