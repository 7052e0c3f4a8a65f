// The keys of the prompt, of the card and of the panel list, and the focus
// sink that hides the launcher when Tab leaves it.

#include <string>

#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/keys.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

namespace key = ui::key_text;

bool is(const ui::KeyEvent& event, std::string_view text) {
  return event.text == text;
}

// Return with Shift held does not match, so prompt_key() neither accepts a suggestion nor submits
// on it. Other modifiers are not looked at: Control+Return still counts as plain.
bool is_plain_return(const ui::KeyEvent& event) {
  return is(event, key::kReturn) && !event.modifiers.shift;
}

// Turns a callback's yes or no into the key's fate: false rejects the key, so the handler does not
// claim it.
ui::EventResult accepted_if(bool accept) {
  return accept ? ui::EventResult::accept : ui::EventResult::reject;
}

}  // namespace

void InnerLauncherWindow::install_key_handlers() {
  prompt_input.key_pressed.set_handler(
      [this](const ui::KeyEvent& event) { return prompt_key(event); });
  card_key_scope.key_pressed.set_handler(
      [this](const ui::KeyEvent& event) { return card_key(event); });
  panel_key_scope.key_pressed.set_handler(
      [this](const ui::KeyEvent& event) { return panel_key(event); });
  focus_sink.focus_lost.set_handler([this](ui::FocusReason /*reason*/) { request_hide.call(); });
}

// The suggestion list gets the first look at a key while it is visible, which is why a plain
// Return then accepts a suggestion and never reaches submit() below. Keys the list has no use for
// fall through to the ordinary prompt handling.
ui::EventResult InnerLauncherWindow::prompt_key(const ui::KeyEvent& event) {
  if (autocomplete_visible.get()) {
    if (is(event, key::kEscape)) {
      autocomplete_dismiss.call();
      return ui::EventResult::accept;
    }
    if (is(event, key::kUpArrow) || is(event, key::kDownArrow)) {
      autocomplete_move.call(is(event, key::kUpArrow) ? -1 : 1);
      return ui::EventResult::accept;
    }
    // Left and Right are also the caret's keys, so they are claimed only when the callback reports
    // that it used them.
    if (is(event, key::kLeftArrow) || is(event, key::kRightArrow))
      return accepted_if(autocomplete_adjust_count.call(is(event, key::kLeftArrow) ? -1 : 1));
    if (is(event, key::kTab) || is_plain_return(event)) {
      accept_autocomplete();
      return ui::EventResult::accept;
    }
  }
  if (is_plain_return(event)) {
    submit();
    return ui::EventResult::accept;
  }
  return ui::EventResult::reject;
}

// Escape undoes one layer at a time: with a panel open it closes only the panel, and hiding the
// launcher takes another press.
ui::EventResult InnerLauncherWindow::card_key(const ui::KeyEvent& event) {
  if (is(event, key::kEscape)) {
    if (panel_open.get())
      close_panel();
    else
      request_hide.call();
    return ui::EventResult::accept;
  }
  if (is(event, ",") && event.modifiers.control) {
    open_panel(chat_mode.get() ? "chat-options" : "task-options");
    return ui::EventResult::accept;
  }
  return ui::EventResult::reject;
}

// Backspace and Escape both step back while the panel can go back. At the top level they differ:
// Backspace is rejected, Escape closes the panel.
ui::EventResult InnerLauncherWindow::panel_key(const ui::KeyEvent& event) {
  if (is(event, key::kUpArrow) || is(event, key::kDownArrow)) {
    panel_navigate.call(is(event, key::kUpArrow) ? -1 : 1);
    return ui::EventResult::accept;
  }
  if (is(event, key::kReturn) || is(event, key::kSpace)) {
    panel_activate_highlighted.call();
    // The activation may have closed the panel: the prompt takes over.
    if (active_panel.get().empty())
      focus();
    return ui::EventResult::accept;
  }
  if (is(event, key::kLeftArrow) || is(event, key::kRightArrow)) {
    panel_adjust_highlighted.call(is(event, key::kLeftArrow) ? -1 : 1);
    return ui::EventResult::accept;
  }
  if (is(event, key::kBackspace)) {
    if (!panel_can_go_back.get())
      return ui::EventResult::reject;
    panel_back.call();
    return ui::EventResult::accept;
  }
  if (is(event, key::kEscape)) {
    if (panel_can_go_back.get())
      panel_back.call();
    else
      close_panel();
    return ui::EventResult::accept;
  }
  return ui::EventResult::reject;
}

}  // namespace qv_background::generated_LauncherWindow
