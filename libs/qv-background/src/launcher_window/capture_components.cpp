// The capture status stack: which parts are present, and where each goes.

#include "qv_background/launcher_window/capture_components.hpp"

#include <array>
#include <memory>
#include <vector>

#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::node;
using ui::slot_node;

namespace {

// 6 between present parts, 12 below the last; the parts themselves sit 14
// in from either side.
constexpr ui::BoxLayout kStack{
    .direction = ui::Orientation::vertical, .spacing = 6, .padding_along = {0, 12}};
// Taken off twice from the stack's width, once for each side.
constexpr ui::Length kPartInset = 14;
// Indexed by CapturePart, so the order must match present() and slot().
constexpr std::array<ui::Length, kCapturePartCount> kPartHeights{
    kStatusChipHeight, kStatusChipHeight, kArtifactStripHeight};

}  // namespace

// Gives a new part the geometry all three share and hands it back, so that it can wrap the
// make_shared call in each slot. In a stack 400 wide a part is 400 - 2 * 14 = 372 wide at x 14.
// Height is not set here.
template <class Part>
std::shared_ptr<Part> InnerComponent_empty_106::placed(std::shared_ptr<Part> part,
                                                       CapturePart which) {
  ui::Item& top = part->root_item();
  top.x.set(kPartInset);
  top.y.set_binding([this, which] { return top_of(which); });
  top.width.set_binding([this] { return stack.width.get() - 2 * kPartInset; });
  return part;
}

// Each slot holds its part while the matching flag of present() is true. Where a part goes is
// worked out once for all of them in tops_, which placed() reads through top_of().
InnerComponent_empty_106::InnerComponent_empty_106(RootLink root)
    : LauncherSubTree(std::move(root)),
      audio_([this] { return present()[static_cast<std::size_t>(CapturePart::audio)]; },
             [this] {
               return placed(std::make_shared<InnerComponent_rectangle_107>(this->root()),
                             CapturePart::audio);
             }),
      screen_context_(
          [this] { return present()[static_cast<std::size_t>(CapturePart::screen_context)]; },
          [this] {
            return placed(std::make_shared<InnerComponent_rectangle_121>(this->root()),
                          CapturePart::screen_context);
          }),
      artifacts_([this] { return present()[static_cast<std::size_t>(CapturePart::artifacts)]; },
                 [this] {
                   return placed(std::make_shared<InnerComponent_empty_135>(this->root()),
                                 CapturePart::artifacts);
                 }) {
  // Cells exist for present parts only, so they must be dealt back to the fixed part order. With
  // audio absent and the other two present, cells[0] goes to screen_context and cells[1] to
  // artifacts, while audio keeps 0.
  tops_.set_binding([this] {
    const std::array<bool, kCapturePartCount> shown = present();
    const std::vector<ui::CellGeometry> cells =
        ui::solve_box_layout(kStack, present_heights(), stack.height.get());
    std::array<ui::Length, kCapturePartCount> tops{};
    std::size_t next = 0;
    for (std::size_t part = 0; part < kCapturePartCount; ++part) {
      if (shown[part] && next < cells.size())
        tops[part] = cells[next++].position;
    }
    return tops;
  });
  // The preferred height comes from the flags and fixed heights alone. It must not depend on
  // tops_, which itself reads stack.height.
  stack.height.set_binding([this] { return vertical_layout_info(stack.width.get()).preferred; });
}

// The one place that decides which parts show; slots, heights and tops all follow it. The entries
// stand in CapturePart order, and an artifact model with no rows counts as absent.
std::array<bool, kCapturePartCount> InnerComponent_empty_106::present() const {
  return root().read([](InnerLauncherWindow& window) {
    return std::array<bool, kCapturePartCount>{
        window.audio_status_visible.get(),
        window.screen_context_active.get(),
        row_count(window.desktop_capture_artifacts.get()) > 0,
    };
  });
}

// Skips absent parts altogether rather than giving them height 0, since a cell of height 0 would
// still cost a gap of 6.
std::vector<ui::LayoutInfo> InnerComponent_empty_106::present_heights() const {
  const std::array<bool, kCapturePartCount> shown = present();
  std::vector<ui::LayoutInfo> heights;
  for (std::size_t part = 0; part < kCapturePartCount; ++part) {
    if (shown[part])
      heights.push_back(ui::LayoutInfo::fixed(kPartHeights[part]));
  }
  return heights;
}

ui::Length InnerComponent_empty_106::top_of(CapturePart part) const {
  return tops_.get()[static_cast<std::size_t>(part)];
}

// The width plays no part because every part has a fixed height. All three present need their
// heights plus two gaps of 6 and the 12 below.
ui::LayoutInfo InnerComponent_empty_106::vertical_layout_info(ui::Length /*width*/) {
  return ui::box_layout_info(kStack, present_heights(), ui::Orientation::vertical);
}

const ui::ComponentShape& InnerComponent_empty_106::shape() const {
  using T = InnerComponent_empty_106;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::stack>({slot_node(0), slot_node(1), slot_node(2)}));
  return kShape;
}

// The same order as the slot_node indices in shape() and as CapturePart.
ui::Slot* InnerComponent_empty_106::slot(std::size_t index) {
  const std::array<ui::Slot*, kCapturePartCount> slots{&audio_, &screen_context_, &artifacts_};
  return index < slots.size() ? slots[index] : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
