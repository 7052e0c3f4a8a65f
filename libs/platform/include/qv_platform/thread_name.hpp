#pragma once
// Names the calling thread, as debuggers, `ps -L` and crash reports show it.

#include <string_view>

namespace qv_platform {

// Linux keeps at most 15 bytes of a thread name; a longer name is cut there
// rather than refused, so "bounded-output-reader" shows as "bounded-output-".
// A name that cannot be set changes nothing but diagnostics, so failures are
// ignored.
void name_current_thread(std::string_view name) noexcept;

}  // namespace qv_platform
