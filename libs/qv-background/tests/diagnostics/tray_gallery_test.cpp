// The tray gallery: every activity state on its own row, the pulse across
// the first columns, written as an 840 × 960 PNG, and the errors that name
// the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/png_header.hpp"
#include "qv_background/diagnostics/tray_gallery.hpp"
#include "qv_background/tray/activity_state.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::testing {
namespace {

using qv_platform::ui::RgbaImage;

// Side of a square cell in pixels: 840 / 120 gives the 7 columns and 960 / 120 the 8 rows walked
// below.
constexpr int kCell = 120;

// The bytes of one cell, row by row.
std::vector<std::uint8_t> cell(const RgbaImage& sheet, int row, int column) {
  std::vector<std::uint8_t> bytes;
  for (int y = row * kCell; y < (row + 1) * kCell; ++y) {
    // Four bytes a pixel, with rows of the whole sheet's width. Row 1, column 2 starts at 4 * (120
    // * 840 + 240) = 404160, and each later line of the cell lies 4 * 840 bytes further on.
    const auto start = sheet.rgba.begin() + 4 * (y * sheet.width + column * kCell);
    bytes.insert(bytes.end(), start, start + 4 * kCell);
  }
  return bytes;
}

// Looks only at the alpha bytes, every fourth one from index 3, so a cell counts as drawn once a
// single pixel is not fully transparent, whatever its colour.
bool has_ink(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t alpha = 3; alpha < bytes.size(); alpha += 4) {
    if (bytes[alpha] != 0)
      return true;
  }
  return false;
}

TEST(TrayGallery, EveryStateHasARowOfIconsThatPulseWhereTheStatePulses) {
  const RgbaImage sheet = render_tray_gallery();
  ASSERT_EQ(sheet.width, 840);
  ASSERT_EQ(sheet.height, 960);
  // The sizes are asserted before any cell is cut out, since cell() does no bounds check and would
  // run past a smaller buffer.
  ASSERT_EQ(sheet.rgba.size(), 4U * 840 * 960);
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 7; ++column) {
      EXPECT_TRUE(has_ink(cell(sheet, row, column))) << "row " << row << " column " << column;
    }
    // Neighbouring rows are compared by their first column, where every row is at the same phase,
    // so a difference comes from the state and not from the pulse.
    if (row > 0) {
      EXPECT_NE(cell(sheet, row, 0), cell(sheet, row - 1, 0)) << "rows " << row - 1 << ", " << row;
    }
  }
  // A state's row is its index, so the checks below follow the enum if its order changes.
  const auto row_of = [](tray::ActivityState state) { return static_cast<int>(index_of(state)); };
  // Phase 0 and 0.5: full brightness and the dimmest point of the pulse.
  EXPECT_NE(cell(sheet, row_of(tray::ActivityState::JustIdle), 0),
            cell(sheet, row_of(tray::ActivityState::JustIdle), 2));
  EXPECT_EQ(cell(sheet, row_of(tray::ActivityState::LongIdle), 0),
            cell(sheet, row_of(tray::ActivityState::LongIdle), 2))
      << "a long idle does not pulse";
}

TEST(TrayGallery, IsWrittenAsAPngOfTheSheetsSize) {
  const qv_testkit::TempDir dir;
  // The upper-case name shows that the extension is matched without regard to case.
  for (const char* name : {"gallery.png", "GALLERY.PNG"}) {
    const auto path = dir.path() / name;
    ASSERT_TRUE(capture_tray_gallery(path));
    EXPECT_EQ(png_size(path), (PngSize{840, 960})) << name;
  }
}

TEST(TrayGallery, AFileThatCannotBeWrittenIsAnErrorNamingIt) {
  const qv_testkit::TempDir dir;
  // The first path lies in a directory that does not exist. The second lies in one that does, so
  // there it is the extension that is refused.
  for (const auto& path : {dir.path() / "missing" / "gallery.png", dir.path() / "gallery.jpg"}) {
    const auto written = capture_tray_gallery(path);
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().text(), "writing tray gallery " + path.string());
    EXPECT_EQ(written.error().chain().size(), 2U);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace qv_background::testing
