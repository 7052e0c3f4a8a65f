#include "qv_proc_contain/bounded_output.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "qv_base/duration_text.hpp"
#include "qv_base/utf8.hpp"
#include "thread_name.hpp"

namespace qv_proc_contain::bounded_output {
namespace {

using Clock = std::chrono::steady_clock;
using qv_base::UniqueFd;

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The queue between the reader threads and the waiting caller. Each reader
// sends exactly one message, the whole stream; the queue is closed for
// receiving once every reader has sent, and closed for sending once the
// caller has stopped listening.
class OutputQueue {
 public:
  struct Message {
    int stream;  // 0 standard output, 1 standard error
    std::string bytes;
  };

  void add_sender() {
    const std::scoped_lock lock(mutex_);
    ++senders_;
  }

  // Delivers `message` unless the caller has gone; ends this sender.
  void send(Message message) {
    {
      const std::scoped_lock lock(mutex_);
      --senders_;
      if (!receiver_gone_)
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
  }

  // The next message; nullopt when the queue closed without one or the
  // deadline came first (then `timed_out` is set).
  std::optional<Message> receive_until(Clock::time_point deadline, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out =
        !changed_.wait_until(lock, deadline, [&] { return !messages_.empty() || senders_ == 0; });
    if (messages_.empty())
      return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

  // Output arriving from now on is dropped at once instead of being kept
  // until the last reader ends.
  void close_receiver() {
    const std::scoped_lock lock(mutex_);
    receiver_gone_ = true;
    messages_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> messages_;
  int senders_ = 0;
  bool receiver_gone_ = false;
};

// Closes the caller's side of the queue on every way out of output_within.
class ReceiverGuard {
 public:
  explicit ReceiverGuard(std::shared_ptr<OutputQueue> queue) : queue_(std::move(queue)) {}
  ReceiverGuard(const ReceiverGuard&) = delete;
  ReceiverGuard& operator=(const ReceiverGuard&) = delete;
  ~ReceiverGuard() { queue_->close_receiver(); }

 private:
  std::shared_ptr<OutputQueue> queue_;
};

// Body of a reader thread: the whole stream, then one message. A read error
// ends the stream early; what was read until then still counts.
void read_stream(UniqueFd pipe, int stream, const std::shared_ptr<OutputQueue>& queue) {
  name_current_thread("bounded-output-reader");
  std::string bytes;
  std::array<char, 65536> chunk{};
  while (true) {
    const ssize_t count = ::read(pipe.get(), chunk.data(), chunk.size());
    if (count > 0) {
      bytes.append(chunk.data(), static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  queue->send({stream, std::move(bytes)});
}

// Detached, so a reader whose pipe a stray process keeps open never holds up
// the caller; it owns its pipe end and its share of the queue.
std::optional<std::error_code> start_reader(UniqueFd pipe, int stream,
                                            const std::shared_ptr<OutputQueue>& queue) {
  queue->add_sender();
  try {
    std::thread(read_stream, std::move(pipe), stream, queue).detach();
  } catch (const std::system_error& error) {
    queue->send({stream, {}});  // balances add_sender(); nobody waits for it
    return error.code();
  }
  return std::nullopt;
}

// now + limit, saturated so that a huge limit means "no deadline".
Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  const Clock::time_point now = Clock::now();
  if (limit > Clock::time_point::max() - now)
    return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

std::string ProbeError::to_string() const {
  switch (kind.kind) {
    case ProbeFailure::Kind::Spawn:
      return "`" + command_line + "` could not be started: " + kind.os_error.message();
    case ProbeFailure::Kind::TimedOut:
      return "`" + command_line + "` did not answer within " + qv_base::seconds_text(kind.limit) +
             "s and was killed";
    case ProbeFailure::Kind::Wait:
      return "waiting for `" + command_line + "` failed: " + kind.os_error.message();
  }
  return {};
}

std::string render_command_line(const Command& command) {
  std::string line = qv_base::utf8_lossy(command.program());
  for (const std::string& argument : command.arguments()) {
    line += ' ';
    line += qv_base::utf8_lossy(argument);
  }
  return line;
}

std::expected<ProcessOutput, ProbeError> probe_output(Command command,
                                                      std::chrono::nanoseconds limit) {
  std::string command_line = render_command_line(command);
  auto output = output_within(std::move(command), limit);
  if (!output)
    return std::unexpected(ProbeError{std::move(command_line), output.error()});
  return std::move(*output);
}

std::expected<ProcessOutput, ProbeFailure> output_within(Command command,
                                                         std::chrono::nanoseconds limit) {
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Piped).set_stderr(Stdio::Piped).process_group(0);
  const Clock::time_point deadline = deadline_after(limit);

  auto spawned = command.spawn();
  if (!spawned)
    return std::unexpected(ProbeFailure::spawn(spawned.error()));
  Child child = std::move(*spawned);

  auto queue = std::make_shared<OutputQueue>();
  const ReceiverGuard receiver(queue);
  int readers = 0;
  for (int stream : {0, 1}) {
    UniqueFd& pipe = stream == 0 ? child.stdout_pipe() : child.stderr_pipe();
    if (const auto error = start_reader(std::move(pipe), stream, queue)) {
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::spawn(*error));
    }
    ++readers;
  }

  ProcessOutput output;
  for (int received = 0; received < readers; ++received) {
    bool timed_out = false;
    auto message = queue->receive_until(deadline, timed_out);
    if (!message) {
      if (!timed_out)
        break;  // every reader is done
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::timed_out(limit));
    }
    (message->stream == 0 ? output.standard_output : output.standard_error) =
        std::move(message->bytes);
  }

  // Both streams have ended, but a tool may close them and keep running.
  while (true) {
    const auto status = child.try_wait();
    if (!status) {
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::wait(status.error()));
    }
    if (*status) {
      output.status = **status;
      return output;
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(child);
      return std::unexpected(ProbeFailure::timed_out(limit));
    }
    std::this_thread::sleep_for(kPollInterval);  // resumes after signals
  }
}

void kill_and_reap(Child& child) {
  const pid_t pid = child.pid();
  if (pid > 1)
    ::kill(-pid, SIGKILL);
  if (!child.status())
    ::kill(pid, SIGKILL);  // already gone is fine
  child.stdin_pipe().reset();
  if (child.status())
    return;
  (void)child.wait();  // a failure leaves the status unknown; nothing else to do
}

}  // namespace qv_proc_contain::bounded_output
