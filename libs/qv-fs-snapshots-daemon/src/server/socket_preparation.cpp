/*
 * Turns a socket path into a listening Unix socket acceptor. prepare_listening_socket runs the
 * steps in a fixed order: make the parent directory, clear a dead socket, bind and listen, set
 * mode 0660, then copy the directory's owner and group to the socket. The steps report failure as
 * an ErrorChain, and the first failure ends the sequence, except in the ownership step, where it
 * is only logged. File system calls go through the HostCalls passed in; the probe and the bind do
 * not use it.
 */
#include "socket_preparation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "log_targets.hpp"
#include "qv_base/io_error.hpp"
#include "qv_platform/unix_socket_probe.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using asio::local::stream_protocol;
using Prepared = std::expected<void, qv_base::ErrorChain>;

// Takes a bare errno value, as HostCalls errors carry it, and words it through the system
// category.
qv_base::ErrorChain os_failure(int code) {
  return qv_base::ErrorChain(qv_base::os_error_text({code, std::system_category()}));
}

qv_base::ErrorChain os_failure(std::error_code error) {
  return qv_base::ErrorChain(qv_base::os_error_text(error));
}

// mkdir -p with mode 0o777 before the umask: an existing directory, or one
// another process makes meanwhile, is no error.
qv_platform::HostResult<void> create_directory_tree(qv_platform::HostCalls& host,
                                                    const std::filesystem::path& dir) {
  // stat follows links, so a link to a directory counts as one. A plain file in the way does not,
  // and its EEXIST is returned as the failure.
  const auto is_directory = [&] {
    const auto status = host.stat(dir);
    return status && S_ISDIR(status->st_mode);
  };
  // The full path is tried first, and parents are made only when one is missing. With only /run
  // present, /run/a/b fails with ENOENT, the recursive call makes /run/a, and the second mkdir
  // below makes b.
  auto made = host.mkdir(dir, 0777);
  if (made || (made.error().code == EEXIST && is_directory()))
    return {};
  const std::filesystem::path parent = dir.parent_path();
  // The recursion ends here: making parents cures no error but ENOENT, and a relative path's first
  // component or the root has no parent left to make.
  if (made.error().code != ENOENT || parent.empty() || parent == dir)
    return made;
  if (auto parent_made = create_directory_tree(host, parent); !parent_made)
    return parent_made;
  made = host.mkdir(dir, 0777);
  if (made || (made.error().code == EEXIST && is_directory()))
    return {};
  return made;
}

Prepared create_socket_directory(qv_platform::HostCalls& host,
                                 const std::filesystem::path& parent) {
  QV_DEBUG(log_targets::kServer, "Creating socket directory",
           {"operation", "server_create_socket_dir"}, {"parent_path", parent.string()});
  if (auto made = create_directory_tree(host, parent); !made)
    return std::unexpected(os_failure(made.error().code));
  QV_DEBUG(log_targets::kServer, "Socket directory created successfully",
           {"operation", "server_socket_dir_created"}, {"parent_path", parent.string()});
  return {};
}

// A socket at the path (links followed) is removed only when nobody answers
// on it: unlinking a live daemon's socket would let a second instance take
// its clients.
Prepared clear_stale_socket(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  const auto status = host.stat(path);
  // A path that cannot be examined, or that holds something other than a socket, is left alone; a
  // plain file there makes the later bind fail instead of being deleted.
  if (!status || !S_ISSOCK(status->st_mode))
    return {};
  const auto probed = qv_platform::probe_unix_socket(path);
  if (probed == qv_platform::SocketProbe::answered)
    return std::unexpected(qv_base::ErrorChain("daemon already running on " + path.string()));
  if (probed != qv_platform::SocketProbe::refused)
    return {};  // undecided: left in place, and the bind says why it cannot use it
  QV_DEBUG(log_targets::kServer, "Removing existing socket file",
           {"operation", "server_remove_stale_socket"}, {"socket_path", path.string()});
  // unlink removes the name itself: where the path is a link, the link goes and the socket it led
  // to stays.
  if (auto removed = host.unlink(path); !removed)
    return std::unexpected(os_failure(removed.error().code));
  QV_DEBUG(log_targets::kServer, "Existing socket file removed",
           {"operation", "server_stale_socket_removed"}, {"socket_path", path.string()});
  return {};
}

std::expected<stream_protocol::acceptor, qv_base::ErrorChain> bind_listener(
    const asio::any_io_executor& executor, const std::filesystem::path& path) {
  QV_DEBUG(log_targets::kServer, "Binding Unix socket listener",
           {"operation", "server_bind_socket"}, {"socket_path", path.string()});
  stream_protocol::endpoint endpoint;
  // This constructor reports an error only by throwing, so the exception is turned into a returned
  // error here.
  try {
    endpoint = stream_protocol::endpoint(path.native());
  } catch (const std::system_error& error) {
    return std::unexpected(os_failure(error.code()));  // longer than a socket address holds
  }
  stream_protocol::acceptor acceptor(executor);
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only while error is still clear, so the code reported below is that of the
  // first step that failed.
  if (!error)
    acceptor.bind(endpoint, error);
  if (!error)
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    return std::unexpected(os_failure(error));
  QV_DEBUG(log_targets::kServer, "Unix socket listener bound successfully",
           {"operation", "server_socket_bound"}, {"socket_path", path.string()});
  return acceptor;
}

Prepared set_socket_mode(qv_platform::HostCalls& host, const std::filesystem::path& path) {
  QV_DEBUG(log_targets::kServer, "Setting socket permissions to 0o660",
           {"operation", "server_set_socket_permissions"}, {"socket_path", path.string()});
  // Only success matters here; the status is not read. A path that cannot be examined is reported
  // before the mode change is tried.
  if (auto status = host.stat(path); !status)
    return std::unexpected(os_failure(status.error().code));
  // The bind creates the file with a mode cut by the umask, so the mode is set explicitly: read
  // and write for owner and group, nothing for others.
  if (auto changed = host.fchmodat(qv_platform::kCurrentDirectory, path, 0660, 0); !changed)
    return std::unexpected(os_failure(changed.error().code));
  QV_DEBUG(log_targets::kServer, "Socket permissions set successfully",
           {"operation", "server_socket_permissions_set"}, {"socket_path", path.string()},
           {"permissions", "0o660"});
  return {};
}

// The socket's owner and group become its directory's, so that the users
// the directory was made for can connect; the socket itself, never a link
// planted in its place.
Prepared give_socket_to_directory_owner(qv_platform::HostCalls& host,
                                        const std::filesystem::path& path,
                                        const std::filesystem::path& parent) {
  const auto directory = host.stat(parent);
  if (!directory)
    return std::unexpected(os_failure(directory.error().code));
  // lstat looks at the entry itself, while the stat above follows links to the directory that
  // really holds it.
  const auto socket = host.lstat(path);
  if (!socket)
    return std::unexpected(os_failure(socket.error().code));
  // Nothing to change when both ids match already, as when the daemon runs with the directory's
  // own user and group. If only one differs, both are still passed to the chown.
  if (socket->st_uid == directory->st_uid && socket->st_gid == directory->st_gid)
    return {};
  // Looked at again just before the change, so that an entry that has become something other than
  // a socket is refused instead of being given away.
  const auto again = host.lstat(path);
  if (!again)
    return std::unexpected(os_failure(again.error().code));
  if (!S_ISSOCK(again->st_mode))
    return std::unexpected(qv_base::ErrorChain(path.string() + " is not a Unix socket"));
  if (auto changed = host.fchownat(qv_platform::kCurrentDirectory, path, directory->st_uid,
                                   directory->st_gid, AT_SYMLINK_NOFOLLOW);
      !changed)
    return std::unexpected(os_failure(changed.error().code));
  QV_DEBUG(log_targets::kServer, "Socket ownership set to runtime-dir owner",
           {"operation", "server_socket_chown"}, {"socket_path", path.string()},
           {"uid", directory->st_uid}, {"gid", directory->st_gid});
  return {};
}

}  // namespace

std::expected<stream_protocol::acceptor, qv_base::ErrorChain> prepare_listening_socket(
    const asio::any_io_executor& executor, const std::filesystem::path& socket_path,
    qv_platform::HostCalls& host) {
  QV_DEBUG(log_targets::kServer, "Initializing daemon server", {"operation", "server_new"},
           {"socket_path", socket_path.string()});
  // The system calls read a path up to its first NUL: every step below
  // would act on a shorter path than the one asked for.
  if (socket_path.native().find('\0') != std::string::npos) {
    return std::unexpected(
        qv_base::ErrorChain(socket_path.string() + " contains an interior NUL byte"));
  }
  // Empty for a bare file name such as "daemon.sock", which lands in the current directory: then
  // no directory is made and no ownership is copied.
  const std::filesystem::path parent = socket_path.parent_path();
  if (!parent.empty()) {
    if (auto made = create_socket_directory(host, parent); !made)
      return std::unexpected(made.error());
  }
  // Must come before the bind, which fails on an existing path even when no process listens behind
  // it.
  if (auto cleared = clear_stale_socket(host, socket_path); !cleared)
    return std::unexpected(cleared.error());
  auto listener = bind_listener(executor, socket_path);
  if (!listener)
    return listener;
  // Needs the file that the bind created. On failure the listener is destroyed on return, which
  // closes its descriptor.
  if (auto moded = set_socket_mode(host, socket_path); !moded)
    return std::unexpected(moded.error());
  // Best effort, unlike the steps above: without it the socket still serves those its current
  // owner, group and mode let in.
  if (!parent.empty()) {
    if (auto given = give_socket_to_directory_owner(host, socket_path, parent); !given) {
      QV_WARN(log_targets::kServer,
              "Failed to chown socket to runtime-dir owner; unprivileged clients may be unable "
              "to connect",
              {"operation", "server_socket_chown_failed"}, {"socket_path", socket_path.string()},
              {"error", given.error().text()});
    }
  }
  QV_INFO(log_targets::kServer, "Daemon listening on socket", {"operation", "start_server"},
          {"socket_path", socket_path.string()});
  QV_DEBUG(log_targets::kServer, "Daemon server initialization completed",
           {"operation", "server_init_complete"}, {"socket_path", socket_path.string()});
  return listener;
}

}  // namespace qv_fs_snapshots_daemon::server
