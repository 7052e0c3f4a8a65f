#pragma once
// Trimming of Unicode white space (the White_Space property), as tool output
// lines are trimmed before use.

#include <string_view>

namespace qv_repo {

// `text` (valid UTF-8) without leading and trailing white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace qv_repo
