#pragma once
// How the Vim, Neovim and Emacs backends put their scripts together: lines
// written as patterns with one "{}" hole for a value, joined by line feeds,
// and the title of the window a script opens.
//
//   with_literal("  (vterm-send-string {})", elisp_string_literal(text))
//   terminated_lines({"tabnew", "split"}) == "tabnew\nsplit\n"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mux_core/types.hpp"

namespace qv_mux::utils {

// `pattern` with its first "{}" replaced by `literal`, which is already
// written in the editor's own language: the caller decides how a value is
// quoted, never this splice. A pattern without a hole comes back as it is.
[[nodiscard]] std::string with_literal(std::string_view pattern, std::string_view literal);

// The line (or form) of a script that splits the editor's window one way.
struct SplitLine {
  qv_mux_core::SplitDirection direction;
  std::string_view line;
};

// The line `table` gives for `direction`; its first row's when it has none.
[[nodiscard]] std::string_view split_line(std::span<const SplitLine> table,
                                          qv_mux_core::SplitDirection direction);

// Each line followed by a line feed.
[[nodiscard]] std::string terminated_lines(const std::vector<std::string>& lines);

// The title the options give, else "qv-task-<pid>".
[[nodiscard]] std::string editor_window_title(const qv_mux_core::WindowOptions& options);

}  // namespace qv_mux::utils
