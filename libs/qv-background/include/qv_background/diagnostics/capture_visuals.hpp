#pragma once
// The review captures: the launcher, shown without taking the focus from
// anyone, put into each of the 21 review scenarios in the dark and then the
// light theme, each state saved as a PNG named after its scenario, height,
// display and theme (visual_capture_files.hpp).
//
//   QV_TRY(capture_visuals("review/today"));
//   // qv-background capture-visuals: wrote 42 screenshots
//   // qv-background capture-visuals: review/today/qvui-coding-empty-640x102-x11-dark.png
//   // ...

#include <expected>
#include <filesystem>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

// Makes `directory` and its missing parents first, so a directory that
// cannot be made fails ("creating visual capture directory <dir>", the
// system's reason as cause) before any window exists. Then builds the
// review-fixture launcher on $DISPLAY, captures every scenario in both
// themes and writes the count line and one line per file. The first failure
// ends the mode; files written before it stay.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> capture_visuals(
    const std::filesystem::path& directory,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace qv_background
