// The toolbar's fixed parts: the mode switch with its two segments and the
// options button.

#include <algorithm>
#include <array>
#include <string>

#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

constexpr ui::Length kRowTop = 10;
constexpr ui::Length kRowHeight = 32;
constexpr ui::Length kSegmentTop = 2;

// The segments side by side, each at its own width, 2 in from either end.
constexpr ui::BoxLayout kSegmentRow{.direction = ui::Orientation::horizontal,
                                    .padding_along = {2, 2}};

// The panels the options button stands for.
constexpr std::array<std::string_view, 5> kOptionsPanels{"task-options", "chat-options",
                                                         "repository", "branch", "agents"};

}  // namespace

void InnerLauncherWindow::bind_toolbar() {
  const GlobalsAccess globals = GlobalsAccess::through(globals_);

  struct SegmentUse {
    Segment& segment;
    const char* text;
    const char* accessible_text;
    bool selected_in_chat;
    const char* mode;
  };
  for (const SegmentUse& use : {SegmentUse{task_segment, "Task", "Task mode", false, "coding"},
                                SegmentUse{chat_segment, "Chat", "Web chat mode", true, "chat"}}) {
    use.segment.set_up(globals);
    use.segment.text.set(use.text);
    use.segment.accessible_text.set(use.accessible_text);
    use.segment.selected.set_binding(
        [this, in_chat = use.selected_in_chat] { return chat_mode.get() == in_chat; });
    use.segment.clicked.set_handler(
        [this, mode = std::string(use.mode)] { mode_selected.call(mode); });
    use.segment.face.y.set(kSegmentTop);
  }
  segment_cells_.set_binding([this] {
    const std::array widths{task_segment.width_info(), chat_segment.width_info()};
    const auto cells = ui::solve_box_layout(kSegmentRow, widths, mode_switch.width.get());
    return std::array{cells[0], cells[1]};
  });
  task_segment.face.x.set_binding([this] { return segment_cells_.get()[0].position; });
  task_segment.face.width.set_binding([this] { return segment_cells_.get()[0].size; });
  chat_segment.face.x.set_binding([this] { return segment_cells_.get()[1].position; });
  chat_segment.face.width.set_binding([this] { return segment_cells_.get()[1].size; });
  mode_switch.y.set(kRowTop);
  mode_switch.height.set(kRowHeight);
  mode_switch.width.set_binding([this] {
    const std::array widths{task_segment.width_info(), chat_segment.width_info()};
    return ui::box_layout_info(kSegmentRow, widths, ui::Orientation::horizontal).preferred;
  });

  options_button.set_up(globals);
  options_button.face.y.set(kRowTop);
  options_button.icon.set(std::string(icons::kSliders));
  options_button.accessible_text.set("Options");
  options_button.active.set_binding([this] {
    const std::string& open = active_panel.get();
    return std::ranges::find(kOptionsPanels, open) != kOptionsPanels.end();
  });
  options_button.clicked.set_handler(
      [this] { open_panel(chat_mode.get() ? "chat-options" : "task-options"); });
}

}  // namespace qv_background::generated_LauncherWindow
