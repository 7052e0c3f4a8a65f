#pragma once
// The root component of the launcher window: the window item, the card with
// the prompt, the toolbar and the panel area, and the eleven slots of the
// sub-trees that come and go with the properties:
//
//   slot  under               sub-tree                      while
//   0     card key scope      autocomplete list             autocomplete_visible
//   1     card key scope      mention chip strip            mention chips, list closed
//   2     card key scope      capture status stack          capture_section_visible
//   3     card key scope      submission status row         error, notice or busy
//   4, 5  toolbar             Workspace, Manager model      Task mode
//   6, 7  toolbar             Services, Browser profile     Web chat mode
//   8     panel key scope     panel header                  panel_title
//   9     panel key scope     panel rows                    one per row of panel_rows
//   10    panel key scope     panel hint line               panel_hint
//
// It holds the public properties and callbacks (launcher_interface.hpp) and
// runs the window functions that the window's own handlers call.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/launcher_interface.hpp"
#include "qv_background/launcher_window/panel_components.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_background/launcher_window/shared_globals.hpp"
#include "qv_background/launcher_window/small_components.hpp"
#include "qv_background/launcher_window/toolbar_components.hpp"
#include "qv_platform/ui/animation.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

class InnerLauncherWindow final : public ui::Component,
                                  public LauncherProperties,
                                  public LauncherCallbacks,
                                  public LauncherState {
 public:
  // Every property at its initial value, no handler installed.
  InnerLauncherWindow();

  [[nodiscard]] const ui::ComponentShape& shape() const override;
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

  // Sets the items' constants, installs the bindings and the handlers of the
  // window's own callbacks. Once, after make_shared.
  void init(GlobalsLink globals);
  // From now on, a change of system_dark raises system_appearance_changed;
  // the value now is remembered without raising anything.
  void start_tracking_system_dark();

  [[nodiscard]] const GlobalsLink& globals() const { return globals_; }

  // The window functions.
  // Raises panel_toggle, then focuses the panel list if a panel is now open,
  // else the prompt.
  void open_panel(const std::string& key);
  // Raises panel_close, then focuses the prompt.
  void close_panel();
  // The panel's back action: raises panel_back, then focuses the panel list.
  void go_back_in_panel();
  void focus();
  // Focuses the prompt with the caret and the anchor at the end of its text.
  void focus_prompt_at_end();
  // Raises request_submit with the prompt's text while can_submit.
  void submit();
  // Raises autocomplete_accept with the prompt's text and puts the answer
  // into the prompt, then focuses it at its end. Without a handler there is
  // no completion to take, and what was typed stays.
  void accept_autocomplete();
  // Raises mention_remove for chip `index` and puts the answer into the
  // prompt, then focuses it at its end; without a handler the prompt stays.
  void remove_mention(std::int32_t index);

  // The card's frame and fade, following launcher_scale and
  // launcher_opacity over launcher_animation_ms.
  [[nodiscard]] ui::Length card_x() const { return card_motion_->x.get(); }
  [[nodiscard]] ui::Length card_y() const { return card_motion_->y.get(); }
  [[nodiscard]] ui::Length card_width() const { return card_motion_->width.get(); }
  [[nodiscard]] ui::Length card_height() const { return card_motion_->height.get(); }

  // The preferred height of the panel list while a panel is open, else 0.
  ui::Property<ui::Length> panel_height;
  // Whether the send button's last focus gain came by Tab navigation.
  [[nodiscard]] const ui::Property<bool>& send_keyboard_focus() const {
    return send_control.keyboard_focus;
  }

  ui::WindowItem window;
  ui::OpacityItem card_opacity;
  ui::FocusScopeItem focus_sink;  // losing the focus asks to hide the launcher
  ui::BorderedRectangleItem card;
  ui::ClipItem card_clip;
  ui::FocusScopeItem card_key_scope;
  ui::TouchAreaItem drag_area;
  ui::OpacityItem prompt_opacity;
  ui::EmptyItem toolbar;
  ui::ClipItem panel_clip;
  ui::EmptyItem prompt_area;
  ui::ScrollerItem prompt_scroller;
  ui::ClipItem placeholder_clip;
  ui::EmptyItem prompt_holder;
  ui::TextInputItem prompt_input;
  ui::RichTextItem placeholder;
  ui::RectangleItem toolbar_divider;
  ui::BorderedRectangleItem mode_switch;
  ui::EmptyItem toolbar_spacer;
  ui::EmptyItem toolbar_flexible_spacer;
  IconButton options_button;
  ui::BorderedRectangleItem microphone_button;
  ui::EmptyItem send_spacer;
  ui::BorderedRectangleItem send_button;
  Segment task_segment;
  Segment chat_segment;
  ui::TouchAreaItem microphone_touch;
  Icon microphone_icon;
  ui::TouchAreaItem send_touch;
  ui::FocusScopeItem send_focus;
  ui::ClipItem send_ring_clip;
  Icon send_icon;
  ui::BorderedRectangleItem send_focus_ring;
  ui::EmptyItem panel_container;
  ui::RectangleItem panel_divider;
  ui::FocusScopeItem panel_key_scope;
  // The send button's focus, ring and activation.
  FocusableControl send_control;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  void bind_state();
  // The mode switch, the options button and the toolbar's other fixed parts.
  void bind_toolbar();
  // The toolbar row: where its cells go.
  void bind_toolbar_row();
  // The hold-to-talk and send buttons.
  void bind_talk_and_send();
  // The window's size, the card's motion, the card column and its rows.
  void bind_layout();
  // The prompt: its size, scrolling with the caret, texts, states, edits.
  void bind_prompt();
  // The card's own colours and its drag area.
  void bind_card();
  // The prompt's, the card's and the panel list's keys, and the focus sink.
  void install_key_handlers();
  [[nodiscard]] ui::EventResult prompt_key(const ui::KeyEvent& event);
  [[nodiscard]] ui::EventResult card_key(const ui::KeyEvent& event);
  [[nodiscard]] ui::EventResult panel_key(const ui::KeyEvent& event);
  // The panel list's column: each part at x 6, card_width − 12 wide, stacked
  // from 7 below the panel's top edge.
  void place_in_panel(LauncherSubTree& placed, std::function<ui::Length()> top);
  [[nodiscard]] std::shared_ptr<InnerComponent_empty_207> make_panel_header();
  [[nodiscard]] std::shared_ptr<InnerComponent_panelrowitem_218> make_panel_row(PanelRowLink row);
  [[nodiscard]] std::shared_ptr<InnerComponent_empty_220> make_panel_hint();
  // Where row `index` of the panel list starts; the row count for the hint.
  [[nodiscard]] ui::Length panel_rows_top(std::size_t index) const;
  // Where the sub-tree `placed` of column cell `cell` goes.
  void place_in_column(LauncherSubTree& placed, std::size_t cell);
  template <class Tree>
  std::shared_ptr<Tree> placed_in_column(std::shared_ptr<Tree> placed, std::size_t cell) {
    place_in_column(*placed, cell);
    return placed;
  }
  // Where the chip of toolbar slot `chip` (0 to 3) goes.
  void place_in_toolbar(ToolbarChipTree& placed, std::size_t chip);
  template <class Chip>
  std::shared_ptr<Chip> placed_in_toolbar(std::shared_ptr<Chip> placed, std::size_t chip) {
    place_in_toolbar(*placed, chip);
    return placed;
  }
  // The height of the prompt's text at the prompt's width, before clamping.
  [[nodiscard]] ui::Length prompt_natural_height() const { return prompt_natural_height_.get(); }
  void install_own_handlers();
  // Moves the focus through the toolkit window, once it exists.
  void give_focus(ui::Item& item);
  [[nodiscard]] RootLink link() { return RootLink(weak_self<InnerLauncherWindow>()); }

  GlobalsLink globals_;
  std::optional<ui::ChangeWatcher<bool>> system_dark_tracker_;
  // The two segments' places in the mode switch.
  ui::Property<std::array<ui::CellGeometry, 2>> segment_cells_;

  struct CardMotion {
    CardMotion(ui::AnimationDriver& driver, ui::CubicBezier easing)
        : x(driver, easing),
          y(driver, easing),
          width(driver, easing),
          height(driver, easing),
          opacity(driver, easing) {}
    ui::Animated<float> x;
    ui::Animated<float> y;
    ui::Animated<float> width;
    ui::Animated<float> height;
    ui::Animated<float> opacity;
  };
  std::optional<CardMotion> card_motion_;
  ui::Property<ui::Length> prompt_natural_height_;
  // The seven cells of the card column, top to bottom.
  ui::Property<std::array<ui::CellGeometry, 7>> column_cells_;
  // The toolbar row's cells: mode switch, gap, the four chips (size 0 while
  // absent), spring, options, hold-to-talk, send gap, send.
  ui::Property<std::array<ui::CellGeometry, 11>> toolbar_cells_;

  ui::ConditionalSlot<InnerComponent_empty_90> autocomplete_list_;
  ui::ConditionalSlot<InnerComponent_empty_101> mention_strip_;
  ui::ConditionalSlot<InnerComponent_empty_106> capture_stack_;
  ui::ConditionalSlot<InnerComponent_rectangle_151> submission_row_;
  ui::ConditionalSlot<InnerComponent_toolbarchip_182> workspace_chip_;
  ui::ConditionalSlot<InnerComponent_toolbarchip_184> manager_chip_;
  ui::ConditionalSlot<InnerComponent_toolbarchip_186> services_chip_;
  ui::ConditionalSlot<InnerComponent_toolbarchip_188> profile_chip_;
  ui::ConditionalSlot<InnerComponent_empty_207> panel_header_;
  ui::RepeatedSlot<InnerComponent_panelrowitem_218, PanelRow> panel_rows_;
  ui::ConditionalSlot<InnerComponent_empty_220> panel_hint_;
};

}  // namespace qv_background::generated_LauncherWindow
