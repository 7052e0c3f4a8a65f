/*
 * Turns one word into text that a POSIX shell reads back as that same word.
 */
#include "qv_core/agent_executor.hpp"

#include <algorithm>

namespace qv_core::agent_executor {
namespace {

bool is_plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

}  // namespace

std::string AgentExecutor::shell_escape(std::string_view word) {
  // Without the quotes an empty argument would vanish from the command line.
  if (word.empty())
    return "''";
  if (std::ranges::all_of(word, is_plain))
    return std::string(word);
  std::string quoted;
  quoted.reserve(word.size() + 2);
  quoted.push_back('\'');
  for (char c : word) {
    // Single quotes cannot contain one, so the quoting closes, adds an escaped quote and reopens:
    // it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace qv_core::agent_executor
