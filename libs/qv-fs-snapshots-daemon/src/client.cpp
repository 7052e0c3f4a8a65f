#include "qv_fs_snapshots_daemon/client.hpp"

#include "qv_base/utf8.hpp"
#include "qv_domain_types/workspace.hpp"

namespace qv_fs_snapshots_daemon::client {

std::string get_default_socket_path() {
  return qv_base::utf8_lossy(qv_domain_types::workspace::get_default_socket_path().native());
}

}  // namespace qv_fs_snapshots_daemon::client
