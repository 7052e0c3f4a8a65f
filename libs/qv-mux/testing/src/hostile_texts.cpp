/*
 * Builds the table of texts and the shell commands that report what became of them. Both commands
 * write to a ".part" file and rename it only if the writer succeeded, so a test polling for the
 * final name reads complete content.
 */
#include "qv_mux_testing/hostile_texts.hpp"

#include <algorithm>

#include "qv_mux/command_text.hpp"

namespace qv_mux_testing {

std::vector<HostileText> hostile_texts(const std::filesystem::path& marker) {
  // Flags follow the text in the order tmux title, renamed name, screen title, and one left out is
  // true: "\\;" with true, false is altered only by rename-window.
  return {
      {"tmux job, variable and escape", "#(touch " + marker.string() + ") #{session_name} ##"},
      {"unterminated variable", "#{"},
      {"styles", "#[fg=red]x ##[bold] #"},
      {"escaped hash", "##"},
      {"separator alone", ";"},
      {"two separators", ";;"},
      {"escaped separator", "\\;", true, false},
      {"final separator", "printf ok > f;"},
      {"shell variables", "$HOME ${NAME} $NAME", true, false},
      {"screen escapes", "^G \\n \\$HOME %n", true, false},
      {"line feed", "line 1\nline 2", false, false, false},
      {"beyond ASCII", "caf\u00e9 \u2713 \U0001F916", true, true, false},
  };
}

std::filesystem::path HostileTextFiles::directory_named(const HostileText& hostile,
                                                        std::size_t row) const {
  // The row number tells the names apart, as in "3 ##". A "/" left in the text would split the
  // name into nested directories.
  std::string name = std::to_string(row) + " " + hostile.text;
  std::ranges::replace(name, '/', '_');
  const std::filesystem::path dir = root() / "dirs" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string HostileTextFiles::report_command(std::string_view word,
                                             const std::filesystem::path& out) {
  using qv_mux::utils::shell_single_quote;
  const std::string part = shell_single_quote(out.string() + ".part");
  // The word is an argument of printf, not part of its format, so the "%n" in the screen escapes
  // prints unchanged.
  return "printf '%s|%s' " + std::string(word) + " \"$PWD\" > " + part + " && mv " + part + " " +
         shell_single_quote(out.string());
}

std::string HostileTextFiles::typing_command(const std::filesystem::path& out) {
  using qv_mux::utils::shell_single_quote;
  const std::string part = shell_single_quote(out.string() + ".part");
  return "cat > " + part + " && mv " + part + " " + shell_single_quote(out.string());
}

}  // namespace qv_mux_testing
