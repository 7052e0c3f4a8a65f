#include "qv_background/launcher_window/panel_components.hpp"

#include <array>
#include <string>
#include <string_view>

#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

constexpr ui::Length kStepperRadius = 5;
constexpr ui::Length kBackButtonRadius = 6;

[[nodiscard]] bool kind_is_one_of(const PanelRowLink& row,
                                  std::initializer_list<std::string_view> kinds) {
  const std::string kind = row.data().kind;
  for (const std::string_view candidate : kinds) {
    if (kind == candidate)
      return true;
  }
  return false;
}

// A stepper's buttons show on a "stepper" row, and on a "count" row while
// the count is on.
[[nodiscard]] bool shows_stepper(const PanelRowLink& row) {
  const PanelRow data = row.data();
  return data.kind == "stepper" || (data.kind == "count" && data.checked);
}

}  // namespace

InnerComponent_rectangle_41::InnerComponent_rectangle_41(RootLink root)
    : LauncherSubTree(std::move(root)) {
  line.background.set_binding([globals = GlobalsAccess::through(this->root())] {
    return globals.color(PaletteColor::border);
  });
}

const ui::ComponentShape& InnerComponent_rectangle_41::shape() const {
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&InnerComponent_rectangle_41::line>());
  return kShape;
}

InnerComponent_rectangle_45::InnerComponent_rectangle_45(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  box.width.set(16);
  box.height.set(16);
  check.path.set(std::string(icons::kCheck));
}

const ui::ComponentShape& InnerComponent_rectangle_45::shape() const {
  using T = InnerComponent_rectangle_45;
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      node<&T::box>({node<&T::clip>({node<&T::check, &Icon::path_item>()})}),
  }));
  return kShape;
}

InnerComponent_rectangle_50::InnerComponent_rectangle_50(RootLink root, PanelRowLink row)
    : SmallIconButtonTree(std::move(root), icons::kChevronLeft, kStepperRadius),
      row_(std::move(row)) {}

InnerComponent_rectangle_59::InnerComponent_rectangle_59(RootLink root, PanelRowLink row)
    : SmallIconButtonTree(std::move(root), icons::kChevronRight, kStepperRadius),
      row_(std::move(row)) {}

InnerComponent_rectangle_67::InnerComponent_rectangle_67(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  track.border_radius.set(8);
  knob.border_radius.set(6);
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
  chevron.path.set(std::string(icons::kChevronRight));
}

const ui::ComponentShape& InnerComponent_rectangle_72::shape() const {
  using T = InnerComponent_rectangle_72;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::holder>({node<&T::chevron, &Icon::path_item>()}));
  return kShape;
}

InnerComponent_empty_44::InnerComponent_empty_44(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      mark_(
          [this] {
            return kind_is_one_of(row_, {"check", "radio", "count"});
          },
          [this] { return std::make_shared<InnerComponent_rectangle_45>(this->root(), row_); }),
      decrease_(
          [this] { return shows_stepper(row_); },
          [this] { return std::make_shared<InnerComponent_rectangle_50>(this->root(), row_); }),
      increase_(
          [this] { return shows_stepper(row_); },
          [this] { return std::make_shared<InnerComponent_rectangle_59>(this->root(), row_); }),
      switch_([this] { return kind_is_one_of(row_, {"switch"}); },
              [this] { return std::make_shared<InnerComponent_rectangle_67>(this->root(), row_); }),
      chevron_(
          [this] {
            return kind_is_one_of(row_, {"navigate", "cycle"});
          },
          [this] { return std::make_shared<InnerComponent_rectangle_72>(this->root()); }) {
  for (ui::RichTextItem* text : {&label, &detail, &value}) {
    text->overflow.set(ui::TextOverflow::elide);
    text->vertical_alignment.set(ui::TextVerticalAlignment::center);
  }
  label.font_size.set(13);
  detail.font_size.set(12);
  value.font_size.set(12.5F);
}

const ui::ComponentShape& InnerComponent_empty_44::shape() const {
  using T = InnerComponent_empty_44;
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

InnerComponent_panelrowitem_218::InnerComponent_panelrowitem_218(RootLink root, PanelRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      divider_([this] { return row_.data().kind == "divider"; },
               [this] { return std::make_shared<InnerComponent_rectangle_41>(this->root()); }),
      content_([this] { return row_.data().kind != "divider"; },
               [this] { return std::make_shared<InnerComponent_empty_44>(this->root(), row_); }) {
  row_item.set_up();
}

const ui::ComponentShape& InnerComponent_panelrowitem_218::shape() const {
  using T = InnerComponent_panelrowitem_218;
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

InnerComponent_rectangle_208::InnerComponent_rectangle_208(RootLink root)
    : SmallIconButtonTree(std::move(root), icons::kChevronLeft, kBackButtonRadius) {}

InnerComponent_empty_207::InnerComponent_empty_207(RootLink root)
    : LauncherSubTree(std::move(root)),
      back_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.panel_can_go_back.get(); });
          },
          [this] { return std::make_shared<InnerComponent_rectangle_208>(this->root()); }) {
  title.font_size.set(12);
  title.font_weight.set(600);
  title.height.set(32);
  title.vertical_alignment.set(ui::TextVerticalAlignment::center);
}

const ui::ComponentShape& InnerComponent_empty_207::shape() const {
  using T = InnerComponent_empty_207;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::holder>({slot_node(0), accessible_node<&T::title>()}));
  return kShape;
}

ui::Slot* InnerComponent_empty_207::slot(std::size_t index) {
  return index == 0 ? &back_ : nullptr;
}

InnerComponent_empty_220::InnerComponent_empty_220(RootLink root)
    : LauncherSubTree(std::move(root)) {
  hint.font_size.set(11.5F);
  hint.wrap.set(ui::TextWrap::word_wrap);
}

const ui::ComponentShape& InnerComponent_empty_220::shape() const {
  using T = InnerComponent_empty_220;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::holder>({accessible_node<&T::hint>()}));
  return kShape;
}

}  // namespace qv_background::generated_LauncherWindow
