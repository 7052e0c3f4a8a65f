/*
 * Takes the process from its arguments to an exit status. The arguments and environment become a
 * Tier1Config, whose mode selects the one function that run calls. Two main overloads share that
 * path: one hands errors back to its caller, the other reports them and returns a status.
 */
#include "qv_background/program.hpp"

#include <utility>
#include <vector>

#include "qv_background/app_shell/command_modes.hpp"
#include "qv_background/app_shell/exit_report.hpp"
#include "qv_background/app_shell/run_until_quit.hpp"
#include "qv_background/diagnostics/audio_footprint.hpp"
#include "qv_background/diagnostics/capture_visuals.hpp"
#include "qv_background/diagnostics/hotkey_modes.hpp"
#include "qv_background/diagnostics/previews.hpp"
#include "qv_background/diagnostics/tray_gallery.hpp"
#include "qv_base/overloaded.hpp"

namespace qv_background {

std::expected<void, qv_base::ErrorChain> run(Tier1Config config) {
  using Mode = Tier1Mode;
  // The visitor has no catch-all, so a new mode without a handler here fails to compile. Handlers
  // that need more than their own mode's data capture config by reference; it is a parameter of
  // run and lives until the chosen mode returns.
  return std::visit(
      qv_base::Overloaded{
          [&](const Mode::Run&) { return run_until_quit(config); },
          [](const Mode::Help&) { return print_usage(stdout); },
          [](const Mode::Install& install) { return run_install_mode(install); },
          [](const Mode::Uninstall&) { return run_uninstall_mode(); },
          [&](const Mode::VerifyHotkeyX11& verify) {
            return run_verify_hotkey_x11_mode(config, verify);
          },
          [&](const Mode::MeasureIdleCpu&) { return run_measure_idle_cpu_mode(config); },
          [](const Mode::MeasureAudioFootprint&) { return measure_audio_footprint(); },
          [&](const Mode::MeasureTtfp& ttfp) { return run_measure_ttfp_mode(config, ttfp); },
          [](const Mode::CaptureVisuals& capture) { return capture_visuals(capture.output_dir); },
          [](const Mode::Preview& preview) { return run_preview(preview.scenario); },
          [](const Mode::PreviewNotification& preview) {
            return run_preview_notification(preview.link);
          },
          [](const Mode::CaptureTrayGallery& gallery) {
            return capture_tray_gallery(gallery.output_png);
          },
      },
      config.mode.value);
}

// Parse failures and mode failures leave through the same ErrorChain, so the caller cannot tell
// them apart by type.
std::expected<void, qv_base::ErrorChain> main(std::span<const std::string> arguments) {
  auto config = Tier1Config::from_args_and_env(arguments);
  if (!config)
    return std::unexpected(std::move(config).error());
  return run(std::move(*config));
}

int main(int argc, char** argv) {
  // The program name stays in as the first element, because from_args_and_env skips one argument
  // before it reads options.
  const std::vector<std::string> arguments(argv, argv + argc);
  auto config = Tier1Config::from_args_and_env(arguments);
  // A bad command line gets its own report, separate from the failure of a mode that did start.
  if (!config)
    return report_usage_error(config.error());
  return report_exit_status(run(std::move(*config)));
}

}  // namespace qv_background
