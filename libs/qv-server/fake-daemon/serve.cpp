// Serving one connection of the fake daemon: read a request, write it to the
// journal, answer as the script says.

#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <ranges>
#include <thread>
#include <utility>

#include "fake_daemon.hpp"
#include "qv_base/try.hpp"
#include "qv_ssz/frame.hpp"

namespace qv_server::fake_daemon {
namespace {

// A reply and the frames that follow it.
struct Outgoing {
  Bytes reply;
  std::vector<Bytes> after;
};

// send may take only part of the bytes: if 4 of 10 are taken, the view shrinks to the last 6 and
// the loop goes on. MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that
// would end the process.
bool write_bytes(int fd, qv_ssz::ByteView bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

Bytes frame_of(const ControlResponse& response) {
  return qv_ssz::encode_frame_of(response.value, qv_ssz::ByteOrder::little_endian);
}

// Raw bytes go out exactly as scripted, without the framing that frame_of adds, so a script can
// send malformed frames.
std::expected<Bytes, qv_base::ErrorChain> bytes_of(const FrameSpec& frame) {
  if (frame.raw)
    return *frame.raw;
  return frame_of(QV_TRY(response_of(frame)));
}

std::expected<std::vector<Bytes>, qv_base::ErrorChain> bytes_of(
    const std::vector<FrameSpec>& frames) {
  std::vector<Bytes> out;
  for (const auto& frame : frames)
    out.push_back(QV_TRY(bytes_of(frame)));
  return out;
}

bool write_all_of(int fd, const std::vector<Bytes>& frames) {
  return std::ranges::all_of(frames, [fd](const Bytes& frame) { return write_bytes(fd, frame); });
}

bool write_out(int fd, const Outgoing& outgoing) {
  return write_bytes(fd, outgoing.reply) && write_all_of(fd, outgoing.after);
}

void append_to_journal(const std::optional<std::filesystem::path>& journal,
                       const ControlRequest& request) {
  if (!journal)
    return;
  std::ofstream out(*journal, std::ios::app);
  out << journal_line(request) << '\n';
}

enum class Next : std::uint8_t { next_request, close };

// An error means that a scripted frame or reply could not be built; a failed write is no error but
// Next::close.
std::expected<Next, qv_base::ErrorChain> answer(int fd, const ControlRequest& request,
                                                Script& script, std::vector<Outgoing>& held) {
  const Rule rule = script.next_rule(request.variant_name()).value_or(Rule{});
  // These frames are written at once, even while replies are being held back.
  if (!write_all_of(fd, QV_TRY(bytes_of(rule.before))))
    return Next::close;
  // Closing comes after the `before` frames but ahead of the rest, so the rule's delay, reply and
  // `after` frames have no effect.
  if (rule.close)
    return Next::close;
  if (rule.delay.count() > 0)
    std::this_thread::sleep_for(rule.delay);
  // Reply and `after` frames are both built before either is written, so a fault in the latter
  // also keeps the reply back.
  Outgoing outgoing{rule.raw ? *rule.raw : frame_of(QV_TRY(reply_to(request, rule))),
                    QV_TRY(bytes_of(rule.after))};
  if (script.hold_replies == 0)
    return write_out(fd, outgoing) ? Next::next_request : Next::close;
  held.push_back(std::move(outgoing));
  // With hold_replies at 3, the first two requests only queue their replies; the third releases
  // them in the order 3, 2, 1, each followed by its own `after` frames.
  if (held.size() < script.hold_replies)
    return Next::next_request;
  // Holding happens once per script: from here on replies go out directly, on later connections
  // too.
  script.hold_replies = 0;
  for (const auto& reply : std::views::reverse(held)) {
    if (!write_out(fd, reply))
      return Next::close;
  }
  held.clear();
  return Next::next_request;
}

}  // namespace

void serve_connection(int fd, Script& script, const std::optional<std::filesystem::path>& journal) {
  // Belongs to this connection: replies still held when it ends are dropped.
  std::vector<Outgoing> held;
  while (true) {
    const auto body = qv_ssz::read_frame(fd, qv_ssz::FrameFormat{});
    if (!body)
      return;
    auto decoded = qv_ssz::decode<ControlRequest::Union>(*body);
    if (!decoded) {
      std::cerr << "qv_fake_unified_daemon: undecodable request: "
                << qv_ssz::to_string(decoded.error()) << '\n';
      return;
    }
    const ControlRequest request{*std::move(decoded)};
    // Journalled before it is answered, so a request whose rule closes the connection is recorded
    // too.
    append_to_journal(journal, request);
    const auto next = answer(fd, request, script, held);
    if (!next) {
      std::cerr << "qv_fake_unified_daemon: " << next.error() << '\n';
      return;
    }
    if (*next == Next::close)
      return;
  }
}

}  // namespace qv_server::fake_daemon
