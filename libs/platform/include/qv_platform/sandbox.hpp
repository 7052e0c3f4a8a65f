#pragma once
// The Seatbelt sandbox as the programs use it: confine the calling process
// with a profile (sandbox_init), and ask whether some process runs under any
// profile (sandbox_check with no operation and no filter).
//
// Linux has no Seatbelt. `RecordedSandbox` stands in for it: `init` records
// the profile text under the caller's process id and start time in a records
// directory, and `check` answers from those records, so a check made by
// another process sees the confinement as it would on macOS. Confinement is
// inherited: a process counts as sandboxed when it or one of its living
// ancestors was recorded. Nothing is enforced; the profile text is only kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_platform::sandbox {

class Sandbox {
 public:
  virtual ~Sandbox() = default;

  // Confines the calling process, and every child it starts afterwards, with
  // `profile`; there is no way back. On failure the facility's error.
  virtual std::expected<void, qv_base::ErrorChain> init(std::string_view profile) = 0;

  // Whether process `pid` runs under a sandbox profile. A process that does
  // not exist is not sandboxed.
  [[nodiscard]] virtual bool check(std::int32_t pid) const = 0;
};

// The Linux stand-in over a records directory (created on first use, sticky
// and writable by all users like /tmp, and refused when it is a symbolic link
// or belongs to another user than root or this one).
class RecordedSandbox final : public Sandbox {
 public:
  explicit RecordedSandbox(std::filesystem::path directory);

  std::expected<void, qv_base::ErrorChain> init(std::string_view profile) override;
  [[nodiscard]] bool check(std::int32_t pid) const override;

  // The profile recorded for `pid` itself (not its ancestors), if that record
  // belongs to the process now running under that id.
  [[nodiscard]] std::optional<std::string> recorded_profile(std::int32_t pid) const;

  [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  std::filesystem::path directory_;
};

// Where the host's stand-in keeps its records.
inline constexpr std::string_view kHostRecordDirectory = "/tmp/qv-sandbox-records";

// The facility of this host: a RecordedSandbox over kHostRecordDirectory.
[[nodiscard]] Sandbox& host_sandbox();

}  // namespace qv_platform::sandbox
