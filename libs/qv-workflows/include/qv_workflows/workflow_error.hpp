#pragma once
// Failures of finding and running workflow commands.
//
// Finding them fails only with Io (the workflows directory could not be
// listed) or Repo (no repository around the path); the other alternatives
// belong to callers that run workflows.

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_repo/error.hpp"

namespace qv_workflows {

class WorkflowError {
 public:
  // Alternatives in their fixed order; each carries its payload.
  struct Io {
    std::error_code code;
    std::string message;  // code.message() for operating-system errors
  };
  struct Repo {
    qv_repo::error::VcsError error;
  };
  struct ExecutionFailed {
    std::string message;
  };
  struct CommandNotWhitelisted {
    std::string command;
  };
  struct CommandNotFoundInPath {
    std::string command;
  };
  struct NotExecutable {
    std::string message;
  };

  using Variant = std::variant<Io, Repo, ExecutionFailed, CommandNotWhitelisted,
                               CommandNotFoundInPath, NotExecutable>;

  template <typename Alternative>
  requires std::is_constructible_v<Variant, Alternative> WorkflowError(Alternative alternative)
      : value_(std::move(alternative)) {}

  // An Io error from an operating-system error code.
  [[nodiscard]] static WorkflowError io(std::error_code code);

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <typename Alternative>
  [[nodiscard]] const Alternative* get_if() const noexcept {
    return std::get_if<Alternative>(&value_);
  }

  // "IO error: Permission denied", "Repository error: Repository not found
  // from path: /tmp/x", "Command 'rm' is not in the workflow whitelist", ...
  [[nodiscard]] std::string to_string() const;
  // The alternative's name with its payload in parentheses:
  // Repo(RepositoryNotFound("/tmp/x")), CommandNotFoundInPath("make").
  [[nodiscard]] std::string debug_string() const;
  // The display text of the underlying error, for Io and Repo only.
  [[nodiscard]] std::optional<std::string> source() const;

 private:
  Variant value_;
};

}  // namespace qv_workflows
