/*
 * Assembles the launcher window: the card with prompt, toolbar and panel, the optional parts in
 * its slots, and the callbacks that tie it to the app shell. The constructor pairs the optional
 * parts with conditions on the window's properties; init() then stores the globals and sets up
 * bindings and handlers. Sending runs from activate_send through submit_prompt to submit(), which
 * checks can_submit before it calls request_submit. Focus changes pass through give_focus(), and
 * the actions on panels, completions and mentions end by placing the focus again.
 */
#include "qv_background/launcher_window/root_component.hpp"

#include <array>
#include <utility>

#include "qv_background/launcher_window/icons.hpp"
#include "root_geometry.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;
using namespace root_geometry;

namespace {

// The card and its clip use the same radius, so the content is cut along the card's rounded edge.
constexpr ui::Length kCardRadius = 14;

// The texts that change with the mode.
struct ModeTexts {
  // Points to string literals, which live as long as the program, so the tables below can be
  // constexpr and own nothing.
  const char* prompt_accessible_label;
  const char* send_accessible_label;
};
constexpr ModeTexts kTaskModeTexts{"Message to the workspace manager",
                                   "Send to the workspace manager"};
constexpr ModeTexts kChatModeTexts{"Message to web chat services", "Send to services"};

// The two mode segments have the same inner structure, so it is stated once. The segment is a
// template argument because node takes its member pointers that way.
template <auto SegmentMember>
ui::NodeDecl segment_nodes() {
  return accessible_node<SegmentMember, &Segment::face>({
      node<SegmentMember, &Segment::touch>(),
      node<SegmentMember, &Segment::focus>(),
      node<SegmentMember, &Segment::ring_clip>({node<SegmentMember, &Segment::focus_ring>()}),
      accessible_node<SegmentMember, &Segment::caption>(),
  });
}

}  // namespace

// Pairs the optional parts with the condition for showing them and the function that builds them.
// An open autocomplete list displaces the mention strip, and chat_mode divides the toolbar chips:
// workspace and manager (places 0 and 1) without it, services and profile (2 and 3) with it. The
// globals arrive later, in init().
InnerLauncherWindow::InnerLauncherWindow()
    : autocomplete_list_([this] { return autocomplete_visible.get(); },
                         [this] {
                           return placed_in_column(
                               std::make_shared<InnerComponent_empty_90>(link()),
                               kAutocompleteCell);
                         }),
      mention_strip_(
          [this] { return row_count(mention_chips.get()) > 0 && !autocomplete_visible.get(); },
          [this] {
            return placed_in_column(std::make_shared<InnerComponent_empty_101>(link()),
                                    kMentionsCell);
          }),
      capture_stack_([this] { return capture_section_visible.get(); },
                     [this] {
                       return placed_in_column(std::make_shared<InnerComponent_empty_106>(link()),
                                               kCaptureCell);
                     }),
      submission_row_(
          [this] {
            return !submission_error.get().empty() || !submission_notice.get().empty() ||
                   submission_busy.get();
          },
          [this] {
            return placed_in_column(std::make_shared<InnerComponent_rectangle_151>(link()),
                                    kSubmissionCell);
          }),
      workspace_chip_([this] { return !chat_mode.get(); },
                      [this] {
                        return placed_in_toolbar(
                            std::make_shared<InnerComponent_toolbarchip_182>(link()), 0);
                      }),
      manager_chip_([this] { return !chat_mode.get(); },
                    [this] {
                      return placed_in_toolbar(
                          std::make_shared<InnerComponent_toolbarchip_184>(link()), 1);
                    }),
      services_chip_([this] { return chat_mode.get(); },
                     [this] {
                       return placed_in_toolbar(
                           std::make_shared<InnerComponent_toolbarchip_186>(link()), 2);
                     }),
      profile_chip_([this] { return chat_mode.get(); },
                    [this] {
                      return placed_in_toolbar(
                          std::make_shared<InnerComponent_toolbarchip_188>(link()), 3);
                    }),
      panel_header_([this] { return !panel_title.get().empty(); },
                    [this] { return make_panel_header(); }),
      panel_rows_([this] { return panel_rows.get(); },
                  [this](PanelRowLink row) { return make_panel_row(std::move(row)); }),
      panel_hint_([this] { return !panel_hint.get().empty(); },
                  [this] { return make_panel_hint(); }) {
  // The prompt input's text is the public prompt_text: typing changes it, and
  // the app shell's writes show in the input.
  prompt_input.text.link(prompt_text);
}

const ui::ComponentShape& InnerLauncherWindow::shape() const {
  using R = InnerLauncherWindow;
  // Later siblings lie above earlier ones, so drag_area comes first inside the card and the
  // controls cover it. Slots 8 to 10 sit inside panel_key_scope, the item that open_panel() gives
  // the focus to. The focus sink stands outside the card.
  static const ui::ComponentShape kShape = ui::ComponentShape::build(node<&R::window>({
      node<&R::card_opacity>({
          node<&R::card>({
              node<&R::card_clip>({
                  node<&R::card_key_scope>({
                      node<&R::drag_area>(),
                      node<&R::prompt_opacity>({
                          node<&R::prompt_area>({
                              node<&R::prompt_scroller>({
                                  node<&R::prompt_holder>({accessible_node<&R::prompt_input>()}),
                              }),
                              node<&R::placeholder_clip>({accessible_node<&R::placeholder>()}),
                          }),
                      }),
                      slot_node(0),
                      slot_node(1),
                      slot_node(2),
                      slot_node(3),
                      node<&R::toolbar>({
                          node<&R::toolbar_divider>(),
                          node<&R::mode_switch>({
                              segment_nodes<&R::task_segment>(),
                              segment_nodes<&R::chat_segment>(),
                          }),
                          node<&R::toolbar_spacer>(),
                          slot_node(4),
                          slot_node(5),
                          slot_node(6),
                          slot_node(7),
                          node<&R::toolbar_flexible_spacer>(),
                          accessible_node<&R::options_button, &IconButton::face>({
                              node<&R::options_button, &IconButton::touch>(),
                              node<&R::options_button, &IconButton::focus>(),
                              node<&R::options_button, &IconButton::ring_clip>(
                                  {node<&R::options_button, &IconButton::focus_ring>()}),
                              node<&R::options_button, &IconButton::glyph, &Icon::path_item>(),
                          }),
                          accessible_node<&R::microphone_button>({
                              node<&R::microphone_touch>(),
                              node<&R::microphone_icon, &Icon::path_item>(),
                          }),
                          node<&R::send_spacer>(),
                          accessible_node<&R::send_button>({
                              node<&R::send_touch>(),
                              node<&R::send_focus>(),
                              node<&R::send_ring_clip>({node<&R::send_focus_ring>()}),
                              node<&R::send_icon, &Icon::path_item>(),
                          }),
                      }),
                      node<&R::panel_clip>({
                          node<&R::panel_container>({
                              node<&R::panel_divider>(),
                              node<&R::panel_key_scope>(
                                  {slot_node(8), slot_node(9), slot_node(10)}),
                          }),
                      }),
                  }),
              }),
          }),
      }),
      node<&R::focus_sink>(),
  }));
  return kShape;
}

ui::Slot* InnerLauncherWindow::slot(std::size_t index) {
  // The position in this array is the slot number in shape(): 0 to 3 lie between prompt and
  // toolbar, 4 to 7 are the toolbar chips, 8 to 10 the panel. Moving an entry without its
  // slot_node would put the part in the wrong place.
  const std::array<ui::Slot*, 11> slots{
      &autocomplete_list_, &mention_strip_, &capture_stack_, &submission_row_,
      &workspace_chip_,    &manager_chip_,  &services_chip_, &profile_chip_,
      &panel_header_,      &panel_rows_,    &panel_hint_,
  };
  return index < slots.size() ? slots[index] : nullptr;
}

// Finds the control by the item's address, which keeps this independent of the numbering in
// shape(). Items not named here get the base description, and so does the prompt input, but with
// its label replaced by the one for the current mode.
ui::AccessibleState InnerLauncherWindow::accessible_state(std::size_t index) {
  ui::Item& described = item(index);
  const auto button = [](std::string label, bool default_action) {
    return ui::AccessibleState{.role = ui::AccessibleRole::button,
                               .label = std::move(label),
                               .has_default_action = default_action};
  };
  if (&described == &options_button.face) {
    ui::AccessibleState state = button(options_button.accessible_text.get(), true);
    state.enabled = ui::accessible_flag(true);
    return state;
  }
  // Offers no default action, since this control is held down rather than pressed once.
  // accessible_default_action() accordingly returns false for it.
  if (&described == &microphone_button)
    return button("Hold to talk", false);
  for (Segment* segment : {&task_segment, &chat_segment}) {
    if (&described == &segment->face) {
      ui::AccessibleState state = button(segment->accessible_text.get(), true);
      state.checked = ui::accessible_flag(segment->selected.get());
      state.enabled = ui::accessible_flag(true);
      return state;
    }
  }
  if (&described == &send_button) {
    ui::AccessibleState state = button(send_accessible_label.get(), true);
    // Uses the same condition as submit(), so the button is announced as disabled exactly when
    // sending would do nothing.
    state.enabled = ui::accessible_flag(can_submit.get());
    return state;
  }
  ui::AccessibleState state = Component::accessible_state(index);
  if (&described == &prompt_input)
    state.label = prompt_accessible_label.get();
  return state;
}

// The items handled here must be the ones that accessible_state() announces with a default action:
// send, the two segments and the options button. A true result means that the action was run.
bool InnerLauncherWindow::accessible_default_action(std::size_t index) {
  ui::Item& acted_on = item(index);
  if (&acted_on == &send_button) {
    activate_send.call();
    return true;
  }
  // The others do what their click does.
  const std::array<std::pair<ui::Item*, FocusableControl*>, 3> controls{{
      {&task_segment.face, &task_segment},
      {&chat_segment.face, &chat_segment},
      {&options_button.face, &options_button},
  }};
  for (const auto& [face, control] : controls) {
    if (&acted_on == face) {
      control->clicked.call();
      return true;
    }
  }
  return false;
}

// The globals have to be stored first, because bind_card() takes its access to the colors from
// globals_ as soon as it runs.
void InnerLauncherWindow::init(GlobalsLink globals) {
  globals_ = std::move(globals);
  bind_state();
  bind_card();
  bind_toolbar();
  bind_toolbar_row();
  bind_talk_and_send();
  bind_layout();
  bind_prompt();
  install_key_handlers();
  install_own_handlers();
}

void InnerLauncherWindow::bind_card() {
  const GlobalsAccess globals = GlobalsAccess::through(globals_);
  window.title.set("Quorvel");
  window.no_frame.set(true);
  // With no frame and a transparent background, just the card is visible, and what lies behind the
  // window shows at its rounded corners.
  window.background.set(ui::kTransparent);
  window.default_font_family.set_binding([this] { return font_family.get(); });

  // The sink has no extent, so it takes focus without showing anything or covering the card.
  focus_sink.width.set(0);
  focus_sink.height.set(0);
  card.border_width.set(1);
  card.border_radius.set(kCardRadius);
  card.background.set_binding([globals] { return globals.card_background(); });
  card.border_color.set_binding([globals] { return globals.color(PaletteColor::border); });
  for (Prop<ui::Length>* radius : {&card_clip.top_left_radius, &card_clip.top_right_radius,
                                   &card_clip.bottom_left_radius, &card_clip.bottom_right_radius})
    radius->set(kCardRadius);
  card_clip.border_width.set(1);
  card_clip.clip.set(true);
  // It never takes the focus itself: it sees the keys the focused control
  // inside the card leaves.
  card_key_scope.focus_on_click.set(false);
  card_key_scope.focus_on_tab_navigation.set(false);
  // Only the card's free background starts a drag: every control above it
  // takes its own presses.
  drag_area.pointer_event.set_handler([this](ui::PointerEvent event) {
    if (event.button == ui::PointerButton::left && event.kind == ui::PointerEventKind::down)
      begin_window_drag.call();
  });

  toolbar_divider.background.set_binding([globals] { return globals.color(PaletteColor::border); });
  panel_divider.background.set_binding([globals] { return globals.color(PaletteColor::border); });
}

// Derives the window's working state from a few source properties, so a change of mode, text,
// panel or submission reaches the parts through bindings instead of explicit updates.
void InnerLauncherWindow::bind_state() {
  system_dark.set_binding([this] {
    return globals_.read([](SharedGlobals& globals) {
      return globals.system_scheme.scheme.get() == ColorScheme::dark;
    });
  });
  // A mode other than the exact text "chat", an empty one included, counts as task mode.
  chat_mode.set_binding([this] { return launcher_mode.get() == "chat"; });
  panel_open.set_binding([this] { return !active_panel.get().empty(); });
  prompt_empty.set_binding([this] { return prompt_text.get().empty(); });
  // The text is tested for being empty, not blank, so a single space can be sent. A running
  // submission blocks sending whatever the text.
  can_submit.set_binding([this] { return !prompt_text.get().empty() && !submission_busy.get(); });
  // One of the three is enough: audio status, an active screen context or at least one capture
  // artifact.
  capture_section_visible.set_binding([this] {
    return audio_status_visible.get() || screen_context_active.get() ||
           row_count(desktop_capture_artifacts.get()) > 0;
  });
  // Returns a reference to one of two constants, so no table is copied. The bindings below keep
  // this function by value, because the local name ends with bind_state().
  const auto mode_texts = [this]() -> const ModeTexts& {
    return chat_mode.get() ? kChatModeTexts : kTaskModeTexts;
  };
  prompt_accessible_label.set_binding(
      [mode_texts] { return std::string(mode_texts().prompt_accessible_label); });
  send_accessible_label.set_binding(
      [mode_texts] { return std::string(mode_texts().send_accessible_label); });
  // The layout holds the window item at the card column's preferred height
  // plus its border.
  window_preferred_height.set_binding([this] { return window.height.get(); });
}

// Sending passes through two callbacks before submit(): activate_send stands for the button,
// submit_prompt for the request to send. Replacing a handler at either step changes what lies
// after it.
void InnerLauncherWindow::install_own_handlers() {
  focus_prompt.set_handler([this] { focus_prompt_at_end(); });
  focus_panel.set_handler([this] { give_focus(panel_key_scope); });
  activate_send.set_handler([this] { submit_prompt.call(); });
  submit_prompt.set_handler([this] { submit(); });
}

// Kept apart from init(), so system_appearance_changed is called from here only once tracking has
// been started. A second call replaces the tracker instead of adding another.
void InnerLauncherWindow::start_tracking_system_dark() {
  system_dark_tracker_.emplace([this] { return system_dark.get(); },
                               [this](bool dark) { system_appearance_changed.call(dark); });
}

// Does nothing while the globals or the shown window are missing, so callers can ask for the focus
// without testing for a window first.
void InnerLauncherWindow::give_focus(ui::Item& target) {
  if (SharedGlobals* const globals = globals_.get()) {
    if (ui::Window* const shown = globals->window())
      shown->set_focus(*this, target);
  }
}

// The toggle handler decides whether a panel is open, so active_panel is read after the call. If
// it now names a panel, the panel's key scope gets the focus; if the toggle emptied it, the focus
// returns to the prompt.
void InnerLauncherWindow::open_panel(const std::string& key) {
  panel_toggle.call(key);
  if (!active_panel.get().empty())
    give_focus(panel_key_scope);
  else
    give_focus(prompt_input);
}

// The close callback runs first, so the focus moves to the prompt after the handler has dealt with
// the panel.
void InnerLauncherWindow::close_panel() {
  panel_close.call();
  focus();
}

void InnerLauncherWindow::focus() {
  give_focus(prompt_input);
}

// Cursor and anchor in the same place mean an empty selection, so typing continues after the text
// instead of replacing a part of it. For "hello" both become 5.
void InnerLauncherWindow::focus_prompt_at_end() {
  give_focus(prompt_input);
  const std::size_t end = prompt_input.text.get().size();
  prompt_input.cursor_position.set(end);
  prompt_input.anchor_position.set(end);
}

// The last step of sending, which returns silently when the prompt is empty or a submission is
// running. The input's text is linked to prompt_text, so the text tested by can_submit is the text
// that is sent.
void InnerLauncherWindow::submit() {
  if (can_submit.get())
    request_submit.call(prompt_input.text.get());
}

// The handler gets the current text and returns the whole new one. Without a handler the text
// stays as it is and the prompt still gets the focus. The text must be set before the focus call,
// which measures the end of the new text.
void InnerLauncherWindow::accept_autocomplete() {
  if (autocomplete_accept.has_handler())
    prompt_input.text.set(autocomplete_accept.call(prompt_input.text.get()));
  focus_prompt_at_end();
}

// Works like accept_autocomplete(), but the handler is given the chip's index and must return the
// full prompt text, which replaces the old one.
void InnerLauncherWindow::remove_mention(std::int32_t index) {
  if (mention_remove.has_handler())
    prompt_input.text.set(mention_remove.call(index));
  focus_prompt_at_end();
}

}  // namespace qv_background::generated_LauncherWindow
