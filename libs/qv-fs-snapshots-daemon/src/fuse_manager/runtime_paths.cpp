#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "log_targets.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_domain_types/workspace.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::fuse_manager {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostResult;

constexpr std::string_view kConfigName = "fs-config.json";
constexpr std::string_view kPidName = "quorvelfs-fuse-host.pid";
constexpr std::string_view kStatusName = "status.json";
constexpr std::string_view kMountPointName = "mountpoint";
constexpr std::string_view kLogName = "quorvelfs-fuse-host.log";

// A file planted by whoever owns the directory is neither followed nor
// waited on.
constexpr int kFileFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

FuseError io_failure(const qv_platform::HostError& error) {
  return FuseError::io(error.text());
}

// Creates `dir` and its missing parents (0777 less the umask each).
HostResult<void> create_directories(qv_platform::HostCalls& host, const fs::path& dir) {
  if (dir.empty())
    return std::unexpected(qv_platform::HostError{qv_platform::HostCall::Mkdirat, "", ENOENT});
  fs::path reached;
  for (const fs::path& part : dir) {
    reached /= part;
    if (const auto made = host.mkdir(reached, 0777); !made && made.error().code != EEXIST)
      return made;
  }
  return {};
}

// Makes the open `file` the daemon's own unless it is already.
HostResult<void> take_back(qv_platform::HostCalls& host, int file) {
  const auto status = host.fstat(file);
  if (!status)
    return std::unexpected(status.error());
  const ::uid_t uid = QV_TRY(host.geteuid());
  if (status->st_uid == uid)
    return {};
  return host.fchown(file, uid, QV_TRY(host.getegid()));
}

// Whether `status` is a regular file of `uid`'s with no other name, one
// nobody else could have opened to read what is written to it.
bool is_own_file(const struct ::stat& status, ::uid_t uid) {
  return S_ISREG(status.st_mode) && status.st_uid == uid && status.st_nlink == 1;
}

}  // namespace

std::expected<fs::path, qv_base::ErrorChain> path_from_bytes(const types::ByteString& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto step = qv_base::decode_utf8_step(text.substr(offset));
    if (!step.valid) {
      return std::unexpected(qv_base::ErrorChain("invalid UTF-8 path: invalid utf-8 sequence of " +
                                                 std::to_string(step.length) +
                                                 " bytes from index " + std::to_string(offset)));
    }
    offset += step.length;
  }
  return fs::path(std::string(text));
}

fs::path resolve_fuse_runtime_dir() {
  if (const char* value = std::getenv("QUORVELFS_FUSE_RUNTIME_DIR");
      value != nullptr && qv_base::is_valid_utf8(value)) {
    return fs::path(value);
  }
  return qv_domain_types::workspace::get_default_fuse_runtime_dir();
}

FuseRuntimePaths::FuseRuntimePaths(fs::path dir, qv_base::UniqueFd held,
                                   std::shared_ptr<qv_platform::HostCalls> host)
    : runtime_dir(dir),
      config_path(dir / kConfigName),
      pid_path(dir / kPidName),
      status_path(dir / kStatusName),
      mount_point_file(dir / kMountPointName),
      log_path(dir / kLogName),
      dir_(std::move(held)),
      host_(std::move(host)) {}

std::expected<std::shared_ptr<const FuseRuntimePaths>, FuseError> FuseRuntimePaths::prepare(
    const HeldDirectory& mount_point, std::shared_ptr<qv_platform::HostCalls> host) {
  auto name = name_of_held(*host, mount_point);
  return prepare(name ? std::optional<fs::path>(*std::move(name)) : std::nullopt, std::move(host));
}

std::expected<std::shared_ptr<const FuseRuntimePaths>, FuseError> FuseRuntimePaths::prepare(
    const std::optional<fs::path>& mount_point_name, std::shared_ptr<qv_platform::HostCalls> host) {
  const fs::path dir = resolve_fuse_runtime_dir();
  if (auto made = create_directories(*host, dir); !made)
    return std::unexpected(io_failure(made.error()));
  auto held = host->open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!held)
    return std::unexpected(io_failure(held.error()));
  if (auto mode = host->fchmod(held->get(), 0755); !mode)
    return std::unexpected(io_failure(mode.error()));
  // Every uid's host shares the directory and root's host reads its
  // configuration from it, so it is never handed to the requester; one that
  // was handed out before is taken back.
  if (auto owned = take_back(*host, held->get()); !owned)
    return std::unexpected(io_failure(owned.error()));
  auto paths = std::shared_ptr<const FuseRuntimePaths>(
      new FuseRuntimePaths(dir, *std::move(held), std::move(host)));
  // A mount point removed since it was held has no name to record; the
  // supervisor refuses to mount on it, naming it as it was asked for.
  if (!mount_point_name)
    return paths;
  if (auto written = paths->write_file(kMountPointName, mount_point_name->native()); !written)
    return std::unexpected(io_failure(written.error()));
  return paths;
}

std::expected<void, FuseError> FuseRuntimePaths::persist_config(
    const types::FsHostConfig& config) const {
  auto persisted = types::persist_fs_host_config(*host_, config_path, config);
  if (persisted)
    return {};
  if (persisted.error().kind == types::FsHostConfigError::Kind::kSerialize)
    return std::unexpected(FuseError::runtime(persisted.error().message));
  return std::unexpected(FuseError::io(persisted.error().message));
}

void FuseRuntimePaths::write_pid(pid_t pid) const {
  if (auto written = write_file(kPidName, std::to_string(pid)); !written) {
    QV_WARN(log_targets::kFuseManager, "failed to persist PID file",
            {"error", written.error().text()}, {"path", pid_path.string()});
  }
}

void FuseRuntimePaths::clear_pid() const {
  remove_file(kPidName, "failed to remove PID file");
}

void FuseRuntimePaths::remove_mount_point_file() const {
  remove_file(kMountPointName, "failed to remove mountpoint metadata");
}

HostResult<void> FuseRuntimePaths::write_status(std::string_view document) const {
  return write_file(kStatusName, document);
}

HostResult<qv_base::UniqueFd> FuseRuntimePaths::open_log() const {
  constexpr int kLogFlags = O_WRONLY | O_CREAT | O_APPEND | kFileFlags;
  const std::string name(kLogName);
  auto log = host_->openat(dir_.get(), name, kLogFlags, 0666);
  const ::uid_t uid = QV_TRY(host_->geteuid());
  if (log) {
    const auto status = QV_TRY(host_->fstat(log->get()));
    if (is_own_file(status, uid))
      return log;
  }
  // Not the daemon's own log (left by whoever the directory once belonged
  // to): the host's output goes to a new file, never into that one.
  if (auto removed = host_->unlinkat(dir_.get(), name, 0);
      !removed && removed.error().code != ENOENT)
    return std::unexpected(removed.error());
  return host_->openat(dir_.get(), name, kLogFlags | O_EXCL, 0666);
}

HostResult<void> FuseRuntimePaths::write_file(std::string_view name, std::string_view bytes) const {
  auto file =
      host_->openat(dir_.get(), std::string(name), O_WRONLY | O_CREAT | O_TRUNC | kFileFlags, 0666);
  if (!file) {
    // The descriptor names only the leaf; the error names the whole path.
    auto error = file.error();
    error.path = (runtime_dir / name).string();
    return std::unexpected(error);
  }
  return host_->write_all(file->get(), bytes);
}

void FuseRuntimePaths::remove_file(std::string_view name, std::string_view warning) const {
  const auto removed = host_->unlinkat(dir_.get(), std::string(name), 0);
  if (!removed && removed.error().code != ENOENT) {
    QV_WARN(log_targets::kFuseManager, warning, {"error", removed.error().text()},
            {"path", (runtime_dir / name).string()});
  }
}

}  // namespace qv_fs_snapshots_daemon::fuse_manager
