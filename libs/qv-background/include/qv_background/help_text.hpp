#pragma once
// What `qv-background --help` prints on standard output: 81 lines, each
// ending with a line feed.

#include <string_view>

namespace qv_background {

[[nodiscard]] std::string_view help_text() noexcept;

}  // namespace qv_background
