/*
 * Builds scripts out of small text steps: values spliced into patterns, a split form looked up by
 * direction, lines joined, and a title chosen for the new window.
 */
#include "editor_script_lines.hpp"

#include <algorithm>

#include "qv_platform/host_calls.hpp"

namespace qv_mux::utils {

std::string with_literal(std::string_view pattern, std::string_view literal) {
  const std::size_t hole = pattern.find("{}");
  if (hole == std::string_view::npos)
    return std::string(pattern);
  // Only the pattern is searched, so a "{}" inside the literal stays as text.
  return std::string(pattern.substr(0, hole)) + std::string(literal) +
         std::string(pattern.substr(hole + 2));
}

std::string_view split_line(std::span<const SplitLine> table,
                            qv_mux_core::SplitDirection direction) {
  const auto row = std::ranges::find(table, direction, &SplitLine::direction);
  // The table needs at least one row, since the fallback reads its front.
  return row != table.end() ? row->line : table.front().line;
}

std::string terminated_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

std::string editor_window_title(const qv_mux_core::WindowOptions& options) {
  if (options.title)
    return std::string(*options.title);
  // getpid cannot fail; the door answers it like any other call.
  return "qv-task-" + std::to_string(qv_platform::posix_host_calls()->getpid().value_or(0));
}

}  // namespace qv_mux::utils
