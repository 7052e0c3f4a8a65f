// libFuzzer target for the reader of task-manager frames, driven over a byte
// stream as the snapshots daemon's relay reads a session socket: frame after
// frame until one fails, each read short and some interrupted. Whatever the
// stream announces, no allocation made while reading may outgrow about twice
// what has arrived (a session that announces 16 MiB and sends four bytes
// must not cost 16 MiB), everything held at once, decoded messages
// included, stays within a small multiple of it (a list's offsets must not
// buy room for whole records), and a frame read must end exactly where its
// length word says.
//
// The first input byte sets the longest read (1 to 255 bytes; 255: no limit),
// the second n makes every (n+1)-th read fail as interrupted (0: none), so
// reads still make progress; the rest is the stream.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target fuzz_task_manager_frames
//   build/fuzz/fuzz/session-events-ssz/fuzz_task_manager_frames -max_total_time=300
//
// Inputs may reach 64 KiB unless -max_len says otherwise: a reader's first
// step is 4096 bytes, and what lies past it is what must be reached.

#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "allocation_watch.hpp"

#include <qv_task_manager_wire/task_manager_wire_io.hpp>

namespace {

namespace wire = qv_core::task_manager_wire;

// What a reader may hold beyond twice what arrived: its first room for a
// body, and the small frames of its coroutines.
constexpr std::size_t kSlack = 4096 + 1024;
// What a reader may hold at once, all allocations together, per byte that
// arrived: the body, and the decoded messages (an empty byte string is four
// bytes of offset on the wire and a vector in memory); plus the reader's
// own frames and buffers.
constexpr std::size_t kLivePerByte = 16;
constexpr std::size_t kLiveSlack = 64 * 1024;

// A readable stream over `bytes` that hands out at most `longest` bytes a
// read and fails every (`interruptions`+1)-th read as interrupted, never
// when `interruptions` is 0.
class ScriptedStream {
 public:
  using executor_type = asio::io_context::executor_type;

  ScriptedStream(asio::io_context& io, std::span<const std::uint8_t> bytes, std::size_t longest,
                 unsigned interruptions)
      : executor_(io.get_executor()),
        bytes_(bytes),
        longest_(longest),
        interruptions_(interruptions) {}

  [[nodiscard]] executor_type get_executor() const noexcept { return executor_; }
  [[nodiscard]] std::size_t delivered() const noexcept { return delivered_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          auto [error, count] = read(into);
          asio::post(executor_, [handler = std::move(handler), error, count]() mutable {
            std::move(handler)(error, count);
          });
        },
        token, buffers);
  }

 private:
  std::pair<std::error_code, std::size_t> read(const asio::mutable_buffer& into) {
    if (interruptions_ != 0 && ++reads_ % (interruptions_ + 1) == 0)
      return {asio::error::interrupted, 0};
    if (delivered_ == bytes_.size())
      return {asio::error::eof, 0};
    const std::size_t count = std::min({into.size(), longest_, bytes_.size() - delivered_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(delivered_), count,
                static_cast<std::uint8_t*>(into.data()));
    delivered_ += count;
    qv_fuzz::allocation_watch.arrived = delivered_;
    return {std::error_code{}, count};
  }

  executor_type executor_;
  std::span<const std::uint8_t> bytes_;
  std::size_t longest_;
  unsigned interruptions_;
  std::size_t delivered_ = 0;
  unsigned reads_ = 0;
};

// Where the frame that starts at `at` ends, by its length word.
std::size_t frame_end(std::span<const std::uint8_t> stream, std::size_t at) {
  return at + qv_ssz::frame_header_size + qv_ssz::load_u32_le(stream.subspan(at, 4));
}

asio::awaitable<void> read_every_frame(ScriptedStream& stream,
                                       std::span<const std::uint8_t> bytes) {
  for (;;) {
    const std::size_t at = stream.delivered();
    const auto message = co_await wire::read_from(stream);
    if (!message)
      co_return;
    if (stream.delivered() != frame_end(bytes, at)) {
      std::fputs("a frame was read past or short of its length word\n", stderr);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qv_fuzz::install_allocation_watch(
      {.slack = kSlack, .live_per_byte = kLivePerByte, .live_slack = kLiveSlack});
  // Past the first step by default (see the top of this file).
  static std::vector<char*> arguments(*argv, *argv + *argc);
  static char longer[] = "-max_len=65536";
  const bool given = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return std::string_view(argument).starts_with("-max_len=");
  });
  if (!given) {
    arguments.push_back(longer);
    *argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    *argv = arguments.data();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::size_t longest = data[0] == 0xFF ? SIZE_MAX : std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  asio::io_context io;
  ScriptedStream stream(io, bytes, longest, data[1]);
  qv_fuzz::start_allocation_watch();
  asio::co_spawn(io, read_every_frame(stream, bytes), asio::detached);
  io.run();
  qv_fuzz::stop_allocation_watch();
  return 0;
}
