#pragma once
// Why a profile could not be built or applied.

#include <cstdint>
#include <string>

namespace qv_sandbox_macos::macos {

class Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidPath,     // a path or service name holds a control character
    InvalidProfile,  // the profile text holds a NUL byte
    SandboxInit,     // the platform refused the profile
  };

  [[nodiscard]] static Error invalid_path(std::string path) {
    return {Kind::InvalidPath, std::move(path)};
  }
  [[nodiscard]] static Error invalid_profile() { return {Kind::InvalidProfile, {}}; }
  [[nodiscard]] static Error sandbox_init(std::string platform_text) {
    return {Kind::SandboxInit, std::move(platform_text)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The offending path, or the platform's text.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

  // "invalid sandbox path: \"/a\\nb\"", "invalid profile string",
  // "sandbox_init failed: {platform text}".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace qv_sandbox_macos::macos
