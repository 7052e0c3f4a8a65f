/*
 * Keeps the latest value of each thing the tray shows and turns them into an icon frame or menu
 * sections on request. apply stores one update at a time; render and menu_sections read what has
 * gathered. While there is an activity snapshot the animator supplies the icon and tooltip, and
 * the audio badge is laid over it; otherwise a static icon is drawn. Times come from the caller
 * and must share the clock of the snapshots' idle_since_ms.
 */
#include "qv_background/tray/tray_model.hpp"

#include <utility>
#include <variant>

#include "qv_background/tray/tray_icon.hpp"
#include "qv_background/tray_activity/fleet_menu.hpp"
#include "qv_background/tray_feedback/menu_section.hpp"
#include "qv_base/overloaded.hpp"

namespace qv_background::tray {

namespace {

constexpr std::string_view kStaticTooltip = "Quorvel";

}  // namespace

bool RenderedFrame::well_formed() const {
  // 4ULL makes the product 64 bits wide. A 22 by 22 frame needs 1936 bytes.
  return rgba.size() % 4 == 0 && rgba.size() == 4ULL * width * height;
}

TrayModel::TrayModel(const TraySettings& settings, bool dark)
    : target_override_(settings.target_tokens_per_sec),
      animator_(settings.animation),
      dark_(dark) {}

void TrayModel::apply(TrayUpdate update, std::uint64_t now_ms) {
  std::visit(qv_base::Overloaded{
                 [&](tray_update::AudioState& audio) { audio_state_ = audio.state; },
                 [&](tray_update::Activity& activity) {
                   // The configured target replaces the snapshot's before the animator sees it, so
                   // the load state and the tooltip's percentage both follow the setting.
                   if (activity.snapshot && target_override_)
                     activity.snapshot->target_tokens_per_sec = *target_override_;
                   // An absent snapshot is passed on too: it clears the activity and brings render
                   // back to the static icon.
                   animator_.set_activity(std::move(activity.snapshot), now_ms);
                 },
                 [&](tray_update::Appearance& appearance) { dark_ = appearance.dark; },
                 [&](tray_update::Feedback& feedback) { feedback_ = std::move(feedback.entries); },
                 [&](tray_update::AlwaysOnVoice& always_on) { always_on_ = std::move(always_on); },
             },
             update);
}

// Not const, because asking the animator for a frame can move it to a new state.
RenderedFrame TrayModel::render(std::uint64_t now_ms) {
  const IconStyle style{
      .phase = 0,
      .size = icon_size_,
      .monochrome = true,
      .ink = dark_ ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255},
  };
  if (auto frame = animator_.frame(now_ms, style)) {
    // Must come before the buffer is moved out below. The overlay skips its badge if the icon's
    // length does not fit icon_size_.
    render_audio_overlay(frame->icon.rgba, icon_size_, audio_state_);
    return {std::move(frame->icon.rgba), frame->icon.width,   frame->icon.height, false,
            std::move(frame->tooltip),   frame->next_frame_in};
  }
  const bool idle = audio_state_ == audio::AudioEntryState::Idle;
  // Only the idle icon is a template: a busy one keeps its grey and its
  // coloured badge rather than being tinted to the menu bar.
  const Rgba8 colour = idle ? Rgba8{0, 0, 0, 255} : Rgba8{156, 163, 175, 255};
  IconPixels pixels = render_tray_icon(icon_size_, colour, audio_state_);
  // No next frame time is given: this icon changes only through a new update.
  return {std::move(pixels.rgba),      pixels.width, pixels.height, idle,
          std::string(kStaticTooltip), std::nullopt};
}

TrayMenuSections TrayModel::menu_sections() const {
  TrayMenuSections sections{
      .feedback_items = tray_feedback::feedback_menu_section(feedback_),
      .fleet_items = {},
      .always_on_label = always_on_.label,
      .always_on_checked = always_on_.checked,
      .always_on_managed = always_on_.managed,
  };
  if (const auto& snapshot = animator_.snapshot())
    sections.fleet_items = tray_activity::fleet_menu_section(*snapshot);
  return sections;
}

std::uint64_t wall_clock_ms(const qv_base::Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // A time before the epoch would wrap to a huge number in the unsigned cast, so it counts as 0.
  if (since_epoch.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace qv_background::tray
