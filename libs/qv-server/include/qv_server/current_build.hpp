#pragma once
// The host's current build of the product, as its activation store records
// it. When QV_ACTIVATION_STORE names a store, the daemon client keeps the
// unified daemon on that build: a daemon it starts runs the build's launcher
// with a cleaned environment, and a live daemon of another payload version
// is replaced only when that would move the host to its current build.
// Without QV_ACTIVATION_STORE nothing here has any effect.
//
// The store is a directory, read and never written. Its current activation is
// "current.json" (see qv_activation_store::CurrentRuntime) or, without that
// file, a symbolic link "current" to the current version's root.
//
// Nothing here keeps state between calls; every answer reflects the file
// system and the environment at the moment of the call.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_server/environment.hpp"

namespace qv_server::current_build {

// A rewritten daemon start: the command line (program first) and the
// complete environment of the child.
struct DaemonSpawn {
  std::vector<std::string> args;
  environment::EnvList env;

  friend bool operator==(const DaemonSpawn&, const DaemonSpawn&) = default;
};

class CurrentLookup;

class CurrentBuild {
 public:
  CurrentBuild(std::filesystem::path root, std::optional<std::filesystem::path> daemon_pid_file)
      : root_(std::move(root)), daemon_pid_file_(std::move(daemon_pid_file)) {}

  // Which current build applies to the daemon behind `pid_file_path`:
  // NotApplicable without a store (QV_ACTIVATION_STORE unset or empty), without
  // a current activation, or when the activation serves another pid file (its
  // metadata "daemon_pid_file", else the default pid file path, compared with
  // same_file_path); Unreadable with the store's read error. Never fails.
  [[nodiscard]] static CurrentLookup lookup_for_daemon(const std::filesystem::path& pid_file_path);

  // The current activation of the store at `store_dir`; none when the store
  // is missing or not a directory, or has neither "current.json" nor a
  // "current" link. Errors: "<path>: <OS error or parser message>" for a
  // failed read of either or a malformed current.json, "current root <root>
  // does not exist" for a root (or link target) that cannot be resolved.
  [[nodiscard]] static std::expected<std::optional<CurrentBuild>, qv_base::ErrorChain> read_store(
      const std::filesystem::path& store_dir);

  // The canonical root of the current version.
  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
  // The pid file this activation's daemon uses, when its metadata names one.
  [[nodiscard]] const std::optional<std::filesystem::path>& daemon_pid_file() const noexcept {
    return daemon_pid_file_;
  }

  // Whether `path` lies inside the root, component-wise: as written when it
  // is absolute and begins with the root, else after resolving it (a path
  // that cannot be resolved is not inside).
  [[nodiscard]] bool contains(const std::filesystem::path& path) const;

  // root/bin/qv when it is a regular file (links followed).
  [[nodiscard]] std::optional<std::filesystem::path> launcher() const;

  // The daemon command `args` (program first) rewritten to run from this
  // build, with the environment it gets: this process's environment with the
  // `overrides` applied in order, the runtime variables of another build
  // removed, QV_BIN, QV_RUNTIME_ROOT, QV_RUNTIME_VERSION, QV_RUNNER_VERSION
  // set, and PATH scrubbed (scrub_path) when there is one. None when the
  // command already runs from this build, is empty, or there is no launcher.
  [[nodiscard]] std::optional<DaemonSpawn> daemon_spawn(
      const std::vector<std::string>& args, const environment::EnvList& overrides) const;

  // PATH without the entries that would find another build's qv first: an
  // entry goes when it is absolute, already canonical, holds a regular file
  // "qv", and that file is not inside this build. Empty entries and every
  // other entry are kept in order.
  [[nodiscard]] std::string scrub_path(std::string_view value) const;

  friend bool operator==(const CurrentBuild&, const CurrentBuild&) = default;

 private:
  std::filesystem::path root_;
  std::optional<std::filesystem::path> daemon_pid_file_;
};

// Which current build applies to one daemon.
class CurrentLookup {
 public:
  struct NotApplicable {
    friend bool operator==(const NotApplicable&, const NotApplicable&) = default;
  };
  struct Current {
    CurrentBuild build;
    friend bool operator==(const Current&, const Current&) = default;
  };
  struct Unreadable {
    qv_base::ErrorChain error;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  using Value = std::variant<NotApplicable, Current, Unreadable>;

  // Implicit, so that a lookup reads as the answer it is.
  CurrentLookup(NotApplicable answer) : value_(answer) {}          // NOLINT
  CurrentLookup(Current answer) : value_(std::move(answer)) {}     // NOLINT
  CurrentLookup(Unreadable answer) : value_(std::move(answer)) {}  // NOLINT

  [[nodiscard]] const Value& value() const noexcept { return value_; }
  [[nodiscard]] const CurrentBuild* current() const noexcept {
    const auto* found = std::get_if<Current>(&value_);
    return found == nullptr ? nullptr : &found->build;
  }
  [[nodiscard]] const qv_base::ErrorChain* unreadable() const noexcept {
    const auto* found = std::get_if<Unreadable>(&value_);
    return found == nullptr ? nullptr : &found->error;
  }

  friend bool operator==(const CurrentLookup&, const CurrentLookup&) = default;

 private:
  Value value_;
};

// The verdict on a live daemon whose payload version differs from the
// client's.
enum class ReplacementDecision : std::uint8_t {
  Replace,             // terminate it and start a new one
  KeepCurrent,         // its executable lies inside the current build
  KeepNeitherCurrent,  // no launcher, and the client's program is outside the build too
  KeepUnreadable,      // the store could not be read
};

// "Replace", "KeepCurrent", ...
[[nodiscard]] std::string_view to_string(ReplacementDecision decision);

// Replace without a current build; keep on an unreadable store; keep a
// daemon running from the current build; keep when a new start would not run
// from the current build either (no launcher, client program outside it).
[[nodiscard]] ReplacementDecision decide_replacement(
    const CurrentLookup& lookup, std::string_view daemon_version,
    const std::optional<std::filesystem::path>& client_program);

// The executable a payload version names after its marker "|bin:", without
// up to five trailing ":<digits>" groups and without the "|runtime-tools:"
// part; none without the marker or when nothing is left.
[[nodiscard]] std::optional<std::string> payload_identity_executable(std::string_view version);

// Whether `a` and `b` name the same file: their normalised forms, compared
// component by component. The file need not exist.
[[nodiscard]] bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` with its parent directory resolved when it ends in a name and that
// parent can be resolved; otherwise `path` unchanged.
[[nodiscard]] std::filesystem::path normalize(const std::filesystem::path& path);

}  // namespace qv_server::current_build
