#pragma once
// Text from bytes that should be UTF-8: each maximal invalid sequence becomes
// U+FFFD, as is usual for lossy decoding.

#include <string>
#include <string_view>

namespace qv_proc_contain {

[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace qv_proc_contain
