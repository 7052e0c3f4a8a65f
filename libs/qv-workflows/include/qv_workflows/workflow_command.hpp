#pragma once
// One workflow command as the launcher offers it.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace qv_workflows {

struct WorkflowSource {
  // An executable file in the workflows directory.
  struct Script {
    std::filesystem::path path;
    friend bool operator==(const Script&, const Script&) = default;
  };
  // A ".txt" file in the workflows directory; its first line describes it.
  struct TextFile {
    std::filesystem::path path;
    friend bool operator==(const TextFile&, const TextFile&) = default;
  };
  // A whitelisted command found on the search path.
  struct PathCommand {
    friend bool operator==(const PathCommand&, const PathCommand&) = default;
  };

  std::variant<Script, TextFile, PathCommand> value;

  friend bool operator==(const WorkflowSource&, const WorkflowSource&) = default;
};

struct WorkflowCommand {
  WorkflowSource source;
  std::string name;
  std::optional<std::string> description;

  friend bool operator==(const WorkflowCommand&, const WorkflowCommand&) = default;
};

}  // namespace qv_workflows
