#pragma once
// The records of the login registration: what to register, what was found,
// and what enable and disable did.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_core/autostart/failure.hpp"

namespace qv_core::resident::autostart {

// Which branch of status, enable and disable runs. Chosen by value, not by
// the build, so that every branch runs (and is tested) on any machine.
enum class Platform : std::uint8_t { Linux = 0, MacOs = 1, Windows = 2, Unsupported = 3 };

// The operating system this program is built for, as the texts name it.
inline constexpr std::string_view kBuildOsName = "macos";

// The four names of one registration (the caller passes the same ones to the
// engine and in the AutostartSpec).
struct AutostartNames {
  std::string label;           // launchd label; the property list is named after it
  std::string run_value_name;  // Windows Run value name
  std::string description;     // systemd Description=
  std::string unit_name;       // systemd unit file name

  friend bool operator==(const AutostartNames&, const AutostartNames&) = default;
};

using EnvironmentEntry = std::pair<std::string, std::string>;

struct AutostartSpec {
  std::filesystem::path program;  // absolute, must exist
  std::vector<std::string> args;
  std::vector<EnvironmentEntry> environment;
  std::vector<std::int32_t> success_exit_statuses;  // besides 0
  AutostartNames names;
  bool start_now = false;
  bool keep_alive = false;  // launchd restarts after an unsuccessful exit (macOS only)

  // The program path as text; fails with "autostart program path is not
  // valid UTF-8: <path, lossy>".
  [[nodiscard]] std::expected<std::string, Failure> program_utf8() const;
  // The program followed by the arguments.
  [[nodiscard]] std::expected<std::vector<std::string>, Failure> argv() const;
};

// The last run as the service manager reports it.
struct ServiceRun {
  std::optional<std::string> state;
  std::optional<std::string> result;
  std::optional<std::int32_t> exit_status;
  bool failed = false;

  friend bool operator==(const ServiceRun&, const ServiceRun&) = default;
};

enum class AutostartState : std::uint8_t { Enabled, Disabled, Unmanaged, Unsupported };
enum class LingerState : std::uint8_t { Enabled, Disabled, Unknown };
enum class StartsAt : std::uint8_t { Login, Boot };

// "enabled", "disabled", "unmanaged", "unsupported".
[[nodiscard]] std::string_view state_word(AutostartState state) noexcept;

struct AutostartStatus {
  std::vector<std::string> notes;              // in the order they arose
  std::optional<std::string> registration_id;  // present exactly when one was found
  std::optional<std::string> program;          // first registered word
  std::optional<std::string> detail;           // for Unmanaged and Unsupported
  std::optional<std::string> managed_by;       // another installer owns it
  std::optional<ServiceRun> last_run;
  bool stale = false;  // registered command, environment or codes differ from the request
  std::optional<StartsAt> starts_at;  // only when Enabled
  Platform platform = Platform::Unsupported;
  AutostartState state = AutostartState::Disabled;
  std::optional<LingerState> linger;  // Linux only

  // "autostart: <state> (<id>) [starts at <login|boot>] [managed by <who>] — <detail>",
  // each part after the state only when present.
  [[nodiscard]] std::string summary() const;
};

enum class AutostartChange : std::uint8_t {
  Installed,
  Unchanged,
  Rewritten,
  Uninstalled,
  AlreadyAbsent,
  ManagedElsewhere,
};

// "installed", "unchanged", "rewritten", "uninstalled", "already-absent", "managed-elsewhere".
[[nodiscard]] std::string_view change_word(AutostartChange change) noexcept;

struct AutostartOutcome {
  AutostartStatus status;  // taken after the change
  AutostartChange change;
};

class AutostartError {
 public:
  struct UnsupportedPlatform {
    std::string os;
  };
  struct Unmanaged {
    std::string detail;
  };
  using Variant = std::variant<UnsupportedPlatform, Unmanaged, Failure>;

  AutostartError(UnsupportedPlatform error) : variant_(std::move(error)) {}
  AutostartError(Unmanaged error) : variant_(std::move(error)) {}
  AutostartError(Failure error) : variant_(std::move(error)) {}  // the `Other` variant

  [[nodiscard]] const Variant& variant() const noexcept { return variant_; }
  // The display text.
  [[nodiscard]] std::string message() const;
  // The cause chain of an `Other` error beyond its own text; empty otherwise.
  [[nodiscard]] std::vector<std::string> causes() const;
  // The variant with its payload: UnsupportedPlatform { os: "macos" }, Other("...").
  [[nodiscard]] std::string debug() const;

 private:
  Variant variant_;
};

}  // namespace qv_core::resident::autostart
