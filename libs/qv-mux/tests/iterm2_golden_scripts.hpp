/*
 * Holds AppleScript sources as string constants to compare with what the backend sends. Most are
 * whole scripts; kSplit, kInitialCommand and kClosing are pieces that form one script when joined
 * in that order, the middle one being optional. Names in angle brackets mark where values go. Each
 * raw string starts with the line feed after its opening parenthesis and ends with the indentation
 * before the closing one, so reindenting this code changes the expected text.
 */
#pragma once
// The iTerm2 backend's scripts exactly as osascript must receive them, every
// space and line feed included, with their placeholders still in place.

#include <string_view>

namespace qv_mux_iterm2_tests::golden {

// clang-format off
inline constexpr std::string_view kNewTab = R"(
            tell application "iTerm2"
                activate
                if not (exists current window) then
                    create window with default profile
                end if
                tell current window
                    create tab with default profile
                end tell
            end tell
        )";

// Types into whichever session is current when it runs, so the tab meant to change directory has
// to be the current one by then. The placeholder sits inside an AppleScript string, where a bare
// double quote would end the literal.
inline constexpr std::string_view kDirectory = R"(
                tell application "iTerm2"
                    tell current session of current tab of current window
                        write text "cd <directory>"
                    end tell
                end tell
            )";

// Leaves its outer "tell application" block open: it has three tell or end lines that pair up only
// once kClosing is added.
inline constexpr std::string_view kSplit = R"(
            tell application "iTerm2"
                tell current session of current tab of current window
                    split <direction> with default profile
                end tell
        )";

// Valid only inside the block kSplit opened, as it names no application itself. It addresses the
// second session because the split has just added one beside the first.
inline constexpr std::string_view kInitialCommand = R"(
                tell second session of current tab of current window
                    write text "<text>"
                end tell
            )";

inline constexpr std::string_view kClosing = R"(
            end tell
        )";

// Unlike the text, the session is not quoted: it takes an AppleScript reference such as "current
// session" or "second session".
inline constexpr std::string_view kWrite = R"(
            tell application "iTerm2"
                tell <session> of current tab of current window
                    write text "<text>"
                end tell
            end tell
        )";

inline constexpr std::string_view kSelect = R"(
            tell application "iTerm2"
                tell current session of current tab of window 1
                    select
                end tell
            end tell
        )";

// The lines starting with two hyphens are AppleScript comments, but they belong to the string and
// are compared like the rest.
inline constexpr std::string_view kActivate = R"(
            tell application "iTerm2"
                activate
                -- Focus the specified window (simplified - focuses the first window)
                -- In a full implementation, you'd parse the window ID and focus the right one
            end tell
        )";

inline constexpr std::string_view kCount = R"(
            tell application "iTerm2"
                count of windows
            end tell
        )";

// The inner try blocks leave the name empty when neither lookup works, and the outer one skips a
// window that raises an error. Matches are joined by line feeds, so windows 1 and 3 give
// "window-1" and "window-3" on separate lines. The text item delimiters are saved and put back
// because they outlast the statement that sets them.
inline constexpr std::string_view kTitleMatch = R"(
            tell application "iTerm2"
                set matchedWindows to {}
                repeat with w in windows
                    try
                        set sessionName to ""
                        try
                            set sessionName to name of current session of current tab of w
                        on error
                            try
                                set sessionName to name of current session of w
                            end try
                        end try
                        if sessionName contains "<filter>" then
                            set end of matchedWindows to "window-" & ((index of w) as text)
                        end if
                    end try
                end repeat
                set oldDelims to AppleScript's text item delimiters
                set AppleScript's text item delimiters to linefeed
                set output to matchedWindows as text
                set AppleScript's text item delimiters to oldDelims
                return output
            end tell
        )";

// The count is checked first because asking for the current session with no window open would
// raise an error; an empty string stands for that case.
inline constexpr std::string_view kCurrentSession = R"(
            tell application "iTerm2"
                if (count of windows) > 0 then
                    tell current session of current window
                        return unique id as string
                    end tell
                else
                    return ""
                end if
            end tell
        )";

// Returns the window's id, a different value from the index that kTitleMatch puts after "window-".
inline constexpr std::string_view kCurrentWindow = R"(
            tell application "iTerm2"
                if (count of windows) > 0 then
                    tell current window
                        return id as string
                    end tell
                else
                    return ""
                end if
            end tell
        )";

// clang-format on

}  // namespace qv_mux_iterm2_tests::golden
