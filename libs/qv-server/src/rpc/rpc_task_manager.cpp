// The connection side of RpcTaskManager: connecting, request ids, the
// request-reply exchange and the operations that start tasks of their own.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

#include "frame_writer.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/io_error.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_trace/trace.hpp"
#include "reply_reader.hpp"

namespace qv_server::rpc::client {
namespace {

using qv_core::task_manager::OneShot;

// Writes the request; a failed write is the warning `failure` and false.
asio::awaitable<bool> write_or_warn(std::shared_ptr<FrameWriter> writer, ControlRequest request,
                                    std::string_view failure) {
  const auto written = co_await writer->write(request);
  if (!written) {
    QV_WARN(kTraceTarget, failure, {"err", qv_base::os_error_text(written.error())});
    co_return false;
  }
  co_return true;
}

// Sends a task's SubscribeTaskEvents and, once the daemon acknowledges it,
// routes the subscription's pushes to the task's channel. Failures are
// warnings; the task's channel then simply gets no events.
asio::awaitable<void> subscribe_task_events(std::shared_ptr<FrameWriter> writer,
                                            std::shared_ptr<Subscriptions> subscriptions,
                                            ControlRequest request, ReplyWait reply,
                                            Subscriptions::EventRoute route) {
  if (!co_await write_or_warn(std::move(writer), std::move(request),
                              "RpcTaskManager: failed to send SubscribeTaskEvents")) {
    co_return;
  }
  const auto response = co_await reply.receive();
  if (!response) {
    QV_WARN(kTraceTarget, "RpcTaskManager: SubscribeTaskEvents response dropped");
    co_return;
  }
  const auto* ack = std::get_if<ControlResponse::SubscribeTaskEventsAck>(&response->value);
  if (ack == nullptr) {
    QV_WARN(kTraceTarget, "RpcTaskManager: unexpected reply to SubscribeTaskEvents",
            {"other", qv_core::control_plane_wire::debug_string(*response)});
    co_return;
  }
  subscriptions->acknowledge(ack->value.subscription_id, std::move(route));
}

}  // namespace

std::shared_ptr<RpcTaskManager> RpcTaskManager::connect(qv_ipc::IpcStream stream) {
  // Both halves share the stream: the reader has one read in flight, the
  // writer one write, and the socket closes when both are gone.
  auto shared_stream = std::make_shared<qv_ipc::IpcStream>(std::move(stream));
  auto writer = std::make_shared<FrameWriter>(shared_stream);
  auto pending = std::make_shared<Pending>();
  auto subscriptions = std::make_shared<Subscriptions>();
  asio::co_spawn(writer->executor(), read_replies(std::move(shared_stream), pending, subscriptions),
                 asio::detached);
  return std::shared_ptr<RpcTaskManager>(
      new RpcTaskManager(std::move(writer), std::move(pending), std::move(subscriptions)));
}

RpcTaskManager::RpcTaskManager(std::shared_ptr<FrameWriter> writer,
                               std::shared_ptr<Pending> pending,
                               std::shared_ptr<Subscriptions> subscriptions)
    : writer_(std::move(writer)),
      pending_(std::move(pending)),
      subscriptions_(std::move(subscriptions)) {}

RpcTaskManager::~RpcTaskManager() = default;

std::uint64_t RpcTaskManager::draw_request_id() const {
  return next_request_id_.fetch_add(1, std::memory_order_seq_cst);
}

asio::awaitable<Exchange> RpcTaskManager::send_and_await(ControlRequest request) const {
  const auto request_id = request.request_id();
  auto reply = OneShot<ControlResponse>::make();
  // Registered before the write, so that a reply arriving at once finds it.
  pending_->insert(request_id, std::move(reply.sender));
  if (const auto written = co_await writer_->write(request); !written) {
    (void)pending_->take(request_id);
    co_return std::unexpected(qv_base::ErrorChain(qv_base::os_error_text(written.error())));
  }
  auto response = co_await reply.receiver.receive();
  if (!response)
    co_return std::unexpected(qv_base::ErrorChain(std::string(kResponseChannelClosed)));
  co_return *std::move(response);
}

void RpcTaskManager::set_mcp_config_path(std::optional<std::filesystem::path> path) const {
  const auto request_id = draw_request_id();
  // The slot's receiving end is dropped at once: the reply is discarded.
  pending_->insert(request_id, OneShot<ControlResponse>::make().sender);
  ControlRequest request{ControlRequest::SetMcpConfigPath{{
      .request_id = request_id,
      .path = path ? path->native() : std::string(),
      .has_path = path.has_value(),
  }}};
  asio::co_spawn(writer_->executor(),
                 write_or_warn(writer_, std::move(request),
                               "RpcTaskManager: set_mcp_config_path write failed"),
                 asio::detached);
}

task_manager::BroadcastReceiver<SessionEvent> RpcTaskManager::task_events_receiver(
    std::string task_id) const {
  auto events = subscriptions_->events_of(task_id);
  if (!events.created)
    return std::move(events.receiver);
  const auto request_id = draw_request_id();
  auto reply = OneShot<ControlResponse>::make();
  pending_->insert(request_id, std::move(reply.sender));
  ControlRequest request{
      ControlRequest::SubscribeTaskEvents{{.request_id = request_id, .task_id = task_id}}};
  asio::co_spawn(
      writer_->executor(),
      subscribe_task_events(writer_, subscriptions_, std::move(request), std::move(reply.receiver),
                            {std::move(task_id), std::move(events.created)}),
      asio::detached);
  return std::move(events.receiver);
}

task_manager::WatchReceiver<TaskState> RpcTaskManager::task_status_watcher(
    std::string task_id) const {
  return subscriptions_->watch_status(task_id);
}

std::string_view RpcTaskManager::description() const {
  return "rpc (over daemon control socket)";
}

}  // namespace qv_server::rpc::client
