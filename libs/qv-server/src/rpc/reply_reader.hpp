#pragma once
// The reader of a control connection: reads every frame the daemon sends and
// routes it (subscriptions.hpp), until the stream ends, a read fails, a frame
// announces more than kMaxReplyBodyBytes or a body does not decode. Then it
// warns, unless the stream simply ended, closes the pending table and ends.

#include <asio/awaitable.hpp>

#include <memory>

#include "qv_ipc/ipc_stream.hpp"
#include "qv_server/rpc/pending.hpp"
#include "qv_server/rpc/subscriptions.hpp"

namespace qv_server::rpc::client {

asio::awaitable<void> read_replies(std::shared_ptr<qv_ipc::IpcStream> stream,
                                   std::shared_ptr<Pending> pending,
                                   std::shared_ptr<const Subscriptions> subscriptions);

}  // namespace qv_server::rpc::client
