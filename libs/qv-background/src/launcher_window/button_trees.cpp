/*
 * Defines three component trees built around buttons: a small icon button, a text button, and a
 * chip with an icon, two texts and a stop button. The constructors set the fixed look, while
 * shape() describes how the items nest. The parts of a text button belong to a TextButton member,
 * so the shapes reach them in two steps, first the member and then the item inside it.
 */
#include "qv_background/launcher_window/button_trees.hpp"

#include <string>

#include "qv_background/launcher_window/globals_access.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;

namespace {

constexpr ui::Length kFocusRingWidth = 1.5F;

}  // namespace

SmallIconButtonTree::SmallIconButtonTree(RootLink root, std::string_view icon_commands,
                                         ui::Length radius)
    : LauncherSubTree(std::move(root)) {
  face.border_radius.set(radius);
  touch.mouse_cursor.set(ui::MouseCursor::pointer);
  // Small buttons inside rows and chips are reached by the pointer only.
  focus.enabled.set(false);
  // Clicking the button leaves the keyboard focus where it was.
  focus.focus_on_click.set(false);
  focus_ring.border_width.set(kFocusRingWidth);
  // The same radius as the face, so the ring follows its corners.
  focus_ring.border_radius.set(radius);
  // Copied into a string, so the caller's view need not outlive the constructor.
  icon.path.set(std::string(icon_commands));
}

const ui::ComponentShape& SmallIconButtonTree::shape() const {
  using T = SmallIconButtonTree;
  // The shape is static and shared by all instances, so it can only name members; anything that
  // differs between buttons has to be set on the items.
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::holder>({
      accessible_node<&T::face>({
          node<&T::touch>(),
          node<&T::focus>(),
          node<&T::ring_clip>({node<&T::focus_ring>()}),
          node<&T::icon, &Icon::path_item>(),
      }),
  }));
  return kShape;
}

TextButtonTree::TextButtonTree(RootLink root, const TextButtonStyle& style)
    : LauncherSubTree(std::move(root)) {
  // The style is applied once, here; the palette is reached through the root link, which is why
  // the base class has to be set up first.
  button.set_up(style, GlobalsAccess::through(this->root()));
}

const ui::ComponentShape& TextButtonTree::shape() const {
  using T = TextButtonTree;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::button, &TextButton::holder>({
          accessible_node<&T::button, &TextButton::face>({
              node<&T::button, &TextButton::touch>(),
              node<&T::button, &TextButton::focus>(),
              node<&T::button, &TextButton::ring_clip>(
                  {node<&T::button, &TextButton::focus_ring>()}),
              accessible_node<&T::button, &TextButton::caption>(),
          }),
      }));
  return kShape;
}

ui::AccessibleState TextButtonTree::accessible_state(std::size_t index) {
  // Items are told apart by address, not by number, so reordering the shape does not break this
  // test. The face speaks for the whole button.
  if (&item(index) == &button.face)
    return button.accessible_state();
  return Component::accessible_state(index);
}

bool TextButtonTree::accessible_default_action(std::size_t index) {
  // Only the face can be activated; false tells the caller that nothing was done for the other
  // items.
  if (&item(index) != &button.face)
    return false;
  // Calls the same callback that `clicked` holds for the button, so an assistive tool's activation
  // needs no handler of its own.
  button.clicked.call();
  return true;
}

StatusChipTree::StatusChipTree(RootLink root, std::string_view icon_commands,
                               const TextButtonStyle& stop_style)
    : LauncherSubTree(std::move(root)) {
  // Shared by both texts, so their boxes are equally high although their font sizes are 12.5 and
  // 12.
  constexpr ui::Length kChipHeight = 36;
  background.border_radius.set(9);
  label.font_size.set(12.5F);
  label.height.set(kChipHeight);
  detail.font_size.set(12);
  detail.height.set(kChipHeight);
  icon.path.set(std::string(icon_commands));
  stop.set_up(stop_style, GlobalsAccess::through(this->root()));
}

const ui::ComponentShape& StatusChipTree::shape() const {
  using T = StatusChipTree;
  // The stop button's parts nest as in TextButtonTree, with the holder outermost and the caption
  // inside the face, so a change to TextButton's items has to be made in both shapes.
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&T::background>({
      node<&T::icon_holder>({node<&T::icon, &Icon::path_item>()}),
      accessible_node<&T::label>(),
      accessible_node<&T::detail>(),
      node<&T::stop, &TextButton::holder>({
          accessible_node<&T::stop, &TextButton::face>({
              node<&T::stop, &TextButton::touch>(),
              node<&T::stop, &TextButton::focus>(),
              node<&T::stop, &TextButton::ring_clip>({node<&T::stop, &TextButton::focus_ring>()}),
              accessible_node<&T::stop, &TextButton::caption>(),
          }),
      }),
  }));
  return kShape;
}

}  // namespace qv_background::generated_LauncherWindow
