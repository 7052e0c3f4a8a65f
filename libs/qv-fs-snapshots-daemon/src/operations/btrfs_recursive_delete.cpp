#include "btrfs_recursive_delete.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <set>

#include "qv_base/text.hpp"
#include "subvolume_root.hpp"
#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

// A nested subvolume as `list -o` names it: its path inside the file system,
// and its path below the subvolume listed.
struct Listed {
  std::string own_path;
  fs::path relative;
};

// The path a `list -o` line names: "ID {n} gen {n} top level {n} path
// {path}", the path being everything after the eighth field and its space.
std::optional<std::string_view> listed_path(std::string_view line) {
  constexpr std::array<std::string_view, 8> kShape = {"ID",  "",      "gen", "",
                                                      "top", "level", "",    "path"};
  for (const std::string_view word : kShape) {
    const std::size_t end = line.find(' ');
    if (end == std::string_view::npos)
      return std::nullopt;
    const std::string_view field = line.substr(0, end);
    const bool fits = word.empty() ? parse_byte_count(field).has_value() : field == word;
    if (!fits)
      return std::nullopt;
    line.remove_prefix(end + 1);
  }
  return line;
}

// Whether every name of `relative` is a plain name.
bool plain_names_only(const fs::path& relative) {
  return !relative.empty() && relative.is_relative() &&
         std::all_of(relative.begin(), relative.end(), [](const fs::path& name) {
           return !name.empty() && name != "." && name != "..";
         });
}

// The subvolumes `list -o` printed for the one at `own_path`, below it.
std::vector<Listed> listed_below(std::string_view listing, std::string_view own_path) {
  // The top of the file system shows as "/"; the paths below it have no
  // leading slash.
  const std::string prefix = own_path == "/" ? std::string() : std::string(own_path) + "/";
  std::vector<Listed> found;
  for (const auto raw : std::views::split(listing, '\n')) {
    const auto path = listed_path(std::string_view(raw.begin(), raw.end()));
    if (!path || !path->starts_with(prefix) || path->size() == prefix.size())
      continue;
    fs::path relative(path->substr(prefix.size()));
    if (plain_names_only(relative))
      found.push_back({std::string(*path), std::move(relative)});
  }
  return found;
}

std::unexpected<qv_base::ErrorChain> nested_failure(const qv_base::ErrorChain& error,
                                                    const fs::path& shown_as) {
  return std::unexpected(error.context("nested subvolume " + shown_as.string()));
}

// The subvolumes directly below `parent`, held.
asio::awaitable<std::expected<std::vector<HeldSubvolume>, qv_base::ErrorChain>> hold_below(
    const CommandRunner& runner, const HeldSubvolume& parent) {
  std::vector<std::string> args{"subvolume", "list", "-o", parent.dir.tool_path};
  const auto listed = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (!listed)
    co_return std::unexpected(listed.error());
  std::vector<HeldSubvolume> below;
  for (Listed& child : listed_below(listed->standard_output, parent.own_path)) {
    const fs::path shown_as = parent.shown_as / child.relative;
    auto held = hold_directory_below(runner.host(), parent.dir.fd.get(), child.relative,
                                     O_RDONLY | O_CLOEXEC);
    if (!held)
      co_return nested_failure(qv_base::ErrorChain(held.error().text()), shown_as);
    if (!is_subvolume_root(held->status))
      co_return nested_failure(qv_base::ErrorChain("not a subvolume"), shown_as);
    below.push_back(
        {.dir = *std::move(held), .own_path = std::move(child.own_path), .shown_as = shown_as});
  }
  co_return below;
}

// The id of the subvolume held as `dir`.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> subvolume_id(
    const CommandRunner& runner, const HeldDirectory& dir) {
  std::vector<std::string> args{"inspect-internal", "rootid", dir.tool_path};
  const auto shown = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (!shown)
    co_return std::unexpected(shown.error());
  const std::string_view id = qv_base::trim_ascii(shown->standard_output);
  if (!parse_byte_count(id))
    co_return std::unexpected(qv_base::ErrorChain("btrfs inspect-internal rootid printed \"" +
                                                  std::string(id) + "\", not a subvolume id"));
  co_return std::string(id);
}

}  // namespace

asio::awaitable<std::expected<std::vector<HeldSubvolume>, qv_base::ErrorChain>> hold_subvolume_tree(
    const CommandRunner& runner, HeldDirectory top, std::string own_path, fs::path shown_as) {
  std::vector<HeldSubvolume> tree;
  tree.push_back(
      {.dir = std::move(top), .own_path = std::move(own_path), .shown_as = std::move(shown_as)});
  // A subvolume named twice (a forged line may repeat a real one) is taken
  // once; each subvolume has a device number of its own.
  std::set<::dev_t> seen{tree.front().dir.status.st_dev};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto below = co_await hold_below(runner, tree[next]);
    if (!below)
      co_return std::unexpected(below.error());
    for (HeldSubvolume& child : *below) {
      if (seen.insert(child.dir.status.st_dev).second)
        tree.push_back(std::move(child));
    }
  }
  co_return tree;
}

asio::awaitable<std::expected<void, qv_base::ErrorChain>> delete_held_subvolumes(
    const CommandRunner& runner, std::vector<HeldSubvolume> tree) {
  // The tree lists every level after the one above it: backwards, no
  // subvolume is deleted before those it holds.
  for (std::size_t index = tree.size(); index-- > 0;) {
    const HeldSubvolume& each = tree[index];
    const auto failure = [&](const qv_base::ErrorChain& error) {
      return index == 0 ? std::unexpected(error) : nested_failure(error, each.shown_as);
    };
    const auto id = co_await subvolume_id(runner, each.dir);
    if (!id)
      co_return failure(id.error());
    std::vector<std::string> args{"subvolume", "delete", "--subvolid", *id, each.dir.tool_path};
    if (auto deleted = co_await runner.run_privileged_command("btrfs", std::move(args)); !deleted)
      co_return failure(deleted.error());
  }
  co_return std::expected<void, qv_base::ErrorChain>{};
}

}  // namespace qv_fs_snapshots_daemon::operations
