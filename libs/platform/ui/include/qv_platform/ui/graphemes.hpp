#pragma once
// Grapheme clusters (user-perceived characters) of UTF-8 text, by the
// Unicode extended grapheme cluster rules: "e" + U+0301 is one, and so is
// "👩‍💻". Offsets are byte offsets; an ill-formed sequence counts as one
// cluster, like the U+FFFD that stands for it when shown.

#include <cstddef>
#include <string_view>
#include <vector>

namespace qv_platform::ui {

// The offsets where clusters start, then text.size(): {0} for "".
[[nodiscard]] std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The boundary after / before `offset` (clamped to the text).
[[nodiscard]] std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
[[nodiscard]] std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);

}  // namespace qv_platform::ui
