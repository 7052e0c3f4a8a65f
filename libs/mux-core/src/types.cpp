/*
 * Renders options for logs. Absent fields print as None and present ones as Some(...), with
 * titles, profiles and paths quoted. Commands and environments go through the elided forms, which
 * keep their contents out of the text.
 */
#include "qv_mux_core/types.hpp"

#include <array>

#include "qv_base/quoted.hpp"

namespace qv_mux_core {
namespace {

// Indexed by SplitDirection, so the order must match the enum.
constexpr std::array<std::string_view, 3> kSplitDirectionNames{"Horizontal", "Vertical", "Auto"};

// "None", or "Some(" + shown + ")".
template <typename T, typename Show>
std::string optional_form(const std::optional<T>& value, Show show) {
  // Shows the value only when there is one; an empty title still prints as Some, distinct from
  // None.
  return value ? "Some(" + show(*value) + ")" : "None";
}

std::string quoted_text(std::string_view text) {
  return qv_base::quoted(text);
}

std::string cwd_form(const std::filesystem::path* cwd) {
  return cwd ? "Some(" + qv_base::quoted(cwd->native()) + ")" : "None";
}

}  // namespace

std::string_view split_direction_name(SplitDirection direction) noexcept {
  return kSplitDirectionNames[static_cast<std::size_t>(direction)];
}

std::string elided_command_form(std::string_view command) {
  // Counts bytes, not characters: "echo é" in UTF-8 gives "<7 bytes elided>".
  return "<" + std::to_string(command.size()) + " bytes elided>";
}

std::string elided_env_form(std::span<const EnvVar> env) {
  std::string form = "<" + std::to_string(env.size()) + " vars: ";
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (i > 0)
      form += ", ";
    // Only the name is read; the second half of the pair, the value, must never reach the form.
    form += env[i].first;
  }
  return form + " (values elided)>";
}

std::string debug_string(const WindowOptions& options) {
  return "WindowOptions { title: " + optional_form(options.title, quoted_text) +
         ", cwd: " + cwd_form(options.cwd) +
         ", profile: " + optional_form(options.profile, quoted_text) +
         ", init_command: " + optional_form(options.init_command, elided_command_form) +
         ", focus: " + (options.focus ? "true" : "false") +
         ", env: " + optional_form(options.env, elided_env_form) + " }";
}

std::string debug_string(const CommandOptions& options) {
  return "CommandOptions { cwd: " + cwd_form(options.cwd) +
         ", env: " + optional_form(options.env, elided_env_form) + " }";
}

}  // namespace qv_mux_core
