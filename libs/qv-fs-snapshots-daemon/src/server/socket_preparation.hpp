#pragma once
// The daemon's socket file from nothing to a listener: the directory, a
// stale socket cleared, the bind, mode 0o660 and (best effort) the
// directory owner's ids. DaemonServer::create holds the contract.

#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

[[nodiscard]] std::expected<asio::local::stream_protocol::acceptor, qv_base::ErrorChain>
prepare_listening_socket(const asio::any_io_executor& executor,
                         const std::filesystem::path& socket_path, qv_platform::HostCalls& host);

}  // namespace qv_fs_snapshots_daemon::server
