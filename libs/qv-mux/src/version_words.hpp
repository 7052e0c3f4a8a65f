#pragma once
// What the editor backends read a version from: the words of the first line
// that "<editor> --version" printed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_proc_contain/command.hpp"

namespace qv_mux::utils {

// The words of the first line of `output` (decoded as UTF-8, invalid bytes
// replaced, without its line terminator), split at runs of Unicode white
// space; nothing when the output has no line.
[[nodiscard]] std::optional<std::vector<std::string>> first_line_words(std::string_view output);

// Whether `text` begins with a character Unicode classes as numeric (a
// decimal digit, a letter number such as "Ⅻ" or another number such as "½").
[[nodiscard]] bool starts_with_numeric(std::string_view text);

// The standard output of `program` "--version" through the tool probe, when
// it ran and exited with success.
[[nodiscard]] std::optional<std::string> version_output(std::string_view program);

}  // namespace qv_mux::utils
