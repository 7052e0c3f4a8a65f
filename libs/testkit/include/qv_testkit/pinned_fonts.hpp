#pragma once
// The same fonts on every machine, for tests that measure or draw text.
//
//   TEST(Renderer, DrawsALabel) {
//     QV_SKIP_UNLESS_PINNED_FONTS();
//     PangoTextMeasurer measurer;   // sees only the DejaVu fonts
//
// pin_fonts() points fontconfig at a private configuration that lists only
// the DejaVu fonts (sans-serif, serif and monospace all resolve to them) and
// never rescans, and keeps it for the rest of the process: fontconfig reads
// its configuration once, at the first text a process lays out, so call it
// before that. Later calls only repeat the first answer.

#include <filesystem>
#include <optional>
#include <string>

#include "qv_testkit/skip.hpp"

namespace qv_testkit {

// Where Debian's fonts-dejavu-core puts the fonts.
inline const std::filesystem::path kDejaVuFontDir = "/usr/share/fonts/truetype/dejavu";

// Nothing once the fonts are pinned, or why they cannot be (the DejaVu fonts
// are missing).
[[nodiscard]] std::optional<std::string> pin_fonts();

}  // namespace qv_testkit

#define QV_SKIP_UNLESS_PINNED_FONTS() QV_TESTKIT_SKIP_IF_MISSING_(::qv_testkit::pin_fonts())
