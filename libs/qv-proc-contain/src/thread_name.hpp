#pragma once
// Names the calling thread for debuggers and process listings.

#include <string_view>

namespace qv_proc_contain {

// Linux keeps at most 15 bytes of a thread name; a longer name is cut there
// rather than refused, so "bounded-output-reader" shows as "bounded-output-".
void name_current_thread(std::string_view name) noexcept;

}  // namespace qv_proc_contain
