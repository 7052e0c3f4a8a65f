/*
 * Decides whether the FSKit service needs a reset and carries it out, working through command-line
 * tools and the text they print. The request handler takes one detection, which compares the
 * registered mounts with the live ones and counts the service's descriptors, and from it skips,
 * refuses or goes ahead. Going ahead stops the service first, then resets the mount registry, then
 * detaches disk images left attached from the cache. Nothing is kept between requests: the runner,
 * paths and timing come in with the FskitReset, which is held by reference and must outlive the
 * awaited work.
 */
#include "qv_fs_snapshots_daemon/operations/macos_reset.hpp"

#include <sys/wait.h>

#include <cstdlib>

#include "../joined.hpp"
#include "fskit_commands.hpp"
#include "pause.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/value.hpp"
#include "qv_trace/trace.hpp"
#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

constexpr std::string_view kOperationsTarget = "qv_fs_snapshots_daemon::operations";
constexpr std::string_view kResetTarget = "qv_fs_snapshots_daemon::operations::macos_reset";

constexpr std::string_view kLiveMountMarker = "QuorvelFS";
// Ends with the value's opening quote, so whatever follows a match is the mount point itself up to
// the next quote.
constexpr std::string_view kRegistryMarker = R"("mountedOn" => ")";
constexpr std::string_view kCharacterDeviceMarker = "CHR";
// Matched anywhere in an image's path; this is what keeps images of other programs attached.
constexpr std::string_view kCacheImageMarker = "/.cache/quorvel/";
constexpr int kServiceStopLooks = 5;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// An exit code means something only after a normal exit, so a tool killed by a signal counts as
// failed.
bool exited_with_zero(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// Digits alone must follow the prefix: /dev/disk4 passes, while the slice /dev/disk4s1 and the
// bare /dev/disk do not.
bool is_whole_disk(std::string_view device) {
  constexpr std::string_view kPrefix = "/dev/disk";
  if (!device.starts_with(kPrefix) || device.size() == kPrefix.size())
    return false;
  for (const char c : device.substr(kPrefix.size())) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// The registered mount points in the registry dump, in order.
std::vector<std::string> registered_mounts(std::string_view dump) {
  std::vector<std::string> mounts;
  for (const auto line : qv_base::split_lines(dump)) {
    const auto marker = line.find(kRegistryMarker);
    if (marker == std::string_view::npos)
      continue;
    const auto value = line.substr(marker + kRegistryMarker.size());
    const auto close = value.find('"');
    // A value with no closing quote or with nothing in it names no mount point. For "mountedOn" =>
    // "/Volumes/a" the closing quote is found at 10 and /Volumes/a is kept.
    if (close == std::string_view::npos || close == 0)
      continue;
    mounts.emplace_back(value.substr(0, close));
  }
  return mounts;
}

// The device an attached image is known by: its first whole disk, else its
// first entry of any kind.
std::optional<std::string> image_device(const qv_json::Value& image) {
  const qv_json::Value* entities = image.find("system-entities");
  if (entities == nullptr || !entities->is_array())
    return std::nullopt;
  std::optional<std::string> first;
  for (const auto& entity : entities->as_array()) {
    if (!entity.is_object())
      continue;
    const qv_json::Value* device = entity.find("dev-entry");
    if (device == nullptr || !device->is_string())
      continue;
    if (is_whole_disk(device->as_string()))
      return device->as_string();
    // Remembered but not returned yet, since a whole disk may still follow: /dev/disk4s1 and then
    // /dev/disk4 gives /dev/disk4, while /dev/disk4s1 alone gives /dev/disk4s1.
    if (!first)
      first = device->as_string();
  }
  return first;
}

// The third field of each mount line whose first field is the device, as in "/dev/disk4 on
// /Volumes/a". The device is compared whole, so /dev/disk4 does not pick up the mounts of
// /dev/disk40, which would otherwise be unmounted too.
std::vector<std::string> mount_points_of(std::string_view mount_listing, std::string_view device) {
  std::vector<std::string> points;
  for (const auto line : qv_base::split_lines(mount_listing)) {
    const auto fields = unicode_white_space_fields(line);
    if (fields.size() >= 3 && fields[0] == device)
      points.emplace_back(fields[2]);
  }
  return points;
}

}  // namespace

// Picks the mount lines that carry the marker anywhere and takes their third field, the path after
// "on". Lines with fewer than three fields are dropped, so fields[2] is there when it is read.
std::vector<std::string> parse_live_fskit_mounts(std::string_view mount_listing) {
  std::vector<std::string> mounts;
  for (const auto line : qv_base::split_lines(mount_listing)) {
    if (!contains(line, kLiveMountMarker))
      continue;
    const auto fields = unicode_white_space_fields(line);
    if (fields.size() >= 3)
      mounts.emplace_back(fields[2]);
  }
  return mounts;
}

// The order of the checks decides the reply. With no reason and no force the request is skipped,
// even if live mounts exist; only a reset that would really go ahead can be refused for them.
asio::awaitable<types::Response> handle_reset_fskit(const FskitReset& reset, bool force) {
  const auto detection = co_await macos_reset::detect(reset);
  QV_DEBUG(kOperationsTarget, "FSKit reset detection complete", {"operation", "reset_fskit_detect"},
           {"phantom_mounts", qv_base::quoted_list(detection.phantom_mounts)},
           {"fskitd_fd_count", detection.fskitd_fd_count},
           {"fd_warn_threshold", detection.fd_warn_threshold},
           {"live_mounts", qv_base::quoted_list(detection.live_mounts)}, {"force", force});
  auto reasons = detection.reasons();
  if (reasons.empty() && !force) {
    QV_INFO(kOperationsTarget, "fskitd reset not warranted; skipping (use --force to override)",
            {"operation", "reset_fskit_skipped"},
            {"phantom_count", detection.phantom_mounts.size()},
            {"fskitd_fd_count", detection.fskitd_fd_count});
    co_return types::success_reply(types::fskit_reset_skipped_message(
        detection.phantom_mounts.size(), detection.fskitd_fd_count));
  }
  // Force does not get past this check: it stands in for a missing reason only, because stopping
  // the service under a live mount would disturb that mount.
  if (!detection.live_mounts.empty()) {
    QV_WARN(kOperationsTarget, "Refusing fskitd reset: live QuorvelFS mount(s) present",
            {"operation", "reset_fskit_refused"},
            {"live_mounts", qv_base::quoted_list(detection.live_mounts)});
    co_return types::error_reply("Refusing to reset fskitd: live QuorvelFS mount(s) present: [" +
                                 joined(detection.live_mounts, ", ") +
                                 "]. Unmount them cleanly first, then re-run.");
  }
  // Reached without a reason only when forced, so the log and the reply still have something to
  // state.
  if (reasons.empty())
    reasons.emplace_back("forced (no phantoms/exhaustion detected)");
  const std::string reason = joined(reasons, "; ");
  QV_INFO(kOperationsTarget, "Resetting fskitd", {"operation", "reset_fskit"}, {"reason", reason},
          {"force", force});
  co_await macos_reset::execute(reset);
  QV_INFO(kOperationsTarget,
          "fskitd reset complete; a fresh fskitd will spawn on the next FSKit mount",
          {"operation", "reset_fskit_complete"}, {"reason", reason});
  co_return types::success_reply(types::fskit_reset_done_message(reason));
}

}  // namespace qv_fs_snapshots_daemon::operations

namespace qv_fs_snapshots_daemon::operations::macos_reset {

// The default serves both for an unset variable, passed as null, and for text that is no decimal
// number. A value of 0 is accepted and makes every count, even 0, reach the threshold.
std::uint64_t fd_warn_threshold(const char* value) {
  if (value == nullptr)
    return kDefaultFdWarnThreshold;
  return qv_base::parse_unsigned_decimal<std::uint64_t>(value).value_or(kDefaultFdWarnThreshold);
}

// An empty result means that no reset is warranted. Both findings can apply at once, and reaching
// the threshold exactly is enough: 500 descriptors against a threshold of 500 give a reason, 499
// do not.
std::vector<std::string> FskitDetection::reasons() const {
  std::vector<std::string> found;
  if (!phantom_mounts.empty())
    found.push_back(std::to_string(phantom_mounts.size()) + " phantom livefsd registration(s)");
  if (fskitd_fd_count >= fd_warn_threshold) {
    found.push_back("fskitd holding " + std::to_string(fskitd_fd_count) +
                    " descriptors (>= " + std::to_string(fd_warn_threshold) + ")");
  }
  return found;
}

// Standard output only if the tool ran and exited with zero, so that a caller can tell failure
// from empty output. The program and arguments are taken by value and so live in the coroutine;
// the runner is a reference and must outlive it.
asio::awaitable<std::optional<std::string>> run_capture_ok(const CommandRunner& runner,
                                                           std::string program,
                                                           std::vector<std::string> args) {
  const auto ended = co_await runner.run_to_end(std::move(program), std::move(args));
  if (!ended || !exited_with_zero(ended->wait_status))
    co_return std::nullopt;
  co_return qv_base::utf8_lossy(ended->standard_output);
}

// Keeps what the tool printed even when it exits with an error, for tools whose partial output is
// still of use. A tool that could not be run reads the same as one that printed nothing.
asio::awaitable<std::string> run_capture_any(const CommandRunner& runner, std::string program,
                                             std::vector<std::string> args) {
  const auto ended = co_await runner.run_to_end(std::move(program), std::move(args));
  if (!ended)
    co_return std::string();
  co_return qv_base::utf8_lossy(ended->standard_output);
}

// Fills in the live mounts before it reads the registry, because a phantom is defined by them: a
// registered mount point that is not among the live ones.
asio::awaitable<FskitDetection> detect(const FskitReset& reset) {
  FskitDetection detection;
  detection.fd_warn_threshold = fd_warn_threshold(std::getenv(kFdWarnVariable.data()));
  auto listing_command = fskit_commands::mount_listing();
  const auto listing = co_await run_capture_ok(reset.runner, std::move(listing_command.program),
                                               std::move(listing_command.args));
  detection.live_mounts = parse_live_fskit_mounts(listing.value_or(""));
  auto dump_command = fskit_commands::registry_dump(reset.paths);
  const std::string dump = co_await run_capture_any(reset.runner, std::move(dump_command.program),
                                                    std::move(dump_command.args));
  // With /Volumes/a and /Volumes/b registered and only /Volumes/b live, /Volumes/a is the phantom.
  // Paths are compared as exact text, and one registered twice is counted twice.
  for (auto& registered : registered_mounts(dump)) {
    if (std::ranges::find(detection.live_mounts, registered) == detection.live_mounts.end())
      detection.phantom_mounts.push_back(std::move(registered));
  }
  detection.fskitd_fd_count = co_await fskitd_fd_count(reset.runner);
  co_return detection;
}

// Counts the character-device lines in the descriptor listing of the service's process. It gives 0
// when the lookup fails or prints no process id, so a service that is not running adds no reason
// under a threshold above 0.
asio::awaitable<std::uint64_t> fskitd_fd_count(const CommandRunner& runner) {
  auto lookup = fskit_commands::service_lookup();
  const auto found =
      co_await run_capture_ok(runner, std::move(lookup.program), std::move(lookup.args));
  if (!found)
    co_return 0;
  // These fields are views into the lookup's output, which has to stay alive while they are used.
  // Only the first process id is looked at.
  const auto pids = unicode_white_space_fields(*found);
  if (pids.empty())
    co_return 0;
  auto listing_command = fskit_commands::descriptor_listing(std::string(pids.front()));
  const std::string listing = co_await run_capture_any(runner, std::move(listing_command.program),
                                                       std::move(listing_command.args));
  std::uint64_t count = 0;
  for (const auto line : qv_base::split_lines(listing)) {
    if (contains(line, kCharacterDeviceMarker))
      ++count;
  }
  co_return count;
}

// The stop command's own result is ignored; the lookups that follow tell whether the service is
// gone. The registry and the images are dealt with only after that wait, and a failure in the
// registry step does not keep the images from being handled.
asio::awaitable<void> execute(const FskitReset& reset) {
  (void)co_await fskit_commands::run_tool(reset.runner, fskit_commands::service_stop());
  // Bounds the wait: each look that still finds the service is followed by a pause, the last one
  // included, so it takes at most five polling intervals besides the lookups. After that the work
  // goes on either way.
  for (int look = 1; look <= kServiceStopLooks; ++look) {
    auto lookup = fskit_commands::service_lookup();
    const auto found =
        co_await run_capture_ok(reset.runner, std::move(lookup.program), std::move(lookup.args));
    // A failed lookup and one that prints only white space both count as the service being gone.
    if (!found || qv_base::trim_unicode(*found).empty())
      break;
    co_await pause(reset.timing.service_stop_poll);
  }
  co_await clear_livefsd_registry(reset);
  co_await reclaim_cache_attachments(reset);
}

// Does nothing when the settings cannot be looked up by stat. A reset that fails is logged as a
// warning and not passed on, so the caller carries on.
asio::awaitable<void> clear_livefsd_registry(const FskitReset& reset) {
  const auto& settings = reset.paths.livefsd_settings;
  if (!reset.runner.host().stat(settings))
    co_return;
  const auto ended =
      co_await fskit_commands::run_tool(reset.runner, fskit_commands::registry_reset(reset.paths));
  if (ended && exited_with_zero(ended->wait_status)) {
    QV_INFO(kResetTarget, "cleared livefsd mount registry",
            {"operation", "reset_fskit_cleared_registry"});
    co_return;
  }
  // Two kinds of failure end up here: a tool that ran and failed, told by its exit status and both
  // outputs, and one that could not be run, told by the system error.
  const std::string result =
      ended ? qv_base::exit_status_text(ended->wait_status) +
                  "; stdout: " + qv_base::quoted(qv_base::utf8_lossy(ended->standard_output)) +
                  "; stderr: " + qv_base::quoted(qv_base::utf8_lossy(ended->standard_error))
            : qv_base::os_error_text(ended.error());
  QV_WARN(kResetTarget,
          "could not rewrite livefsd settings; a fresh fskitd will still reconcile it",
          {"operation", "reset_fskit_clear_registry_failed"}, {"result", result});
}

// Lists the attached images, converts the list to JSON and detaches those whose path lies in the
// cache. If the listing, the conversion or the parsing fails, it returns without detaching
// anything.
asio::awaitable<void> reclaim_cache_attachments(const FskitReset& reset) {
  const auto listed =
      co_await fskit_commands::run_tool(reset.runner, fskit_commands::image_listing());
  if (!listed || !exited_with_zero(listed->wait_status))
    co_return;
  const auto json = co_await plutil_to_json(reset.runner, listed->standard_output);
  if (!json)
    co_return;
  const auto document = qv_json::parse(*json);
  if (!document)
    co_return;
  const qv_json::Value* images = document->find("images");
  if (images == nullptr || !images->is_array())
    co_return;
  // Taken once for all images. If it fails, the empty text yields no mount points and the images
  // are still detached.
  auto listing_command = fskit_commands::mount_listing();
  const std::string mount_listing =
      (co_await run_capture_ok(reset.runner, std::move(listing_command.program),
                               std::move(listing_command.args)))
          .value_or("");
  for (const auto& image : images->as_array()) {
    if (!image.is_object())
      continue;
    const qv_json::Value* path = image.find("image-path");
    if (path == nullptr || !path->is_string() || !contains(path->as_string(), kCacheImageMarker))
      continue;
    const auto device = image_device(image);
    if (!device)
      continue;
    // Mounts go before the device, since a mounted file system keeps a plain detach from
    // succeeding. An unmount that fails is passed over; the detach below shows whether it
    // mattered.
    for (auto& point : mount_points_of(mount_listing, *device))
      (void)co_await fskit_commands::run_tool(reset.runner,
                                              fskit_commands::unmount(std::move(point)));
    const auto detached =
        co_await fskit_commands::run_tool(reset.runner, fskit_commands::detach(*device));
    // Force is used only after the plain detach has failed, because it does not wait for users of
    // the device to finish.
    if (!detached || !exited_with_zero(detached->wait_status))
      (void)co_await fskit_commands::run_tool(reset.runner, fskit_commands::forced_detach(*device));
    QV_INFO(kResetTarget, "reclaimed leaked cache-image attachment",
            {"operation", "reset_fskit_reclaimed_attachment"}, {"device", *device},
            {"image_path", path->as_string()});
  }
}

// Feeds the property list to the converter through its standard input, so no temporary file is
// needed. Nothing is returned when the tool cannot be run or exits with an error.
asio::awaitable<std::optional<std::string>> plutil_to_json(const CommandRunner& runner,
                                                           std::string property_list) {
  auto conversion = fskit_commands::plist_conversion();
  const auto converted = co_await runner.run_to_end_with_input(
      std::move(conversion.program), std::move(conversion.args), std::move(property_list));
  if (!converted || !exited_with_zero(converted->wait_status))
    co_return std::nullopt;
  co_return qv_base::utf8_lossy(converted->standard_output);
}

}  // namespace qv_fs_snapshots_daemon::operations::macos_reset
