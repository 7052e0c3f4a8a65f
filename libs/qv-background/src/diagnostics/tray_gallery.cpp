/*
 * Draws a contact sheet of the tray activity icon as one image and writes it to a PNG file. Each
 * activity state fills a row and each entry of kColumns a column, and the icon rendered for that
 * pair is copied into the middle of its cell. capture_tray_gallery checks the file name, renders
 * the sheet, encodes it and reports the path once the file is written.
 */
#include "qv_background/diagnostics/tray_gallery.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "qv_background/diagnostic.hpp"
#include "qv_background/tray/activity_icon.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background {
namespace {

using qv_platform::ui::RgbaImage;

constexpr int kCellSide = 120;
constexpr std::uint32_t kIconSide = 88;
// The margin that centres an icon in its cell: (120 - 88) / 2 = 16 pixels on each side.
constexpr int kIconInset = (kCellSide - static_cast<int>(kIconSide)) / 2;

// What one column of the sheet shows of each state.
struct GalleryColumn {
  double phase;
  // Of the target rate.
  double load;
};
// The first four columns step the phase at half load; the last three hold the phase at 0 and vary
// the load.
constexpr std::array<GalleryColumn, 7> kColumns{{
    {0.0, 0.5},
    {0.25, 0.5},
    {0.5, 0.5},
    {0.75, 0.5},
    {0.0, 0.0},
    {0.0, 0.25},
    {0.0, 1.0},
}};
// Adding a column or a state stops the build until kTrayGalleryWidth or kTrayGalleryHeight
// follows: 7 columns of 120 pixels need a width of 840.
static_assert(kColumns.size() * kCellSide == kTrayGalleryWidth);
static_assert(tray::kActivityStateCount * kCellSide == kTrayGalleryHeight);

constexpr double kTargetTokensPerSec = 100;
constexpr std::uint32_t kActiveAgents = 3;

tray::IconPixels icon_in(tray::ActivityState state, const GalleryColumn& column) {
  const tray::ActivitySnapshot snapshot{.tokens_per_sec = column.load * kTargetTokensPerSec,
                                        .target_tokens_per_sec = kTargetTokensPerSec,
                                        .active_agents = kActiveAgents};
  return tray::render_activity_icon(snapshot, state,
                                    tray::IconStyle{.phase = column.phase, .size = kIconSide});
}

void paste(RgbaImage& sheet, const tray::IconPixels& icon, int left, int top) {
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(icon.width);
  for (std::uint32_t row = 0; row < icon.height; ++row) {
    const auto from = icon.rgba.begin() + static_cast<std::ptrdiff_t>(row * row_bytes);
    // Byte offset of the row's first pixel, at four bytes a pixel. State 1, column 2 has left 256
    // and top 136, so row 0 starts at 4 * (136 * 840 + 256) = 457984. Nothing is clipped: the icon
    // must fit within the sheet.
    const std::size_t to =
        4 * ((static_cast<std::size_t>(top) + row) * static_cast<std::size_t>(sheet.width) +
             static_cast<std::size_t>(left));
    std::copy(from, from + static_cast<std::ptrdiff_t>(row_bytes),
              sheet.rgba.begin() + static_cast<std::ptrdiff_t>(to));
  }
}

// The extension as the encoder reads it: in either case.
bool names_png(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // A file named just .png has no extension by the rules of std::filesystem and is refused.
  return extension == ".png";
}

}  // namespace

RgbaImage render_tray_gallery() {
  // The pixel bytes start at zero, so the gaps between icons stay fully transparent.
  RgbaImage sheet{.width = kTrayGalleryWidth,
                  .height = kTrayGalleryHeight,
                  .rgba = std::vector<std::uint8_t>(
                      4 * static_cast<std::size_t>(kTrayGalleryWidth) * kTrayGalleryHeight)};
  for (std::size_t state = 0; state < tray::kActivityStateCount; ++state) {
    for (std::size_t column = 0; column < kColumns.size(); ++column) {
      paste(sheet, icon_in(static_cast<tray::ActivityState>(state), kColumns[column]),
            static_cast<int>(column) * kCellSide + kIconInset,
            static_cast<int>(state) * kCellSide + kIconInset);
    }
  }
  return sheet;
}

std::expected<void, qv_base::ErrorChain> capture_tray_gallery(const std::filesystem::path& path) {
  const std::string shown = qv_base::utf8_lossy(path.native());
  const std::string context = "writing tray gallery " + shown;
  if (!names_png(path))
    return std::unexpected(qv_base::ErrorChain::caused_by(
        context, "the image format of the extension " + qv_base::quoted(path.extension().string()) +
                     " is not supported; the gallery is written as .png"));
  const auto image = qv_platform::ui::Image::from_rgba(render_tray_gallery());
  if (!image)
    return std::unexpected(qv_base::ErrorChain::caused_by(context, image.error().message));
  if (auto written = image->write_png(path); !written)
    return std::unexpected(qv_base::ErrorChain::caused_by(context, written.error().message));
  write_diagnostic("qv-background tray gallery: " + shown);
  return {};
}

}  // namespace qv_background
