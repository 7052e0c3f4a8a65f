#pragma once
// The tmux command lines of the tmux backend, as data: each is the list of
// words after "-L <socket>", with kSlot where a value of the call goes.
//
//   words(kCapturePane, {pane}) == {"capture-pane", "-p", "-t", pane}
//
// Command lines whose options depend on the call (new-window, split-window,
// respawn-pane, new-session) start from their fixed head here and are
// completed in code.

#include <array>
#include <cassert>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qv_mux::tmux::words {

inline constexpr std::string_view kSlot = "{}";

template <std::size_t N>
using Line = std::array<std::string_view, N>;

// The formats tmux prints identifiers in.
inline constexpr std::string_view kWindowFormat = "#{session_name}:#{window_index}";
inline constexpr std::string_view kPaneFormat = "#{session_name}:#{window_index}.#{pane_index}";

// Existence and state.
inline constexpr Line<3> kHasSession{"has-session", "-t", kSlot};
inline constexpr Line<3> kListSessionsAttached{"list-sessions", "-F",
                                               "#{session_name}:#{session_attached}"};
inline constexpr Line<1> kListSessions{"list-sessions"};
inline constexpr Line<4> kCapturePane{"capture-pane", "-p", "-t", kSlot};

// Creation. tmux expands the session name as a format: it goes in written
// by tmux_format_literal().
inline constexpr Line<8> kNewSession{"new-session", "-d", "-s", kSlot, "-x", kSlot, "-y", kSlot};
inline constexpr Line<2> kNewWindow{"new-window", "-P"};
inline constexpr Line<2> kSplitWindow{"split-window", "-P"};
inline constexpr Line<2> kRespawnPane{"respawn-pane", "-k"};

// The user's terminal.
inline constexpr Line<3> kAttachSession{"attach-session", "-t", kSlot};

// Input.
inline constexpr Line<5> kSendKeysAndEnter{"send-keys", "-t", kSlot, kSlot, "C-m"};
inline constexpr Line<4> kSendKeys{"send-keys", "-t", kSlot, kSlot};

// Focus and layout.
inline constexpr Line<3> kSelectWindow{"select-window", "-t", kSlot};
inline constexpr Line<3> kSelectPane{"select-pane", "-t", kSlot};
inline constexpr Line<4> kTiledLayout{"select-layout", "-t", kSlot, "tiled"};

// Listing.
inline constexpr Line<5> kListWindows{"list-windows", "-t", kSlot, "-F", "#S:#I:#W"};
inline constexpr Line<5> kListPanes{"list-panes", "-t", kSlot, "-F", kPaneFormat};
inline constexpr Line<4> kListAllPanes{"list-panes", "-a", "-F", kSlot};
inline constexpr Line<3> kCurrentPane{"display-message", "-p", kPaneFormat};
inline constexpr Line<3> kCurrentWindow{"display-message", "-p", kWindowFormat};

// Markers: the option name and value go in the last two slots.
inline constexpr Line<6> kSetPaneOption{"set-option", "-p", "-t", kSlot, kSlot, kSlot};

// The shell command with which a pane keeps itself open after its command
// ends. The pane is named: without "-t", tmux 3.3 applies the option to the
// active pane of the session's current window, which is another pane
// whenever the new one was opened in the background.
inline constexpr std::string_view kRemainOnExit =
    "tmux set-option -p -t \"$TMUX_PANE\" remain-on-exit on";

// `line` with its slots filled by `values`, in order.
template <std::size_t N>
[[nodiscard]] std::vector<std::string> words(const Line<N>& line,
                                             std::initializer_list<std::string_view> values = {}) {
  std::vector<std::string> filled;
  filled.reserve(N);
  auto value = values.begin();
  for (const std::string_view word : line) {
    if (word == kSlot) {
      assert(value != values.end() && "a slot without a value");
      filled.emplace_back(*value++);
    } else {
      filled.emplace_back(word);
    }
  }
  assert(value == values.end() && "a value without a slot");
  return filled;
}

}  // namespace qv_mux::tmux::words
