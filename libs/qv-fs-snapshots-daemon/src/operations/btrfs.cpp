#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>  // RENAME_NOREPLACE

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ranges>
#include <span>
#include <vector>

#include "blocking_task.hpp"
#include "btrfs_recursive_delete.hpp"
#include "holding_directory.hpp"
#include "log_targets.hpp"
#include "peer_removable.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_trace/trace.hpp"
#include "server/off_loop_lookup.hpp"
#include "subvolume_root.hpp"
#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

types::Response destination_reply(std::string_view destination) {
  return types::response::BtrfsSubvolume{types::ByteString(destination.begin(), destination.end())};
}

types::Response missing_subvolume(const BtrfsPath& path) {
  return types::error_reply(
      std::string("Btrfs subvolume ").append(path.requested).append(" does not exist"));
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

// Who a request acts for: the peer, or without one the daemon itself.
::uid_t acting_uid(const CommandRunner& runner,
                   const std::optional<server::PeerCredentials>& requester) {
  return requester ? requester->effective_uid : runner.effective_uid();
}

// A requester other than root acts only on subvolumes it owns, judged on the
// subvolume it opened.
std::expected<void, qv_base::ErrorChain> owned_by_requester(const struct ::stat& status,
                                                            const std::filesystem::path& shown_as,
                                                            ::uid_t requester) {
  if (requester == 0 || status.st_uid == requester)
    return {};
  return std::unexpected(qv_base::ErrorChain(
      "Btrfs subvolume " + shown_as.string() + " is owned by uid " + std::to_string(status.st_uid) +
      ", not by the requesting uid " + std::to_string(requester)));
}

// A peer other than root, with the rights it would act with itself. Root,
// and the daemon acting for itself without a peer, are not limited here.
struct LimitedPeer {
  ::uid_t uid;
  server::PeerRights rights;
};

std::optional<LimitedPeer> limited_peer(const std::optional<server::PeerCredentials>& requester) {
  if (!requester || requester->effective_uid == 0)
    return std::nullopt;
  return LimitedPeer{.uid = requester->effective_uid,
                     .rights = server::PeerRights::of(
                         {.uid = requester->effective_uid, .gid = requester->effective_gid})};
}

// The answer for a path whose lookup a peer cannot make itself: the same for
// every name there, present or absent, so that it tells nothing about them.
types::Response unreachable(const BtrfsPath& path, ::uid_t uid) {
  return types::error_reply(unreachable_btrfs_path(path.requested, uid));
}

// The peer's own lookup of `path`; nothing for a requester not limited.
// A closed lookup is for the caller to answer with `unreachable`.
std::optional<server::PeerLookup> peer_lookup_of(const std::optional<LimitedPeer>& peer,
                                                 qv_platform::HostCalls& host,
                                                 const BtrfsPath& path) {
  if (!peer)
    return std::nullopt;
  return server::peer_lookup(path.requested, peer->rights, host);
}

// Whether the peer's own lookup led to the very file the daemon holds.
bool reaches(const std::optional<struct ::stat>& looked_up, const struct ::stat& held) {
  return looked_up && server::same_file(*looked_up, held);
}

// The directory at `path`, held; nothing when there is none.
std::optional<HeldDirectory> hold_directory_or_none(qv_platform::HostCalls& host,
                                                    const std::filesystem::path& path) {
  auto held = hold_directory(host, path, O_RDONLY | O_CLOEXEC);
  if (!held)
    return std::nullopt;
  return *std::move(held);
}

// The subvolume at `path`, held; nothing when there is none (a plain
// directory, a link, nothing at all).
std::optional<HeldDirectory> hold_subvolume(qv_platform::HostCalls& host, const BtrfsPath& path) {
  auto held = hold_directory_or_none(host, path.resolved);
  if (!held || !is_subvolume_root(held->status))
    return std::nullopt;
  return held;
}

// A subvolume held together with the directory it was found in, and its
// name there.
struct HeldEntry {
  HeldDirectory parent;
  HeldDirectory subvolume;
  std::filesystem::path name;
};

// The subvolume at `path`, opened below its held parent, so that the parent
// judged is the one it was in; nothing when there is none.
std::optional<HeldEntry> hold_subvolume_entry(qv_platform::HostCalls& host, const BtrfsPath& path) {
  const std::filesystem::path name = path.resolved.filename();
  if (name.empty())
    return std::nullopt;
  auto parent = hold_directory(host, path.resolved.parent_path(), O_PATH | O_CLOEXEC);
  if (!parent)
    return std::nullopt;
  auto subvolume = hold_directory_below(host, parent->fd.get(), name, O_RDONLY | O_CLOEXEC);
  if (!subvolume || !is_subvolume_root(subvolume->status))
    return std::nullopt;
  return HeldEntry{*std::move(parent), *std::move(subvolume), name};
}

// Without a peer, hands the snapshot `name` in the directory the tool
// reaches as `directory` to the daemon's SUDO_USER or USER with `chown -R`,
// a convenience whose failure is ignored. A peer's snapshot is left as the
// tool made it: a snapshot keeps the owner of every entry, so what was the
// peer's in the source is the peer's in the copy, and what another user or
// root kept there out of the peer's reach stays theirs.
asio::awaitable<void> hand_to_invoking_user(const CommandRunner& runner,
                                            const std::string& directory, const std::string& name) {
  if (auto user = invoking_user_name()) {
    std::vector<std::string> args{"-R", *user, directory + "/" + name};
    (void)co_await runner.run_privileged_command("chown", std::move(args));
  }
}

// A peer other than root makes a snapshot's name, or removes a subvolume's,
// only in a directory where it could itself (it owns what it deletes, so a
// sticky directory does not stop it), or in a directory of root's, which
// the allowlist makes a shared place for snapshots: never in another
// user's directory closed to it, where the daemon would leave what that
// user cannot remove, or take what is that user's to keep. `shown` names
// the entry: "Btrfs destination {path}", "Btrfs subvolume {path}".
std::expected<void, qv_base::ErrorChain> may_change_names_in(const std::optional<LimitedPeer>& peer,
                                                             const struct ::stat& parent,
                                                             const std::string& shown) {
  if (!peer || parent.st_uid == 0 || parent.st_uid == peer->uid ||
      peer->rights.may_add_entries(parent))
    return {};
  return std::unexpected(qv_base::ErrorChain(
      shown + " is in a directory owned by uid " + std::to_string(parent.st_uid) +
      " that the requesting uid " + std::to_string(peer->uid) + " cannot write"));
}

// A peer deletes through the daemon only what it could remove itself: the
// whole subvolume is gone in one step, so what it holds is judged first,
// frozen, with the peer's rights.
std::expected<void, DeletionStop> removable_by(const LimitedPeer& peer,
                                               qv_platform::HostCalls& host,
                                               const HeldDirectory& top,
                                               std::span<const FormerOwner> roots,
                                               const BtrfsPath& path) {
  const auto found = first_unremovable(host, top.fd.get(), path.requested, peer.rights, roots);
  if (!found)
    return std::unexpected(DeletionStop{.error = qv_base::ErrorChain(found.error().text())});
  const std::optional<Unremovable>& entry = *found;
  if (!entry)
    return {};
  const auto refusal = [](std::string text) {
    return std::unexpected(
        DeletionStop{.kind = DeletionStop::Kind::refused, .error = qv_base::ErrorChain(text)});
  };
  const std::string holds = "Btrfs subvolume " + path.requested + " holds " + entry->shown.string();
  if (entry->why == Unremovable::Why::depth)
    return refusal(holds + ", nested more than " + std::to_string(kMaxCheckedDepth) +
                   " levels deep; the requesting uid " + std::to_string(peer.uid) +
                   " must remove it first");
  return refusal(holds + ", owned by uid " + std::to_string(entry->owner) +
                 ", which the requesting uid " + std::to_string(peer.uid) + " cannot remove");
}

bool says_quota_disabled(std::string_view error) {
  const std::string lowered = qv_base::to_ascii_lower(error);
  return std::ranges::any_of(
      std::array<std::string_view, 3>{"quota not enabled", "quota is disabled",
                                      "quotas not enabled"},
      [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

// The reply to a snapshot that could not be made.
types::Response clone_failed(const BtrfsPath& source, const BtrfsPath& destination,
                             const std::string& error) {
  QV_ERROR(log_targets::kOperations, "Failed to create Btrfs snapshot",
           {"operation", "btrfs_clone"}, {"source", source.requested},
           {"destination", destination.requested}, {"error", error});
  return types::error_reply(std::string("Failed to create Btrfs snapshot ")
                                .append(destination.requested)
                                .append(" from ")
                                .append(source.requested)
                                .append(": ")
                                .append(error));
}

// What a request holds once its paths are looked up, or the reply it gets
// instead.
template <class Held>
using HeldOrReply = std::expected<Held, types::Response>;

// Looks the request's paths up with `hold`, off the daemon's event loop in
// the requester's lane: a peer may stall the lookup of a path it names.
template <class Held>
asio::awaitable<HeldOrReply<Held>> hold_off_loop(std::shared_ptr<server::PathLookupLanes> lookups,
                                                 std::optional<server::PeerCredentials> requester,
                                                 std::string shown,
                                                 std::function<HeldOrReply<Held>()> hold) {
  auto held = co_await server::look_up_off_loop(std::move(lookups), requester, std::move(hold));
  if (!held)
    co_return std::unexpected(types::error_reply(
        "Btrfs path " + shown + " could not be looked up: " + held.error().with_causes()));
  co_return *std::move(held);
}

// The source subvolume and the destination's directory of a snapshot,
// held, and beside the snapshot's name a directory only root may enter,
// where the tool makes it: handed the name in a directory the peer may
// write, the tool would follow a link the peer put there after the check,
// and make the snapshot wherever that leads.
struct CloneSite {
  HeldDirectory source;
  HeldDirectory parent;
  std::string name;  // the snapshot's name in `parent`
  std::optional<HoldingDirectory> holding;
};

// Holds what a snapshot is made from and in, judged for the requester.
HeldOrReply<CloneSite> hold_clone_site(qv_platform::HostCalls& host, const BtrfsPath& source,
                                       const BtrfsPath& destination,
                                       const std::optional<LimitedPeer>& peer, ::uid_t acting) {
  const auto source_lookup = peer_lookup_of(peer, host, source);
  if (source_lookup && source_lookup->closed)
    return std::unexpected(unreachable(source, peer->uid));
  std::optional<HeldDirectory> held_source = hold_subvolume(host, source);
  if (!held_source || (source_lookup && !reaches(source_lookup->found, held_source->status)))
    return std::unexpected(missing_subvolume(source));
  if (auto allowed = server::within_allowed_root(source.allowed, *held_source, host); !allowed)
    return std::unexpected(types::error_reply(allowed.error()));
  if (auto owned = owned_by_requester(held_source->status, source.requested, acting); !owned)
    return std::unexpected(types::error_reply(owned.error()));

  const auto destination_lookup = peer_lookup_of(peer, host, destination);
  if (destination_lookup && destination_lookup->closed)
    return std::unexpected(unreachable(destination, peer->uid));
  // The snapshot is made in the directory held here, whatever is renamed
  // or linked at its path meanwhile.
  auto parent = hold_directory(host, destination.resolved.parent_path(), O_PATH | O_CLOEXEC);
  if (!parent)
    return std::unexpected(clone_failed(source, destination, parent.error().text()));
  // The directory the peer's own lookup reaches must be the one held, so a
  // link turned or a name swapped since the lookup changes nothing.
  if (destination_lookup && !reaches(destination_lookup->directory, parent->status))
    return std::unexpected(unreachable(destination, peer->uid));
  if (auto within = server::within_allowed_root(destination.allowed, *parent, host); !within)
    return std::unexpected(types::error_reply(within.error()));
  if (auto allowed =
          may_change_names_in(peer, parent->status, "Btrfs destination " + destination.requested);
      !allowed)
    return std::unexpected(types::error_reply(allowed.error()));
  const std::string name = destination.resolved.filename().string();
  if (host.fstatat(parent->fd.get(), name, 0))
    return std::unexpected(types::error_reply(
        std::string("Destination ").append(destination.requested).append(" already exists")));
  auto holding = HoldingDirectory::make(
      host, parent->fd.get(),
      [](const std::string&) -> std::expected<void, qv_base::ErrorChain> { return {}; },
      HoldingPurpose::snapshot);
  if (!holding)
    return std::unexpected(clone_failed(source, destination, holding.error().with_causes()));
  return CloneSite{.source = *std::move(held_source),
                   .parent = *std::move(parent),
                   .name = name,
                   .holding = *std::move(holding)};
}

// Moves a snapshot `made` in the site's holding directory to its name, only
// when nothing took that name meanwhile (what did stays, and the snapshot
// goes, as the tool itself fails on a name taken), then removes the holding
// directory. A reply when it was not placed.
std::optional<types::Response> place_snapshot(qv_platform::HostCalls& host, CloneSite& site,
                                              bool made, const BtrfsPath& source,
                                              const BtrfsPath& destination) {
  std::optional<types::Response> refusal;
  if (made) {
    const int holding = site.holding->fd();
    if (auto moved =
            host.renameat2(holding, site.name, site.parent.fd.get(), site.name, RENAME_NOREPLACE);
        !moved) {
      if (auto removed = host.btrfs_destroy_subvolume(holding, site.name); !removed) {
        QV_WARN(log_targets::kOperations, "Left a Btrfs snapshot that could not be placed",
                {"destination", destination.requested}, {"error", removed.error().text()});
      }
      refusal = clone_failed(source, destination, moved.error().text());
    }
  }
  site.holding.reset();
  return refusal;
}

// Holds the subvolume to delete and the directory it is in, judged for
// the requester.
HeldOrReply<HeldEntry> hold_deletion(qv_platform::HostCalls& host, const BtrfsPath& path,
                                     const std::optional<LimitedPeer>& peer, ::uid_t acting) {
  const auto lookup = peer_lookup_of(peer, host, path);
  if (lookup && lookup->closed)
    return std::unexpected(unreachable(path, peer->uid));
  std::optional<HeldEntry> held = hold_subvolume_entry(host, path);
  if (!held || (lookup && !reaches(lookup->found, held->subvolume.status)))
    return std::unexpected(missing_subvolume(path));
  if (auto within = server::within_allowed_root(path.allowed, held->subvolume, host); !within)
    return std::unexpected(types::error_reply(within.error()));
  if (auto owned = owned_by_requester(held->subvolume.status, path.requested, acting); !owned)
    return std::unexpected(types::error_reply(owned.error()));
  // The directory the peer's own lookup reaches must be the one the
  // subvolume was found in.
  if (lookup && !reaches(lookup->directory, held->parent.status))
    return std::unexpected(missing_subvolume(path));
  if (auto allowed =
          may_change_names_in(peer, held->parent.status, "Btrfs subvolume " + path.requested);
      !allowed)
    return std::unexpected(types::error_reply(allowed.error()));
  // Only a Btrfs subvolume has an id.
  if (!host.btrfs_subvolume_id(held->subvolume.fd.get()))
    return std::unexpected(missing_subvolume(path));
  return *std::move(held);
}

// Holds the directory whose quota group is shown, judged for the requester;
// nothing for root's own request of a path that cannot be held (not there,
// not a directory), which is left for the tool to answer.
HeldOrReply<std::optional<HeldDirectory>> hold_quota_place(qv_platform::HostCalls& host,
                                                           const BtrfsPath& path,
                                                           const std::optional<LimitedPeer>& peer) {
  const auto lookup = peer_lookup_of(peer, host, path);
  if (lookup && lookup->closed)
    return std::unexpected(unreachable(path, peer->uid));
  // For a peer the tool reads the directory held here, which must be the one
  // its own lookup reached, not whatever the checked path names by then. A
  // name that cannot be held is answered here: handed to the tool as text,
  // it would be looked up again, after the peer had linked something else
  // in its place.
  std::optional<HeldDirectory> held = hold_directory_or_none(host, path.resolved);
  if (lookup) {
    if (!held && !lookup->found)
      return std::unexpected(
          types::error_reply("Btrfs path " + path.requested + " does not exist"));
    if (!held && !S_ISDIR(lookup->found->st_mode))
      return std::unexpected(
          types::error_reply("Btrfs path " + path.requested + " is not a directory"));
    if (!held || !reaches(lookup->found, held->status))
      return std::unexpected(unreachable(path, peer->uid));
  }
  if (held) {
    if (auto within = server::within_allowed_root(path.allowed, *held, host); !within)
      return std::unexpected(types::error_reply(within.error()));
  }
  return held;
}

}  // namespace

std::string unreachable_btrfs_path(std::string_view requested, ::uid_t uid) {
  return std::string("Btrfs path ")
      .append(requested)
      .append(" is not reachable by the requesting uid ")
      .append(std::to_string(uid));
}

asio::awaitable<types::Response> handle_btrfs_clone(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath source,
    BtrfsPath destination, std::optional<server::PeerCredentials> requester) {
  QV_DEBUG(log_targets::kOperations, "Creating Btrfs subvolume snapshot",
           {"operation", "btrfs_clone"}, {"source", source.requested},
           {"destination", destination.requested});
  const ::uid_t acting = acting_uid(runner, requester);
  std::function<HeldOrReply<CloneSite>()> hold = [host = runner.host_handle(), source, destination,
                                                  peer = limited_peer(requester), acting] {
    return hold_clone_site(*host, source, destination, peer, acting);
  };
  auto held = co_await hold_off_loop(lookups, requester, source.requested, std::move(hold));
  if (!held)
    co_return held.error();
  const auto site = std::make_shared<CloneSite>(*std::move(held));
  const std::string holding = site->holding->tool_path();
  std::vector<std::string> args{"subvolume", "snapshot", site->source.tool_path,
                                holding + "/" + site->name};
  auto snapshot = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (snapshot && !requester)
    co_await hand_to_invoking_user(runner, holding, site->name);
  // In the requester's lane, as the lookups were.
  std::function<std::optional<types::Response>()> place =
      [host = runner.host_handle(), site, made = snapshot.has_value(), source, destination] {
        return place_snapshot(*host, *site, made, source, destination);
      };
  auto placed = co_await server::look_up_off_loop(std::move(lookups), requester, std::move(place));
  if (!snapshot)
    co_return clone_failed(source, destination, snapshot.error().with_causes());
  if (!placed)
    co_return clone_failed(source, destination, placed.error().with_causes());
  if (*placed)
    co_return **std::move(placed);
  co_return destination_reply(destination.requested);
}

asio::awaitable<types::Response> handle_btrfs_snapshot(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath source,
    BtrfsPath destination, std::optional<server::PeerCredentials> requester) {
  co_return co_await handle_btrfs_clone(runner, std::move(lookups), std::move(source),
                                        std::move(destination), requester);
}

asio::awaitable<types::Response> handle_btrfs_delete(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath path,
    std::optional<server::PeerCredentials> requester, const DeletionJournal* journal) {
  QV_DEBUG(log_targets::kOperations, "Deleting Btrfs subvolume", {"operation", "btrfs_delete"},
           {"target", path.requested});
  qv_platform::HostCalls& host = runner.host();
  const std::optional<LimitedPeer> peer = limited_peer(requester);
  const ::uid_t acting = acting_uid(runner, requester);
  std::function<HeldOrReply<HeldEntry>()> hold = [shared_host = runner.host_handle(), path, peer,
                                                  acting] {
    return hold_deletion(*shared_host, path, peer, acting);
  };
  auto held = co_await hold_off_loop(lookups, requester, path.requested, std::move(hold));
  if (!held)
    co_return held.error();

  const SubvolumeJudge judge{
      .nested =
          [&](const struct ::stat& root, const std::filesystem::path& shown_as) {
            return owned_by_requester(root, shown_as, acting);
          },
      .tree = peer ? std::function(
                         [&](const HeldDirectory& frozen, std::span<const FormerOwner> roots) {
                           return removable_by(*peer, host, frozen, roots, path);
                         })
                   : nullptr};
  using Deleted = std::expected<void, DeletionStop>;
  // Setting a flag commits a transaction, and a large tree takes long to
  // judge: all of it runs off the daemon's one thread.
  const auto deleted = co_await run_blocking_task<Deleted>([&] {
    return delete_subvolume_tree(host,
                                 {.parent = held->parent,
                                  .parent_path = path.resolved.parent_path(),
                                  .name = held->name,
                                  .top = std::move(held->subvolume),
                                  .shown_as = path.requested},
                                 judge, journal);
  });
  const auto failed = [&](const qv_base::ErrorChain& error) {
    QV_ERROR(log_targets::kOperations, "Failed to delete Btrfs subvolume",
             {"operation", "btrfs_delete"}, {"target", path.requested},
             {"error", error.with_causes()});
    return types::error_reply(std::string("Failed to delete Btrfs subvolume ")
                                  .append(path.requested)
                                  .append(": ")
                                  .append(error.with_causes()));
  };
  if (!deleted)
    co_return failed(deleted.error());
  if (!*deleted) {
    const DeletionStop& stop = deleted->error();
    co_return stop.kind == DeletionStop::Kind::refused ? types::error_reply(stop.error)
                                                       : failed(stop.error);
  }
  co_return types::success_reply();
}

asio::awaitable<types::Response> handle_btrfs_qgroup_show(
    const CommandRunner& runner, std::shared_ptr<server::PathLookupLanes> lookups, BtrfsPath path,
    std::optional<server::PeerCredentials> requester) {
  QV_DEBUG(log_targets::kOperations, "Querying Btrfs qgroup usage",
           {"operation", "btrfs_qgroup_show"}, {"path", path.requested});
  std::function<HeldOrReply<std::optional<HeldDirectory>>()> hold =
      [host = runner.host_handle(), path, peer = limited_peer(requester)] {
        return hold_quota_place(*host, path, peer);
      };
  // Held until the tool has run: its /proc path names this descriptor.
  auto held = co_await hold_off_loop(lookups, requester, path.requested, std::move(hold));
  if (!held)
    co_return held.error();
  const std::string tool_path = *held ? (*held)->tool_path : path.resolved.string();
  std::vector<std::string> args{"qgroup", "show", "-e", "--raw", "-f", tool_path};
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
