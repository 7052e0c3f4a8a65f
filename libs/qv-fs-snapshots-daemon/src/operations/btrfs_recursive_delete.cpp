#include "btrfs_recursive_delete.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <ranges>
#include <set>
#include <vector>

#include "tool_output.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

// A nested subvolume: its path inside the file system, and its path below
// the subvolume being deleted (below the one listed, as `nested_in` finds
// it).
struct Nested {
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
std::vector<Nested> nested_in(std::string_view listing, std::string_view own_path) {
  // The top of the file system shows as "/"; the paths below it have no
  // leading slash.
  const std::string prefix = own_path == "/" ? std::string() : std::string(own_path) + "/";
  std::vector<Nested> found;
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

// No name between `top` and `top / relative` may be a link: a name swapped
// for one since the listing must not lead the delete elsewhere.
std::expected<void, qv_base::ErrorChain> reached_without_links(qv_platform::HostCalls& host,
                                                               const fs::path& top,
                                                               const fs::path& relative) {
  fs::path at = top;
  for (const fs::path& name : relative) {
    at /= name;
    const auto status = host.lstat(at);
    if (!status)
      return std::unexpected(qv_base::ErrorChain(status.error().text()));
    if (S_ISLNK(status->st_mode))
      return std::unexpected(qv_base::ErrorChain(at.string() + " is a symbolic link"));
  }
  return {};
}

}  // namespace

asio::awaitable<bool> offers_recursive_delete(const CommandRunner& runner) {
  std::vector<std::string> args{"subvolume", "delete", "--help"};
  const auto help = co_await runner.run_privileged_command("btrfs", std::move(args));
  co_return help && help->standard_output.find("--recursive") != std::string::npos;
}

asio::awaitable<std::expected<void, qv_base::ErrorChain>> delete_subvolume_tree(
    const CommandRunner& runner, const fs::path& path, std::string own_path) {
  // Level by level: `list -o` names only the subvolumes directly below. A
  // path named twice (a forged line may repeat a real one) is taken once.
  std::vector<Nested> nested;
  std::set<std::string> seen;
  std::vector<Nested> level{{std::move(own_path), fs::path()}};
  while (!level.empty()) {
    std::vector<Nested> next;
    for (const Nested& parent : level) {
      const fs::path listed_path = parent.relative.empty() ? path : path / parent.relative;
      std::vector<std::string> args{"subvolume", "list", "-o", listed_path.string()};
      const auto listed = co_await runner.run_privileged_command("btrfs", std::move(args));
      if (!listed)
        co_return std::unexpected(listed.error());
      for (Nested& child : nested_in(listed->standard_output, parent.own_path)) {
        if (!seen.insert(child.own_path).second)
          continue;
        child.relative = parent.relative / child.relative;
        next.push_back(std::move(child));
      }
    }
    nested.insert(nested.end(), next.begin(), next.end());
    level = std::move(next);
  }
  // Deepest first: a subvolume holding another cannot be deleted.
  std::ranges::stable_sort(nested, std::ranges::greater{}, [](const Nested& each) {
    return std::distance(each.relative.begin(), each.relative.end());
  });

  for (const Nested& each : nested) {
    const fs::path target = path / each.relative;
    auto failed = [&](const qv_base::ErrorChain& error) {
      return std::unexpected(error.context("nested subvolume " + target.string()));
    };
    if (auto reached = reached_without_links(runner.host(), path, each.relative); !reached)
      co_return failed(reached.error());
    std::vector<std::string> args{"subvolume", "delete", target.string()};
    if (auto deleted = co_await runner.run_privileged_command("btrfs", std::move(args)); !deleted)
      co_return failed(deleted.error());
  }
  std::vector<std::string> args{"subvolume", "delete", path.string()};
  const auto deleted = co_await runner.run_privileged_command("btrfs", std::move(args));
  if (!deleted)
    co_return std::unexpected(deleted.error());
  co_return std::expected<void, qv_base::ErrorChain>{};
}

}  // namespace qv_fs_snapshots_daemon::operations
