#pragma once
// The AppleScript texts of the iTerm2 backend, as tables of (indent, line)
// rendered by one function. A line may hold one placeholder ("<text>",
// "<directory>", ...), replaced by a value the caller has already escaped.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qv_mux::iterm2::scripts {

struct Line {
  int indent;
  std::string_view text;
};

struct Script {
  std::span<const Line> lines;
  int trailing_spaces;
};

// A placeholder and the escaped value that takes its place.
using Fill = std::pair<std::string_view, std::string_view>;

// A line feed, then each line (its spaces, its text, a line feed), then the
// trailing spaces; each placeholder named in `fills` replaced by its value.
[[nodiscard]] std::string render(const Script& script, std::initializer_list<Fill> fills = {});

extern const Script kNewTab;
extern const Script kDirectory;       // <directory>
extern const Script kSplit;           // <direction>
extern const Script kInitialCommand;  // <text>
extern const Script kClosing;
extern const Script kWrite;  // <session>, <text>
extern const Script kSelect;
extern const Script kActivate;
extern const Script kCount;
extern const Script kTitleMatch;  // <filter>
extern const Script kCurrentSession;
extern const Script kCurrentWindow;

inline constexpr std::string_view kVersion = R"(tell application "iTerm2" to version)";
inline constexpr std::string_view kProbe = R"(return "test")";

}  // namespace qv_mux::iterm2::scripts
