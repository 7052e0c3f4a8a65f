/*
 * Builds a panel's header, a title with an optional back button, and a separate hint text that
 * wraps to its width. Title, hint and the flag for the back button are read from the root window
 * through window_value(), so they follow its properties. Pressing the button calls
 * go_back_in_panel() on the root, and the title gives up room while the button is there. The
 * hint's holder takes its height from the wrapped text.
 */
#include "qv_background/launcher_window/panel_components.hpp"

#include <string>

#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/small_button_look.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

constexpr ui::Length kHeaderHeight = 32;
// The header's row: 4 before the back button, 4 between it and the title,
// 10 after the title.
constexpr ui::Length kHeaderPaddingLeft = 4;
constexpr ui::Length kHeaderPaddingRight = 10;
constexpr ui::Length kHeaderSpacing = 4;
constexpr ui::Length kBackCell = 24;
constexpr ui::Length kBackButtonSize = 24;
constexpr ui::Length kBackButtonRadius = 6;
constexpr ui::Length kBackGlyphSize = 13;
// Centres the glyph in the button: 5.5 + 13 + 5.5 = 24.
constexpr ui::Length kBackGlyphInset = 5.5F;
// The hint's text sits 10 in from either side and 6 from top and bottom.
constexpr ui::Length kHintInsetX = 10;
constexpr ui::Length kHintInsetY = 6;

// Turns a pointer to one of the window's properties into a function that reads it, usable both as
// a binding and as a slot's condition. The root link and the member pointer are captured by value,
// so the function can outlive this call.
template <class Member>
auto window_value(const RootLink& root, Member member) {
  return [root, member] {
    return root.read([member](InnerLauncherWindow& window) { return (window.*member).get(); });
  };
}

}  // namespace

// The button is centred in the header: (32 - 24) / 2 leaves 4 above and below. Its x is a
// constant, as nothing stands to its left.
InnerComponent_rectangle_208::InnerComponent_rectangle_208(RootLink root)
    : SmallIconButtonTree(std::move(root), icons::kChevronLeft, kBackButtonRadius) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  holder.x.set(kHeaderPaddingLeft);
  holder.y.set(0);
  holder.width.set(kBackCell);
  holder.height.set(kHeaderHeight);
  wire_small_button(*this, {.size = kBackButtonSize,
                            .top = (kHeaderHeight - kBackButtonSize) / 2,
                            .glyph_size = kBackGlyphSize,
                            .glyph_inset = kBackGlyphInset,
                            .glyph_color = PaletteColor::text_muted});
  // Holds the window link rather than the button, so the call does not rely on the button, which
  // can go once there is nothing to go back to.
  touch.clicked.set_handler([window = this->root()] {
    window.run([](InnerLauncherWindow& root) { root.go_back_in_panel(); });
  });
}

// Only the face is a button to assistive technology; the items around and inside it get the base
// answer.
ui::AccessibleState InnerComponent_rectangle_208::accessible_state(std::size_t index) {
  if (&item(index) == &face)
    return {.role = ui::AccessibleRole::button,
            .label = "Back",
            .enabled = ui::accessible_flag(true),
            .has_default_action = true};
  return Component::accessible_state(index);
}

bool InnerComponent_rectangle_208::accessible_default_action(std::size_t index) {
  if (&item(index) != &face)
    return false;
  // The same call as the click handler's; a change to one belongs in the other.
  root().run([](InnerLauncherWindow& window) { window.go_back_in_panel(); });
  return true;
}

// The back button is made when panel_can_go_back turns true and is the only part that comes and
// goes. The owner gives holder its width; the height is fixed here.
InnerComponent_empty_207::InnerComponent_empty_207(RootLink root)
    : LauncherSubTree(std::move(root)),
      back_(window_value(this->root(), &InnerLauncherWindow::panel_can_go_back),
            [this] { return std::make_shared<InnerComponent_rectangle_208>(this->root()); }) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  holder.height.set(kHeaderHeight);
  title.font_size.set(12);
  title.font_weight.set(600);
  title.height.set(kHeaderHeight);
  title.vertical_alignment.set(ui::TextVerticalAlignment::center);
  title.text.set_binding(window_value(this->root(), &InnerLauncherWindow::panel_title));
  title.color.set_binding([globals] { return globals.color(PaletteColor::text_muted); });
  title.y.set(0);
  // The back button's cell and its gap push the title right by 28.
  title.x.set_binding([this] {
    // Asks for the button itself rather than the window's flag. The title starts at 4 without it
    // and at 4 + 24 + 4 = 32 with it.
    return kHeaderPaddingLeft + (back_.instance_if_present() ? kBackCell + kHeaderSpacing : 0);
  });
  title.width.set_binding([this] {
    // In a header 300 wide the title gets 300 - 32 - 10 = 258 beside the button and 286 without
    // it. A header too narrow gives 0, never a negative width.
    return std::max<ui::Length>(0, holder.width.get() - title.x.get() - kHeaderPaddingRight);
  });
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

// Sizes run one way: the holder's width sets the hint's width, that sets the wrapped height, and
// that sets the holder's height. The holder's width must therefore come from outside and not
// depend on its height.
InnerComponent_empty_220::InnerComponent_empty_220(RootLink root)
    : LauncherSubTree(std::move(root)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  hint.font_size.set(11.5F);
  hint.wrap.set(ui::TextWrap::word_wrap);
  hint.text.set_binding(window_value(this->root(), &InnerLauncherWindow::panel_hint));
  hint.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  hint.x.set(kHintInsetX);
  hint.y.set(kHintInsetY);
  // Held at 0 when the holder is narrower than the two insets, 20 together.
  hint.width.set_binding(
      [this] { return std::max<ui::Length>(0, holder.width.get() - 2 * kHintInsetX); });
  hint.height.set_binding([this, globals] {
    return globals.text_layout(hint, ui::Orientation::vertical, hint.width.get()).preferred;
  });
  // A text 30 high makes the holder 30 + 2 * 6 = 42.
  holder.height.set_binding([this] { return hint.height.get() + 2 * kHintInsetY; });
}

const ui::ComponentShape& InnerComponent_empty_220::shape() const {
  using T = InnerComponent_empty_220;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::holder>({accessible_node<&T::hint>()}));
  return kShape;
}

// Answers for a width the caller proposes, without reading the current one: 200 measures the text
// at 180. The insets must stay the same as in the constructor's bindings, or the space reserved
// differs from the height the holder takes.
ui::LayoutInfo InnerComponent_empty_220::vertical_layout_info(ui::Length width) {
  const ui::Length text_width = std::max<ui::Length>(0, width - 2 * kHintInsetX);
  const ui::LayoutInfo text =
      GlobalsAccess::through(root()).text_layout(hint, ui::Orientation::vertical, text_width);
  // Fixed, so a layout neither stretches the hint nor squeezes its lines.
  return ui::LayoutInfo::fixed(text.preferred + 2 * kHintInsetY);
}

}  // namespace qv_background::generated_LauncherWindow
