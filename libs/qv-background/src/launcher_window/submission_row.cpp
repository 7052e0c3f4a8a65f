// The submission status row and its Details and Retry buttons.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_placement.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

// The pill starts at 0 and is 36 high, so the row keeps 12 free below it.
constexpr ui::Length kSubmissionRowHeight = 48;
constexpr ui::Length kPillInset = 14;
constexpr ui::Length kPillHeight = 36;
constexpr ui::Length kPillRadius = 9;
constexpr ui::Length kDotSize = 7;
// (36 - 7) / 2, which centres the dot in the pill's height.
constexpr ui::Length kDotTop = 14.5F;

// Dot, text, Details, Retry: 12 before, 6 after, 10 between.
constexpr ui::BoxLayout kPill{
    .direction = ui::Orientation::horizontal, .spacing = 10, .padding_along = {12, 6}};

// Unscoped so that the names index the cells directly. The order must match the widths pushed in
// solve_cells.
enum PillCell : std::size_t { kDot, kText, kDetails, kRetry };

// What the row says and the colour of its dot: the error wins over the busy
// state, which wins over the notice.
struct SubmissionStatus {
  std::string text;
  PaletteColor dot = PaletteColor::accent;
};

// Picks text and colour in one place so that they cannot disagree. With no error and nothing busy
// the text is the notice, which may be empty.
SubmissionStatus submission_status(InnerLauncherWindow& window) {
  if (!window.submission_error.get().empty())
    return {window.submission_error.get(), PaletteColor::danger};
  if (window.submission_busy.get())
    return {window.chat_mode.get() ? "Sending\u2026" : "Handing the task to Quorvel\u2026",
            PaletteColor::accent};
  // Only this exact tone is told apart.
  const bool warning = window.submission_tone.get() == "warning";
  return {window.submission_notice.get(), warning ? PaletteColor::warning : PaletteColor::accent};
}

// One condition for three users: both button slots and solve_cells. If they differed, a button
// could exist without a cell, or a cell without a button.
[[nodiscard]] bool details_available(const RootLink& root) {
  return root.read(
      [](InnerLauncherWindow& window) { return window.submission_details_available.get(); });
}

}  // namespace

InnerComponent_rectangle_157::InnerComponent_rectangle_157(RootLink root)
    : TextButtonTree(std::move(root), kDetailsButton) {
  button.clicked.set_handler([window = this->root()] {
    window.run([](InnerLauncherWindow& root) { root.show_submission_details.call(); });
  });
}

InnerComponent_rectangle_165::InnerComponent_rectangle_165(RootLink root)
    : TextButtonTree(std::move(root), kRetryButton) {
  // Submits again through the window's own rule: nothing while busy or with
  // an empty prompt.
  button.clicked.set_handler(
      [window = this->root()] { window.run([](InnerLauncherWindow& root) { root.submit(); }); });
}

// Used by the slot factories on each button they build. The button's x follows its cell; the
// binding holds this, so it depends on the row staying alive.
template <class Button>
std::shared_ptr<Button> InnerComponent_rectangle_151::placed(std::shared_ptr<Button> button,
                                                             std::size_t cell) {
  button->button.holder.x.set_binding([this, cell] { return cells_.get()[cell].position; });
  return button;
}

// Each slot gets a condition and a factory; both share the condition, so Details and Retry come
// and go together. The body binds the pill, dot and text to the solved cells and to the window's
// status.
InnerComponent_rectangle_151::InnerComponent_rectangle_151(RootLink root)
    : LauncherSubTree(std::move(root)),
      details_([this] { return details_available(this->root()); },
               [this] {
                 return placed(std::make_shared<InnerComponent_rectangle_157>(this->root()),
                               kDetails);
               }),
      retry_([this] { return details_available(this->root()); },
             [this] {
               return placed(std::make_shared<InnerComponent_rectangle_165>(this->root()), kRetry);
             }) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  // Evaluated anew by the text and by the dot; copies of the closure carry the link, not the
  // status itself.
  const auto status_now = [window = this->root()] { return window.read(submission_status); };
  cells_.set_binding([this] { return solve_cells(); });

  holder.height.set(kSubmissionRowHeight);
  background.x.set(kPillInset);
  background.y.set(0);
  // A row 400 wide gives a pill of 400 - 28 = 372.
  background.width.set_binding([this] { return holder.width.get() - 2 * kPillInset; });
  background.height.set(kPillHeight);
  background.border_radius.set(kPillRadius);
  background.background.set_binding([globals] { return globals.color(PaletteColor::fill_subtle); });

  dot_holder.x.set_binding([this] { return cells_.get()[kDot].position; });
  dot_holder.y.set(0);
  dot_holder.width.set(kDotSize);
  dot_holder.height.set(kPillHeight);
  dot.x.set(0);
  dot.y.set(kDotTop);
  dot.width.set(kDotSize);
  dot.height.set(kDotSize);
  // Half the size, 3.5, turns the square into a round dot.
  dot.border_radius.set(kDotSize / 2);
  dot.background.set_binding([globals, status_now] { return globals.color(status_now().dot); });

  status.text.set_binding([status_now] { return status_now().text; });
  status.font_size.set(12.5F);
  status.color.set_binding([globals] { return globals.color(PaletteColor::text); });
  status.vertical_alignment.set(ui::TextVerticalAlignment::center);
  status.overflow.set(ui::TextOverflow::elide);
  status.x.set_binding([this] { return cells_.get()[kText].position; });
  status.width.set_binding([this] { return cells_.get()[kText].size; });
  status.y.set(0);
  status.height.set(kPillHeight);
}

// Lays out the pill's content from left to right. In a pill of 372 without buttons, the dot sits
// at 12 and the text starts at 12 + 7 + 10 = 29, with 372 - 29 - 6 = 337 to fill.
InnerComponent_rectangle_151::Cells InnerComponent_rectangle_151::solve_cells() const {
  ui::LayoutInfo text_width =
      GlobalsAccess::through(root()).text_layout(status, ui::Orientation::horizontal);
  // Lets the text take the spare width, which keeps the buttons at the right end; when room is
  // short the status is elided.
  text_width.stretch = 1;
  std::vector<ui::LayoutInfo> widths{fixed_cell(kDotSize), text_width};
  // Both buttons or neither.
  if (details_available(root())) {
    // Details goes in before Retry, as in PillCell.
    widths.push_back(ui::LayoutInfo::fixed(kDetailsButton.width));
    widths.push_back(ui::LayoutInfo::fixed(kRetryButton.width));
  }
  const std::vector<ui::CellGeometry> solved =
      ui::solve_box_layout(kPill, widths, background.width.get());
  Cells cells{};
  // Without buttons there are two entries, and the kDetails and kRetry cells keep their default
  // geometry.
  std::ranges::copy(solved, cells.begin());
  return cells;
}

const ui::ComponentShape& InnerComponent_rectangle_151::shape() const {
  using T = InnerComponent_rectangle_151;
  // Built once on first use and shared by all rows, since it is made of member pointers and not of
  // one instance's items. The numbers given to slot_node must match the positions in slot().
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      accessible_node<&T::background>({
          node<&T::dot_holder>({node<&T::dot>()}),
          accessible_node<&T::status>(),
          slot_node(0),
          slot_node(1),
      }),
  }));
  return kShape;
}

// The pill is announced as one text with the status as its label; other items keep the default.
ui::AccessibleState InnerComponent_rectangle_151::accessible_state(std::size_t index) {
  if (&item(index) == &background)
    return {.role = ui::AccessibleRole::text, .label = status.text.get()};
  return Component::accessible_state(index);
}

// 0 is Details and 1 is Retry, matching shape(); a higher index gives null.
ui::Slot* InnerComponent_rectangle_151::slot(std::size_t index) {
  const std::array<ui::Slot*, 2> slots{&details_, &retry_};
  return index < slots.size() ? slots[index] : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
