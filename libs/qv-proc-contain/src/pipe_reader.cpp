#include "qv_proc_contain/pipe_reader.hpp"

#include <algorithm>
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

// The first bytes of a stream and its last ones. The tail grows to twice its
// share before its oldest half is let go, so each byte is moved about once.
class HeadAndTail {
 public:
  explicit HeadAndTail(std::size_t keep_at_most)
      : head_limit_(keep_at_most - keep_at_most / 2), tail_limit_(keep_at_most / 2) {}

  void append(std::string_view bytes) {
    const std::size_t to_head = std::min(bytes.size(), head_limit_ - head_.size());
    head_.append(bytes.substr(0, to_head));
    bytes.remove_prefix(to_head);
    if (bytes.empty())
      return;
    tail_.append(bytes);
    if (tail_.size() > 2 * tail_limit_)
      drop_tail_front();
  }

  PipeOutput finish() && {
    drop_tail_front();
    PipeOutput output{std::move(head_), dropped_, std::nullopt};
    output.bytes += tail_;
    return output;
  }

 private:
  void drop_tail_front() {
    if (tail_.size() <= tail_limit_)
      return;
    const std::size_t excess = tail_.size() - tail_limit_;
    tail_.erase(0, excess);
    dropped_ += excess;
  }

  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;
  std::uint64_t dropped_ = 0;
};

void run_reader(qv_base::UniqueFd pipe, std::string thread_name, std::size_t keep_at_most,
                PipeSender sender) {
  if (!thread_name.empty())
    qv_platform::name_current_thread(thread_name);
  try {
    HeadAndTail kept(keep_at_most);
    const auto read =
        qv_base::read_each(pipe.get(), [&](std::string_view piece) { kept.append(piece); });
    pipe.reset();
    sender.send(read ? std::move(kept).finish() : PipeOutput{{}, 0, read.error()});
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
                                                               std::string_view thread_name,
                                                               std::size_t keep_at_most) {
  auto channel = std::make_shared<detail::PipeChannel>();
  try {
    std::thread(run_reader, std::move(pipe), std::string(thread_name), keep_at_most,
                PipeSender(channel))
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  return PipeReceiver(std::move(channel));
}

}  // namespace qv_proc_contain
