#pragma once
// The zellij command lines of the zellij backend, as data. A command line is
// a run of segments; a segment is a few words, with kSlot where a value of
// the call goes, and it is present only when the value it names was given
// (and the value it excludes was not):
//
//   args(kSplit, {.session = "dev", .direction = "right", .command = "make"})
//       == {"--session", "dev", "run", "--direction", "right", "--", "sh", "-lc", "make"}
//   args(kSplit, {.direction = "down"})
//       == {"run", "--direction", "down", "--", "sh"}

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux/timed_command.hpp"
#include "qv_mux/zellij_pane_id.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::zellij::internal {

inline constexpr std::string_view kTarget = "qv_mux::zellij";
inline constexpr std::string_view kBackendId = "zellij";
inline constexpr std::string_view kSlot = "{}";

// How long the waits of the backend last, and their pause between attempts.
inline constexpr auto kPollPause = std::chrono::milliseconds(150);
inline constexpr auto kReadinessLimit = std::chrono::seconds(30);
inline constexpr auto kListingLimit = std::chrono::seconds(30);
inline constexpr auto kNewPaneLimit = std::chrono::seconds(90);
inline constexpr std::uint64_t kSessionListingTimeoutSecs = 2;

// The values a command line can carry.
enum class Value : std::uint8_t {
  None,
  Session,
  Window,
  Direction,
  Cwd,
  Title,
  Command,
  Text,
};

struct Values {
  std::optional<std::string_view> session = std::nullopt;
  std::optional<std::string_view> window = std::nullopt;
  std::optional<std::string_view> direction = std::nullopt;
  std::optional<std::string_view> cwd = std::nullopt;
  std::optional<std::string_view> title = std::nullopt;
  std::optional<std::string_view> command = std::nullopt;
  std::optional<std::string_view> text = std::nullopt;

  [[nodiscard]] std::optional<std::string_view> of(Value value) const noexcept;
};

struct Segment {
  static constexpr std::size_t kMaxWords = 4;

  std::array<std::string_view, kMaxWords> words;
  // Present only when this value is given; kSlot takes it.
  Value needs = Value::None;
  // Absent when this value is given.
  Value unless = Value::None;
};

// One command line and the description that names it in messages.
struct CommandLine {
  std::string_view description;
  std::span<const Segment> segments;
};

namespace lines {
// Availability and version.
inline constexpr Segment kVersionSegments[] = {{{"--version"}}};
inline constexpr CommandLine kVersion{"--version", kVersionSegments};

// Sessions.
inline constexpr Segment kListSessionsSegments[] = {{{"list-sessions", "--short"}}};
inline constexpr CommandLine kListSessions{"list-sessions --short", kListSessionsSegments};
inline constexpr Segment kStartInBackgroundSegments[] = {
    {{"attach", "--create-background", kSlot}, Value::Session}};
inline constexpr CommandLine kStartInBackground{"attach --create-background",
                                                kStartInBackgroundSegments};

// open_window: inside zellij the action goes to the current session.
inline constexpr Segment kNewTabSegments[] = {
    {{"--session", kSlot}, Value::Session},
    {{"action", "new-tab"}},
    {{"--layout", "default"}, Value::Cwd, Value::Command},
    {{"--cwd", kSlot}, Value::Cwd},
    {{"--name", kSlot}, Value::Title},
    {{"--", "sh", "-c", kSlot}, Value::Command},
};
inline constexpr CommandLine kNewTab{"action new-tab", kNewTabSegments};

// split_pane: without a session zellij picks the one it runs in.
inline constexpr Segment kSplitSegments[] = {
    {{"--session", kSlot}, Value::Session},
    {{"run", "--direction", kSlot}, Value::Direction},
    {{"--cwd", kSlot}, Value::Cwd},
    {{"--", "sh"}},  // a plain shell unless a command follows
    {{"-lc", kSlot}, Value::Command},
};
inline constexpr CommandLine kSplit{"run", kSplitSegments};

// Typing into the focused pane of a session.
inline constexpr Segment kWriteCharsSegments[] = {
    {{"--session", kSlot}, Value::Session},
    {{"action", "write-chars", kSlot}, Value::Text},
};
inline constexpr CommandLine kWriteChars{"action write-chars", kWriteCharsSegments};
inline constexpr Segment kEnterSegments[] = {
    {{"--session", kSlot}, Value::Session},
    {{"action", "write", "13"}},
};
inline constexpr CommandLine kEnter{"action write", kEnterSegments};

// Attaching the user's terminal.
inline constexpr Segment kAttachSegments[] = {{{"attach", kSlot}, Value::Window}};
inline constexpr CommandLine kAttach{"attach", kAttachSegments};
inline constexpr Segment kAttachCreateSegments[] = {{{"attach", kSlot, "--create"}, Value::Window}};
inline constexpr CommandLine kAttachCreate{"attach --create", kAttachCreateSegments};
}  // namespace lines

// The action words of the session actions.
namespace actions {
inline constexpr std::array<std::string_view, 3> kListTabs{"list-tabs", "--json", "--state"};
inline constexpr std::array<std::string_view, 3> kListPanes{"list-panes", "--json", "--all"};
inline constexpr std::string_view kFocusPane = "focus-pane-id";
inline constexpr std::string_view kRenamePane = "rename-pane";
inline constexpr std::string_view kPaneIdOption = "--pane-id";
}  // namespace actions

// The arguments after "zellij" of `line` with `values`.
[[nodiscard]] std::vector<std::string> args(const CommandLine& line, const Values& values);

// zellij_output_with_timeout() of `line` under the command time-out, its
// client given `env` after the socket directory.
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> run(
    const CommandLine& line, const Values& values, std::span<const qv_mux_core::EnvVar> env = {});

// Tool output as text: UTF-8 with invalid bytes replaced, untrimmed.
[[nodiscard]] std::string decoded(std::string_view bytes);

// The session this process runs in: ZELLIJ_SESSION_NAME when set.
[[nodiscard]] std::optional<std::string> own_session();

// The session and pane name a pane operation addresses: those of the
// identifier, or for a bare pane name own_session(); NotAvailable "zellij"
// when the identifier names no terminal pane or no session is known.
[[nodiscard]] qv_mux_core::MuxResult<ZellijPaneAddress> pane_address(
    const qv_mux_core::PaneId& pane);

}  // namespace qv_mux::zellij::internal
