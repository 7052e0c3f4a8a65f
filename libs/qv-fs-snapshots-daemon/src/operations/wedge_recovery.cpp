/*
 * Kills the extension process, force-unmounts the live FSKit mounts named in a mount listing, then
 * resets fskitd, with a pause after the kill and another after the unmounts. A tool run that fails
 * does not end the sequence, and the reply is a success that lists the steps in the order they
 * were taken.
 */
#include "qv_fs_snapshots_daemon/operations/wedge_recovery.hpp"

#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "fskit_commands.hpp"
#include "log_targets.hpp"
#include "pause.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// The device of the first listing line that reads "{device} on
// {mount_point}" and nothing more.
std::optional<std::string> device_of(std::string_view mount_listing, std::string_view mount_point) {
  for (const auto line : qv_base::split_lines(mount_listing)) {
    // For "/dev/disk4 on /Volumes/ws (...)" the fields are "/dev/disk4", "on", "/Volumes/ws" and
    // the rest. A mount point containing white space is spread over several fields, so it matches
    // no line and has no device here.
    const auto fields = unicode_white_space_fields(line);
    if (fields.size() >= 3 && fields[1] == "on" && fields[2] == mount_point)
      return std::string(fields[0]);
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<types::Response> handle_recover_quorvelfs_wedge(const FskitReset& reset) {
  std::vector<std::string> steps;
  const std::string extension(kExtensionProcessName);
  const auto killed =
      co_await fskit_commands::run_tool(reset.runner, fskit_commands::extension_kill(extension));
  // A kill tool that could not be run, or that ended by a signal or with a nonzero status, counts
  // as "not running".
  const bool was_running =
      killed && WIFEXITED(killed->wait_status) && WEXITSTATUS(killed->wait_status) == 0;
  steps.push_back(was_running ? "killed " + extension : extension + " not running");
  co_await pause(reset.timing.after_extension_kill);

  const auto listed =
      co_await fskit_commands::run_tool(reset.runner, fskit_commands::mount_listing());
  // One listing, taken before the first unmount, serves the whole loop: once a mount is gone, a
  // newer listing would no longer name its device. A failed listing becomes empty text.
  const std::string listing = listed ? qv_base::utf8_lossy(listed->standard_output) : "";
  for (const auto& mount_point : parse_live_fskit_mounts(listing)) {
    (void)co_await fskit_commands::run_tool(reset.runner,
                                            fskit_commands::forced_unmount(mount_point));
    if (const auto device = device_of(listing, mount_point))
      (void)co_await fskit_commands::run_tool(reset.runner, fskit_commands::forced_detach(*device));
    steps.push_back("force-unmounted " + mount_point);
  }
  co_await pause(reset.timing.after_forced_unmounts);

  co_await macos_reset::execute(reset);
  steps.emplace_back("reset fskitd");
  QV_INFO(log_targets::kOperations, "QuorvelFS wedge recovery complete",
          {"operation", "recover_quorvelfs_wedge"}, {"steps", qv_base::quoted_list(steps)});
  co_return types::success_reply(types::wedge_recovery_message(steps));
}

}  // namespace qv_fs_snapshots_daemon::operations
