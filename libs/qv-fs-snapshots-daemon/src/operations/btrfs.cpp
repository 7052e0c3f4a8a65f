#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ranges>
#include <vector>

#include "btrfs_recursive_delete.hpp"
#include "log_targets.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"
#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

types::Response destination_reply(std::string_view destination) {
  return types::response::BtrfsSubvolume{types::ByteString(destination.begin(), destination.end())};
}

// The daemon's own user name for a hand-over without a peer: SUDO_USER,
// else USER, each only when set and valid UTF-8.
std::optional<std::string> invoking_user_name() {
  for (const char* name : {"SUDO_USER", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && qv_base::is_valid_utf8(value))
      return std::string(value);
  }
  return std::nullopt;
}

asio::awaitable<void> hand_over(const CommandRunner& runner, const BtrfsPath& destination,
                                const std::optional<server::PeerCredentials>& requester) {
  if (requester) {
    const std::string owner =
        std::to_string(requester->effective_uid) + ":" + std::to_string(requester->effective_gid);
    std::vector<std::string> args{"-R", owner, destination.resolved.string()};
    auto changed = co_await runner.run_privileged_command("chown", std::move(args));
    if (!changed) {
      QV_WARN(log_targets::kOperations,
              "Failed to chown btrfs clone to peer; sandbox writes will likely fail",
              {"operation", "btrfs_clone_chown"}, {"destination", destination.requested},
              {"owner", owner}, {"error", changed.error().with_causes()});
    }
    co_return;
  }
  if (auto user = invoking_user_name()) {
    // Without a peer the hand-over is a convenience: its failure is ignored.
    std::vector<std::string> args{"-R", *user, destination.resolved.string()};
    (void)co_await runner.run_privileged_command("chown", std::move(args));
  }
}

bool says_quota_disabled(std::string_view error) {
  const std::string lowered = qv_base::to_ascii_lower(error);
  return std::ranges::any_of(
      std::array<std::string_view, 3>{"quota not enabled", "quota is disabled",
                                      "quotas not enabled"},
      [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

}  // namespace

asio::awaitable<bool> btrfs_subvolume_exists(const CommandRunner& runner,
                                             const std::filesystem::path& path) {
  std::vector<std::string> args{"subvolume", "show", path.string()};
  const auto shown = co_await runner.run_privileged_command("btrfs", std::move(args));
  co_return shown.has_value();
}

asio::awaitable<types::Response> handle_btrfs_clone(
    const CommandRunner& runner, BtrfsPath source, BtrfsPath destination,
    std::optional<server::PeerCredentials> requester) {
  QV_DEBUG(log_targets::kOperations, "Creating Btrfs subvolume snapshot",
           {"operation", "btrfs_clone"}, {"source", source.requested},
           {"destination", destination.requested});
  if (!co_await btrfs_subvolume_exists(runner, source.resolved))
    co_return types::error_reply(
        std::string("Btrfs subvolume ").append(source.requested).append(" does not exist"));
  if (runner.host().stat(destination.resolved))
    co_return types::error_reply(
        std::string("Destination ").append(destination.requested).append(" already exists"));
  std::vector<std::string> args{"subvolume", "snapshot", source.resolved.string(),
                                destination.resolved.string()};
  auto snapshot = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (!snapshot) {
    QV_ERROR(log_targets::kOperations, "Failed to create Btrfs snapshot",
             {"operation", "btrfs_clone"}, {"source", source.requested},
             {"destination", destination.requested}, {"error", snapshot.error().with_causes()});
    co_return types::error_reply(std::string("Failed to create Btrfs snapshot ")
                                     .append(destination.requested)
                                     .append(" from ")
                                     .append(source.requested)
                                     .append(": ")
                                     .append(snapshot.error().with_causes()));
  }
  co_await hand_over(runner, destination, requester);
  co_return destination_reply(destination.requested);
}

asio::awaitable<types::Response> handle_btrfs_snapshot(
    const CommandRunner& runner, BtrfsPath source, BtrfsPath destination,
    std::optional<server::PeerCredentials> requester) {
  co_return co_await handle_btrfs_clone(runner, std::move(source), std::move(destination),
                                        requester);
}

asio::awaitable<types::Response> handle_btrfs_delete(const CommandRunner& runner, BtrfsPath path) {
  QV_DEBUG(log_targets::kOperations, "Deleting Btrfs subvolume", {"operation", "btrfs_delete"},
           {"target", path.requested});
  std::vector<std::string> show_args{"subvolume", "show", path.resolved.string()};
  const auto shown = co_await runner.run_privileged_command("btrfs", std::move(show_args));
  if (!shown)
    co_return types::error_reply(
        std::string("Btrfs subvolume ").append(path.requested).append(" does not exist"));
  std::expected<void, qv_base::ErrorChain> deleted;
  if (co_await offers_recursive_delete(runner)) {
    std::vector<std::string> args{"subvolume", "delete", "-R", path.resolved.string()};
    if (auto ran = co_await runner.run_privileged_command("btrfs", std::move(args)); !ran)
      deleted = std::unexpected(ran.error());
  } else {
    // The first line `subvolume show` prints is the subvolume's path in its
    // file system, which `list -o` prints its nested ones below.
    const std::string& shown_text = shown->standard_output;
    deleted = co_await delete_subvolume_tree(runner, path.resolved,
                                             shown_text.substr(0, shown_text.find('\n')));
  }
  if (!deleted) {
    QV_ERROR(log_targets::kOperations, "Failed to delete Btrfs subvolume",
             {"operation", "btrfs_delete"}, {"target", path.requested},
             {"error", deleted.error().with_causes()});
    co_return types::error_reply(std::string("Failed to delete Btrfs subvolume ")
                                     .append(path.requested)
                                     .append(": ")
                                     .append(deleted.error().with_causes()));
  }
  co_return types::success_reply();
}

asio::awaitable<types::Response> handle_btrfs_qgroup_show(const CommandRunner& runner,
                                                          BtrfsPath path) {
  QV_DEBUG(log_targets::kOperations, "Querying Btrfs qgroup usage",
           {"operation", "btrfs_qgroup_show"}, {"path", path.requested});
  std::vector<std::string> args{"qgroup", "show", "-e", "--raw", "-f", path.resolved.string()};
  auto shown = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (!shown) {
    if (says_quota_disabled(shown.error().with_causes()))
      co_return types::error_reply("btrfs_qgroup_disabled: " + shown.error().with_causes());
    QV_ERROR(log_targets::kOperations, "Failed to run btrfs qgroup show",
             {"operation", "btrfs_qgroup_show"}, {"path", path.requested},
             {"error", shown.error().with_causes()});
    co_return types::error_reply("btrfs qgroup show failed: " + shown.error().with_causes());
  }
  auto usage = parse_qgroup_show(shown->standard_output);
  if (!usage)
    co_return types::error_reply(usage.error());
  co_return types::response::BtrfsQgroupUsage{*usage};
}

std::expected<types::BtrfsQgroupUsageData, qv_base::ErrorChain> parse_qgroup_show(
    std::string_view output) {
  const std::string text = qv_base::utf8_lossy(output);
  const auto unexpected_shape = [&] {
    return std::unexpected(qv_base::ErrorChain(
        std::string("btrfs qgroup show output had unexpected shape; first 200 bytes: ")
            .append(qv_base::quoted(first_characters(text, 200)))));
  };
  for (const auto raw_line : std::views::split(std::string_view(text), '\n')) {
    std::string_view line(raw_line.begin(), raw_line.end());
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    line = qv_base::trim_unicode(line);
    if (line.empty() || line.starts_with("qgroupid") || line.starts_with("--"))
      continue;
    const auto fields = white_space_fields(line);
    if (fields.empty() || fields.front().find('/') == std::string_view::npos)
      continue;
    const auto referenced = fields.size() > 1 ? parse_byte_count(fields[1]) : std::nullopt;
    const auto exclusive = fields.size() > 2 ? parse_byte_count(fields[2]) : std::nullopt;
    if (!referenced || !exclusive)
      return unexpected_shape();
    return types::BtrfsQgroupUsageData{.exclusive = *exclusive, .referenced = *referenced};
  }
  return unexpected_shape();
}

}  // namespace qv_fs_snapshots_daemon::operations
