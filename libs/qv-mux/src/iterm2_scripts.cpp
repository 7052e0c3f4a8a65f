/*
 * Builds the AppleScript source that drives iTerm2 from constant tables of indented lines. Each
 * table is paired with a count of trailing spaces, and the renderer writes its lines in order,
 * filling at most one placeholder per line. Most tables are complete scripts, but the split table
 * leaves its application block open: the initial-command table fits inside that block and the
 * closing table ends it. Nothing here runs a script or escapes a value, so values must arrive
 * ready for the place they fill.
 */
#include "iterm2_scripts.hpp"

#include <array>

namespace qv_mux::iterm2::scripts {
namespace {

constexpr std::string_view kTellITerm2 = R"(tell application "iTerm2")";

// The window test must come first: with no window open, "tell current window" would have nothing
// to address.
constexpr std::array<Line, 9> kNewTabLines{{
    {12, kTellITerm2},
    {16, "activate"},
    {16, "if not (exists current window) then"},
    {20, "create window with default profile"},
    {16, "end if"},
    {16, "tell current window"},
    {20, "create tab with default profile"},
    {16, "end tell"},
    {12, "end tell"},
}};

// The value lands inside an AppleScript string that is then typed into the session as a cd
// command, so it must suit both readers.
constexpr std::array<Line, 5> kDirectoryLines{{
    {16, kTellITerm2},
    {20, "tell current session of current tab of current window"},
    {24, R"(write text "cd <directory>")"},
    {20, "end tell"},
    {16, "end tell"},
}};

// Two blocks are opened and only the inner one is closed, so this is not a valid script until the
// closing table follows.
constexpr std::array<Line, 4> kSplitLines{{
    {12, kTellITerm2},
    {16, "tell current session of current tab of current window"},
    {20, "split <direction> with default profile"},
    {16, "end tell"},
}};

// Without a "tell application" of its own, this works only inside a block already open for iTerm2.
constexpr std::array<Line, 3> kInitialCommandLines{{
    {16, "tell second session of current tab of current window"},
    {20, R"(write text "<text>")"},
    {16, "end tell"},
}};

constexpr std::array<Line, 1> kClosingLines{{{12, "end tell"}}};

// The session goes in as AppleScript code, such as "current session", while the text sits inside
// quotes. They are on separate lines because a line takes only one fill.
constexpr std::array<Line, 5> kWriteLines{{
    {12, kTellITerm2},
    {16, "tell <session> of current tab of current window"},
    {20, R"(write text "<text>")"},
    {16, "end tell"},
    {12, "end tell"},
}};

constexpr std::array<Line, 5> kSelectLines{{
    {12, kTellITerm2},
    {16, "tell current session of current tab of window 1"},
    {20, "select"},
    {16, "end tell"},
    {12, "end tell"},
}};

constexpr std::array<Line, 5> kActivateLines{{
    {12, kTellITerm2},
    {16, "activate"},
    {16, "-- Focus the specified window (simplified - focuses the first window)"},
    {16, "-- In a full implementation, you'd parse the window ID and focus the right one"},
    {12, "end tell"},
}};

constexpr std::array<Line, 3> kCountLines{{
    {12, kTellITerm2},
    {16, "count of windows"},
    {12, "end tell"},
}};

// The name is reset for each window, so a failed lookup cannot match on the previous window's
// name. The inner "try" falls back to a second way of asking; the outer one skips a window that
// still fails. Matches come back one per line, such as "window-1" then "window-3", and the old
// delimiters are restored before returning.
constexpr std::array<Line, 23> kTitleMatchLines{{
    {12, kTellITerm2},
    {16, "set matchedWindows to {}"},
    {16, "repeat with w in windows"},
    {20, "try"},
    {24, R"(set sessionName to "")"},
    {24, "try"},
    {28, "set sessionName to name of current session of current tab of w"},
    {24, "on error"},
    {28, "try"},
    {32, "set sessionName to name of current session of w"},
    {28, "end try"},
    {24, "end try"},
    {24, R"(if sessionName contains "<filter>" then)"},
    {28, R"(set end of matchedWindows to "window-" & ((index of w) as text))"},
    {24, "end if"},
    {20, "end try"},
    {16, "end repeat"},
    {16, "set oldDelims to AppleScript's text item delimiters"},
    {16, "set AppleScript's text item delimiters to linefeed"},
    {16, "set output to matchedWindows as text"},
    {16, "set AppleScript's text item delimiters to oldDelims"},
    {16, "return output"},
    {12, "end tell"},
}};

// With no window open the script returns "" rather than failing, so a caller must treat empty
// output as no session.
constexpr std::array<Line, 9> kCurrentSessionLines{{
    {12, kTellITerm2},
    {16, "if (count of windows) > 0 then"},
    {20, "tell current session of current window"},
    {24, "return unique id as string"},
    {20, "end tell"},
    {16, "else"},
    {20, R"(return "")"},
    {16, "end if"},
    {12, "end tell"},
}};

constexpr std::array<Line, 9> kCurrentWindowLines{{
    {12, kTellITerm2},
    {16, "if (count of windows) > 0 then"},
    {20, "tell current window"},
    {24, "return id as string"},
    {20, "end tell"},
    {16, "else"},
    {20, R"(return "")"},
    {16, "end if"},
    {12, "end tell"},
}};

// `text` with the first placeholder of `fills` it holds replaced; the
// inserted value is never searched, so a value cannot fill a placeholder.
void append_filled(std::string& out, std::string_view text, std::initializer_list<Fill> fills) {
  // Fills are tried in list order, not by position in the text. For "split <direction> with
  // default profile" the match is at 6, and copying resumes at 6 + 11 = 17.
  for (const auto& [placeholder, value] : fills) {
    const std::size_t at = text.find(placeholder);
    if (at == std::string_view::npos)
      continue;
    out.append(text.substr(0, at)).append(value).append(text.substr(at + placeholder.size()));
    return;
  }
  out.append(text);
}

}  // namespace

// The header's extern declarations give these const objects external linkage; without that include
// they would be local to this source. The spans stay valid because the tables have static storage.
const Script kNewTab{kNewTabLines, 8};
const Script kDirectory{kDirectoryLines, 12};
const Script kSplit{kSplitLines, 8};
const Script kInitialCommand{kInitialCommandLines, 12};
const Script kClosing{kClosingLines, 8};
const Script kWrite{kWriteLines, 8};
const Script kSelect{kSelectLines, 8};
const Script kActivate{kActivateLines, 8};
const Script kCount{kCountLines, 8};
const Script kTitleMatch{kTitleMatchLines, 8};
const Script kCurrentSession{kCurrentSessionLines, 8};
const Script kCurrentWindow{kCurrentWindowLines, 8};

// The closing table gives a line feed, 12 spaces, "end tell", a line feed and 8 spaces: 30
// characters.
std::string render(const Script& script, std::initializer_list<Fill> fills) {
  std::string text = "\n";
  for (const Line& line : script.lines) {
    // Indents must not be negative: the cast would turn one into an enormous count and the append
    // would throw.
    text.append(static_cast<std::size_t>(line.indent), ' ');
    append_filled(text, line.text, fills);
    text += '\n';
  }
  text.append(static_cast<std::size_t>(script.trailing_spaces), ' ');
  return text;
}

}  // namespace qv_mux::iterm2::scripts
