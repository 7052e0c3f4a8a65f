// One row of the side panel: its body with the hover and highlight overlay,
// the divider, and the content line of mark, texts, stepper, switch and
// chevron.

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cell_placement.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/panel_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/small_button_look.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

// Applies to rows that are not dividers. The stepper's top offset is derived from it as well, so
// the two change together.
constexpr ui::Length kRowHeight = 32;
// Leaves the hairline in the middle: 5 above it, 1 for the line and 5 below make 11.
constexpr ui::Length kDividerHeight = 11;
constexpr ui::Length kRowRadius = 7;
// The divider's hairline: 6 in from either side, 5 down.
constexpr ui::Length kDividerInset = 6;
constexpr ui::Length kDividerTop = 5;

// Neighbouring cells stand 10 apart, with 10 before the first and 8 after the last. A line of four
// cells thus spends 3 * 10 + 18 = 48 before the cells' own widths count.
constexpr ui::BoxLayout kContentRow{
    .direction = ui::Orientation::horizontal, .spacing = 10, .padding_along = {10, 8}};
constexpr ui::Length kMarkSize = 16;
constexpr ui::Length kStepperSize = 20;
constexpr ui::Length kSwitchWidth = 28;
constexpr ui::Length kSwitchHeight = 16;
constexpr ui::Length kChevronSize = 11;
constexpr ui::Length kValueMaxWidth = 220;

constexpr ui::Length kStepperRadius = 5;
constexpr ui::Length kStepperGlyph = 12;
// Centres the glyph in the button: (20 - 12) / 2 = 4. Recompute it when either size changes.
constexpr ui::Length kStepperGlyphInset = 4;

constexpr ui::Length kCheckGlyph = 11;
// Centres the 11-wide check in the 16-wide box: (16 - 11) / 2 = 2.5.
constexpr ui::Length kCheckGlyphInset = 2.5F;
constexpr ui::Length kCheckStroke = 2.6F;

constexpr ui::Length kKnobSize = 12;
constexpr ui::Length kKnobOff = 2;
// Keeps the same margin of 2 at the far end as kKnobOff does at the near one: 28 - 12 - 2 = 14.
constexpr ui::Length kKnobOn = 14;
constexpr std::chrono::milliseconds kKnobSlide{120};
constexpr ui::CubicBezier kKnobEasing{0, 0, 0.58, 1};

[[nodiscard]] bool kind_is_one_of(const PanelRow& row,
                                  std::initializer_list<std::string_view> kinds) {
  // The match is exact and case-sensitive, so an unknown kind belongs to no group and its row
  // shows just the texts.
  return std::ranges::find(kinds, std::string_view(row.kind)) != kinds.end();
}

// A stepper's buttons show on a "stepper" row, and on a "count" row while
// the count is on.
[[nodiscard]] bool shows_stepper(const PanelRow& row) {
  // A stepper row ignores checked, while a count row depends on it. The button slots and
  // solve_cells() ask this same function, so a button exists exactly when a cell is solved for it.
  return row.kind == "stepper" || (row.kind == "count" && row.checked);
}
[[nodiscard]] bool shows_mark(const PanelRow& row) {
  return kind_is_one_of(row, {"check", "radio", "count"});
}
[[nodiscard]] bool shows_switch(const PanelRow& row) {
  return row.kind == "switch";
}
[[nodiscard]] bool shows_chevron(const PanelRow& row) {
  return kind_is_one_of(row, {"navigate", "cycle"});
}

[[nodiscard]] PaletteColor label_color(const PanelRow& row) {
  // Tested first, so a disabled row is faint whatever its kind. Among enabled rows, a check or
  // radio row falls through to the full text color.
  if (!row.enabled)
    return PaletteColor::text_faint;
  if (kind_is_one_of(row, {"navigate", "cycle", "stepper", "switch"}))
    return PaletteColor::text_muted;
  return PaletteColor::text;
}

// A failed or degraded value keeps its tone even on a disabled row.
[[nodiscard]] PaletteColor value_color(const PanelRow& row) {
  if (row.tone == "error")
    return PaletteColor::danger;
  if (row.tone == "warning")
    return PaletteColor::warning;
  // A tone other than these two, an empty one included, leaves the choice to the enabled flag.
  return row.enabled ? PaletteColor::text : PaletteColor::text_faint;
}

}  // namespace

ui::Length panel_row_height(const PanelRow& row) {
  // The height depends on the kind alone, so the length of the texts plays no part. The row item
  // binds its own height to this function.
  return row.kind == "divider" ? kDividerHeight : kRowHeight;
}

// Sets the hairline's place, thickness and color but not its width. The owning row binds that
// after building this component, since the row knows how wide its background is.
InnerComponent_rectangle_41::InnerComponent_rectangle_41(RootLink root)
    : LauncherSubTree(std::move(root)) {
  line.x.set(kDividerInset);
  line.y.set(kDividerTop);
  line.height.set(1);
  // this->root() is the stored link. A plain root would name the constructor's parameter, which
  // has been moved into the base by now; the later constructors that need the link do the same.
  line.background.set_binding([globals = GlobalsAccess::through(this->root())] {
    return globals.color(PaletteColor::border);
  });
}

const ui::ComponentShape& InnerComponent_rectangle_41::shape() const {
  // Built once and shared by the instances of this class. The declaration names pointers to
  // members rather than one object's items, so it fits whichever instance uses it.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&InnerComponent_rectangle_41::line>());
  return kShape;
}

// Check, radio and count rows share this box, and the bindings turn the row's data into its look:
// unchecked it is a transparent face with a 1.5 outline, checked an accent fill without an
// outline.
InnerComponent_rectangle_45::InnerComponent_rectangle_45(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  holder.width.set(kMarkSize);
  box.x.set(0);
  // Centres the mark in the height that placed() gives the holder: in a 32-high row (32 - 16) / 2
  // = 8.
  box.y.set_binding([this] { return (holder.height.get() - kMarkSize) / 2; });
  box.width.set(kMarkSize);
  box.height.set(kMarkSize);
  // 8 is half of the 16-wide box, which makes the radio mark a full circle. The other kinds get a
  // rounded square.
  box.border_radius.set_binding([this] { return row_.data().kind == "radio" ? 8.0F : 5.0F; });
  box.background.set_binding([this, globals] {
    return row_.data().checked ? globals.color(PaletteColor::accent) : ui::kTransparent;
  });
  box.border_width.set_binding([this] { return row_.data().checked ? 0.0F : 1.5F; });
  box.border_color.set_binding([this, globals] {
    return globals.color(row_.data().enabled ? PaletteColor::text_faint : PaletteColor::border);
  });
  // A zero-sized clip: the glyph shows only while the row is checked.
  clip.width.set(0);
  clip.height.set(0);
  // Switching the clipping off lets the check paint beyond the 0 by 0 item. The check therefore
  // has to stay a child of clip in shape().
  clip.clip.set_binding([this] { return !row_.data().checked; });
  check.path.set(std::string(icons::kCheck));
  check.color.set_binding([globals] { return globals.color(PaletteColor::background); });
  check.path_item.stroke_width.set(kCheckStroke);
  check.path_item.x.set(kCheckGlyphInset);
  check.path_item.y.set(kCheckGlyphInset);
  check.path_item.width.set(kCheckGlyph);
  check.path_item.height.set(kCheckGlyph);
}

const ui::ComponentShape& InnerComponent_rectangle_45::shape() const {
  using T = InnerComponent_rectangle_45;
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      node<&T::box>({node<&T::clip>({node<&T::check, &Icon::path_item>()})}),
  }));
  return kShape;
}

// The sign of delta picks the chevron, and delta itself is what a press reports. The button
// changes no row data: it hands the step to the adjust handler.
PanelStepperButton::PanelStepperButton(RootLink root, PanelRowLink row, int delta)
    : SmallIconButtonTree(std::move(root), delta < 0 ? icons::kChevronLeft : icons::kChevronRight,
                          kStepperRadius),
      row_(std::move(row)),
      delta_(delta) {
  holder.width.set(kStepperSize);
  face.y.set_binding([this] { return (holder.height.get() - kStepperSize) / 2; });
  // Here top is (32 - 20) / 2 = 6, the same as the face.y binding gives in a row of full height.
  wire_small_button(*this, {.size = kStepperSize,
                            .top = (kRowHeight - kStepperSize) / 2,
                            .glyph_size = kStepperGlyph,
                            .glyph_inset = kStepperGlyphInset,
                            .glyph_color = PaletteColor::text_faint});
  touch.clicked.set_handler([this] { adjust.call(delta_); });
}

// Items are told apart by address, so the code does not depend on the numbering that shape()
// produces. The label names the row too: a row labelled "Count" gives "Decrease Count" and
// "Increase Count".
ui::AccessibleState PanelStepperButton::accessible_state(std::size_t index) {
  if (&item(index) == &face)
    return {.role = ui::AccessibleRole::button,
            .label = (delta_ < 0 ? "Decrease " : "Increase ") + row_.data().label,
            .enabled = ui::accessible_flag(true),
            .has_default_action = true};
  return Component::accessible_state(index);
}

// Acts for the face, the item announced with a default action, and sends the same step as a click.
// A false result means that nothing was done.
bool PanelStepperButton::accessible_default_action(std::size_t index) {
  if (&item(index) != &face)
    return false;
  adjust.call(delta_);
  return true;
}

// This class and the next differ just in the step they pass, -1 here and +1 below. Their behaviour
// sits in the shared base.
InnerComponent_rectangle_50::InnerComponent_rectangle_50(RootLink root, PanelRowLink row)
    : PanelStepperButton(std::move(root), std::move(row), -1) {}

InnerComponent_rectangle_59::InnerComponent_rectangle_59(RootLink root, PanelRowLink row)
    : PanelStepperButton(std::move(root), std::move(row), +1) {}

// Draws the state and takes no input: it has no touch area of its own, so a press on the switch is
// the row's to handle.
InnerComponent_rectangle_67::InnerComponent_rectangle_67(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  holder.width.set(kSwitchWidth);
  opacity.x.set(0);
  opacity.y.set_binding([this] { return (holder.height.get() - kSwitchHeight) / 2; });
  opacity.width.set(kSwitchWidth);
  opacity.height.set(kSwitchHeight);
  // Dims the track and the knob together, as both sit below the opacity item in shape().
  opacity.opacity.set_binding([this] { return row_.data().enabled ? 1.0F : 0.5F; });
  track.width.set(kSwitchWidth);
  track.height.set(kSwitchHeight);
  track.border_radius.set(8);
  track.background.set_binding([this, globals] {
    return globals.color(on() ? PaletteColor::accent : PaletteColor::fill_subtle);
  });
  track.border_width.set_binding([this] { return on() ? 0.0F : 1.0F; });
  track.border_color.set_binding([globals] { return globals.color(PaletteColor::border); });

  // The driver comes from the shared globals, which may be absent. A null result leaves knob_x_
  // empty, so the animation is set up only when something can drive it.
  ui::AnimationDriver* const driver = this->root().read([](InnerLauncherWindow& window) {
    SharedGlobals* const shared = window.globals().get();
    return shared != nullptr ? &shared->animations() : nullptr;
  });
  if (driver != nullptr) {
    knob_x_.emplace(*driver, kKnobEasing);
    knob_x_->duration.set(kKnobSlide);
    // The target jumps between 2 and 14 with the row's state, and the animated value covers those
    // 12 units in 120 ms.
    knob_x_->target.set_binding([this] { return on() ? kKnobOn : kKnobOff; });
  }
  // Tests the optional first, because without a driver there is no animated value to read.
  knob.x.set_binding([this] { return knob_x_ ? knob_x_->get() : kKnobOff; });
  // Centres the knob in the track: (16 - 12) / 2 = 2. The radius of 6 set below is half the knob's
  // size and makes it round.
  knob.y.set(2);
  knob.width.set(kKnobSize);
  knob.height.set(kKnobSize);
  knob.border_radius.set(6);
  knob.background.set(ui::Rgba8{255, 255, 255, 255});
}

// The switch shows as on only on an enabled row.
bool InnerComponent_rectangle_67::on() const {
  const PanelRow data = row_.data();
  return data.checked && data.enabled;
}

const ui::ComponentShape& InnerComponent_rectangle_67::shape() const {
  using T = InnerComponent_rectangle_67;
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      node<&T::opacity>({node<&T::track>({node<&T::knob>()})}),
  }));
  return kShape;
}

InnerComponent_rectangle_72::InnerComponent_rectangle_72(RootLink root)
    : LauncherSubTree(std::move(root)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  holder.width.set(kChevronSize);
  chevron.path.set(std::string(icons::kChevronRight));
  chevron.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  chevron.path_item.x.set(0);
  // Falls on a half unit in a full row: (32 - 11) / 2 = 10.5.
  chevron.path_item.y.set_binding([this] { return (holder.height.get() - kChevronSize) / 2; });
  chevron.path_item.width.set(kChevronSize);
  chevron.path_item.height.set(kChevronSize);
}

const ui::ComponentShape& InnerComponent_rectangle_72::shape() const {
  using T = InnerComponent_rectangle_72;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::holder>({node<&T::chevron, &Icon::path_item>()}));
  return kShape;
}

// Ties a newly built part to the solved layout: x follows its entry in cells(), and the height
// follows this holder, which the part's own vertical centring relies on. The width is left alone,
// because the parts placed here set their fixed widths themselves.
template <class Tree>
std::shared_ptr<Tree> InnerComponent_empty_44::placed(std::shared_ptr<Tree> placed,
                                                      PanelRowCell cell) {
  ui::Item& top = placed->root_item();
  top.x.set_binding([this, cell] { return cells()[static_cast<std::size_t>(cell)].position; });
  top.y.set(0);
  top.height.set_binding([this] { return holder.height.get(); });
  return placed;
}

// Both step buttons report through the one adjust callback of this component. A press travels from
// button to content line to row item with its delta unchanged.
template <class Button>
std::shared_ptr<Button> InnerComponent_empty_44::stepper(std::shared_ptr<Button> button,
                                                         PanelRowCell cell) {
  button->adjust.set_handler([this](int delta) { adjust.call(delta); });
  return placed(std::move(button), cell);
}

// The optional parts pair a condition with a builder, while the three texts are plain members
// present for any kind. The conditions must stay the same as the present flags in solve_cells(),
// or a part would be built without a solved position.
InnerComponent_empty_44::InnerComponent_empty_44(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      mark_([this] { return shows_mark(row_.data()); },
            [this] {
              return placed(std::make_shared<InnerComponent_rectangle_45>(this->root(), row_),
                            PanelRowCell::mark);
            }),
      decrease_([this] { return shows_stepper(row_.data()); },
                [this] {
                  return stepper(std::make_shared<InnerComponent_rectangle_50>(this->root(), row_),
                                 PanelRowCell::decrease);
                }),
      increase_([this] { return shows_stepper(row_.data()); },
                [this] {
                  return stepper(std::make_shared<InnerComponent_rectangle_59>(this->root(), row_),
                                 PanelRowCell::increase);
                }),
      switch_([this] { return shows_switch(row_.data()); },
              [this] {
                return placed(std::make_shared<InnerComponent_rectangle_67>(this->root(), row_),
                              PanelRowCell::switch_);
              }),
      chevron_([this] { return shows_chevron(row_.data()); },
               [this] {
                 return placed(std::make_shared<InnerComponent_rectangle_72>(this->root()),
                               PanelRowCell::chevron);
               }) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  // One binding solves the whole line. The parts and texts read their own entries from it, so
  // neighbours are placed by the same solution.
  cells_.set_binding([this] { return solve_cells(); });

  // Lets the three texts share one set-up loop. The pointer to member makes the same binding read
  // a different string of the row.
  struct TextCell {
    ui::RichTextItem& text;
    PanelRowCell cell;
    std::string PanelRow::*field;
  };
  for (const TextCell& shown : {TextCell{label, PanelRowCell::label, &PanelRow::label},
                                TextCell{detail, PanelRowCell::detail, &PanelRow::detail},
                                TextCell{value, PanelRowCell::value, &PanelRow::value}}) {
    shown.text.overflow.set(ui::TextOverflow::elide);
    shown.text.vertical_alignment.set(ui::TextVerticalAlignment::center);
    // field, like cell below, is captured by value: shown belongs to a temporary table that is
    // gone after the loop, while the bindings live on.
    shown.text.text.set_binding([this, field = shown.field] { return row_.data().*field; });
    shown.text.x.set_binding(
        [this, cell = shown.cell] { return cells()[static_cast<std::size_t>(cell)].position; });
    shown.text.width.set_binding(
        [this, cell = shown.cell] { return cells()[static_cast<std::size_t>(cell)].size; });
    shown.text.y.set(0);
    shown.text.height.set_binding([this] { return holder.height.get(); });
  }
  label.font_size.set(13);
  detail.font_size.set(12);
  value.font_size.set(12.5F);
  label.color.set_binding([this, globals] { return globals.color(label_color(row_.data())); });
  detail.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  value.color.set_binding([this, globals] { return globals.color(value_color(row_.data())); });
}

// Measures the three texts, lists the cells with their widths, solves the present ones for the
// holder's width and writes the results back under their cell numbers.
PanelRowCells InnerComponent_empty_44::solve_cells() const {
  const GlobalsAccess globals = GlobalsAccess::through(root());
  const PanelRow data = row_.data();
  ui::LayoutInfo detail_width = globals.text_layout(detail, ui::Orientation::horizontal);
  // Lets the detail take up spare width, which pushes what follows it toward the right edge. The
  // cell is present even when its text is empty, so the line keeps its stretching part.
  detail_width.stretch = 1;
  ui::LayoutInfo value_width = globals.text_layout(value, ui::Orientation::horizontal);
  // Caps both limits: a value that measures 300 is laid out at 220 at most and elided, while one
  // that measures 80 still prefers 80.
  value_width.max = std::min(value_width.max, kValueMaxWidth);
  value_width.preferred = std::min(value_width.preferred, kValueMaxWidth);

  struct Candidate {
    PanelRowCell cell;
    bool present;
    ui::LayoutInfo width;
  };
  // The order here is the order along the line, so the value stands between the step buttons. A
  // row of kind "stepper" yields label, detail, decrease, value and increase.
  const std::array<Candidate, kPanelRowCellCount> candidates{{
      {PanelRowCell::mark, shows_mark(data), ui::LayoutInfo::fixed(kMarkSize)},
      {PanelRowCell::label, true, globals.text_layout(label, ui::Orientation::horizontal)},
      {PanelRowCell::detail, true, detail_width},
      {PanelRowCell::decrease, shows_stepper(data), ui::LayoutInfo::fixed(kStepperSize)},
      {PanelRowCell::value, true, value_width},
      {PanelRowCell::increase, shows_stepper(data), ui::LayoutInfo::fixed(kStepperSize)},
      {PanelRowCell::switch_, shows_switch(data), ui::LayoutInfo::fixed(kSwitchWidth)},
      {PanelRowCell::chevron, shows_chevron(data), ui::LayoutInfo::fixed(kChevronSize)},
  }};
  std::vector<ui::LayoutInfo> present;
  // The solver never sees an absent cell, so such a cell costs neither width nor a gap.
  for (const Candidate& candidate : candidates) {
    if (candidate.present)
      present.push_back(candidate.width);
  }
  const std::vector<ui::CellGeometry> solved =
      ui::solve_box_layout(kContentRow, present, holder.width.get());
  PanelRowCells cells{};
  std::size_t next = 0;
  // Walks the table in the same order again, so the n-th solved entry belongs to the n-th present
  // cell. For a switch row, entries 0 to 3 go to label, detail, value and switch_. Absent cells
  // keep their initial value, and the size test covers a result with fewer entries.
  for (const Candidate& candidate : candidates) {
    if (candidate.present && next < solved.size())
      cells[static_cast<std::size_t>(candidate.cell)] = solved[next++];
  }
  return cells;
}

const ui::ComponentShape& InnerComponent_empty_44::shape() const {
  using T = InnerComponent_empty_44;
  // The slot numbers must match the array in slot(). The children follow the visual order, which
  // is why slot 1, the decrease button, comes before the value and slot 2 after it.
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      slot_node(0),
      accessible_node<&T::label>(),
      accessible_node<&T::detail>(),
      slot_node(1),
      accessible_node<&T::value>(),
      slot_node(2),
      slot_node(3),
      slot_node(4),
  }));
  return kShape;
}

ui::Slot* InnerComponent_empty_44::slot(std::size_t index) {
  const std::array<ui::Slot*, 5> slots{&mark_, &decrease_, &increase_, &switch_, &chevron_};
  return index < slots.size() ? slots[index] : nullptr;
}

// Builds either the hairline or the content line, never both, as the two conditions are opposites
// of one test on the kind.
InnerComponent_panelrowitem_218::InnerComponent_panelrowitem_218(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      divider_([this] { return row_.data().kind == "divider"; },
               [this] {
                 auto divider = std::make_shared<InnerComponent_rectangle_41>(this->root());
                 // Takes the inset off both sides: a 300-wide row gives 300 - 2 * 6 = 288. The
                 // clamp keeps the width at 0 while the background is narrower than 12.
                 divider->line.width.set_binding([this] {
                   return std::max<ui::Length>(0,
                                               row_item.background.width.get() - 2 * kDividerInset);
                 });
                 return divider;
               }),
      content_([this] { return row_.data().kind != "divider"; },
               [this] {
                 auto content = std::make_shared<InnerComponent_empty_44>(this->root(), row_);
                 fill(content->holder, row_item.background);
                 content->adjust.set_handler([this](int delta) { adjust.call(delta); });
                 return content;
               }) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  row_item.set_up();
  row_item.background.height.set_binding([this] { return panel_row_height(row_.data()); });
  row_item.background.background.set_binding([this, globals] {
    // A highlight in the row data and the pointer's hover light the row alike. takes_pointer() can
    // veto both, so a highlighted row that is disabled stays transparent.
    const bool lit = row_.data().highlighted || row_item.touch.hovered.get();
    return takes_pointer() && lit ? globals.color(PaletteColor::fill_faint) : ui::kTransparent;
  });
  fill(row_item.touch, row_item.background);
  row_item.touch.enabled.set_binding([this] { return takes_pointer(); });
  row_item.touch.clicked.set_handler([this] { activated.call(); });
}

// Dividers and disabled rows neither light up nor take clicks.
bool InnerComponent_panelrowitem_218::takes_pointer() const {
  const PanelRow data = row_.data();
  return data.kind != "divider" && data.enabled;
}

const ui::ComponentShape& InnerComponent_panelrowitem_218::shape() const {
  using T = InnerComponent_panelrowitem_218;
  // The touch area comes before the content slot, so the step buttons lie above it and take their
  // own presses. A press elsewhere on the row reaches the touch area and activates the row.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::row_item, &PanelRowItem::background>({
          slot_node(0),
          node<&T::row_item, &PanelRowItem::touch>(),
          slot_node(1),
      }));
  return kShape;
}

ui::Slot* InnerComponent_panelrowitem_218::slot(std::size_t index) {
  const std::array<ui::Slot*, 2> slots{&divider_, &content_};
  return index < slots.size() ? slots[index] : nullptr;
}

// Presents the row as one button through its background item, with label, value and state taken
// from a single copy of the row's data. Other items fall back to the base class.
ui::AccessibleState InnerComponent_panelrowitem_218::accessible_state(std::size_t index) {
  if (&item(index) != &row_item.background)
    return Component::accessible_state(index);
  const PanelRow data = row_.data();
  return {.role = ui::AccessibleRole::button,
          .label = data.label,
          .value = data.value,
          .checked = ui::accessible_flag(data.checked),
          .enabled = ui::accessible_flag(data.enabled),
          .has_default_action = true};
}

bool InnerComponent_panelrowitem_218::accessible_default_action(std::size_t index) {
  if (&item(index) != &row_item.background)
    return false;
  activated.call();
  return true;
}

}  // namespace qv_background::generated_LauncherWindow
