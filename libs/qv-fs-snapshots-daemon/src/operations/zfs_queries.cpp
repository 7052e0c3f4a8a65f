/*
 * Asks zfs about datasets and snapshots and turns its text output into typed answers. Each query
 * goes through the runner's privileged command. Failure to find a resource is recognised by the
 * wording of the error text, which the presence query uses to separate absent from unknown. The
 * mountpoint lookup comes in two strengths: the plain property value, and a path that is returned
 * only after the mounted state and the directory have been checked.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "zfs_replies.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// Compared with lower-cased error text, so each phrase must itself be in lower case or it would
// never match.
constexpr std::array<std::string_view, 4> kAbsentPhrases = {
    "dataset does not exist", "snapshot does not exist", "no such pool", "no such dataset"};

// Property values that name no directory zfs itself mounts: "none" means the dataset is not
// mounted, and "legacy" leaves mounting to the system's own mount tools.
constexpr std::array<std::string_view, 4> kUnusableMountpoints = {"", "-", "none", "legacy"};

// The value of `property` as `zfs get -H -o value` prints it.
asio::awaitable<CommandResult> get_value(const CommandRunner& runner, std::string_view property,
                                         const std::string& name) {
  std::vector<std::string> args{"get", "-H", "-o", "value", std::string(property), name};
  co_return co_await runner.run_privileged_command("zfs", std::move(args));
}

}  // namespace

// Returns the snapshot a clone was made from. The output must be exactly one non-blank line of
// valid UTF-8; anything else is an error, so a caller does not act on a doubtful snapshot name.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> read_zfs_origin(
    const CommandRunner& runner, std::string clone) {
  std::vector<std::string> args{"get", "-H", "-p", "-o", "value", "origin", clone};
  auto queried = co_await runner.run_privileged_command("zfs", std::move(args));
  if (!queried)
    co_return std::unexpected(
        qv_base::ErrorChain(std::string("failed to read origin for ZFS clone ")
                                .append(clone)
                                .append(": ")
                                .append(queried.error().with_causes())));
  const std::string_view output = queried->standard_output;
  // Checked strictly instead of decoded lossily: replacement characters would turn the origin into
  // the name of some other snapshot.
  if (!qv_base::is_valid_utf8(output))
    co_return std::unexpected(
        qv_base::ErrorChain(std::string("invalid non-UTF-8 origin for ZFS clone ").append(clone)));
  // Without a newline the position is npos, and substr then takes the whole output as the line.
  const std::size_t end = output.find('\n');
  std::string_view line = output.substr(0, end);
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  const std::string_view origin = qv_base::trim_unicode(line);
  // A single final newline is not a second line. For "tank/a@s\n" the newline is at 8 and the size
  // is 9, so 9 < 9 is false; a byte after the newline makes it true.
  const bool more_lines = end != std::string_view::npos && end + 1 < output.size();
  // zfs prints "-" as the origin of a dataset that is not a clone.
  if (origin.empty() || origin == "-" || more_lines)
    co_return std::unexpected(
        qv_base::ErrorChain(std::string("invalid origin returned for ZFS clone ").append(clone)));
  co_return std::string(origin);
}

// Gives the property as zfs reports it, so the result may be "none" or "legacy" rather than a
// path. Use mounted_zfs_path where a real directory is needed.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> get_zfs_mountpoint(
    const CommandRunner& runner, std::string dataset) {
  auto queried = co_await get_value(runner, "mountpoint", dataset);
  if (!queried)
    co_return std::unexpected(queried.error());
  co_return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(queried->standard_output)));
}

// Returns the mountpoint only after three checks in turn: the property can be a path, zfs reports
// the dataset as mounted, and the path is a directory on the host. The error text speaks of
// creation, so it fits callers that have just created the dataset.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> mounted_zfs_path(
    const CommandRunner& runner, std::string dataset) {
  auto mountpoint = co_await get_zfs_mountpoint(runner, dataset);
  if (!mountpoint)
    co_return std::unexpected(mountpoint.error());
  if (std::ranges::find(kUnusableMountpoints, *mountpoint) != kUnusableMountpoints.end())
    co_return std::unexpected(qv_base::ErrorChain(std::string("ZFS dataset ")
                                                      .append(dataset)
                                                      .append(" has unusable mountpoint ")
                                                      .append(qv_base::quoted(*mountpoint))));
  // A mountpoint property only says where a dataset would be mounted, so the mounted state needs
  // its own query.
  auto mounted = co_await get_value(runner, "mounted", dataset);
  if (!mounted)
    co_return std::unexpected(mounted.error());
  if (!qv_base::is_valid_utf8(mounted->standard_output))
    co_return std::unexpected(qv_base::ErrorChain(
        std::string("ZFS dataset ").append(dataset).append(" returned non-UTF-8 mounted state")));
  const std::string_view state = qv_base::trim_unicode(mounted->standard_output);
  if (state != "yes")
    co_return std::unexpected(qv_base::ErrorChain(std::string("ZFS dataset ")
                                                      .append(dataset)
                                                      .append(" remains mounted=")
                                                      .append(qv_base::quoted(state))
                                                      .append(" after creation")));
  // mounted=yes is the view zfs has; the stat confirms that the host sees a directory at that
  // path. A failed stat is reported like a path that is no directory.
  const auto status = runner.host().stat(*mountpoint);
  if (!status || !S_ISDIR(status->st_mode))
    co_return std::unexpected(
        qv_base::ErrorChain(std::string("ZFS dataset ")
                                .append(dataset)
                                .append(" reports mounted=yes but mountpoint ")
                                .append(*mountpoint)
                                .append(" is not a directory")));
  co_return *std::move(mountpoint);
}

// False covers every failure of the command, not just a missing dataset. Callers that must tell
// the two apart need zfs_resource_presence.
asio::awaitable<bool> zfs_dataset_exists(const CommandRunner& runner, std::string name) {
  std::vector<std::string> args{"list", std::move(name)};
  co_return (co_await runner.run_privileged_command("zfs", std::move(args))).has_value();
}

asio::awaitable<bool> zfs_snapshot_exists(const CommandRunner& runner, std::string name) {
  std::vector<std::string> args{"list", "-t", "snapshot", std::move(name)};
  co_return (co_await runner.run_privileged_command("zfs", std::move(args))).has_value();
}

// Has three outcomes: present, absent, or an error when the command failed for another reason. A
// failed query must not pass for absence, since callers treat an absent target as already cleaned
// up.
asio::awaitable<std::expected<ZfsPresence, qv_base::ErrorChain>> zfs_resource_presence(
    const CommandRunner& runner, std::string target) {
  std::vector<std::string> args =
      is_zfs_snapshot_target(target)
          ? std::vector<std::string>{"list", "-t", "snapshot", "-H", "-o", "name", target}
          : std::vector<std::string>{"list", "-H", "-o", "name", target};
  auto listed = co_await runner.run_privileged_command("zfs", std::move(args));
  if (listed)
    co_return ZfsPresence::present;
  if (is_absent_zfs_error(listed.error().with_causes()))
    co_return ZfsPresence::absent;
  co_return std::unexpected(
      qv_base::ErrorChain(std::string("failed to determine whether exact ZFS target ")
                              .append(target)
                              .append(" exists: ")
                              .append(listed.error().with_causes())));
}

// Looks for a known phrase anywhere in the text, ignoring ASCII case, because zfs puts the
// target's name around it, as in "cannot open 'tank/a': dataset does not exist". Text without such
// a phrase counts as a real failure.
bool is_absent_zfs_error(std::string_view error) {
  if (error.empty())
    return false;
  const std::string lowered = qv_base::to_ascii_lower(error);
  return std::ranges::any_of(kAbsentPhrases, [&](std::string_view phrase) {
    return lowered.find(phrase) != std::string::npos;
  });
}

}  // namespace qv_fs_snapshots_daemon::operations
