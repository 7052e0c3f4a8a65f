#include "qv_proc_contain/pipe_reader.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "qv_base/read_all.hpp"
#include "qv_platform/thread_name.hpp"

namespace qv_proc_contain {
namespace detail {

// Shared by one reader and one receiver. The reader either sends once or
// ends without sending; either way `sender_done` is set exactly once.
struct PipeChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<PipeOutput> message;
  bool sender_done = false;
  bool receiver_gone = false;
};

}  // namespace detail

namespace {

using detail::PipeChannel;

// The reader's end: sends at most once, and marks the channel finished when
// it goes away without sending (the read loop threw).
class PipeSender {
 public:
  explicit PipeSender(std::shared_ptr<PipeChannel> channel) : channel_(std::move(channel)) {}
  PipeSender(PipeSender&&) noexcept = default;
  PipeSender(const PipeSender&) = delete;
  PipeSender& operator=(const PipeSender&) = delete;
  ~PipeSender() { finish(std::nullopt); }

  void send(PipeOutput output) { finish(std::move(output)); }

 private:
  void finish(std::optional<PipeOutput> output) noexcept {
    if (!channel_)
      return;
    {
      const std::scoped_lock lock(channel_->mutex);
      channel_->sender_done = true;
      if (!channel_->receiver_gone)
        channel_->message = std::move(output);
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

  std::shared_ptr<PipeChannel> channel_;
};

void run_reader(qv_base::UniqueFd pipe, std::string thread_name, PipeSender sender) {
  if (!thread_name.empty())
    qv_platform::name_current_thread(thread_name);
  try {
    auto bytes = qv_base::read_all(pipe.get());
    pipe.reset();
    sender.send(bytes ? PipeOutput{std::move(*bytes), std::nullopt}
                      : PipeOutput{{}, bytes.error()});
  } catch (...) {
    // Out of memory for the bytes read: the sender goes away unsent and the
    // receiver learns that the reader disconnected.
  }
}

}  // namespace

PipeReceiver::PipeReceiver(std::shared_ptr<detail::PipeChannel> channel) noexcept
    : channel_(std::move(channel)) {}

PipeReceiver& PipeReceiver::operator=(PipeReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PipeReceiver::~PipeReceiver() {
  close();
}

void PipeReceiver::close() noexcept {
  if (!channel_)
    return;
  const std::scoped_lock lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->message.reset();
}

std::expected<PipeOutput, PipeReceiveFailure> PipeReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  if (!channel_)
    return std::unexpected(PipeReceiveFailure::Disconnected);
  std::unique_lock lock(channel_->mutex);
  const auto done = [&] { return channel_->sender_done; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    channel_->changed.wait(lock, done);
  } else if (!channel_->changed.wait_until(lock, deadline, done)) {
    return std::unexpected(PipeReceiveFailure::TimedOut);
  }
  if (!channel_->message)
    return std::unexpected(PipeReceiveFailure::Disconnected);
  PipeOutput output = std::move(*channel_->message);
  channel_->message.reset();
  return output;
}

std::expected<PipeReceiver, std::error_code> start_pipe_reader(qv_base::UniqueFd pipe,
                                                               std::string_view thread_name) {
  auto channel = std::make_shared<detail::PipeChannel>();
  try {
    std::thread(run_reader, std::move(pipe), std::string(thread_name), PipeSender(channel))
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  return PipeReceiver(std::move(channel));
}

}  // namespace qv_proc_contain
