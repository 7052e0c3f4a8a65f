#pragma once
// The asio socket inside an IpcStream, for code that drives it with asio's
// own operations (composed reads and writes, cancellation).

#include <asio/local/stream_protocol.hpp>

#include "qv_ipc/ipc_stream.hpp"

namespace qv_ipc {

struct IpcStream::Socket {
  asio::local::stream_protocol::socket socket;
};

}  // namespace qv_ipc
