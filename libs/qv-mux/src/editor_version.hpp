#pragma once
// What the editor backends read a version from: the first line that
// "<editor> --version" printed (its words through version_word.hpp).

#include <optional>
#include <string>
#include <string_view>

namespace qv_mux::utils {

// The standard output of `program` "--version" through the tool probe, when
// it ran and exited with success.
[[nodiscard]] std::optional<std::string> editor_version_output(std::string_view program);

// The first line of `output` (decoded as UTF-8, invalid bytes replaced,
// without its line terminator); nothing when the output has no line.
[[nodiscard]] std::optional<std::string> first_output_line(std::string_view output);

}  // namespace qv_mux::utils
