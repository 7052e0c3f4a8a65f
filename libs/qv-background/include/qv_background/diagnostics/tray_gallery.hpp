#pragma once
// The status-bar activity icon in every state on one sheet, to review its
// drawing at a glance. Row r holds the state numbered r; its seven cells show
// the pulse at phases 0, 0.25, 0.5 and 0.75 at half load, then load levels
// 0, 0.25 and 1 at phase 0. Each icon is drawn 88 pixels square, centred in
// its 120-pixel cell; the rest of the sheet is transparent.
//
//   QV_TRY(capture_tray_gallery("/tmp/tray.png"));
//   // qv-background tray gallery: /tmp/tray.png

#include <expected>
#include <filesystem>

#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/image.hpp"

namespace qv_background {

inline constexpr int kTrayGalleryWidth = 840;
inline constexpr int kTrayGalleryHeight = 960;

// The sheet, kTrayGalleryWidth × kTrayGalleryHeight.
[[nodiscard]] qv_platform::ui::RgbaImage render_tray_gallery();

// Writes the sheet to `path` in the format its extension names (".png",
// the one this build encodes), then the line "qv-background tray gallery:
// <path>". No window is made. Fails with "writing tray gallery <path>" and
// the encoder's reason.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> capture_tray_gallery(
    const std::filesystem::path& path);

}  // namespace qv_background
