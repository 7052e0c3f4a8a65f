#pragma once
// Applying a profile text to the calling process through the platform's
// sandbox_init. Once applied, the profile binds the process and everything
// it starts; there is no way back.
//
// A launcher that confines a child between fork and exec prepares the
// profile before forking and applies it in the child without allocating:
//
//   auto prepared = macos::prepare_profile(*options.build());      // parent
//   const char* refusal = macos::apply_prepared(*prepared, init);  // child
//   if (refusal != nullptr) /* "sandbox_init failed: " + refusal */;

#include <expected>
#include <string>
#include <string_view>

#include "qv_platform/sandbox_init.hpp"
#include "qv_sandbox_macos/error.hpp"
#include "qv_sandbox_macos/sbpl_builder.hpp"

namespace qv_sandbox_macos::macos {

// A profile text checked to hold no NUL byte, ready for the platform.
class PreparedProfile {
 public:
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  friend std::expected<PreparedProfile, Error> prepare_profile(std::string text);
  explicit PreparedProfile(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// InvalidProfile when `text` holds a NUL byte.
[[nodiscard]] std::expected<PreparedProfile, Error> prepare_profile(std::string text);

// The text given when the platform refuses a profile without saying why.
inline constexpr const char* kUnknownSandboxError = "unknown error";

// Applies `profile` to the calling process: null on success, else the
// platform's refusal text (kUnknownSandboxError when it gave none).
// Async-signal-safe: allocates nothing.
[[nodiscard]] const char* apply_prepared(
    const PreparedProfile& profile, const qv_platform::sandbox::SandboxInitCall& init) noexcept;

// prepare_profile, then apply_prepared; the refusal as SandboxInit (its
// text with bytes that are not UTF-8 replaced). The platform is not called
// for a text with a NUL byte.
[[nodiscard]] std::expected<void, Error> apply_profile(
    std::string_view profile, const qv_platform::sandbox::SandboxInitCall& init);

// build, then apply_profile; the text is not kept.
[[nodiscard]] std::expected<void, Error> apply_builder(
    const SbplBuilder& options, const qv_platform::sandbox::SandboxInitCall& init);

}  // namespace qv_sandbox_macos::macos
