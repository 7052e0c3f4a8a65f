#pragma once
// Quoting for the shell command lines that start agents in terminal panes.

#include <string>
#include <string_view>

namespace qv_core::agent_executor {

class AgentExecutor {
 public:
  AgentExecutor() = delete;

  // `word` quoted so that a POSIX shell reads it back as exactly one word:
  // "" becomes '', a word of ASCII letters, digits and - . / _ stays as it is,
  // anything else is single-quoted with each ' written as '\''.
  [[nodiscard]] static std::string shell_escape(std::string_view word);
};

}  // namespace qv_core::agent_executor
