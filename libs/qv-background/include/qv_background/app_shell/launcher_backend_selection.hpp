#pragma once
// The native-window backend the resident launcher draws with: on this build
// the X11 one, on the display $DISPLAY names.
//
//   auto backend = QV_TRY(select_resident_launcher_backend(*loop, measurer));
//   auto controller = LauncherController::with_view_model_and_client(*backend, ...);

#include <expected>
#include <memory>
#include <string_view>

#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"

namespace qv_background {

inline constexpr std::string_view kResidentLauncherBackend = "x11";

// The backend, ready for the launcher window. Fails with "failed to select
// the native-window backend x11 for the launcher", caused by the toolkit's
// error (no display to connect to, or not on the UI thread). `loop` and
// `measurer` must outlive the backend.
[[nodiscard]] std::expected<std::unique_ptr<generated_LauncherWindow::X11LauncherBackend>,
                            qv_base::ErrorChain>
select_resident_launcher_backend(qv_platform::ui::EventLoop& loop,
                                 const qv_platform::ui::PangoTextMeasurer& measurer,
                                 qv_platform::ui::X11WindowOptions options = {});

}  // namespace qv_background
