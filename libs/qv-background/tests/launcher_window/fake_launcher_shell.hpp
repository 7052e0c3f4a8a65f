#pragma once
// The app shell's side of the launcher window, for the window's tests: a
// handler on every callback the shell answers, recording each call as
// "name(arguments)", and answering as the shell does where the answer feeds
// back into the window:
//
// - panel_toggle opens the one panel named, or closes it when it is the one
//   open; panel_close closes it; mode_selected sets the mode;
// - autocomplete_accept, mention_remove and autocomplete_adjust_count give
//   the scripted answers below.
//
// The window answers focus_prompt, focus_panel, submit_prompt and
// activate_send itself; the fake leaves them alone.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "qv_background/launcher_window/launcher_window.hpp"

namespace qv_background::generated_LauncherWindow::testing {

class FakeLauncherShell {
 public:
  explicit FakeLauncherShell(LauncherWindow& window) {
    LauncherProperties& properties = window.properties();
    LauncherCallbacks& on = window.callbacks();
    on.request_submit.set_handler([this](std::string prompt) { record("request_submit", prompt); });
    on.request_hide.set_handler([this] { record("request_hide"); });
    on.mode_selected.set_handler([this, &properties](std::string mode) {
      record("mode_selected", mode);
      properties.launcher_mode.set(mode);
    });
    on.panel_toggle.set_handler([this, &properties](std::string key) {
      record("panel_toggle", key);
      properties.active_panel.set(properties.active_panel.get() == key ? "" : key);
    });
    on.panel_close.set_handler([this, &properties] {
      record("panel_close");
      properties.active_panel.set("");
    });
    on.panel_back.set_handler([this] { record("panel_back"); });
    on.panel_navigate.set_handler([this](std::int32_t delta) { record("panel_navigate", delta); });
    on.panel_activate.set_handler([this](std::string key) { record("panel_activate", key); });
    on.panel_activate_highlighted.set_handler([this] { record("panel_activate_highlighted"); });
    on.panel_adjust.set_handler(
        [this](std::string key, std::int32_t delta) { record("panel_adjust", key, delta); });
    on.panel_adjust_highlighted.set_handler(
        [this](std::int32_t delta) { record("panel_adjust_highlighted", delta); });
    on.prompt_edited.set_handler([this](std::string text) { record("prompt_edited", text); });
    on.autocomplete_move.set_handler(
        [this](std::int32_t delta) { record("autocomplete_move", delta); });
    on.autocomplete_select.set_handler(
        [this](std::int32_t index) { record("autocomplete_select", index); });
    on.autocomplete_accept.set_handler([this](std::string prompt) {
      record("autocomplete_accept", prompt);
      return autocomplete_accept_answer;
    });
    on.autocomplete_adjust_count.set_handler([this](std::int32_t delta) {
      record("autocomplete_adjust_count", delta);
      return adjust_count_answer;
    });
    on.autocomplete_dismiss.set_handler([this] { record("autocomplete_dismiss"); });
    on.mention_remove.set_handler([this](std::int32_t index) {
      record("mention_remove", index);
      return mention_remove_answer;
    });
    on.hold_to_talk_pressed.set_handler([this] { record("hold_to_talk_pressed"); });
    on.hold_to_talk_released.set_handler([this] { record("hold_to_talk_released"); });
    on.desktop_stop_audio.set_handler([this] { record("desktop_stop_audio"); });
    on.desktop_stop_screen_context.set_handler([this] { record("desktop_stop_screen_context"); });
    on.desktop_delete_artifact.set_handler(
        [this](std::string id) { record("desktop_delete_artifact", id); });
    on.begin_window_drag.set_handler([this] { record("begin_window_drag"); });
    on.show_submission_details.set_handler([this] { record("show_submission_details"); });
    on.system_appearance_changed.set_handler(
        [this](bool dark) { record("system_appearance_changed", dark ? "dark" : "light"); });
  }

  // Every call so far, oldest first.
  std::vector<std::string> calls;

  std::string autocomplete_accept_answer;
  std::string mention_remove_answer;
  bool adjust_count_answer = false;

 private:
  template <class... Args>
  void record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((text << separator << args, separator = ", "), ...);
    text << ')';
    calls.push_back(text.str());
  }
};

}  // namespace qv_background::generated_LauncherWindow::testing
