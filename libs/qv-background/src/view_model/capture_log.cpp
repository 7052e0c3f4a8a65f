// The launcher's recent capture events and its capture artifacts, with the
// retention policy that decides which artifacts the user may delete.

#include <algorithm>
#include <system_error>

#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background::view_model {
namespace {

constexpr std::size_t kKeptCaptureEvents = 4;

// The policy text and the deletable flag come from the same `retained` value, so they cannot
// contradict each other.
DesktopCaptureArtifactEntry entry_of(const DesktopCaptureArtifact& artifact) {
  return {.id = artifact.id,
          .title = artifact.title,
          .kind_label = artifact.kind_label,
          .policy = artifact.retained ? "retained by policy" : "delete allowed",
          .deletable = !artifact.retained};
}

}  // namespace

// The newest event goes to the front and the surplus leaves at the back, so a fifth event pushes
// out the oldest.
void LauncherViewModel::push_desktop_capture_event(std::string_view title, std::string message,
                                                   std::string_view tone) {
  capture_events.push_front({std::string(title), std::move(message), std::string(tone)});
  while (capture_events.size() > kKeptCaptureEvents)
    capture_events.pop_back();
}

std::vector<DesktopCaptureEvent> LauncherViewModel::desktop_capture_events() const {
  return {capture_events.begin(), capture_events.end()};
}

std::vector<DesktopCaptureArtifactEntry> LauncherViewModel::desktop_capture_artifacts() const {
  std::vector<DesktopCaptureArtifactEntry> entries;
  entries.reserve(capture_artifacts.size());
  std::ranges::transform(capture_artifacts, std::back_inserter(entries), entry_of);
  return entries;
}

// An artifact with a known id is replaced where it stands and keeps its place in the list; a new
// one goes to the front. Inserting through here keeps ids unique, which the lookup in
// delete_desktop_capture_artifact depends on.
void LauncherViewModel::upsert_desktop_capture_artifact(DesktopCaptureArtifact artifact) {
  const auto existing =
      std::ranges::find(capture_artifacts, artifact.id, &DesktopCaptureArtifact::id);
  if (existing != capture_artifacts.end())
    *existing = std::move(artifact);
  else
    capture_artifacts.insert(capture_artifacts.begin(), std::move(artifact));
}

// Returns true only when the artifact has left the list. An unknown id fails silently, whereas a
// retained artifact and a file that cannot be removed also record an event for the user.
bool LauncherViewModel::delete_desktop_capture_artifact(std::string_view id) {
  const auto found = std::ranges::find(capture_artifacts, id, &DesktopCaptureArtifact::id);
  if (found == capture_artifacts.end())
    return false;
  if (found->retained) {
    push_desktop_capture_event("Delete blocked", "Artifact retained by policy", "warning");
    return false;
  }
  // Kept as an index, since erase invalidates the iterator and the artifact may have to go back to
  // the same place.
  const auto position = found - capture_artifacts.begin();
  // Moved out before the erase, because the path and the title are still needed afterwards.
  DesktopCaptureArtifact artifact = std::move(*found);
  capture_artifacts.erase(found);
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  // A file that is already gone, or cannot be looked at, leaves nothing to
  // remove.
  if (artifact.path && host.stat(*artifact.path)) {
    if (const auto removed = host.unlink(*artifact.path); !removed) {
      // The message is built from artifact.path, so this has to come before the artifact is moved
      // back into the list.
      push_desktop_capture_event(
          "Delete failed",
          qv_base::utf8_lossy(artifact.path->native()) + ": " +
              qv_base::os_error_text({removed.error().code, std::system_category()}),
          "error");
      // An artifact that stood at index 1 returns to index 1. The index still fits because
      // recording an event does not touch capture_artifacts.
      capture_artifacts.insert(capture_artifacts.begin() + position, std::move(artifact));
      return false;
    }
  }
  push_desktop_capture_event("Artifact deleted", artifact.title, "neutral");
  return true;
}

}  // namespace qv_background::view_model
