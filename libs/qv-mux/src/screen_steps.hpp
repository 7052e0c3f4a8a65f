#pragma once
// The screen command lines of the GNU Screen backend, as data: each step is
// its label (quoted by error texts), how it addresses the session, and the
// words that follow, with kSlot where a value of the call goes.
//
//   step_args(kSelectWindow, {.session = "123.qv"}, {"a$b"})
//       == {"-S", "123.qv", "-X", "select", "a\\$b"}
//
// Values after "-X" pass through escape_screen_command_arg(), since screen
// parses that part as a command line of its own; values elsewhere (session
// names, "-p" windows) reach screen as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux/screen_command.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_mux::screen::internal {

inline constexpr std::string_view kTarget = "qv_mux::screen";
inline constexpr std::string_view kBackendId = "screen";
inline constexpr std::string_view kSlot = "{}";

// What comes between "screen" and a step's words.
enum class Address : std::uint8_t {
  None,            // nothing: the words are the whole command line
  Query,           // "-S <session> -Q"
  Session,         // "-S <session> [-p <window>] -X"
  CurrentSession,  // "-X": screen finds the session through STY
};

struct Step {
  static constexpr std::size_t kMaxWords = 6;

  std::string_view label;
  Address address;
  std::array<std::string_view, kMaxWords> word_storage;
  std::size_t word_count;

  [[nodiscard]] constexpr std::span<const std::string_view> words() const {
    return {word_storage.data(), word_count};
  }
};

template <std::size_t N>
consteval Step step(std::string_view label, Address address, const std::string_view (&words)[N]) {
  static_assert(N <= Step::kMaxWords);
  Step made{label, address, {}, N};
  for (std::size_t i = 0; i < N; ++i)
    made.word_storage[i] = words[i];
  return made;
}

// The session and, for Address::Session, the window a step goes to.
struct Where {
  std::string_view session;
  std::optional<std::string_view> window = std::nullopt;
};

// Availability and version.
inline constexpr Step kVersion = step("--version", Address::None, {"--version"});

// Window listing. The format is passed as its eight characters; screen
// itself turns "\t" and "\n" into a tab and a line feed.
inline constexpr Step kQueryWindowsFormatted =
    step("query windows (formatted)", Address::Query, {"windows", "%n\\t%t\\n"});
inline constexpr Step kQueryWindows = step("query windows", Address::Query, {"windows"});

// The layout set-up of the first open_window.
inline constexpr Step kLayoutNewQuorvel =
    step("layout new quorvel", Address::Session, {"layout", "new", "quorvel"});
inline constexpr Step kSelectWindow0 = step("select window 0", Address::Session, {"select", "0"});

// open_window: the layout, then the window with or without its command.
inline constexpr Step kLayoutNewTask =
    step("layout new task", Address::Session, {"layout", "new", kSlot});
inline constexpr Step kNewWindow =
    step("screen -t task", Address::Session, {"screen", "-t", kSlot});
inline constexpr Step kNewWindowRunning =
    step("screen -t task", Address::Session, {"screen", "-t", kSlot, "sh", "-c", kSlot});

// split_pane.
inline constexpr Step kSelectSplitWindow =
    step("select split window", Address::Session, {"select", kSlot});
inline constexpr Step kSplitBelow = step("split region", Address::Session, {"split"});
inline constexpr Step kSplitBeside = step("split region", Address::Session, {"split", "-v"});
inline constexpr Step kFocusSplitRegion =
    step("focus split region", Address::Session, {"focus", kSlot});
inline constexpr Step kCreateSplitShell = step("create split shell", Address::Session, {"screen"});
inline constexpr Step kStuffSplitCommand =
    step("stuff split command", Address::Session, {"stuff", kSlot});

// Typing and focus.
inline constexpr Step kStuffCommand = step("stuff command", Address::Session, {"stuff", kSlot});
inline constexpr Step kStuffText = step("stuff text", Address::Session, {"stuff", kSlot});
inline constexpr Step kSelectWindow = step("select window", Address::Session, {"select", kSlot});

// Markers.
inline constexpr Step kDynamicTitleOff =
    step("dynamictitle off", Address::Session, {"dynamictitle", "off"});
inline constexpr Step kTitleWindow = step("title window", Address::Session, {"title", kSlot});

// start_session.
inline constexpr Step kStuffCurrentSession =
    step("stuff current session", Address::CurrentSession, {"stuff", kSlot});
inline constexpr Step kListSessions = step("list sessions", Address::None, {"-list", kSlot});
inline constexpr Step kCreateDetachedSession =
    step("create detached session", Address::None, {"-d", "-m", "-S", kSlot});
inline constexpr Step kStuffInitialSessionCommand =
    step("stuff initial session command", Address::Session, {"stuff", kSlot});
// Runs without the timed runner, on this process's terminal.
inline constexpr Step kReattach = step("reattach", Address::None, {"-d", "-r", kSlot});

// The arguments after "screen" for `step` at `where`, its slots filled by
// `values` in order.
[[nodiscard]] std::vector<std::string> step_args(const Step& step, const Where& where,
                                                 std::initializer_list<std::string_view> values);

// screen_output() and screen_checked_output() of a step.
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> run(
    const Step& step, const Where& where, std::initializer_list<std::string_view> values = {});
[[nodiscard]] qv_mux_core::MuxResult<utils::CommandOutput> run_checked(
    const Step& step, const Where& where, std::initializer_list<std::string_view> values = {});

// Whether the command exited with status 0.
[[nodiscard]] inline bool succeeded(const utils::CommandOutput& output) noexcept {
  return output.status == 0;
}

// Whether `text` is ASCII digits, at least one, as window numbers and
// process ids are.
[[nodiscard]] bool is_digits(std::string_view text) noexcept;

// The session the window and typing operations address: STY, or "".
[[nodiscard]] std::string session_or_empty();

}  // namespace qv_mux::screen::internal
