#pragma once
// Connecting to a Unix-domain socket whose listener must be trusted (see
// peer.hpp): the stream is handed out only when the process that listens runs
// as our effective user outside any sandbox profile, before a single byte is
// exchanged.

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>

#include <qv_platform/sandbox.hpp>

#include "qv_base/io_error.hpp"
#include "qv_ipc/ipc_stream.hpp"

namespace qv_ipc {

// Connects to the socket at `path` on the calling coroutine's executor:
//  1. the address is checked first (InvalidInput, see socket_address.hpp);
//  2. a non-blocking socket starts connecting; an immediate failure is the
//     operating system's (NotFound, ConnectionRefused, PermissionDenied...);
//  3. the coroutine waits until the socket is writable, the only suspension;
//  4. a pending socket error (SO_ERROR) is returned as the OS error;
//  5. the peer's credentials are read once and judged;
//  6. an untrusted listener fails with PermissionDenied,
//     "refusing the listener at <path>: <reason>".
// No socket stays open on any failure. `sandbox` answers whether the
// listener's pid is confined.
asio::awaitable<std::expected<IpcStream, qv_base::IoError>> connect_trusted(
    std::filesystem::path path,
    const qv_platform::sandbox::Sandbox& sandbox = qv_platform::sandbox::host_sandbox());

}  // namespace qv_ipc
