/*
 * Dresses tmux windows and panes, and picks the terminal type for commands that run in them. Each
 * best_effort function hands dress() a Dressing and its values; dress() walks a constant table,
 * fills the placeholders of the matching rows and runs one tmux command per row, ignoring how it
 * ends. Apart from that, wrap_command_with_tmux_term_bce looks for a terminfo entry in a list of
 * directories and sets TERM in front of the command only when it finds one.
 */
#include "qv_tui_multiplexer/session_launcher/tmux_presentation.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/foreground_command.hpp"
#include "qv_mux/tmux_command_line.hpp"
#include "qv_mux/tmux_server.hpp"

namespace qv_tui_multiplexer::session_launcher {
namespace {

constexpr std::string_view kBceTerm = "screen-256color-bce";
constexpr std::array<std::string_view, 4> kSystemTerminfoDirs = {
    "/etc/terminfo", "/usr/share/terminfo", "/lib/terminfo", "/usr/lib/terminfo"};

}  // namespace

// Lists $TERMINFO first, then the entries of $TERMINFO_DIRS, then the system directories. With
// TERMINFO=/a and TERMINFO_DIRS="/b::/c" the answer is /a, /b, /c and the four system ones.
// Duplicates are kept, and whether a directory exists is left to the caller.
std::vector<std::filesystem::path> terminfo_search_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const auto terminfo = qv_mux::utils::present_env("TERMINFO"); terminfo && !terminfo->empty())
    dirs.emplace_back(*terminfo);
  if (const auto list = qv_mux::utils::present_env("TERMINFO_DIRS")) {
    // A view into `list`, which stays alive for the whole block.
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      // When no colon is left, `colon` is npos and substr takes all that remains, so the last
      // entry is added before the loop breaks.
      const std::string_view entry = qv_base::trim_unicode(rest.substr(0, colon));
      if (!entry.empty())
        dirs.emplace_back(entry);
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.insert(dirs.end(), kSystemTerminfoDirs.begin(), kSystemTerminfoDirs.end());
  return dirs;
}

namespace {

// The dressing commands, one row per tmux run; a helper with two rows runs
// both, the second even when the first failed. Placeholders are filled per
// call; empty words end a row.
enum class Dressing : std::uint8_t {
  RenameWindow,
  PaneTitle,
  WindowMouse,
  PaneUserOption,
  WindowBackground,
  PaneRemainOnExit,
  WindowAutoRenameOff,
};

constexpr std::string_view kTargetWord = "{target}";
constexpr std::string_view kSessionWord = "{session}";
constexpr std::string_view kFirstWord = "{1}";
constexpr std::string_view kSecondWord = "{2}";

// Rows shorter than seven words are padded with empty views by the array, and that padding is what
// marks their end.
struct DressingRun {
  Dressing dressing;
  std::array<std::string_view, 7> words;
};

constexpr std::array kDressingRuns = {
    DressingRun{Dressing::RenameWindow, {"rename-window", "-t", kTargetWord, kFirstWord}},
    DressingRun{Dressing::PaneTitle, {"select-pane", "-t", kTargetWord, "-T", kFirstWord}},
    DressingRun{Dressing::WindowMouse, {"set-option", "-t", kSessionWord, "mouse", "on"}},
    DressingRun{Dressing::WindowMouse,
                {"set-window-option", "-t", kTargetWord, "history-limit", "200000"}},
    DressingRun{Dressing::PaneUserOption,
                {"set-option", "-p", "-t", kTargetWord, kFirstWord, kSecondWord}},
    DressingRun{Dressing::WindowBackground,
                {"set-window-option", "-t", kTargetWord, "window-style", "bg=colour238"}},
    DressingRun{Dressing::WindowBackground,
                {"set-window-option", "-t", kTargetWord, "window-active-style", "bg=colour238"}},
    DressingRun{Dressing::PaneRemainOnExit,
                {"set-option", "-p", "-t", kTargetWord, "remain-on-exit", "on"}},
    DressingRun{Dressing::WindowAutoRenameOff,
                {"set-window-option", "-t", kTargetWord, "automatic-rename", "off"}},
    DressingRun{Dressing::WindowAutoRenameOff,
                {"set-window-option", "-t", kTargetWord, "allow-rename", "off"}},
};

// Holds views only, so the strings behind them must outlive the dress() call. That is why callers
// keep an escaped text in a local first.
struct DressingValues {
  std::string_view target;
  std::string_view first = {};
  std::string_view second = {};
};

// The session part of a "<session>:<index>" window; anything else is taken
// as a target of its own.
std::string_view session_of(std::string_view window) {
  // "qv:3" gives "qv", while "@4" and ":3" come back whole.
  const std::size_t colon = window.find(':');
  return colon == std::string_view::npos || colon == 0 ? window : window.substr(0, colon);
}

// Only a word that is a placeholder as a whole is replaced. The filled value is not looked at
// again, so a title that reads "{target}" stays as it is.
std::string_view fill(std::string_view word, const DressingValues& values) {
  if (word == kTargetWord)
    return values.target;
  if (word == kSessionWord)
    return session_of(values.target);
  if (word == kFirstWord)
    return values.first;
  if (word == kSecondWord)
    return values.second;
  return word;
}

void dress(Dressing dressing, const DressingValues& values) {
  // Resolved once per call, so that the rows of one dressing all go to the same socket.
  const std::string socket = qv_mux::tmux::resolve_tmux_socket();
  for (const DressingRun& run : kDressingRuns) {
    if (run.dressing != dressing)
      continue;
    std::vector<std::string> words;
    for (const std::string_view word : run.words) {
      // The end is tested on the row's own word, not on the filled one, so an empty value for
      // "{2}" is still passed to tmux as an argument.
      if (word.empty())
        break;
      words.emplace_back(fill(word, values));
    }
    // Dressing is cosmetic: neither a missing tmux, nor a refusal, nor a
    // text no command line can carry matters.
    if (const auto command = qv_mux::tmux::tmux_command(socket, words))
      (void)qv_mux::utils::run_in_foreground(*command);
  }
}

// At most 40 characters, with tmux's target separators made harmless.
std::string sanitised_window_name(std::string_view name) {
  constexpr std::size_t kMaxCharacters = 40;
  std::string sanitised;
  std::size_t characters = 0;
  // Counts decoded characters, not bytes, and copies each one whole, so the cut at 40 does not
  // split a multi-byte character. "a.b:c" becomes "a_b_c".
  while (!name.empty() && characters < kMaxCharacters) {
    const std::size_t length = qv_base::decode_utf8_step(name).length;
    const std::string_view character = name.substr(0, length);
    sanitised += character == ":" || character == "." ? std::string_view("_") : character;
    name.remove_prefix(length);
    ++characters;
  }
  return sanitised;
}

}  // namespace

// Reads the environment afresh on each call; the overload below takes the directories from its
// caller instead.
std::string wrap_command_with_tmux_term_bce(std::string_view command) {
  return wrap_command_with_tmux_term_bce(command, terminfo_search_dirs());
}

// When the entry is found, "vim" becomes "env TERM=screen-256color-bce vim"; otherwise, and also
// for an empty list of directories, the command comes back unchanged.
std::string wrap_command_with_tmux_term_bce(std::string_view command,
                                            std::span<const std::filesystem::path> search_dirs) {
  const bool known = std::ranges::any_of(search_dirs, [](const std::filesystem::path& dir) {
    std::error_code unreadable;  // counts as not found
    // Terminfo directories file an entry under its first letter, hence "s". The overload with an
    // error code answers false where the other would throw, so an unreadable directory does not
    // stop the search.
    return std::filesystem::exists(dir / "s" / kBceTerm, unreadable);
  });
  if (!known)
    return std::string(command);
  return "env TERM=" + std::string(kBceTerm) + " " + std::string(command);
}

// The name is shortened before it is made a format literal, so the limit of 40 counts its own
// characters and cannot cut through an escape.
void best_effort_rename_tmux_window(const qv_mux_core::WindowId& window, std::string_view name) {
  const std::string literal = qv_mux::tmux::tmux_format_literal(sanitised_window_name(name));
  dress(Dressing::RenameWindow, {.target = window, .first = literal});
}

// Unlike a window name, the title is neither shortened nor stripped of ":" and ".", since it is
// not used as a target.
void best_effort_set_tmux_pane_title(const qv_mux_core::PaneId& pane, std::string_view title) {
  const std::string literal = qv_mux::tmux::tmux_format_literal(title);
  dress(Dressing::PaneTitle, {.target = pane, .first = literal});
}

// The mouse option goes to the session part of `window`, so it holds for the session's other
// windows too.
void best_effort_enable_tmux_window_mouse(const qv_mux_core::WindowId& window) {
  dress(Dressing::WindowMouse, {.target = window});
}

// Key and value are passed as they are, without the format escaping that names and titles get.
void best_effort_set_tmux_pane_user_option(const qv_mux_core::PaneId& pane, std::string_view key,
                                           std::string_view value) {
  dress(Dressing::PaneUserOption, {.target = pane, .first = key, .second = value});
}

// Sets the style for both active and inactive panes, so the background stays the same when the
// focus moves.
void best_effort_set_tmux_window_background(const qv_mux_core::WindowId& window) {
  dress(Dressing::WindowBackground, {.target = window});
}

// Keeps the pane open after its command ends, so its last output can still be read.
void best_effort_set_tmux_pane_remain_on_exit(const qv_mux_core::PaneId& pane) {
  dress(Dressing::PaneRemainOnExit, {.target = pane});
}

// Two options are needed: automatic-rename stops tmux from naming the window after the running
// command, and allow-rename stops programs from renaming it by escape sequence.
void best_effort_disable_tmux_window_auto_rename(const qv_mux_core::WindowId& window) {
  dress(Dressing::WindowAutoRenameOff, {.target = window});
}

}  // namespace qv_tui_multiplexer::session_launcher
