#include "never_ready_interpose_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peer_daemon.hpp"
#include "qv_testkit/files.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

namespace {

// What went wrong making the gate and nobody's never-binding repository;
// empty when nothing did.
std::string never_ready_places_made(const std::filesystem::path& gate,
                                    const std::filesystem::path& repository) {
  if (::mkfifo(gate.c_str(), 0600) != 0)
    return "mkfifo " + gate.string() + ": " + std::strerror(errno);
  std::filesystem::create_directories(repository);
  const std::filesystem::path mark = repository / "host-mode";
  qv_testkit::write_file(mark, "never-bind");
  for (const std::filesystem::path& path : {repository, mark}) {
    if (::lchown(path.c_str(), kNobody, kNobody) != 0)
      return "lchown " + path.string() + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace

NeverReadyInterposeHost::NeverReadyInterposeHost(const std::filesystem::path& gate,
                                                 const std::filesystem::path& repository)
    : gate_(gate),
      trouble_(never_ready_places_made(gate, repository)),
      host_("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST),
      gated_("QV_TEST_INTERPOSE_HOST_GATE", gate.string()) {}

qv_base::UniqueFd NeverReadyInterposeHost::gate_once_started() const {
  // Opening a FIFO to write waits for its reader: the host, once started.
  return qv_base::UniqueFd(::open(gate_.c_str(), O_WRONLY | O_CLOEXEC));
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
