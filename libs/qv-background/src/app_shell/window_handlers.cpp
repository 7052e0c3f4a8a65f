#include "window_handlers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/app_shell/window_sync.hpp"

namespace qv_background::app_shell_detail {

namespace {

using audio::AudioEntryCommand;
using view_model::LauncherMode;
using view_model::LauncherViewModel;

// What every view-model handler holds.
struct ViewModelAccess {
  WeakLauncherWindow window;
  SharedViewModel view_model;

  // Copies `model`, which the caller holds locked, into the window when
  // there is one.
  void refresh(const LauncherViewModel& model) const {
    if (const std::shared_ptr<LauncherWindow> shown = window.upgrade())
      sync_view_model_to_ui(*shown, model);
  }
};

// The handler of a callback whose action is one view-model operation: lock
// the model, act, copy it into the window still under the lock, release,
// and answer what the action answered.
template <class Action>
auto refreshing(ViewModelAccess access, Action action) {
  return [access = std::move(access), action = std::move(action)](auto... args) {
    auto locked = access.view_model->lock();
    using Result = std::invoke_result_t<const Action&, LauncherViewModel&, decltype(args)...>;
    if constexpr (std::is_void_v<Result>) {
      std::invoke(action, *locked, std::move(args)...);
      access.refresh(*locked);
    } else {
      Result result = std::invoke(action, *locked, std::move(args)...);
      access.refresh(*locked);
      return result;
    }
  };
}

struct ModeName {
  std::string_view name;
  LauncherMode mode;
};

// The texts the window's mode segments send, matched exactly.
constexpr std::array<ModeName, 2> kModeNames{
    {{"coding", LauncherMode::Task}, {"chat", LauncherMode::WebChat}}};

std::size_t index_from(std::int32_t index) {
  return static_cast<std::size_t>(std::max(index, 0));
}

// What request_hide and the close request hold.
struct HideAccess {
  WeakLauncherWindow window;
  LauncherVisibleFlag launcher_visible;
  SharedLauncherAnimation animation;

  // Hides the launcher with its animation while there is a window; a failed
  // hide reports itself.
  void hide() const {
    if (const std::shared_ptr<LauncherWindow> shown = window.upgrade())
      (void)hide_launcher(shown, launcher_visible, animation);
  }
};

// Sends `command` when voice input runs; the lock is held while it is sent.
void send_to_voice_input(const SharedAudioController& audio, AudioEntryCommand command) {
  const auto locked = audio->lock();
  if (*locked)
    (*locked)->send(command);
}

void install_view_model_handlers(generated_LauncherWindow::LauncherCallbacks& on,
                                 const ViewModelAccess& access) {
  on.autocomplete_accept.set_handler(
      refreshing(access, [](LauncherViewModel& model, std::string prompt) {
        std::optional<std::string> accepted = model.accept_autocomplete(prompt);
        return accepted ? std::move(*accepted) : std::move(prompt);
      }));
  on.autocomplete_adjust_count.set_handler(
      refreshing(access, &LauncherViewModel::adjust_autocomplete_copies));
  on.autocomplete_dismiss.set_handler(refreshing(access, &LauncherViewModel::dismiss_autocomplete));
  on.autocomplete_move.set_handler(
      refreshing(access, &LauncherViewModel::move_autocomplete_highlight));
  on.autocomplete_select.set_handler(refreshing(access, &LauncherViewModel::select_autocomplete));
  on.desktop_delete_artifact.set_handler(
      refreshing(access, &LauncherViewModel::delete_desktop_capture_artifact));
  on.desktop_stop_screen_context.set_handler(
      refreshing(access, &LauncherViewModel::stop_screen_context));
  on.mention_remove.set_handler(
      [access, remove = refreshing(access, [](LauncherViewModel& model, std::int32_t index) {
                 return model.remove_mention(index_from(index));
               })](std::int32_t index) {
        if (std::optional<std::string> prompt = remove(index))
          return std::move(*prompt);
        // Read after the lock is released: the window's own text stands.
        const std::shared_ptr<LauncherWindow> shown = access.window.upgrade();
        return shown ? shown->properties().prompt_text.get() : std::string();
      });
  on.mode_selected.set_handler(
      // The mode change and the refresh each take the lock in turn.
      [access, refresh = refreshing(access, [](LauncherViewModel&) {})](const std::string& name) {
        const auto known = std::ranges::find(kModeNames, std::string_view(name), &ModeName::name);
        if (known != kModeNames.end())
          access.view_model->lock()->set_launcher_mode(known->mode);
        refresh();
      });
  on.panel_activate.set_handler(refreshing(access, &LauncherViewModel::activate_panel_row));
  on.panel_activate_highlighted.set_handler(
      refreshing(access, &LauncherViewModel::activate_highlighted_panel_row));
  on.panel_adjust.set_handler(refreshing(access, &LauncherViewModel::adjust_panel_row));
  on.panel_adjust_highlighted.set_handler(
      refreshing(access, &LauncherViewModel::adjust_highlighted_panel_row));
  // Leaving the last panel closes them all; either way the highlight goes
  // where the new top panel starts.
  on.panel_back.set_handler(refreshing(access, &LauncherViewModel::pop_panel));
  on.panel_close.set_handler(refreshing(access, &LauncherViewModel::close_panels));
  on.panel_navigate.set_handler(refreshing(access, &LauncherViewModel::navigate_panel));
  on.panel_toggle.set_handler(
      refreshing(access, [](LauncherViewModel& model, const std::string& key) {
        if (const auto panel = view_model::launcher_panel_from_str(key))
          model.toggle_panel(*panel);
      }));
  on.prompt_edited.set_handler(
      refreshing(access, [](LauncherViewModel& model, const std::string& text) {
        model.update_prompt_autocomplete_at(text, text.size());
      }));
}

}  // namespace

void install_window_handlers(LauncherWindow& window, const HandlerParts& parts) {
  generated_LauncherWindow::LauncherCallbacks& on = window.callbacks();
  const ViewModelAccess access{parts.window, parts.view_model};
  install_view_model_handlers(on, access);

  on.desktop_stop_audio.set_handler(
      [audio = parts.audio_controller, stop = refreshing(access, &LauncherViewModel::stop_audio)] {
        // One lock at a time: voice input first, then the view model.
        send_to_voice_input(audio, AudioEntryCommand::stop_audio());
        stop();
      });
  on.hold_to_talk_pressed.set_handler([audio = parts.audio_controller] {
    send_to_voice_input(audio, AudioEntryCommand::hold_to_talk_start());
  });
  on.hold_to_talk_released.set_handler([audio = parts.audio_controller] {
    send_to_voice_input(audio, AudioEntryCommand::hold_to_talk_stop());
  });
  on.begin_window_drag.set_handler([window = parts.window] {
    if (const std::shared_ptr<LauncherWindow> shown = window.upgrade())
      shown->window().adapter().begin_move_drag();
  });
  const HideAccess hiding{parts.window, parts.launcher_visible, parts.animation};
  on.request_hide.set_handler([hiding] { hiding.hide(); });
  on.request_submit.set_handler([parts](std::string prompt) { submit(parts, std::move(prompt)); });
  // The Details button of a failed submission has nothing more to show.
  on.show_submission_details.set_handler([] {});

  // The toolkit never hides the launcher by itself: its hide animation
  // stays in charge.
  window.window().adapter().on_close_request([hiding] {
    hiding.hide();
    return qv_platform::ui::CloseRequestResponse::keep_window_shown;
  });
}

}  // namespace qv_background::app_shell_detail
