#pragma once
// Texts that a terminal tool must carry as they are although its own
// command language gives each a meaning: tmux formats and command
// separators, screen's escapes, shell variables, a line feed and characters
// beyond ASCII. Tests send each through every operation that takes text and
// read it back from the real tool:
//
//   const qv_mux_testing::HostileTextFiles files;
//   for (const auto& hostile : files.texts()) {
//     SCOPED_TRACE(hostile.label);
//     ... tmux.tag_pane(pane, "qv_task_id", hostile.text) ...
//   }
//   EXPECT_FALSE(fs::exists(files.marker())) << "a text ran as a command";

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace qv_mux_testing {

struct HostileText {
  std::string_view label;
  std::string text;
  // Whether tmux keeps it as a pane title: it ignores a title holding a
  // line feed.
  bool tmux_keeps_as_title = true;
  // Whether tmux keeps it as the name "rename-window" gives: it writes a
  // line feed, a backslash and a "$" in a name as "\n", "\\" and "\$".
  bool tmux_keeps_as_renamed_name = true;
  // Whether GNU Screen 4 keeps it as a window title: it drops a line feed
  // and cuts a character beyond U+FFFF to its first byte.
  bool screen_keeps_as_title = true;
};

// The table. The first text would make tmux run "touch <marker>" if it read
// the text as a format, so `marker` must never appear.
[[nodiscard]] std::vector<HostileText> hostile_texts(const std::filesystem::path& marker);

// A text that no command line can carry whole.
inline constexpr std::string_view kTextWithNul{"before\0after", 12};

// The files of a test that sends the texts through a tool: the marker, a
// directory named after each text, and the shell commands with which the
// tool's panes report what reached them.
class HostileTextFiles {
 public:
  [[nodiscard]] const std::filesystem::path& root() const noexcept { return dir_.path(); }
  // The file the first text would create if it ran.
  [[nodiscard]] std::filesystem::path marker() const { return root() / "job-ran"; }
  [[nodiscard]] std::vector<HostileText> texts() const { return hostile_texts(marker()); }

  // A new directory named after the text of table row `row` ("/" written
  // "_").
  [[nodiscard]] std::filesystem::path directory_named(const HostileText& hostile,
                                                      std::size_t row) const;

  // A shell command that writes "<word>|<$PWD>" to `out` once complete;
  // `word` is a shell word, such as a quoted text or "$NAME" in quotes.
  [[nodiscard]] static std::string report_command(std::string_view word,
                                                  const std::filesystem::path& out);
  // A shell command that copies what is typed into `out`, up to a C-d at
  // the start of a line.
  [[nodiscard]] static std::string typing_command(const std::filesystem::path& out);

 private:
  qv_testkit::TempDir dir_{"qv-hostile"};
};

}  // namespace qv_mux_testing
