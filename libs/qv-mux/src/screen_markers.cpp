// Pane markers of the GNU Screen backend: a marker is the title of the
// pane's window, set until the window list shows it.

#include <algorithm>
#include <chrono>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/screen.hpp"
#include "qv_mux_core/pane_marker.hpp"
#include "qv_trace/trace.hpp"
#include "screen_steps.hpp"

namespace qv_mux::screen {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::PaneLocation;

// Bounds the retries in tag_pane. With the 200 ms pause this allows roughly 150 rounds, and fewer
// in practice, because each round also waits for screen itself.
constexpr auto kTitleConfirmationLimit = std::chrono::seconds(30);
constexpr auto kTitleConfirmationPause = std::chrono::milliseconds(200);

// Whether the window list shows window `number` titled exactly `title`.
MuxResult<bool> shows_title(std::string_view number, std::string_view title) {
  const auto records = QV_TRY(ScreenMultiplexer::window_records());
  // An absent list counts as "not shown yet", so tag_pane tries again, whereas an error from the
  // listing ends its wait at once.
  if (!records)
    return false;
  return std::ranges::any_of(*records, [&](const WindowRecord& record) {
    return record.number == number && record.title == title;
  });
}

}  // namespace

// Sets the title and reads it back in a loop, because a title command that succeeds does not prove
// that the title stayed. Each round sets it anew, so a title overwritten in between is put back.
// It needs a session in STY and a pane id that is a window number; otherwise the backend is
// reported as not available.
MuxResult<void> ScreenMultiplexer::tag_pane(const PaneId& pane, std::string_view key,
                                            std::string_view value) const {
  const std::string marker = QV_TRY(qv_mux_core::pane_marker_name(key, value));
  const auto session = utils::present_env("STY");
  if (!session || session->empty() || !internal::is_digits(pane))
    return std::unexpected(MuxError::not_available(kBackendId));
  const internal::Where window{.session = *session, .window = pane};

  // Programs in the window would otherwise retitle it and drop the marker.
  if (const auto dynamic_off = internal::run_checked(internal::kDynamicTitleOff, window);
      !dynamic_off) {
    QV_DEBUG(kTarget, "screen kept dynamic titles on (older than 5.0?)",
             {"error", dynamic_off.error().to_string()});
  }

  const auto deadline = clock_->now() + kTitleConfirmationLimit;
  while (true) {
    QV_TRY(internal::run_checked(internal::kTitleWindow, window, {marker}));
    if (QV_TRY(shows_title(pane, marker)))
      return {};
    // Tested after the title check, so at least one full round takes place and a title confirmed
    // late still counts as success.
    if (clock_->now() >= deadline) {
      return std::unexpected(MuxError::command_failed(
          "screen window " + pane + " did not keep the title " + qv_base::quoted(marker) +
          " within " + std::to_string(kTitleConfirmationLimit.count()) + "s"));
    }
    clock_->sleep_for(kTitleConfirmationPause);
  }
}

bool ScreenMultiplexer::pane_markers_replace_window_titles() const {
  return true;
}

// Looks for the very name that tag_pane sets for the same key and value. Each window with that
// title is returned, and no match gives an empty list; only an absent window list is reported as
// an unavailable backend.
MuxResult<std::vector<PaneLocation>> ScreenMultiplexer::find_tagged_panes(
    std::string_view key, std::string_view value) const {
  const std::string marker = QV_TRY(qv_mux_core::pane_marker_name(key, value));
  const auto records = QV_TRY(window_records());
  if (!records)
    return std::unexpected(MuxError::not_available(kBackendId));
  std::vector<PaneLocation> found;
  for (const WindowRecord& record : *records) {
    // A window stands for its own pane in this backend, so its number fills both parts of the
    // location.
    if (record.title == marker)
      found.push_back({record.number, record.number});
  }
  return found;
}

}  // namespace qv_mux::screen
