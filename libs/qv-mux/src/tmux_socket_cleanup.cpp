// Removal of the sockets dead tmux servers leave behind. A server that
// crashed keeps its socket file, and tmux then refuses to start a new server
// of the same name until the file is gone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/tmux_server.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/own_process.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;

// Where tmux keeps the sockets of this user's "-L" servers.
std::filesystem::path socket_directory(::uid_t uid) {
  const std::filesystem::path base(utils::present_env("TMUX_TMPDIR").value_or("/tmp"));
  return base / ("tmux-" + std::to_string(uid));
}

// Tests the socket `name` in `dir` and deletes it when its server is dead.
void check_socket(qv_platform::HostCalls& host, int dir, const std::filesystem::path& path,
                  const std::string& name) {
  auto output = internal::run_tmux(name, words::words(words::kListSessions));
  if (!output) {
    QV_WARN(kTarget, "Failed to test socket", {"socket", path.string()},
            {"error", output.error().to_string()});
    return;
  }
  if (internal::succeeded(*output)) {
    QV_DEBUG(kTarget, "Socket is active with running server", {"socket", path.string()});
    return;
  }
  const std::string standard_error = qv_base::utf8_lossy(output->standard_error);
  if (!tmux_stderr_indicates_dead_server(standard_error)) {
    QV_DEBUG(kTarget, "Socket test returned error", {"socket", path.string()},
             {"stderr", standard_error});
    return;
  }
  QV_INFO(kTarget, "Removing stale socket", {"socket", path.string()});
  if (auto removed = host.unlinkat(dir, name, 0); !removed) {
    QV_WARN(kTarget, "Failed to remove stale socket", {"socket", path.string()},
            {"error", removed.error().text()});
  }
}

}  // namespace

void cleanup_stale_tmux_sockets() {
  // Our own user id, not one a tool reports: the directory of another user
  // must never be walked, let alone cleaned.
  const ::uid_t uid = qv_platform::real_uid();
  const std::filesystem::path dir_path = socket_directory(uid);
  QV_DEBUG(kTarget, "Checking for stale tmux sockets", {"dir", dir_path.string()});

  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  auto dir = host.open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir && dir.error().code == ENOENT) {
    QV_DEBUG(kTarget, "Socket directory does not exist, nothing to clean up",
             {"dir", dir_path.string()});
    return;
  }
  auto entries = dir ? host.getdents(dir->get())
                     : qv_platform::HostResult<std::vector<qv_platform::HostDirEntry>>(
                           std::unexpected(dir.error()));
  if (!entries) {
    QV_WARN(kTarget, "Failed to read tmux socket directory", {"dir", dir_path.string()},
            {"error", entries.error().text()});
    return;
  }

  for (const qv_platform::HostDirEntry& entry : *entries) {
    if (!qv_base::is_valid_utf8(entry.name))
      continue;
    // Looked up without following a link: a link planted here must not lead
    // the test, or the deletion, to a socket elsewhere.
    const auto status = host.fstatat(dir->get(), entry.name, AT_SYMLINK_NOFOLLOW);
    if (!status || !S_ISSOCK(status->st_mode) || status->st_uid != uid)
      continue;
    check_socket(host, dir->get(), dir_path / entry.name, entry.name);
  }
  QV_DEBUG(kTarget, "Stale socket cleanup completed");
}

}  // namespace qv_mux::tmux
