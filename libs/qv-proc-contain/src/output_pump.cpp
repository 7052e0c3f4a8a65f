/*
 * Polls a set of pipes once and moves what is ready into each pipe's buffer. A pipe is closed at
 * end of stream or on a read error, which is stored with that pipe, so the others carry on. Only a
 * failed poll fails the call.
 */
#include "qv_proc_contain/output_pump.hpp"

#include <poll.h>

#include <array>
#include <vector>

#include "qv_platform/host_calls.hpp"

namespace qv_proc_contain {

std::expected<std::size_t, std::error_code> pump_ready_pipes(std::span<OutputPipe> pipes,
                                                             int timeout_ms) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  std::vector<::pollfd> watched;
  watched.reserve(pipes.size());
  // A closed pipe stays in the list as -1, which poll passes over.
  for (const OutputPipe& pipe : pipes)
    watched.push_back({pipe.pipe->get(), POLLIN, 0});
  const auto ready = host.poll(watched, timeout_ms);
  if (!ready)
    return std::unexpected(std::error_code(ready.error().code, std::system_category()));

  std::array<char, 16384> chunk{};
  std::size_t read = 0;
  for (std::size_t index = 0; index < pipes.size(); ++index) {
    if (watched[index].fd < 0 || watched[index].revents == 0)
      continue;
    OutputPipe& pipe = pipes[index];
    // Counts pipes handled, not bytes, and includes those closed here; 0 means that none became
    // ready in time.
    ++read;
    // One read per ready pipe: a second could block once the pipe is empty.
    const auto count = host.read(pipe.pipe->get(), chunk);
    if (count && *count > 0) {
      pipe.bytes->append(chunk.data(), *count);
      continue;
    }
    if (!count)
      pipe.read_error = std::error_code(count.error().code, std::system_category());
    pipe.pipe->reset();
  }
  return read;
}

}  // namespace qv_proc_contain
