/*
 * Runs an editor's version probe and cuts the answer down to its first line, two separate steps so
 * that a caller can use either alone.
 */
#include "editor_version.hpp"

#include <utility>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/probe.hpp"

namespace qv_mux::utils {

std::optional<std::string> editor_version_output(std::string_view program) {
  auto output = successful_probe_output(
      std::move(qv_proc_contain::Command(std::string(program)).arg("--version")));
  if (!output)
    return std::nullopt;
  return std::move(output->standard_output);
}

std::optional<std::string> first_output_line(std::string_view output) {
  const std::string text = qv_base::utf8_lossy(output);
  const auto lines = qv_base::split_lines(text);
  if (lines.empty())
    return std::nullopt;
  // Copied, because the decoded text ends with this function.
  return std::string(lines.front());
}

}  // namespace qv_mux::utils
