#pragma once
// Failures of working-copy detection and of the version-control tools.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace qv_repo::error {

class VcsError {
 public:
  // Alternatives in their fixed order; each carries its payload.
  struct RepositoryNotFound {
    std::string path;  // the path asked for, as the caller gave it
  };
  struct VcsTypeNotFound {
    std::string dir;
  };
  struct InvalidBranchName {
    std::string name;
  };
  struct ProtectedBranch {
    std::string name;
  };
  struct BranchExists {
    std::string name;
  };
  struct BranchNotFound {
    std::string name;
  };
  struct CommandFailed {
    std::string command;
    std::int32_t exit_code = -1;
    std::string stderr_text;
  };
  struct Io {
    std::error_code code;
    std::string message;  // the error's text: code.message() for OS errors
  };
  struct Utf8 {
    std::string message;  // what the decoder reported
  };
  struct Regex {
    std::string message;  // what the pattern compiler reported
  };
  struct Other {
    std::string message;
  };

  using Variant =
      std::variant<RepositoryNotFound, VcsTypeNotFound, InvalidBranchName, ProtectedBranch,
                   BranchExists, BranchNotFound, CommandFailed, Io, Utf8, Regex, Other>;

  template <typename Alternative>
  requires std::is_constructible_v<Variant, Alternative> VcsError(Alternative alternative)
      : value_(std::move(alternative)) {}

  // An Io error from an operating-system error code.
  [[nodiscard]] static VcsError io(std::error_code code);

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <typename Alternative>
  [[nodiscard]] const Alternative* get_if() const noexcept {
    return std::get_if<Alternative>(&value_);
  }

  // "Repository not found from path: /tmp/x",
  // "Command execution failed: git ls-files (exit code: 128): fatal: ...", ...
  [[nodiscard]] std::string to_string() const;
  // The variant and its payload: RepositoryNotFound("/tmp/x"),
  // CommandFailed { command: "git ls-files", exit_code: -1, stderr: "..." }.
  [[nodiscard]] std::string debug_string() const;
  // The text of the underlying error for Io, Utf8 and Regex; nothing else has
  // one.
  [[nodiscard]] std::optional<std::string> source() const;

 private:
  Variant value_;
};

}  // namespace qv_repo::error
