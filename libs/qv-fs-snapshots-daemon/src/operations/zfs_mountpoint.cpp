/*
 * Creates, checks and removes the directories on which ZFS clones are mounted, and mounts a clone
 * on its directory. The directories sit under one root, which must belong to the daemon and be
 * closed to writes by group and others. Work goes through open descriptors and names relative to
 * the root's descriptor, while device and inode pairs show whether a path still leads to the
 * directory that was opened. A newly made directory is handed out as a record that holds both
 * descriptors and can remove it again.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;
using qv_base::UniqueFd;
using qv_platform::HostError;

// Read-only, a directory, never a symbolic link, closed on exec.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// mkdir clears the umask bits from this: with a umask of 022 a new root starts as 0755, with 002
// as 0775.
constexpr ::mode_t kMountRootRequestedMode = 0777;
constexpr ::mode_t kSecuredMode = 0755;
// A mask for st_mode: 0755 & 0022 is 0 and passes, while 0775 & 0022 is 0020 and is refused.
constexpr ::mode_t kGroupOrOtherWrite = 0022;

// Joins a cleanup failure to the error that led to the cleanup, so the first cause stays in front.
constexpr std::string_view kCleanupAlsoFailed =
    "; additionally failed to clean up the exact staging directory: ";

std::string os_text(const HostError& error) {
  return qv_base::os_error_text(std::error_code(error.code, std::system_category()));
}

// A path may hold bytes that are not UTF-8, so this form is for messages and not for opening the
// file.
std::string quoted_path(const fs::path& path) {
  return qv_base::quoted(qv_base::utf8_lossy(path.native()));
}

// "{prefix}{error}" for a failed host call.
std::unexpected<qv_base::ErrorChain> failure(std::string_view prefix, const HostError& error) {
  return std::unexpected(qv_base::ErrorChain(std::string(prefix).append(os_text(error))));
}

// Both numbers are needed, because inode numbers repeat across filesystems. A directory and the
// root of a filesystem mounted over it differ in device.
DirectoryIdentity identity_of(const struct ::stat& status) {
  return {.device = status.st_dev, .inode = status.st_ino};
}

// The effective ids, which become the owner of the directories secured here.
struct DaemonIds {
  ::uid_t uid = 0;
  ::gid_t gid = 0;
};

// geteuid and getegid cannot fail; a door that fails them leaves the ids
// nobody owns, so that no check passes on its account.
DaemonIds daemon_ids(qv_platform::HostCalls& host) {
  return {.uid = host.geteuid().value_or(static_cast<::uid_t>(-1)),
          .gid = host.getegid().value_or(static_cast<::gid_t>(-1))};
}

// Maps a dataset name to one path component under the root. Creation, removal and inspection all
// use it, so they agree on the directory. A NUL is refused because a system call would end the
// name there.
std::expected<std::string, qv_base::ErrorChain> mountpoint_component(std::string_view dataset) {
  std::string component = qv_domain_types::workspace::zfs_clone_mount_component(dataset);
  if (component.find('\0') != std::string::npos)
    return std::unexpected(
        qv_base::ErrorChain(std::string("sanitized ZFS mountpoint contains an interior NUL")));
  return component;
}

// The mounted state `zfs get -H -o value mounted` prints, trimmed.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> read_mounted_state(
    const CommandRunner& runner, const std::string& clone) {
  std::vector<std::string> args{"get", "-H", "-o", "value", "mounted", clone};
  auto queried = co_await runner.run_privileged_command("zfs", std::move(args));
  if (!queried)
    co_return std::unexpected(queried.error());
  // Trimming below drops the newline after the value, so callers can compare the result with
  // "yes".
  if (!qv_base::is_valid_utf8(queried->standard_output))
    co_return std::unexpected(qv_base::ErrorChain(
        std::string("ZFS clone ").append(clone).append(" returned non-UTF-8 mounted state")));
  co_return std::string(qv_base::trim_unicode(queried->standard_output));
}

}  // namespace

// Compares the text of two paths by component, without touching the file system. "/a//b/" equals
// "/a/b", while "a/b" differs from "/a/b". "." and ".." count as ordinary names, and symbolic
// links are not resolved.
bool same_zfs_mountpoint_path(std::string_view left, std::string_view right) {
  const auto components = [](std::string_view path) {
    std::vector<std::string_view> parts;
    // The first part marks the path as absolute or relative. It cannot be confused with a name,
    // since empty parts are skipped and a part contains no slash.
    parts.push_back(path.starts_with('/') ? "/" : "");
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (!part.empty())
        parts.push_back(part);
      path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return parts;
  };
  return components(left) == components(right);
}

// Confirms that the path still names the directory behind the descriptor. It fails if the name is
// gone or now belongs to something else. The answer holds for the moment of the call, while the
// descriptor stays with its directory whatever happens to the name.
std::expected<void, qv_base::ErrorChain> verify_opened_directory(qv_platform::HostCalls& host,
                                                                 const fs::path& path, int fd) {
  const auto opened = host.fstat(fd);
  if (!opened)
    return failure("failed to stat opened directory " + quoted_path(path) + ": ", opened.error());
  const auto named = host.lstat(path);
  if (!named)
    return failure("failed to revalidate directory " + quoted_path(path) + ": ", named.error());
  // lstat does not follow a link in the last component, so a link there fails the directory test
  // even if it points to the opened directory.
  if (!S_ISDIR(named->st_mode) || identity_of(*named) != identity_of(*opened))
    return std::unexpected(
        qv_base::ErrorChain("directory " + quoted_path(path) + " changed while it was secured"));
  return {};
}

// The path is matched to the descriptor first; owner and mode are then read through the
// descriptor, so they belong to the directory in which later calls work.
std::expected<void, qv_base::ErrorChain> validate_zfs_mount_root(qv_platform::HostCalls& host,
                                                                 const fs::path& root, int fd) {
  QV_TRY(verify_opened_directory(host, root, fd));
  const auto status = host.fstat(fd);
  if (!status)
    return failure("failed to restat ZFS mount root " + quoted_path(root) + ": ", status.error());
  // With these write bits clear, ordinary permissions keep other users from adding, renaming or
  // removing entries under the root. The group itself is not compared.
  if (status->st_uid != daemon_ids(host).uid || (status->st_mode & kGroupOrOtherWrite) != 0)
    return std::unexpected(
        qv_base::ErrorChain("ZFS mount root " + quoted_path(root) +
                            " is not owned by the daemon with non-writable group/other "
                            "permissions"));
  return {};
}

// A missing root gives an empty optional rather than an error: removal then has nothing to do,
// while inspection turns it into its own error. If validation fails, the descriptor is closed on
// return.
std::expected<std::optional<UniqueFd>, qv_base::ErrorChain> open_existing_zfs_mount_root(
    qv_platform::HostCalls& host, const fs::path& root) {
  auto opened = host.open(root, kDirectoryFlags);
  if (!opened) {
    if (opened.error().code == ENOENT)
      return std::optional<UniqueFd>();
    return failure("failed to open directory " + quoted_path(root) + " without symlinks: ",
                   opened.error());
  }
  QV_TRY(validate_zfs_mount_root(host, root, opened->get()));
  return std::optional<UniqueFd>(*std::move(opened));
}

std::expected<DirectoryIdentity, qv_base::ErrorChain> directory_identity_at(
    qv_platform::HostCalls& host, int root_fd, const std::string& component) {
  // With AT_SYMLINK_NOFOLLOW a link is reported as itself, so it fails the directory test below
  // instead of lending its target's identity.
  const auto status = host.fstatat(root_fd, component, AT_SYMLINK_NOFOLLOW);
  if (!status)
    return failure("failed to stat protected temporary ZFS mountpoint: ", status.error());
  if (!S_ISDIR(status->st_mode))
    return std::unexpected(qv_base::ErrorChain(
        std::string("protected temporary ZFS mountpoint is no longer a directory")));
  return identity_of(*status);
}

// Removes the directory if the name still leads to the one described by `identity`. Comparing and
// removing are two calls, so this relies on a root that passed validate_zfs_mount_root, where
// other users cannot swap entries.
std::expected<void, qv_base::ErrorChain> remove_created_temporary_zfs_mountpoint(
    qv_platform::HostCalls& host, int root_fd, const std::string& component,
    DirectoryIdentity identity, std::string_view dataset) {
  const DirectoryIdentity current = QV_TRY(directory_identity_at(host, root_fd, component));
  if (current != identity)
    return std::unexpected(qv_base::ErrorChain(
        std::string("refusing to remove protected temporary ZFS mountpoint for ")
            .append(dataset)
            .append(": directory identity changed")));
  // AT_REMOVEDIR gives rmdir behaviour: a directory that has entries is refused, so no contents
  // are deleted.
  if (auto removed = host.unlinkat(root_fd, component, AT_REMOVEDIR); !removed)
    return failure(std::string("failed to remove exact protected temporary ZFS mountpoint for ")
                       .append(dataset)
                       .append(": "),
                   removed.error());
  return {};
}

// Takes over both descriptors and keeps a pointer to the host, which must therefore outlive the
// record.
CreatedTemporaryZfsMountpoint::CreatedTemporaryZfsMountpoint(qv_platform::HostCalls& host,
                                                             fs::path path, std::string dataset,
                                                             std::string component, UniqueFd root,
                                                             UniqueFd directory)
    : host_(&host),
      path_(std::move(path)),
      dataset_(std::move(dataset)),
      component_(std::move(component)),
      root_(std::move(root)),
      directory_(std::move(directory)) {}

// Uses up the record. The identity comes from the held descriptor and is compared with what the
// name shows now. If a filesystem has been mounted there since, the name shows the mounted root,
// the two differ, and removal is refused.
std::expected<void, qv_base::ErrorChain> CreatedTemporaryZfsMountpoint::remove() && {
  // The descriptors go with the record whatever happens here.
  const UniqueFd root = std::move(root_);
  const UniqueFd directory = std::move(directory_);
  const auto status = host_->fstat(directory.get());
  if (!status)
    return failure("failed to stat opened temporary ZFS mountpoint: ", status.error());
  return remove_created_temporary_zfs_mountpoint(*host_, root.get(), component_,
                                                 identity_of(*status), dataset_);
}

// Gives back the error unchanged when cleanup succeeds, so the caller reports the first cause; a
// cleanup failure is added behind it.
std::string CreatedTemporaryZfsMountpoint::error_after_cleanup(std::string error) && {
  if (auto removed = std::move(*this).remove(); !removed)
    error.append(kCleanupAlsoFailed).append(removed.error().with_causes());
  return error;
}

// Makes the root if needed, then a new directory for the dataset, secures it and checks that it is
// empty. Once the directory exists, a failure tries to remove it again, except when its identity
// could not be established. A root made here stays in place even if a later step fails.
std::expected<CreatedTemporaryZfsMountpoint, qv_base::ErrorChain>
prepare_created_temporary_zfs_mountpoint_in(qv_platform::HostCalls& host, const fs::path& root,
                                            std::string_view dataset) {
  const DaemonIds ids = daemon_ids(host);
  bool created_root = true;
  // EEXIST says that something has this name, not that it is a directory; the open and the
  // validation below decide whether it can be used.
  if (auto made = host.mkdir(root, kMountRootRequestedMode); !made) {
    if (made.error().code != EEXIST)
      return failure("failed to create ZFS mount root " + quoted_path(root) + ": ", made.error());
    created_root = false;
  }
  auto opened_root = host.open(root, kDirectoryFlags);
  if (!opened_root)
    return failure("failed to open directory " + quoted_path(root) + " without symlinks: ",
                   opened_root.error());
  UniqueFd root_fd = *std::move(opened_root);
  // A root that existed before is not repaired: a wrong owner or mode makes the validation below
  // fail instead of being changed here.
  if (created_root) {
    // The umask shaped the requested 0777; the root's final form is set here.
    if (auto owned = host.fchown(root_fd.get(), ids.uid, ids.gid); !owned)
      return failure("failed to secure ZFS mount root " + quoted_path(root) + " ownership: ",
                     owned.error());
    if (auto moded = host.fchmod(root_fd.get(), kSecuredMode); !moded)
      return failure("failed to secure ZFS mount root " + quoted_path(root) + " permissions: ",
                     moded.error());
  }
  QV_TRY(validate_zfs_mount_root(host, root, root_fd.get()));

  std::string component = QV_TRY(mountpoint_component(dataset));
  // mkdirat fails on a name already taken, even by a symbolic link, so success means the directory
  // was made by this call. The umask applies to the mode, which is why fchmod sets it again later.
  if (auto made = host.mkdirat(root_fd.get(), component, kSecuredMode); !made) {
    if (made.error().code == EEXIST)
      return std::unexpected(qv_base::ErrorChain(
          std::string("temporary ZFS mountpoint already exists; refusing preplanted path for ")
              .append(dataset)));
    return failure("failed to create temporary ZFS mountpoint: ", made.error());
  }
  // Taken right after creation, because cleanup needs an identity to compare before it may remove
  // anything.
  const auto identity = directory_identity_at(host, root_fd.get(), component);
  if (!identity)
    return std::unexpected(qv_base::ErrorChain(identity.error().with_causes().append(
        "; cleanup was refused because the newly created directory identity could "
        "not be established")));
  auto opened_directory = host.openat(root_fd.get(), component, kDirectoryFlags);
  if (!opened_directory) {
    std::string error = std::string("failed to open temporary ZFS mountpoint without symlinks: ")
                            .append(os_text(opened_directory.error()));
    // The record needs an open directory descriptor and so does not exist yet; cleanup goes
    // through the free function with the identity taken above.
    if (auto removed = remove_created_temporary_zfs_mountpoint(host, root_fd.get(), component,
                                                               *identity, dataset);
        !removed)
      error.append(kCleanupAlsoFailed).append(removed.error().with_causes());
    return std::unexpected(qv_base::ErrorChain(std::move(error)));
  }

  // The numbers are copied before the record takes over both descriptors, which empties the local
  // holders. They stay valid as long as the record holds them.
  const int root_descriptor = root_fd.get();
  const int directory_descriptor = opened_directory->get();
  fs::path path = root / component;
  CreatedTemporaryZfsMountpoint record(host, path, std::string(dataset), std::move(component),
                                       std::move(root_fd), *std::move(opened_directory));
  // Uses up the record and closes its descriptors, so a call must be followed by a return.
  const auto fail = [&](std::string error) {
    return std::unexpected(
        qv_base::ErrorChain(std::move(record).error_after_cleanup(std::move(error))));
  };

  const auto root_status = host.fstat(root_descriptor);
  if (!root_status)
    return fail("failed to stat ZFS mount root: " + os_text(root_status.error()));
  const auto directory_status = host.fstat(directory_descriptor);
  if (!directory_status)
    return fail("failed to stat temporary ZFS mountpoint: " + os_text(directory_status.error()));
  // An ordinary subdirectory has the same device number as its parent, so a difference means that
  // a filesystem is mounted on it.
  if (root_status->st_dev != directory_status->st_dev)
    return fail("temporary ZFS mountpoint is already a different mounted filesystem");
  // Owner and mode are set through the descriptor, so a change of the name cannot direct them to
  // another file. The path is compared with the descriptor once both are set.
  if (auto owned = host.fchown(directory_descriptor, ids.uid, ids.gid); !owned)
    return fail("failed to secure temporary ZFS mountpoint: " + os_text(owned.error()));
  if (auto moded = host.fchmod(directory_descriptor, kSecuredMode); !moded)
    return fail("failed to secure temporary ZFS mountpoint: " + os_text(moded.error()));
  if (auto verified = verify_opened_directory(host, path, directory_descriptor); !verified)
    return fail(verified.error().with_causes());

  // A second descriptor has its own read position, so listing leaves the one in the record
  // untouched.
  auto listed_directory = host.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!listed_directory)
    return fail("failed to inspect temporary ZFS mountpoint: " + os_text(listed_directory.error()));
  const auto entries = host.getdents(listed_directory->get());
  if (!entries)
    return fail("failed to inspect temporary ZFS mountpoint: " + os_text(entries.error()));
  // Relies on getdents leaving out "." and "..", which exist even in an empty directory.
  if (!entries->empty())
    return fail("temporary ZFS mountpoint is not empty");
  return record;
}

// Works from the dataset name alone, with no earlier identity to compare. A missing root or
// directory counts as success, so the call can be repeated. A directory that has entries or is in
// use as a mount point is not removed and gives an error.
std::expected<void, qv_base::ErrorChain> remove_temporary_zfs_mountpoint(
    qv_platform::HostCalls& host, const fs::path& root, std::string_view dataset) {
  const std::optional<UniqueFd> root_fd = QV_TRY(open_existing_zfs_mount_root(host, root));
  if (!root_fd)
    return {};
  const std::string component = QV_TRY(mountpoint_component(dataset));
  if (auto removed = host.unlinkat(root_fd->get(), component, AT_REMOVEDIR);
      !removed && removed.error().code != ENOENT)
    return failure(std::string("failed to remove protected temporary ZFS mountpoint for ")
                       .append(dataset)
                       .append(": "),
                   removed.error());
  return {};
}

// Returns the directory's path after confirming that it exists under a valid root. Unlike removal,
// it treats a missing root or directory as an error. It does not test whether anything is mounted
// there, and the descriptors are closed on return.
std::expected<fs::path, qv_base::ErrorChain> inspect_temporary_zfs_mountpoint(
    qv_platform::HostCalls& host, const fs::path& root, std::string_view dataset) {
  const std::optional<UniqueFd> root_fd = QV_TRY(open_existing_zfs_mount_root(host, root));
  if (!root_fd)
    return std::unexpected(
        qv_base::ErrorChain("protected ZFS mount root " + quoted_path(root) + " does not exist"));
  const std::string component = QV_TRY(mountpoint_component(dataset));
  // kDirectoryFlags makes this fail for a symbolic link or a plain file at the name.
  const auto directory = host.openat(root_fd->get(), component, kDirectoryFlags);
  if (!directory)
    return failure(std::string("failed to inspect protected temporary ZFS mountpoint for ")
                       .append(dataset)
                       .append(": "),
                   directory.error());
  fs::path path = root / component;
  // The directory was opened relative to the root's descriptor; this ties it to the full path that
  // is about to be returned.
  QV_TRY(verify_opened_directory(host, path, directory->get()));
  return path;
}

// Mounts the clone if it is not mounted yet and returns its path as text. The mountpoint property
// is tested first, so a clone set to another place is not mounted. Property and mounted state are
// read again afterwards, and the directory itself is inspected last.
asio::awaitable<std::expected<std::string, qv_base::ErrorChain>> ensure_zfs_dataset_mounted_at(
    const CommandRunner& runner, fs::path root, std::string clone, fs::path expected) {
  const std::string expected_text = qv_base::utf8_lossy(expected.native());
  auto mountpoint = co_await get_zfs_mountpoint(runner, clone);
  if (!mountpoint)
    co_return std::unexpected(mountpoint.error());
  if (!same_zfs_mountpoint_path(*mountpoint, expected.native()))
    co_return std::unexpected(qv_base::ErrorChain(std::string("ZFS clone ")
                                                      .append(clone)
                                                      .append(" has unauthorized mountpoint ")
                                                      .append(qv_base::quoted(*mountpoint))
                                                      .append("; expected ")
                                                      .append(qv_base::quoted(expected_text))));
  auto state = co_await read_mounted_state(runner, clone);
  if (!state)
    co_return std::unexpected(state.error());
  // A clone that is already mounted skips both commands. canmount is set first, because `zfs
  // mount` refuses a dataset whose canmount is off.
  if (*state != "yes") {
    std::vector<std::string> enable{"set", "canmount=on", clone};
    if (auto set = co_await runner.run_privileged_command("zfs", std::move(enable)); !set)
      co_return std::unexpected(set.error());
    std::vector<std::string> mount{"mount", clone};
    if (auto mounted = co_await runner.run_privileged_command("zfs", std::move(mount)); !mounted)
      co_return std::unexpected(mounted.error());
  }
  // The property may have changed while the commands were awaited, so the first reading no longer
  // counts. This runs even when no mount was needed.
  mountpoint = co_await get_zfs_mountpoint(runner, clone);
  if (!mountpoint)
    co_return std::unexpected(mountpoint.error());
  if (!same_zfs_mountpoint_path(*mountpoint, expected.native()))
    co_return std::unexpected(qv_base::ErrorChain(std::string("ZFS clone ")
                                                      .append(clone)
                                                      .append(" mountpoint changed to ")
                                                      .append(qv_base::quoted(*mountpoint))
                                                      .append(" while mounting; expected ")
                                                      .append(qv_base::quoted(expected_text))));
  state = co_await read_mounted_state(runner, clone);
  if (!state)
    co_return std::unexpected(state.error());
  // The outcome is judged by the state read back, not by the success of the mount command.
  if (*state != "yes")
    co_return std::unexpected(qv_base::ErrorChain(
        std::string("ZFS clone ").append(clone).append(" is not mounted after mount request")));
  auto inspected = inspect_temporary_zfs_mountpoint(runner.host(), root, clone);
  if (!inspected)
    co_return std::unexpected(inspected.error());
  // Compared byte by byte, which is stricter than the component test above. With root "/r" and
  // component "c", an expected "/r//c" passes there and is refused here, so callers should build
  // the path as root / component.
  if (inspected->native() != expected.native())
    co_return std::unexpected(qv_base::ErrorChain(std::string("protected mountpoint for ")
                                                      .append(clone)
                                                      .append(" changed from ")
                                                      .append(qv_base::quoted(expected_text))
                                                      .append(" to ")
                                                      .append(quoted_path(*inspected))));
  // Bytes that are not valid UTF-8 are replaced, so for such a path the returned text differs from
  // the real name.
  co_return qv_base::utf8_lossy(inspected->native());
}

// Once a clone is mounted, opening the path reaches the root directory of the mounted filesystem,
// so the ownership lands on the clone and not on the directory it covers. A failure after fchown
// does not restore the former owner.
std::expected<void, qv_base::ErrorChain> chown_mounted_directory(qv_platform::HostCalls& host,
                                                                 const fs::path& path, ::uid_t uid,
                                                                 ::gid_t gid) {
  const auto opened = host.open(path, kDirectoryFlags);
  if (!opened)
    return failure("failed to open ZFS mountpoint " + quoted_path(path) + " without symlinks: ",
                   opened.error());
  if (auto owned = host.fchown(opened->get(), uid, gid); !owned)
    return failure("failed to assign ZFS mountpoint " + quoted_path(path) + " to " +
                       std::to_string(uid) + ":" + std::to_string(gid) + ": ",
                   owned.error());
  // Read after fchown, so this one result serves both the identity comparison and the ownership
  // test below.
  const auto status = host.fstat(opened->get());
  if (!status)
    return failure("failed to stat opened ZFS mountpoint " + quoted_path(path) + ": ",
                   status.error());
  const auto named = host.lstat(path);
  if (!named)
    return failure("failed to revalidate ZFS mountpoint " + quoted_path(path) + ": ",
                   named.error());
  // Shows that the path still leads to the directory whose owner was set, so success speaks for
  // the path and not just for the descriptor.
  if (!S_ISDIR(named->st_mode) || identity_of(*named) != identity_of(*status))
    return std::unexpected(qv_base::ErrorChain("ZFS mountpoint " + quoted_path(path) +
                                               " changed while ownership was assigned"));
  // Reads the ids back instead of relying on fchown's result. An id of -1 tells fchown to leave
  // that owner alone, and this test would then report a mismatch.
  if (status->st_uid != uid || status->st_gid != gid)
    return std::unexpected(
        qv_base::ErrorChain("ZFS mountpoint " + quoted_path(path) + " retained ownership " +
                            std::to_string(status->st_uid) + ":" + std::to_string(status->st_gid) +
                            " instead of " + std::to_string(uid) + ":" + std::to_string(gid)));
  return {};
}

}  // namespace qv_fs_snapshots_daemon::operations
