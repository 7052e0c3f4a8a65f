#pragma once
// Deleting a Btrfs subvolume together with every subvolume nested below it,
// each by its subvolume id, so that what is deleted is what was opened and
// looked at, whatever is renamed meanwhile.
//
// First the tree is held: level by level, `btrfs subvolume list -o` names
// the subvolumes directly below one already held, and each is opened below
// it without following a symbolic link and must be a subvolume's root. Then
// the caller may judge every held subvolume (who owns it). Then they are
// deleted deepest first, each with `btrfs subvolume delete --subvolid` and
// the id `btrfs inspect-internal rootid` reads from the held directory. This
// works alike on every btrfs-progs version, also before 6.3, whose
// `subvolume delete` refuses a subvolume that still holds another.
//
//   auto tree = hold_subvolume_tree(runner, *std::move(top), "ws/a", "/data/ws/a");
//   for (const HeldSubvolume& each : *tree) judge(each.dir.status, each.shown_as);
//   auto deleted = co_await delete_held_subvolumes(runner, *std::move(tree));
//
// `list -o` prints names byte for byte, so a name holding a line break can
// make a line of its own. Only lines naming a path below the subvolume being
// listed are taken, paths with "." or ".." components or empty names are
// not, and a listed path must lead, without a link, to a subvolume's root
// inside the tree: a forged line can at most name a subvolume inside it.

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

namespace qv_fs_snapshots_daemon::operations {

struct HeldSubvolume {
  HeldDirectory dir;
  std::string own_path;            // its path inside its file system
  std::filesystem::path shown_as;  // its path as the request names it
};

// `top`, held, with every subvolume nested below it, the top first and each
// level after the one above. `own_path` is the top's path inside its file
// system (the first line `btrfs subvolume show` prints).
[[nodiscard]] asio::awaitable<std::expected<std::vector<HeldSubvolume>, qv_base::ErrorChain>>
hold_subvolume_tree(const CommandRunner& runner, HeldDirectory top, std::string own_path,
                    std::filesystem::path shown_as);

// Deletes every subvolume of a tree `hold_subvolume_tree` made, deepest
// first. A nested one that fails is "nested subvolume {shown_as}: {error}".
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> delete_held_subvolumes(
    const CommandRunner& runner, std::vector<HeldSubvolume> tree);

}  // namespace qv_fs_snapshots_daemon::operations
