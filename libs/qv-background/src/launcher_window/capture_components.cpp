#include "qv_background/launcher_window/capture_components.hpp"

#include <array>

#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

InnerComponent_rectangle_107::InnerComponent_rectangle_107(RootLink root)
    : StatusChipTree(std::move(root), icons::kMicrophone) {}

InnerComponent_rectangle_121::InnerComponent_rectangle_121(RootLink root)
    : StatusChipTree(std::move(root), icons::kMonitor) {}

InnerComponent_rectangle_139::InnerComponent_rectangle_139(RootLink root, ArtifactRowLink row)
    : SmallIconButtonTree(std::move(root), icons::kClose, 5), row_(std::move(row)) {}

InnerComponent_rectangle_136::InnerComponent_rectangle_136(RootLink root, ArtifactRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      delete_button_(
          [this] { return row_.data().deletable; },
          [this] { return std::make_shared<InnerComponent_rectangle_139>(this->root(), row_); }) {
  background.border_radius.set(7);
  text.font_size.set(12);
  text.height.set(26);
}

const ui::ComponentShape& InnerComponent_rectangle_136::shape() const {
  using T = InnerComponent_rectangle_136;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::background>({accessible_node<&T::text>(), slot_node(0)}));
  return kShape;
}

ui::Slot* InnerComponent_rectangle_136::slot(std::size_t index) {
  return index == 0 ? &delete_button_ : nullptr;
}

InnerComponent_empty_135::InnerComponent_empty_135(RootLink root)
    : LauncherSubTree(std::move(root)),
      chips_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.desktop_capture_artifacts.get(); });
          },
          [this](ArtifactRowLink row) {
            return std::make_shared<InnerComponent_rectangle_136>(this->root(), std::move(row));
          }) {}

const ui::ComponentShape& InnerComponent_empty_135::shape() const {
  using T = InnerComponent_empty_135;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::strip>({slot_node(0), node<&T::filler>()}));
  return kShape;
}

ui::Slot* InnerComponent_empty_135::slot(std::size_t index) {
  return index == 0 ? &chips_ : nullptr;
}

InnerComponent_empty_106::InnerComponent_empty_106(RootLink root)
    : LauncherSubTree(std::move(root)),
      audio_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.audio_status_visible.get(); });
          },
          [this] { return std::make_shared<InnerComponent_rectangle_107>(this->root()); }),
      screen_context_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.screen_context_active.get(); });
          },
          [this] { return std::make_shared<InnerComponent_rectangle_121>(this->root()); }),
      artifacts_(
          [this] {
            return this->root().read([](InnerLauncherWindow& window) {
              return row_count(window.desktop_capture_artifacts.get()) > 0;
            });
          },
          [this] { return std::make_shared<InnerComponent_empty_135>(this->root()); }) {}

const ui::ComponentShape& InnerComponent_empty_106::shape() const {
  using T = InnerComponent_empty_106;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::stack>({slot_node(0), slot_node(1), slot_node(2)}));
  return kShape;
}

ui::Slot* InnerComponent_empty_106::slot(std::size_t index) {
  const std::array<ui::Slot*, 3> slots{&audio_, &screen_context_, &artifacts_};
  return index < slots.size() ? slots[index] : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
