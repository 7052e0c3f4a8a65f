/*
 * Puts an icon with a menu on the status bar and keeps it in step with a TrayModel. The live tray
 * sits in a thread-local slot, so installing, updating and redrawing must all happen on the UI
 * thread. Updates reach the model through a relay and the event loop, and each is followed by a
 * redraw, which also sets a one-shot timer when the frame asks for a successor. Clicks and menu
 * choices travel the other way, as actions on a channel.
 */
#include "qv_background/tray/system_tray.hpp"

#include <utility>

#include "qv_background/diagnostic.hpp"
#include "qv_background/tray/tray_input.hpp"
#include "qv_background/tray/tray_menu.hpp"
#include "qv_background/tray/update_relay.hpp"
#include "qv_platform/ui/status_bar.hpp"

namespace qv_background::tray {

namespace {

namespace status_item = qv_platform::ui::status_item;
using qv_platform::ui::EventLoop;
using qv_platform::ui::LoopRegistration;
using qv_platform::ui::TimerMode;

// The installed item and what it was drawn from.
struct MainThreadTray {
  // Not owned: the loop must outlive the tray, as redraws read its clock and start timers on it.
  EventLoop* loop = nullptr;
  TrayFrameRenderer render;
  TrayModel model;
  std::unique_ptr<status_item::StatusItem> item;
  TrayMenu menu;
  // The sections the current menu was built from.
  TrayMenuSections sections;
  // Members are destroyed in reverse order, so the timer registration goes before the menu, the
  // item and the model.
  LoopRegistration frame_timer = {};
  // Kept apart from frame_timer, which still holds its registration after a one-shot timer has
  // fired.
  bool timer_running = false;
};

// Empty until an installation succeeds on this thread.
thread_local std::optional<MainThreadTray> main_thread_tray;

std::expected<status_item::Icon, qv_platform::ui::UiError> icon_of(const RenderedFrame& frame) {
  return status_item::Icon::from_rgba(frame.rgba, frame.width, frame.height);
}

void send_action(const qv_base::Sender<TrayAction>& actions, const TrayInput& input) {
  // Input that maps to no action is ignored, and so is a send that fails.
  if (std::optional<TrayAction> action = action_for_tray_input(input)) [[maybe_unused]]
    const bool sent = actions.send(std::move(*action));
}

void register_event_handlers(const qv_base::Sender<TrayAction>& actions,
                             const std::string& item_id) {
  // A second installation finds both slots taken and keeps the first
  // handlers; that is the status-bar library's rule.
  status_item::set_item_event_handler([actions, item_id](const status_item::ItemEvent& event) {
    // Clicks count only when they carry the id captured at registration; other kinds of event are
    // passed over.
    if (event.item_id != item_id || event.kind != status_item::ItemEventKind::click)
      return;
    send_action(actions, tray_input::IconClick{event.button, event.state});
  });
  status_item::set_menu_event_handler([actions](const status_item::MenuEvent& event) {
    send_action(actions, tray_input::MenuChoice{event.id});
  });
}

void restart_frame_timer(MainThreadTray& tray, std::optional<std::chrono::milliseconds> delay) {
  // The old registration is dropped before a new one is made, so redraws caused by updates replace
  // the pending timer instead of adding more.
  tray.frame_timer.reset();
  tray.timer_running = delay.has_value();
  if (!delay)
    return;
  // The callback looks the tray up afresh instead of capturing a reference, which a later
  // installation would leave dangling. The flag is cleared before the redraw because the redraw
  // may set it again.
  tray.frame_timer = tray.loop->start_timer(TimerMode::single_shot, *delay, [] {
    if (main_thread_tray)
      main_thread_tray->timer_running = false;
    redraw_main_thread_tray();
  });
}

}  // namespace

std::expected<void, qv_base::ErrorChain> SystemTray::install(
    EventLoop& loop, qv_base::Sender<TrayAction> actions,
    std::optional<qv_base::Receiver<TrayUpdate>> updates, bool dark, const TraySettings& settings,
    TrayFrameRenderer render) {
  // The slot filled below is thread-local, and the loop's callbacks look for it on the UI thread.
  loop.require_ui_thread("SystemTray::install");
  if (!render)
    render = [](TrayModel& model, std::uint64_t now_ms) { return model.render(now_ms); };

  // Frame, menu, icon and item are all made before the earlier tray is dropped, so a failure in
  // any of them leaves that tray in place.
  TrayModel model(settings, dark);
  // The first frame's delay is not used: the timer starts with the first
  // redraw that asks for it.
  const RenderedFrame frame = render(model, wall_clock_ms(loop.clock()));
  // Default sections, stored with the tray as well: the first redraw compares the model's sections
  // with these and rebuilds the menu if they differ.
  const TrayMenuSections sections;
  auto menu = build_tray_menu(sections);
  if (!menu)
    return std::unexpected(menu.error());
  // The icon takes exactly 4 × width × height bytes.
  auto icon = icon_of(frame);
  if (!icon)
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to create QV constellation tray icon", icon.error().message));

  auto item = status_item::StatusItem::create({.icon = std::move(*icon),
                                               .icon_is_template = frame.is_template,
                                               .tooltip = frame.tooltip,
                                               .menu = menu->menu,
                                               .menu_on_left_click = true,
                                               .menu_on_right_click = true});
  if (!item)
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "failed to register qv-background tray icon", item.error().message));
  register_event_handlers(actions, (*item)->id());

  main_thread_tray.reset();  // the earlier item and its timer go first
  main_thread_tray.emplace(MainThreadTray{.loop = &loop,
                                          .render = std::move(render),
                                          .model = std::move(model),
                                          .item = std::move(*item),
                                          .menu = std::move(*menu),
                                          .sections = sections});

  if (updates) {
    // The relay is given the loop's poster, and the callback captures nothing: it finds the tray
    // through the thread-local slot when it runs.
    auto relay = spawn_tray_update_relay(std::move(*updates), loop.poster(), [](TrayUpdate update) {
      apply_main_thread_tray_update(std::move(update));
    });
    // The new tray is already in its slot here, so this error leaves the icon up.
    if (!relay)
      return std::unexpected(
          qv_base::ErrorChain::from_os("failed to spawn tray update forwarder", relay.error()));
    // Detached: it ends when every update sender is gone.
  }
  return {};
}

void apply_main_thread_tray_update(TrayUpdate update) {
  // Without a tray the update is discarded, and the redraw below returns at once.
  if (main_thread_tray)
    main_thread_tray->model.apply(std::move(update),
                                  wall_clock_ms(main_thread_tray->loop->clock()));
  redraw_main_thread_tray();
}

void redraw_main_thread_tray() {
  if (!main_thread_tray)
    return;
  MainThreadTray& tray = *main_thread_tray;
  const std::uint64_t now_ms = wall_clock_ms(tray.loop->clock());
  // Matches part of the name: NSAppearanceNameDarkAqua counts as dark, NSAppearanceNameAqua does
  // not.
  const bool dark = tray.item->appearance_name().find("Dark") != std::string::npos;
  // Applied before rendering, so a switch between light and dark shows in this very frame. Model
  // and renderer share one time stamp.
  tray.model.apply(tray_update::Appearance{dark}, now_ms);

  const RenderedFrame frame = tray.render(tray.model, now_ms);
  // A malformed frame leaves the picture as it was; an icon the item
  // refuses is skipped, the tooltip still set.
  if (frame.well_formed()) {
    if (auto icon = icon_of(frame))
      tray.item->set_icon(std::move(*icon), frame.is_template);
    tray.item->set_tooltip(frame.tooltip);
  }

  TrayMenuSections sections = tray.model.menu_sections();
  // The menu is rebuilt only when its sections changed, not for each animation frame. If building
  // fails, the stored sections stay as they were, so the next redraw tries again.
  if (!(sections == tray.sections)) {
    if (auto menu = build_tray_menu(sections); !menu) {
      write_diagnostic("qv-background tray menu: " + menu.error().with_causes());
    } else {
      // The item is given the new menu before the assignment below releases the old one, and
      // menu->menu is read before *menu is moved from.
      tray.item->set_menu(menu->menu);
      tray.menu = std::move(*menu);
      tray.sections = std::move(sections);
    }
  }
  // Each redraw settles the timer anew; a frame without a delay stops it until an update causes
  // another redraw.
  restart_frame_timer(tray, frame.next_frame_delay);
}

std::optional<std::string> main_thread_tray_item_id() {
  if (!main_thread_tray)
    return std::nullopt;
  return main_thread_tray->item->id();
}

bool main_thread_tray_timer_running() {
  return main_thread_tray && main_thread_tray->timer_running;
}

void run_tray_installation(EventLoop& loop, TrayInstallation installation,
                           TrayFrameRenderer render) {
  bool dark = false;
  // The launcher is asked for its scheme only on the thread that scheduled the installation;
  // elsewhere, or when it has no answer, the first frame is drawn as light. Later redraws use the
  // item's own appearance.
  if (std::this_thread::get_id() == installation.scheduled_on && installation.launcher_dark)
    dark = installation.launcher_dark().value_or(false);
  if (installation.appearance)
    qv_platform::ui::status_item::status_bar().follow_color_scheme(installation.appearance);
  auto installed =
      SystemTray::install(loop, std::move(installation.actions), std::move(installation.updates),
                          dark, installation.settings, std::move(render));
  // A failure is only written out: the caller's installed flag stays untouched, and it is set to
  // true on success alone.
  if (!installed) {
    write_diagnostic("qv-background failed to install the tray icon: " +
                     installed.error().with_causes());
    return;
  }
  if (installation.installed)
    *installation.installed = true;
}

}  // namespace qv_background::tray
