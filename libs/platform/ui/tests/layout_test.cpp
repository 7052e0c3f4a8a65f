// Box layout: the sizes a layout reports and the cells it places.

#include <gtest/gtest.h>

#include <vector>

#include "qv_platform/ui/layout.hpp"
#include "qv_testkit/case_name.hpp"

namespace {

using namespace qv_platform::ui;

// Checks box layout arithmetic against numbers worked out by hand. The table-driven half asks what
// size a layout reports for a list of cells, either along its direction or across it. The other
// half solves a layout for a given extent and compares the resulting positions and sizes, then
// checks placement across the direction and the clamping of raw bounds. The tests share no
// changing state, only two bare layouts without spacing or padding and a few small helpers, so
// they can run in any order.
constexpr BoxLayout kRow{.direction = Orientation::horizontal};
constexpr BoxLayout kColumn{.direction = Orientation::vertical};

// Only the stretch is set, so the cell adds nothing to a row's minimum or preferred size and lives
// on spare room alone.
LayoutInfo spring(float stretch = 1) {
  return {.stretch = stretch};
}

// Reduces the cells to one number apiece, so that a single comparison covers the whole row and a
// failure prints all of it.
std::vector<Length> positions(const std::vector<CellGeometry>& cells) {
  std::vector<Length> out;
  for (const CellGeometry& cell : cells)
    out.push_back(cell.position);
  return out;
}

std::vector<Length> sizes(const std::vector<CellGeometry>& cells) {
  std::vector<Length> out;
  for (const CellGeometry& cell : cells)
    out.push_back(cell.size);
  return out;
}

// `asked` against the layout's own direction picks the rule: the same orientation sums the cells,
// the other one combines them as lanes side by side.
struct ReportCase {
  const char* label;
  BoxLayout layout;
  std::vector<LayoutInfo> cells;
  Orientation asked;
  LayoutInfo expected;
};

class Reports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Reports, SizeReportedToTheHolder) {
  const ReportCase& c = GetParam();
  // Whole values are compared, so a field that a case leaves out of `expected` stands for its
  // default.
  EXPECT_EQ(box_layout_info(c.layout, c.cells, c.asked), c.expected);
}

// The gaps case adds up as follows: two gaps of 6 and paddings of 36 make 48; minimums 10 + 0 + 30
// give 88; preferred sizes, first held in their bounds, 50 + 0 + 30 give 128. In the first case
// across, the minimum is 15 + 12 = 27, the maximum 26 + 12 = 38, and the preferred 40 is cut to 26
// before the padding, giving 38.
const ReportCase kReportCases[] = {
    {"two fixed rows add up",
     kColumn,
     {LayoutInfo::fixed(56), LayoutInfo::fixed(54)},
     Orientation::vertical,
     {.max = 110, .min = 110, .preferred = 110}},
    {"three rows of 32 and a bottom padding of 8",
     {.direction = Orientation::vertical, .padding_along = {0, 8}, .padding_across = {8, 8}},
     {LayoutInfo::fixed(32), LayoutInfo::fixed(32), LayoutInfo::fixed(32)},
     Orientation::vertical,
     {.max = 104, .min = 104, .preferred = 104}},
    {"no rows report 0 without their paddings",
     {.direction = Orientation::vertical, .padding_along = {0, 8}, .padding_across = {8, 8}},
     {},
     Orientation::vertical,
     {.max = 0, .min = 0, .preferred = 0}},
    {"gaps between cells, preferred held in bounds, stretch summed",
     {.direction = Orientation::horizontal, .spacing = 6, .padding_along = {18, 18}},
     {{.max = 50, .min = 10, .preferred = 80}, spring(), {.max = 40, .min = 30, .preferred = 0}},
     Orientation::horizontal,
     {.max = kUnbounded, .min = 88, .preferred = 128, .stretch = 1}},
    {"across: largest minimum, smallest maximum, paddings added",
     {.direction = Orientation::horizontal, .padding_across = {0, 12}},
     {{.max = 30, .min = 10, .preferred = 20, .stretch = 1},
      {.max = 26, .min = 15, .preferred = 40, .stretch = 0.5}},
     Orientation::vertical,
     {.max = 38, .min = 27, .preferred = 38, .stretch = 0.5}},
    {"across: a maximum below the minimum is raised to it",
     kRow,
     {{.max = 5, .min = 10, .preferred = 0}, {.max = 8, .min = 2, .preferred = 3}},
     Orientation::vertical,
     {.max = 10, .min = 10, .preferred = 10}},
};

// GoogleTest wants parameter names to be unique within a suite, so labels have to stay distinct.
INSTANTIATE_TEST_SUITE_P(Cases, Reports, ::testing::ValuesIn(kReportCases),
                         qv_testkit::NameFromLabel{});

TEST(SolveBoxLayout, ToolbarRowKeepsItsButtonsAtTheRightEdge) {
  const BoxLayout toolbar{
      .direction = Orientation::horizontal, .spacing = 4, .padding_along = {12, 12}};
  const std::vector<LayoutInfo> cells = {
      {.min = 112, .preferred = 112},  // mode switch
      LayoutInfo::fixed(6),            // spacer
      LayoutInfo::fixed(90),           // two chips of the mode
      LayoutInfo::fixed(120),
      LayoutInfo::fixed(0),  // the other mode's chips, hidden
      LayoutInfo::fixed(0),
      spring(),  // flexible spacer
      LayoutInfo::fixed(32),
      LayoutInfo::fixed(32),
      LayoutInfo::fixed(4),
      LayoutInfo::fixed(32),
  };
  // Paddings take 24, ten gaps 40 and the sized cells 428, which leaves 148 for the spring. It
  // runs from 364 to 512, so the next button starts at 516, and the last one ends at 628, exactly
  // 12 short of 640. The hidden cells of size 0 still cost a gap each.
  const auto placed = solve_box_layout(toolbar, cells, 640);
  EXPECT_EQ(placed[0], (CellGeometry{12, 112}));
  EXPECT_EQ(placed[7].position, 516);
  EXPECT_EQ(placed[8].position, 552);
  EXPECT_EQ(placed[10], (CellGeometry{596, 32}));
}

TEST(SolveBoxLayout, StretchSharesTheSpareRoomUpToMaximums) {
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{spring(1), spring(3)}}, 100)),
            (std::vector<Length>{25, 75}));
  // By weight the second cell would get 75; its maximum stops it at 50 and the 25 it can't use
  // goes back to the first.
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{spring(1), {.max = 50, .stretch = 3}}}, 100)),
            (std::vector<Length>{50, 50}));
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{LayoutInfo::fixed(10), {.preferred = 20}}}, 100)),
            (std::vector<Length>{10, 20}))
      << "without stretch the spare room stays at the end";
  const BoxLayout packed{.direction = Orientation::horizontal, .alignment = LayoutAlignment::start};
  EXPECT_EQ(sizes(solve_box_layout(packed, {{{.preferred = 20}, spring()}}, 100)),
            (std::vector<Length>{20, 0}))
      << "alignment start grows nothing";
}

TEST(SolveBoxLayout, ShrinksStretchingCellsFirstThenTheOthers) {
  // An autocomplete row: icon, label, detail (stretch 1), kind label.
  const std::vector<LayoutInfo> cells = {LayoutInfo::fixed(14),
                                         {.min = 8, .preferred = 200},
                                         {.min = 8, .preferred = 150, .stretch = 1},
                                         LayoutInfo::fixed(40)};
  // The preferred sizes sum to 404, so 50 are missing, and the stretching detail gives up all of
  // them: 150 becomes 100.
  EXPECT_EQ(sizes(solve_box_layout(kRow, cells, 354)), (std::vector<Length>{14, 200, 100, 40}));
  // Now 250 are missing. The detail yields 142 down to its minimum of 8, and the label covers the
  // other 108: 200 becomes 92.
  EXPECT_EQ(sizes(solve_box_layout(kRow, cells, 154)), (std::vector<Length>{14, 92, 8, 40}));
}

TEST(SolveBoxLayout, OverConstrainedCellsKeepTheirMinimumsAndOverflowAtTheEnd) {
  const BoxLayout column{.direction = Orientation::vertical, .spacing = 2};
  const std::vector<LayoutInfo> rows(3, {.min = 50, .preferred = 60});
  // Three minimums and two gaps need 154, so the last row ends 54 past the extent.
  const auto placed = solve_box_layout(column, rows, 100);
  EXPECT_EQ(sizes(placed), (std::vector<Length>{50, 50, 50}));
  EXPECT_EQ(positions(placed), (std::vector<Length>{0, 52, 104}));
  EXPECT_EQ(sizes(solve_box_layout(column, rows, -20)), (std::vector<Length>{50, 50, 50}));
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{{.preferred = 30}}}, -20)), (std::vector<Length>{0}))
      << "never a negative size";
  EXPECT_TRUE(solve_box_layout(column, {}, 100).empty());
}

TEST(SolveBoxLayout, PercentagesAreOfTheExtent) {
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{{.max_percent = 25, .stretch = 1}, spring()}}, 200)),
            (std::vector<Length>{50, 150}));
  EXPECT_EQ(sizes(solve_box_layout(kRow, {{{.min_percent = 50}, spring()}}, 200)),
            (std::vector<Length>{100, 100}));
}

TEST(PlaceAcross, FillsTheRoomInsideThePaddingsWithinTheCellsBounds) {
  const BoxLayout list{.direction = Orientation::vertical, .padding_across = {8, 8}};
  EXPECT_EQ(place_across(list, LayoutInfo{}, 640), (CellGeometry{8, 624}));
  EXPECT_EQ(place_across(list, LayoutInfo::fixed(26), 640), (CellGeometry{8, 26}));
}

TEST(LayoutInfo, NormalizedClampsTheUsualBounds) {
  // A stretch of 4 comes out as 1 here, while the solver above still weighs 3 against 1 when given
  // unnormalized cells.
  const LayoutInfo raw{
      .max = 10, .max_percent = 150, .min = -3, .min_percent = -1, .preferred = -2, .stretch = 4};
  EXPECT_EQ(raw.normalized(), (LayoutInfo{.max = 10,
                                          .max_percent = 100,
                                          .min = 0,
                                          .min_percent = 0,
                                          .preferred = 0,
                                          .stretch = 1}));
}

}  // namespace
