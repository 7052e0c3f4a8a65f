/*
 * Decides whether a ZFS dataset or Btrfs path may be operated on, and words the refusal if not.
 * ZFS names are checked for shape and then matched as text against the allowed entries, while
 * Btrfs paths are first resolved through the host and then compared component by component. An
 * empty allowlist refuses every name of its kind unless `unrestricted` is set; a non-empty one
 * applies even then. A path resolved by validate_btrfs_path can go on to hold_btrfs_root, which
 * holds the matching allowed directory open, and within_allowed_root then checks a held place
 * against that directory.
 */
#include "qv_fs_snapshots_daemon/server/allowlists.hpp"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <ranges>

#include "log_targets.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/utf8.hpp"
#include "qv_domain_types/dev_mode.hpp"
#include "qv_fs_snapshots_daemon/held_within.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

// The longest path the system takes (PATH_MAX counts the terminating NUL).
constexpr std::size_t kLongestBtrfsPath = PATH_MAX - 1;
// How much of a path too long to act on its refusal shows.
constexpr std::size_t kShownOfALongPath = 64;

// What a refusal says about one kind of allowlist.
struct AllowlistKind {
  std::string_view refused_kind;  // in the fail-closed text
  // Singular, because the refusal texts add the plural "s" themselves; restriction_text also
  // compares it with "dataset" to choose its noun.
  std::string_view word;          // "dataset" or "path"
  std::string_view test_hint;
  // Joined directly to "services.quorvel.snapshotDaemon.", so it carries no leading dot.
  std::string_view nixos_key;
  std::string_view flag;
};

constexpr AllowlistKind kZfsKind{
    .refused_kind = "ZFS dataset",
    .word = "dataset",
    .test_hint =
        "Tests should create repos inside the test dataset mount point (e.g. within "
        "QV_test_zfs/test_dataset) rather than creating separate ZFS pools or operating "
        "on host system datasets.",
    .nixos_key = "allowedZfsDatasets",
    .flag = "--allowed-zfs-dataset",
};
constexpr AllowlistKind kBtrfsKind{
    .refused_kind = "Btrfs path",
    .word = "path",
    .test_hint =
        "Tests should create repos inside the test Btrfs subvolume rather than creating "
        "separate Btrfs loop devices.",
    .nixos_key = "allowedBtrfsPaths",
    .flag = "--allowed-btrfs-path",
};

// Starts with a space because it follows the hint's last sentence directly.
constexpr std::string_view kClosingSentence =
    " Removing every flag does NOT disable restrictions: with no allowlist the daemon fails "
    "CLOSED and rejects every operation, unless it was started with --unrestricted or in dev mode "
    "(QV_DEV_MODE=1). Prefer widening the allowlist over opting into default-open.";

std::string fail_closed_text(const AllowlistKind& kind, std::string_view name) {
  return std::string("Refusing ")
      .append(kind.refused_kind)
      .append(" operation on '")
      .append(name)
      .append(
          "': no allowlist is configured and the daemon is not running in unrestricted mode. In "
          "production the daemon fails closed \u2014 pass --allowed-zfs-dataset / "
          "--allowed-btrfs-path to confine operations to specific datasets/paths, or pass "
          "--unrestricted to explicitly opt into the legacy default-open behaviour (only safe "
          "behind a trusted socket ACL).");
}

// The advice follows how the daemon is run: dev mode points to the start script and the test
// filesystems, otherwise to the NixOS option or a service drop-in.
std::string hint_text(const AllowlistKind& kind) {
  if (qv_domain_types::workspace::is_dev_mode()) {
    return std::string(
               "This development daemon restricts snapshot operations to the test filesystems. If "
               "you're writing a test, ensure it uses the test filesystem created by 'just "
               "create-test-filesystems'. ")
        .append(kind.test_hint)
        .append("\n\nTo change the allowed ")
        .append(kind.word)
        .append("s, modify the ")
        .append(kind.flag)
        .append(" flags in scripts/start-qv-fs-snapshots-daemon.sh.");
  }
  return std::string("This daemon only operates on the ")
      .append(kind.word)
      .append(
          "s its operator allowed. To allow this one, add it to services.quorvel.snapshotDaemon.")
      .append(kind.nixos_key)
      .append(" (NixOS), or pass ")
      .append(kind.flag)
      .append(
          " in a drop-in for qv-fs-snapshots-daemon.service (native packages), then restart the "
          "daemon.");
}

std::string restriction_text(const AllowlistKind& kind, std::string_view name,
                             const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& entry : entries)
    joined += (joined.empty() ? "" : ", ") + entry;
  const std::string_view noun = kind.word == "dataset" ? "ZFS dataset" : "Btrfs path";
  return std::string("Dataset restriction: ")
      .append(noun)
      .append(" '")
      .append(name)
      .append("' is not within any allowed ")
      .append(kind.word)
      .append(". Allowed ")
      .append(kind.word)
      .append(" prefixes: [")
      .append(joined)
      .append("].\n\n")
      .append(hint_text(kind))
      .append(kClosingSentence);
}

bool is_dataset_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-./:@_").find(c) != std::string_view::npos;
}

// Steps 1 to 4: the name's shape, whatever the allowlist.
std::optional<std::string> malformed_dataset_reason(std::string_view dataset) {
  if (dataset.empty())
    return "ZFS dataset name is empty";
  // Tested before the split, which would otherwise report the leading slash as an empty component.
  if (dataset.front() == '/')
    return std::string("ZFS dataset '")
        .append(dataset)
        .append("' must not start with '/'; dataset names are not absolute paths.");
  for (const auto component : std::views::split(dataset, '/')) {
    const std::string_view name(component.begin(), component.end());
    // A trailing slash ends up here as well: "tank/" splits into "tank" and an empty name.
    if (name.empty())
      return std::string("ZFS dataset '")
          .append(dataset)
          .append("' contains an empty component (double slash).");
    if (name == "." || name == "..")
      return std::string("ZFS dataset '")
          .append(dataset)
          .append("' contains a '.'/'..' component; traversal is not allowed.");
  }
  // Decodes whole characters so that the refusal can show a multi-byte one as a unit. Any
  // character longer than one byte is illegal, so the loop only moves on over accepted ASCII.
  for (std::size_t at = 0; at < dataset.size();) {
    const auto step = qv_base::decode_utf8_step(dataset.substr(at));
    if (step.length != 1 || !is_dataset_character(dataset[at]))
      return std::string("ZFS dataset '")
          .append(dataset)
          .append("' contains an illegal character ")
          .append(qv_base::quoted_char(step.code_point))
          .append(".");
    at += step.length;
  }
  return std::nullopt;
}

// The entry must end at a boundary. With "tank/data" allowed, "tank/data@s1", "tank/data/x" and
// "tank/data-clone" match, but "tank/database" does not.
bool extends_entry(std::string_view dataset, std::string_view entry) {
  if (!dataset.starts_with(entry))
    return false;
  if (dataset.size() == entry.size())
    return true;
  const char next = dataset[entry.size()];
  return next == '@' || next == '/' || next == '-';
}

// The meaningful components of a path: empty names (trailing or doubled
// slashes) and "." are left out.
std::vector<std::filesystem::path> components_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& component : path) {
    if (!component.empty() && component != ".")
      out.push_back(component);
  }
  return out;
}

// Comparing components instead of text keeps "/srv/database" out of "/srv/data"; equal paths count
// as within. Links are not looked at, so both paths should be resolved beforehand.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto inner = components_of(path);
  const auto outer = components_of(root);
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

CheckResult Allowlists::validate_zfs_dataset(std::string_view dataset) const {
  // The shape is checked before the allowlist is consulted, so a malformed name is refused in
  // unrestricted mode too.
  if (auto reason = malformed_dataset_reason(dataset)) {
    QV_WARN(log_targets::kServer, "Rejected malformed ZFS dataset name",
            {"operation", "dataset_name_rejected"}, {"dataset", dataset}, {"reason", *reason});
    return std::unexpected(qv_base::ErrorChain(std::move(*reason)));
  }
  if (zfs_datasets.empty()) {
    if (unrestricted)
      return {};
    return std::unexpected(qv_base::ErrorChain(fail_closed_text(kZfsKind, dataset)));
  }
  if (std::ranges::any_of(zfs_datasets,
                          [&](const std::string& entry) { return extends_entry(dataset, entry); }))
    return {};
  QV_WARN(log_targets::kServer, "Rejected ZFS operation on restricted dataset",
          {"operation", "dataset_restriction_denied"}, {"dataset", dataset},
          {"allowed", qv_base::quoted_list(zfs_datasets)});
  return std::unexpected(qv_base::ErrorChain(restriction_text(kZfsKind, dataset, zfs_datasets)));
}

std::expected<std::filesystem::path, qv_base::ErrorChain> Allowlists::validate_btrfs_path(
    std::string_view path, qv_platform::HostCalls& host) const {
  // No system call takes a longer path, and resolving one a name at a time
  // (canonicalize_best_effort) parses the rest of it again for each name:
  // a peer's path of megabytes would hold a lookup thread for hours.
  if (path.size() > kLongestBtrfsPath) {
    QV_WARN(log_targets::kServer, "Rejected Btrfs path longer than the system takes",
            {"operation", "btrfs_path_rejected"}, {"bytes", path.size()},
            {"path_start", path.substr(0, kShownOfALongPath)});
    return std::unexpected(qv_base::ErrorChain(std::string("Btrfs path '")
                                                   .append(path.substr(0, kShownOfALongPath))
                                                   .append("...' of ")
                                                   .append(std::to_string(path.size()))
                                                   .append(" bytes exceeds ")
                                                   .append(std::to_string(kLongestBtrfsPath))
                                                   .append(" bytes")));
  }
  const std::filesystem::path requested(path);
  // This has to look at the path as requested, because resolving would make the ".." disappear.
  // Only a whole component counts, so a name such as "a..b" passes.
  if (std::ranges::any_of(requested, [](const auto& component) { return component == ".."; })) {
    QV_WARN(log_targets::kServer, "Rejected Btrfs path with parent-dir traversal",
            {"operation", "btrfs_path_rejected"}, {"path", path},
            {"reason", "contains '..' component"});
    return std::unexpected(qv_base::ErrorChain(
        std::string("Btrfs path '")
            .append(path)
            .append("' contains a '..' component; parent-directory traversal is not allowed.")));
  }
  // Resolving before the comparison makes links count by their target: if "/srv/data/out" leads to
  // "/etc", it is judged as "/etc" and not as part of "/srv/data".
  auto resolved = canonicalize_best_effort(requested, host);
  if (btrfs_paths.empty()) {
    if (unrestricted)
      return resolved;
    return std::unexpected(qv_base::ErrorChain(fail_closed_text(kBtrfsKind, path)));
  }
  for (const auto& entry : btrfs_paths) {
    // The entry is resolved as well, so an allowed path that is itself a link, or runs through
    // one, still matches the resolved request.
    if (is_within(resolved, canonicalize_best_effort(entry, host)))
      return resolved;
  }
  QV_WARN(log_targets::kServer, "Rejected Btrfs operation on restricted path",
          {"operation", "dataset_restriction_denied"}, {"path", path},
          {"allowed", qv_base::quoted_list(btrfs_paths)});
  return std::unexpected(qv_base::ErrorChain(restriction_text(kBtrfsKind, path, btrfs_paths)));
}

// The result has three forms. Nothing means there is no Btrfs allowlist to confine to; a root with
// a directory is the allowed entry, held open; a root with a null directory means no entry matched
// or it could not be held, and within_allowed_root refuses it.
std::optional<AllowedRoot> Allowlists::hold_btrfs_root(const std::filesystem::path& resolved,
                                                       std::string_view requested,
                                                       qv_platform::HostCalls& host) const {
  if (btrfs_paths.empty())
    return std::nullopt;
  // The refusal is worded now, while the requested name and the entries are at hand;
  // within_allowed_root has neither.
  AllowedRoot root{.directory = nullptr,
                   .refusal = restriction_text(kBtrfsKind, requested, btrfs_paths)};
  for (const auto& entry : btrfs_paths) {
    const std::filesystem::path canonical = canonicalize_best_effort(entry, host);
    if (!is_within(resolved, canonical))
      continue;
    // The canonical name holds no link: held without following one, it is
    // the entry the path was judged in, or nothing.
    if (auto held = hold_directory(host, canonical, O_PATH | O_CLOEXEC))
      root.directory = std::make_shared<const HeldDirectory>(*std::move(held));
    // The first entry that contains the path settles it, even if holding it failed; later entries
    // are not tried.
    break;
  }
  return root;
}

CheckResult within_allowed_root(const std::optional<AllowedRoot>& root, const HeldDirectory& place,
                                qv_platform::HostCalls& host) {
  if (!root)
    return {};
  // Without a held directory, or when the check fails or answers no, control falls through to the
  // refusal. Success needs a definite yes.
  if (root->directory) {
    const auto within = held_within(host, place, root->directory->status);
    if (within && *within)
      return {};
  }
  QV_WARN(log_targets::kServer, "Rejected Btrfs operation on a place outside its allowed path",
          {"operation", "dataset_restriction_denied"}, {"place", place.tool_path});
  return std::unexpected(qv_base::ErrorChain(root->refusal));
}

// Adds two rules for create targets to validate_zfs_dataset: no snapshot suffix, and a place
// strictly below an allowed entry.
CheckResult Allowlists::validate_zfs_child_dataset(std::string_view dataset) const {
  if (auto valid = validate_zfs_dataset(dataset); !valid)
    return valid;
  if (dataset.find('@') != std::string_view::npos)
    return std::unexpected(qv_base::ErrorChain(std::string("ZFS filesystem create target ")
                                                   .append(qv_base::quoted(dataset))
                                                   .append(" must not contain a snapshot suffix")));
  // An empty allowlist gets this far only in unrestricted mode, since validate_zfs_dataset has
  // refused it otherwise.
  if (zfs_datasets.empty())
    return {};
  // Narrower than extends_entry: with "tank/data" allowed, "tank/data/x" passes here, while
  // "tank/data" itself and "tank/data-clone" do not, although both passed the first check.
  const bool strict_child = std::ranges::any_of(zfs_datasets, [&](const std::string& entry) {
    return dataset.size() > entry.size() && dataset.starts_with(entry) &&
           dataset[entry.size()] == '/';
  });
  if (strict_child)
    return {};
  return std::unexpected(
      qv_base::ErrorChain(std::string("ZFS filesystem create target ")
                              .append(qv_base::quoted(dataset))
                              .append(" must be a strict child of an allowed dataset")));
}

// Resolves the longest leading part that exists and puts the remaining names back on. If
// "/srv/link" leads to "/mnt/real" and nothing exists below it, "/srv/link/new/x" removes "x" and
// then "new", and the result is "/mnt/real/new/x".
std::filesystem::path canonicalize_best_effort(const std::filesystem::path& path,
                                               qv_platform::HostCalls& host) {
  if (auto whole = host.realpath(path))
    return *std::move(whole);
  std::vector<std::filesystem::path> removed;  // the name removed first comes first
  std::filesystem::path current = path;
  while (current.has_relative_path()) {
    std::filesystem::path parent = current.parent_path();
    // A path ending in a slash has an empty filename; its first round only drops the slash and
    // records no name.
    if (auto name = current.filename(); !name.empty())
      removed.push_back(std::move(name));
    // A relative path has run out of parents here, and no part of it could be resolved.
    if (parent.empty())
      break;
    if (auto resolved = host.realpath(parent)) {
      // The names were collected from the end of the path backwards, so they are appended in
      // reverse.
      std::filesystem::path out = *std::move(resolved);
      for (const auto& name : std::views::reverse(removed))
        out /= name;
      return out;
    }
    current = std::move(parent);
  }
  // Nothing could be resolved, so the path comes back unchanged; callers cannot assume the result
  // is absolute or free of links.
  return path;
}

std::expected<std::string, qv_base::ErrorChain> decode_zfs_wire_target(
    const types::ByteString& bytes, std::string_view label) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Invalid bytes are refused and not replaced, since a replaced character would make it a
  // different name. `label` only completes the error text.
  if (!qv_base::is_valid_utf8(text))
    return std::unexpected(qv_base::ErrorChain(std::string("invalid UTF-8 ").append(label)));
  return std::string(text);
}

}  // namespace qv_fs_snapshots_daemon::server
