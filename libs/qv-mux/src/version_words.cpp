/*
 * Runs a program with "--version" and offers the steps to read a version from what it printed: the
 * words of the first line, and a test for a leading numeric character.
 */
#include "version_words.hpp"

#include <unicode/uchar.h>

#include <utility>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/probe.hpp"

namespace qv_mux::utils {

std::optional<std::vector<std::string>> first_line_words(std::string_view output) {
  const std::string text = qv_base::utf8_lossy(output);
  const auto lines = qv_base::split_lines(text);
  // Only output without a line gives nothing; a blank first line gives an empty list.
  if (lines.empty())
    return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  std::string_view line = lines.front();
  while (!line.empty()) {
    // utf8_lossy has already replaced invalid bytes, so the step needs no validity check.
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(line);
    if (qv_base::is_unicode_white_space(step.code_point)) {
      if (!word.empty())
        words.push_back(std::exchange(word, {}));
    } else {
      word.append(line.substr(0, step.length));
    }
    line.remove_prefix(step.length);
  }
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

bool starts_with_numeric(std::string_view text) {
  if (text.empty())
    return false;
  switch (u_charType(static_cast<UChar32>(qv_base::decode_utf8_step(text).code_point))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> version_output(std::string_view program) {
  auto output =
      probe_output(std::move(qv_proc_contain::Command(std::string(program)).arg("--version")));
  // Output of a run that exited with a failure is dropped, even if it looks like a version.
  if (!output || output->status != 0)
    return std::nullopt;
  return std::move(output->standard_output);
}

}  // namespace qv_mux::utils
