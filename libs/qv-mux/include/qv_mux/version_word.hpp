#pragma once
// How backends read a version out of a tool's "--version" banner: the first
// word that begins with a numeric character.
//
//   first_numeric_word("kitty 0.35.2 created by its authors") == "0.35.2"
//   first_numeric_word("Ghostty dev")                         == nothing

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_mux::utils {

// The words of `text`: maximal runs without Unicode white space.
[[nodiscard]] std::vector<std::string_view> unicode_words(std::string_view text);

// The first word of `text` whose first character is a decimal digit or any
// other character Unicode counts as numeric, unchanged; nothing when none is.
[[nodiscard]] std::optional<std::string> first_numeric_word(std::string_view text);

}  // namespace qv_mux::utils
