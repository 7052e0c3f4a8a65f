/*
 * Finds out which file a config path really leads to and whether it may be written.
 * resolve_write_target() follows symlinks by hand and returns a WriteTarget, which the other steps
 * take as input: refuse_managed_link() rejects links into read-only places, and
 * prepare_write_target() returns the directory to write in, creating it where that is allowed.
 * Links are followed so that a write changes the file behind the link and leaves the link in
 * place.
 */
#include "config_core/writer/target.hpp"

#include <cerrno>
#include <system_error>

#include "qv_base/error_chain.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"

namespace config_core::writer {

namespace fs = std::filesystem;

namespace {

std::string os_text(const qv_platform::HostError& error) {
  return qv_base::os_error_text(std::error_code(error.code, std::system_category()));
}

std::string shown(const fs::path& path) {
  return qv_base::utf8_lossy(path.native());
}

// Compares whole path components, so "/nix/store/x" matches and "/nix/storehouse" does not. A
// relative path fails at the first component.
bool under_nix_store(const fs::path& path) {
  auto part = path.begin();
  for (const char* expected : {"/", "nix", "store"}) {
    if (part == path.end() || *part != expected)
      return false;
    ++part;
  }
  return true;
}

}  // namespace

std::expected<WriteTarget, qv_base::ErrorChain> resolve_write_target(qv_platform::HostCalls& host,
                                                                     const fs::path& path) {
  fs::path current = path;
  std::size_t hops = 0;
  for (;;) {
    const auto status = host.lstat(current);
    // A missing file is no error, because a config may be created by the write and a link may
    // point to a file that is not there yet. The loop then ends with the missing path as the
    // target.
    if (!status && status.error().code != ENOENT)
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to inspect '" + shown(current) + "' (on the way to config '" + shown(path) + "')",
          os_text(status.error())));
    if (!status || !S_ISLNK(status->st_mode))
      break;
    // Tested before the next link is read, so a chain of exactly kMaxSymlinkHops links still
    // resolves, while a loop ends here.
    if (hops == kMaxSymlinkHops)
      return std::unexpected(qv_base::ErrorChain(
          "config '" + shown(path) + "' is a symlink chain longer than " +
          std::to_string(kMaxSymlinkHops) + " links (a loop?); refusing to write through it"));
    const auto link = host.readlinkat(qv_platform::kCurrentDirectory, current);
    if (!link)
      return std::unexpected(
          qv_base::ErrorChain::caused_by("failed to read symlink '" + shown(current) +
                                             "' (on the way to config '" + shown(path) + "')",
                                         os_text(link.error())));
    const fs::path next(*link);
    // A relative link counts from the directory that holds it: /h/.config/q.toml pointing to
    // ../dots/q.toml gives /h/.config/../dots/q.toml.
    current = next.is_absolute() ? next : current.parent_path() / next;
    ++hops;
  }
  // Without a link the path is kept exactly as it was given.
  if (hops == 0)
    return WriteTarget{path, path, false};
  fs::path target = current;
  // Only the parent is made canonical, since realpath would fail on a file that does not exist
  // yet. If the parent cannot be resolved either, the path found by the loop is used.
  if (current.has_parent_path() && current.has_filename())
    if (const auto parent = host.realpath(current.parent_path()))
      target = *parent / current.filename();
  return WriteTarget{path, std::move(target), true};
}

std::string managed_symlink_error(const WriteTarget& target, std::string_view reason) {
  return "config '" + shown(target.requested) +
         "' is a managed symlink into a read-only location ('" + shown(target.target) +
         "'): " + std::string(reason) +
         ". Quorvel will not replace the link with a regular file. Edit the source file it is "
         "generated from (e.g. your dotfiles / Home Manager configuration) and re-apply it, or "
         "replace the symlink with a writable file";
}

// Plain paths pass at once. The store test looks at the path alone and so also covers a link whose
// target is missing. The mode test refuses a target with no write bit for anyone: 0444 is refused,
// 0644 passes, and a target that cannot be inspected passes as well.
std::expected<void, qv_base::ErrorChain> refuse_managed_link(qv_platform::HostCalls& host,
                                                             const WriteTarget& target) {
  if (!target.via_symlink)
    return {};
  if (under_nix_store(target.target))
    return std::unexpected(
        qv_base::ErrorChain(managed_symlink_error(target, "the Nix store is immutable")));
  // A link to a file nobody may write is generated, not edited by hand; a
  // plain read-only file is the owner's choice and is not refused here.
  if (const auto status = host.stat(target.target); status && (status->st_mode & 0222) == 0)
    return std::unexpected(
        qv_base::ErrorChain(managed_symlink_error(target, "the target file is read-only")));
  return {};
}

std::expected<fs::path, qv_base::ErrorChain> prepare_write_target(qv_platform::HostCalls& host,
                                                                  const WriteTarget& target) {
  if (target.target.empty() || !target.target.has_filename())
    return std::unexpected(qv_base::ErrorChain("config path '" + shown(target.requested) +
                                               "' has no parent directory"));
  fs::path directory = target.target.parent_path();
  // A bare file name such as "config.toml" has an empty parent, which stands for the current
  // directory.
  if (directory.empty())
    directory = ".";
  // Directories behind a link are not created: a missing one means the link is stale, so the
  // caller gets an error.
  if (target.via_symlink) {
    const auto status = host.stat(directory);
    if (!status || !S_ISDIR(status->st_mode))
      return std::unexpected(qv_base::ErrorChain("config '" + shown(target.requested) +
                                                 "' is a symlink to '" + shown(target.target) +
                                                 "', whose directory does not exist"));
    return directory;
  }
  fs::path built;
  // Creates the directories from the top down: for "/a/b" it tries "/", "/a" and "/a/b", and
  // EEXIST means the step is already done. The process umask narrows the 0777.
  for (const fs::path& part : directory) {
    built /= part;
    if (const auto made = host.mkdir(built, 0777); !made && made.error().code != EEXIST)
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to create config directory '" + shown(directory) + "'", os_text(made.error())));
  }
  return directory;
}

// A name that is empty or not valid UTF-8 is replaced by a fixed one, so the result is always
// non-empty UTF-8.
std::string lock_base_name(const fs::path& target) {
  const std::string name = target.filename().native();
  return name.empty() || !qv_base::is_valid_utf8(name) ? std::string("config.toml") : name;
}

}  // namespace config_core::writer
