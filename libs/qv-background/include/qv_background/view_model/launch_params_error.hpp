#pragma once
// Why the launcher refused to launch a task. The display text is shown to
// the user unchanged.

#include <cstdint>
#include <string>

namespace qv_background::view_model {

class LaunchParamsValidationError {
 public:
  enum class Kind : std::uint8_t {
    EmptyPrompt,        // "Prompt cannot be empty"
    MissingRepository,  // "Select a repository"
    InvalidRepository,  // "Selected repository is invalid: <the path as stored>"
    MissingBranch,      // "Select a branch"
    InvalidBranch,      // "Selected branch is invalid: <its name>"
    MissingAgents,      // "Select at least one agent"
    InvalidAgent,       // "Selected agent is invalid: <its id>"
    InvalidTimeout,     // "Timeout must be between 1 and 1440 minutes"
    Builder,            // the task builder's own text
  };

  explicit LaunchParamsValidationError(Kind kind, std::string payload = {})
      : kind_(kind), payload_(std::move(payload)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The path, name, id or builder text the error names; empty for the rest.
  [[nodiscard]] const std::string& payload() const noexcept { return payload_; }
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const LaunchParamsValidationError&,
                         const LaunchParamsValidationError&) = default;

 private:
  Kind kind_;
  std::string payload_;
};

}  // namespace qv_background::view_model
