/*
 * Opens a directory path one component at a time, each relative to the descriptor of the one
 * before, and decides itself which symlinks to follow. A link's owner, its holding directory and
 * finally the directory it leads to are checked. The target's components are put at the front of
 * the same queue as the rest of the path, with an end marker behind them, so nested links need no
 * recursion. The other functions split paths into the components the walk takes, respell some root
 * directories and word the errors.
 */
#include "qv_logging/file_logging/walk_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <variant>

#include "host_failure.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/host_paths.hpp"

namespace qv_logging::file_logging {
namespace {

// O_NOFOLLOW makes the open of a symlink fail, which is what brings a link to the checks in
// follow.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr std::string_view kRemedyOwnership = "fix the owner or permissions named above";
constexpr std::string_view kRemedyMissingTarget = "create the target directory or repoint the link";
constexpr std::string_view kRemedyUnusableTarget =
    "make the target an accessible directory or repoint the link";
constexpr std::string_view kRemedyLoop = "shorten the chain of links";

// A name still to open, and whether it may be created when missing.
struct PendingComponent {
  std::string name;
  bool create;
};

// Reached once every component of a link's target has been opened: the
// directory the link leads to is checked then.
struct EndOfLink {};

using PendingEntry = std::variant<PendingComponent, EndOfLink>;

// A link being followed: its path text and its target as read.
struct FollowedLink {
  std::string path;
  std::string target;
};

std::string join(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !joined.ends_with('/'))
    joined += '/';
  return joined + std::string(name);
}

// This text serves messages only; the walk itself goes by descriptor. "/a/b" with ".." gives "/a",
// but "/" or a text ending in ".." has no name to drop, so ".." is appended.
std::string next_path_text(const std::string& text, const std::string& name) {
  if (name != "..")
    return join(text, name);
  const std::filesystem::path current(text);
  const std::filesystem::path last = current.filename();
  if (!last.empty() && last != "." && last != "..")
    return current.parent_path().string();
  return join(text, name);
}

// Four octal digits, zero-padded: "0777", "1777".
std::string permission_bits(mode_t mode) {
  // The mask drops the file type and leaves at most four octal digits, which fit the buffer with
  // their terminator.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string uid_text(uid_t uid) {
  return std::to_string(uid);
}

bool group_or_other_writable(mode_t mode) {
  return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Inode numbers repeat across file systems, so the device must match too.
bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The reason and remedy are joined into one sentence, so they are passed without capitals or full
// stops.
Error link_refusal(const FollowedLink& link, std::string_view reason, std::string_view remedy) {
  return Error::permission_denied(
      "refusing symlink " + link.path + " -> " + link.target +
      " in the log directory path: " + std::string(reason) + "; " + std::string(remedy) +
      ", or put the log on a path without this link (--log-file or --log-dir, or the "
      "QV_LOG_FILE environment variable, which an auto-started daemon inherits)");
}

// One walk, good for a single run. current_ is the directory reached and text_ its path for
// messages; pending_ holds what is still to open, in order. Between steps, each link in links_ has
// its EndOfLink in pending_, nested alike, so the first marker met belongs to the last link.
class Walk {
 public:
  Walk(qv_platform::HostCalls& host, std::string_view start_text,
       std::span<const std::string> components, CreateMissing create, uid_t trusted_uid)
      : host_(host), text_(start_text), trusted_uid_(trusted_uid) {
    // Only names given by the caller may be created, and ".." is not a name mkdir can make.
    for (const std::string& name : components)
      pending_.push_back(PendingComponent{name, create == CreateMissing::yes && name != ".."});
  }

  Result<qv_base::UniqueFd> run(const qv_base::UniqueFd& start) {
    // A descriptor of its own on the start directory, which stays open.
    current_ = QV_TRY(at_path(host_.openat(start.get(), ".", kDirectoryFlags), text_));
    while (!pending_.empty()) {
      // Taken off the queue before it is acted on, because following a link pushes new entries to
      // the front.
      const PendingEntry entry = std::move(pending_.front());
      pending_.pop_front();
      if (std::holds_alternative<EndOfLink>(entry)) {
        QV_TRY(finish_link());
      } else {
        QV_TRY(enter(std::get<PendingComponent>(entry)));
      }
    }
    return std::move(current_);
  }

 private:
  // Moves the walk into one component, creating it if allowed, or hands over to follow when it is
  // a link. current_ and text_ change only after the opened directory has passed its check.
  Result<void> enter(const PendingComponent& component) {
    const std::string next_text = next_path_text(text_, component.name);
    auto opened = host_.openat(current_.get(), component.name, kDirectoryFlags);
    if (!opened && opened.error().code == ENOENT && component.create) {
      const auto made = host_.mkdirat(current_.get(), component.name, kCreatedDirectoryMode);
      // EEXIST means something else made the entry since the first open. The second open decides
      // whether it is usable; a link that appeared there fails instead of being followed.
      if (!made && made.error().code != EEXIST)
        return std::unexpected(failure_at(next_text, made.error()));
      opened = host_.openat(current_.get(), component.name, kDirectoryFlags);
      if (!opened)
        return std::unexpected(failure_at(next_text, opened.error()));
    } else if (!opened) {
      // The open's error cannot tell a link from a plain file, so the entry itself is examined. If
      // that fails too, the error of the open is the one reported.
      const auto examined = host_.fstatat(current_.get(), component.name, AT_SYMLINK_NOFOLLOW);
      if (examined && S_ISLNK(examined->st_mode))
        return follow(component.name, next_text, *examined);
      return std::unexpected(failure_at(next_text, opened.error()));
    }
    // Must run while current_ is still the parent, since the name is looked up there.
    QV_TRY(check_same_entry(*opened, component.name, next_text));
    current_ = std::move(*opened);
    text_ = next_text;
    return {};
  }

  // The directory opened must be the entry that was named: a rename between
  // the open and the check would otherwise go unnoticed.
  Result<void> check_same_entry(const qv_base::UniqueFd& opened, const std::string& name,
                                const std::string& path_text) const {
    const auto held = host_.fstat(opened.get());
    const auto entry = host_.fstatat(current_.get(), name, AT_SYMLINK_NOFOLLOW);
    // A failed stat counts as a replacement, so a name that vanished after the open is refused as
    // well.
    if (!held || !entry || !same_directory(*held, *entry)) {
      return std::unexpected(Error::invalid_input("directory component " +
                                                  qv_base::quoted(path_text) +
                                                  " was replaced or is not a directory"));
    }
    return {};
  }

  // Replaces the link by its target in the queue once the checks pass. A link to "../data"
  // followed by a remaining "d" leaves "..", "data", EndOfLink, "d".
  Result<void> follow(const std::string& name, const std::string& link_text,
                      const struct stat& link_status) {
    auto read = host_.readlinkat(current_.get(), name);
    if (!read)
      return std::unexpected(failure_at(link_text, read.error()));
    const std::string target = std::move(*read);
    const FollowedLink link{link_text, target};
    // Counts links over the whole walk and is not lowered when a link is finished, so a loop ends
    // here instead of growing the queue for ever.
    if (++links_followed_ > kMaxLinksFollowed) {
      return std::unexpected(link_refusal(link,
                                          "more than " + std::to_string(kMaxLinksFollowed) +
                                              " links were followed, so the links form a loop "
                                              "or too long a chain",
                                          kRemedyLoop));
    }
    QV_TRY(check_owner(link, "the link", link_status.st_uid));
    // Whoever owns the holding directory can swap the link, even when the link itself belongs to
    // root.
    const struct stat holder = QV_TRY(at_path(host_.fstat(current_.get()), text_));
    QV_TRY(check_owner(link, "the directory holding the link", holder.st_uid,
                       ", so that user can replace the link"));
    // In a sticky directory only the owner of the entry, the owner of the directory or root can
    // rename or remove it, and both owners have just been checked. Mode 1777 therefore passes and
    // 0777 does not.
    if (group_or_other_writable(holder.st_mode) && (holder.st_mode & S_ISVTX) == 0) {
      return std::unexpected(link_refusal(
          link,
          "the directory holding the link has mode " + permission_bits(holder.st_mode) +
              ": it is group- or other-writable without the sticky bit, so another user can "
              "replace the link",
          kRemedyOwnership));
    }

    // Where the root directories link into /private, a target of "/var/log" is taken as
    // "/private/var/log", so /var is not met as a further link.
    const std::filesystem::path spelled =
        macos_private_spelling(target).value_or(std::filesystem::path(target));
    // Each push goes to the front, so the marker goes in first and the components follow in
    // reverse: for "a/b" the pushes are EndOfLink, "b", "a".
    pending_.push_front(EndOfLink{});
    const std::vector<std::string> target_components = directory_components(spelled);
    // Directories missing from a link's target are reported, not created.
    for (auto it = target_components.rbegin(); it != target_components.rend(); ++it)
      pending_.push_front(PendingComponent{*it, false});
    // From here until finish_link, failure_at blames this link for a component that cannot be
    // opened.
    links_.push_back(link);

    // A relative target needs no change, because current_ is still the directory holding the link,
    // where such a target starts.
    if (spelled.is_absolute()) {
      current_ =
          QV_TRY(at_path(host_.openat(qv_platform::kCurrentDirectory, "/", kDirectoryFlags), "/"));
      text_ = "/";
    }
    return {};
  }

  Result<void> finish_link() {
    const FollowedLink link = links_.back();
    const struct stat reached = QV_TRY(at_path(host_.fstat(current_.get()), text_));
    QV_TRY(check_owner(link, "the link target", reached.st_uid));
    // The sticky bit makes no difference here, unlike in follow: a target with mode 1777 is
    // refused.
    if (group_or_other_writable(reached.st_mode)) {
      return std::unexpected(link_refusal(link,
                                          "the link target has mode " +
                                              permission_bits(reached.st_mode) +
                                              ", so another user can replace the log directory "
                                              "inside it",
                                          kRemedyOwnership));
    }
    // An enclosing link, if there is one, becomes the innermost again.
    links_.pop_back();
    return {};
  }

  // Refuses `link` unless `owner` is the trusted user or root.
  Result<void> check_owner(const FollowedLink& link, std::string_view subject, uid_t owner,
                           std::string_view consequence = {}) const {
    // Root is accepted because it could change the entry whatever its owner.
    if (owner == trusted_uid_ || owner == 0)
      return {};
    return std::unexpected(link_refusal(
        link,
        std::string(subject) + " is owned by uid " + uid_text(owner) + ", not by uid " +
            uid_text(trusted_uid_) + " or root" + std::string(consequence),
        kRemedyOwnership));
  }

  // A failed call on `path_text`; inside a link's target, a refusal of the
  // innermost link that says why its target cannot be used.
  Error failure_at(const std::string& path_text, const qv_platform::HostError& failure) const {
    Error error = component_error(path_text, host_failure(failure, path_text));
    if (links_.empty())
      return error;
    const bool missing = failure.code == ENOENT;
    return link_refusal(links_.back(), "its target cannot be opened: " + error.message(),
                        missing ? kRemedyMissingTarget : kRemedyUnusableTarget);
  }

  qv_platform::HostCalls& host_;
  qv_base::UniqueFd current_;
  std::string text_;
  uid_t trusted_uid_;
  std::deque<PendingEntry> pending_;
  std::vector<FollowedLink> links_;  // innermost last
  std::size_t links_followed_ = 0;
};

}  // namespace

// With no components the result is still a new descriptor, on the start directory itself.
Result<qv_base::UniqueFd> walk_directory(const qv_base::UniqueFd& start,
                                         std::string_view start_text,
                                         std::span<const std::string> components,
                                         CreateMissing create, uid_t trusted_uid,
                                         qv_platform::HostCalls& host) {
  return Walk(host, start_text, components, create, trusted_uid).run(start);
}

// "/var//log/./d/" gives "var", "log", "d". ".." is kept, since cancelling it against the name
// before would go wrong when that name is a link.
std::vector<std::string> directory_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (!name.empty() && name != ".")
      components.push_back(name);
  }
  return components;
}

// The error code survives the rewording, so callers can still test for it; errors of other kinds
// pass unchanged.
Error component_error(std::string_view path, Error error) {
  if (error.kind() != ErrorKind::system)
    return error;
  const std::error_code code = error.code();
  std::string reason;
  if (code == std::errc::no_such_file_or_directory) {
    reason = "does not exist";
  } else if (code == std::errc::not_a_directory) {
    reason = "is not a directory";
  } else {
    reason = "cannot be opened: " + qv_base::os_error_text(code);
  }
  return Error::system(code, "log directory component " + std::string(path) + " " + reason);
}

// "/tmp/x" gives "/private/tmp/x". Only a whole first component matches, so "/tmpfile" and
// "/private/tmp" give nothing.
std::optional<std::filesystem::path> respell_into_private(const std::filesystem::path& path) {
  if (!path.has_root_directory())
    return std::nullopt;
  const std::vector<std::string> components = directory_components(path);
  // The path "/" has no first component, and reading one below would be undefined.
  if (components.empty())
    return std::nullopt;
  const std::string& first = *path.relative_path().begin();
  if (first != "tmp" && first != "var" && first != "etc")
    return std::nullopt;
  return std::filesystem::path("/private") / path.relative_path();
}

// Nothing means that the caller's own spelling stands, as follow does with value_or.
std::optional<std::filesystem::path> macos_private_spelling(const std::filesystem::path& path) {
  if constexpr (qv_platform::kRootDirectoriesLinkIntoPrivate)
    return respell_into_private(path);
  return std::nullopt;
}

}  // namespace qv_logging::file_logging
