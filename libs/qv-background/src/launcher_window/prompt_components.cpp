/*
 * Builds parts that accompany the prompt input: the autocomplete list, the strip of mention chips
 * and the row that reports on a submission. The two lists read their rows from the window through
 * the root link and make one component per row, while the submission row offers its two buttons as
 * long as the window says that details are available. The constructors set fixed looks such as
 * radii, fonts and heights, and the shapes fix the nesting and the slot numbers that slot() must
 * answer for. Presses on the two buttons go back to the window.
 */
#include "qv_background/launcher_window/prompt_components.hpp"

#include <array>
#include <string>

#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

// Shared by the three texts of an autocomplete row, so that they have one height.
constexpr ui::Length kRowHeight = 32;

}  // namespace

InnerComponent_rectangle_91::InnerComponent_rectangle_91(RootLink root,
                                                         ui::RowLink<AutocompleteRow> row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  background.border_radius.set(8);
  touch.mouse_cursor.set(ui::MouseCursor::pointer);
  title.font_size.set(13);
  title.height.set(kRowHeight);
  detail.font_size.set(12);
  detail.height.set(kRowHeight);
  kind_label.font_size.set(11);
  kind_label.height.set(kRowHeight);
}

const ui::ComponentShape& InnerComponent_rectangle_91::shape() const {
  using T = InnerComponent_rectangle_91;
  // The touch area is the first child of the background, so the icon and the texts are drawn over
  // it.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::background>({
          node<&T::touch>(),
          node<&T::icon_holder>({node<&T::icon, &KindIcon::path_item>()}),
          accessible_node<&T::title>(),
          accessible_node<&T::detail>(),
          accessible_node<&T::kind_label>(),
      }));
  return kShape;
}

// The list pairs a reader with a builder: the first function fetches the window's current rows,
// the second turns the link to one row into its component.
InnerComponent_empty_90::InnerComponent_empty_90(RootLink root)
    : LauncherSubTree(std::move(root)),
      rows_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.autocomplete_rows.get(); });
          },
          [this](ui::RowLink<AutocompleteRow> row) {
            return std::make_shared<InnerComponent_rectangle_91>(this->root(), std::move(row));
          }) {}

const ui::ComponentShape& InnerComponent_empty_90::shape() const {
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&InnerComponent_empty_90::list>({slot_node(0)}));
  return kShape;
}

ui::Slot* InnerComponent_empty_90::slot(std::size_t index) {
  // Slot 0 stands for the whole repeated list, however many rows it holds, so no other index is
  // valid.
  return index == 0 ? &rows_ : nullptr;
}

InnerComponent_mentionchipitem_102::InnerComponent_mentionchipitem_102(RootLink root,
                                                                       ui::RowLink<MentionChip> row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  // The remove button's face and its focus ring share this radius, so the ring follows the face's
  // corners.
  constexpr ui::Length kRemoveRadius = 5;
  background.border_radius.set(7);
  label.font_size.set(12.5F);
  label.height.set(26);
  icon.path_item.width.set(13);
  icon.path_item.height.set(13);
  remove_face.border_radius.set(kRemoveRadius);
  remove_touch.mouse_cursor.set(ui::MouseCursor::pointer);
  // The chip's small "x" is reached by the pointer only.
  remove_focus.enabled.set(false);
  remove_focus.focus_on_click.set(false);
  remove_icon.path.set(std::string(icons::kClose));
  remove_ring.border_width.set(1.5F);
  remove_ring.border_radius.set(kRemoveRadius);
}

const ui::ComponentShape& InnerComponent_mentionchipitem_102::shape() const {
  using T = InnerComponent_mentionchipitem_102;
  // The remove button is a group of its own inside the chip, with its own touch area, focus item
  // and ring.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::background>({
          node<&T::icon_holder>({node<&T::icon, &KindIcon::path_item>()}),
          accessible_node<&T::label>(),
          node<&T::remove_holder>({
              accessible_node<&T::remove_face>({
                  node<&T::remove_touch>(),
                  node<&T::remove_focus>(),
                  node<&T::remove_ring_clip>({node<&T::remove_ring>()}),
                  node<&T::remove_icon, &Icon::path_item>(),
              }),
          }),
      }));
  return kShape;
}

InnerComponent_empty_101::InnerComponent_empty_101(RootLink root)
    : LauncherSubTree(std::move(root)),
      chips_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.mention_chips.get(); });
          },
          [this](ui::RowLink<MentionChip> row) {
            return std::make_shared<InnerComponent_mentionchipitem_102>(this->root(),
                                                                        std::move(row));
          }) {}

const ui::ComponentShape& InnerComponent_empty_101::shape() const {
  using T = InnerComponent_empty_101;
  // The filler is a plain child after the repeated chips, so it is there even when the list of
  // chips is empty.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::strip>({slot_node(0), node<&T::filler>()}));
  return kShape;
}

ui::Slot* InnerComponent_empty_101::slot(std::size_t index) {
  return index == 0 ? &chips_ : nullptr;
}

InnerComponent_rectangle_157::InnerComponent_rectangle_157(RootLink root)
    : TextButtonTree(std::move(root), kDetailsButton) {
  // Captures the stored link, because the constructor's root has been moved into the base by now.
  // The root inside the inner function is the window itself, not the link.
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

namespace {

// Both buttons of the submission row hang on this one flag, so they appear and vanish together.
[[nodiscard]] bool details_available(const RootLink& root) {
  return root.read(
      [](InnerLauncherWindow& window) { return window.submission_details_available.get(); });
}

}  // namespace

// Decides just about the buttons. Whether the row itself exists is up to the window, which shows
// it while there is an error, a notice or a running submission.
InnerComponent_rectangle_151::InnerComponent_rectangle_151(RootLink root)
    : LauncherSubTree(std::move(root)),
      details_([this] { return details_available(this->root()); },
               [this] { return std::make_shared<InnerComponent_rectangle_157>(this->root()); }),
      retry_([this] { return details_available(this->root()); },
             [this] { return std::make_shared<InnerComponent_rectangle_165>(this->root()); }) {
  background.border_radius.set(9);
  status.font_size.set(12.5F);
  status.height.set(36);
  dot.border_radius.set(3.5F);
}

const ui::ComponentShape& InnerComponent_rectangle_151::shape() const {
  using T = InnerComponent_rectangle_151;
  // The slots follow the status text, details before retry. Their numbers must match the array in
  // slot().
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

ui::Slot* InnerComponent_rectangle_151::slot(std::size_t index) {
  const std::array<ui::Slot*, 2> slots{&details_, &retry_};
  return index < slots.size() ? slots[index] : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
