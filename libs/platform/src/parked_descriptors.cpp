/*
 * Parks open descriptors inside a socket's receive queue, so that one holder descriptor stands for
 * the whole set until it is taken back or dropped. Parking sends them as rights over a fresh
 * socket pair, then closes the originals and the sending end. The count remembered by park tells
 * take how many to ask for, and 0 means there is nothing to receive.
 */
#include "qv_platform/parked_descriptors.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <utility>

#include "qv_platform/socket_rights.hpp"

namespace qv_platform {

std::expected<ParkedDescriptors, std::error_code> ParkedDescriptors::park(
    std::span<qv_base::UniqueFd> fds, const std::shared_ptr<ClosingTally>& tally) {
  std::vector<int> numbers;
  for (const qv_base::UniqueFd& fd : fds) {
    // Invalid entries are left out, so take can give back fewer descriptors than the span had
    // entries.
    if (fd.valid())
      numbers.push_back(fd.get());
  }
  if (numbers.empty())
    return ParkedDescriptors(qv_base::UniqueFd(), 0, tally);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  qv_base::UniqueFd holder(ends[0]);
  // Goes once the message is sent: the queue stays with the other end, and
  // a socket's close never waits.
  const qv_base::UniqueFd sender(ends[1]);
  // One byte carries them: rights never travel without data.
  auto sent = send_with_rights(sender.get(), std::string_view("p", 1), numbers);
  if (!sent)
    return std::unexpected(sent.error());
  // Closed only after the send succeeded: on any earlier return the caller still owns its
  // descriptors unchanged.
  close_without_waiting(fds, tally);
  return ParkedDescriptors(std::move(holder), numbers.size(), tally);
}

// Closing the holder discards the queued message and with it the parked descriptors. With count_
// at 0, a later take returns an empty list.
void ParkedDescriptors::drop() noexcept {
  if (!holder_.valid())
    return;
  count_ = 0;
  close_without_waiting(std::span(&holder_, 1), tally_);
}

std::expected<std::vector<qv_base::UniqueFd>, std::error_code> ParkedDescriptors::take() {
  if (count_ == 0)
    return std::vector<qv_base::UniqueFd>{};
  std::array<char, 1> byte{};
  auto received = receive_with_rights(holder_.get(), byte, count_);
  // A failed receive leaves holder_ and count_ as they were, so the object still counts as holding
  // descriptors.
  if (!received)
    return std::unexpected(received.error());
  holder_.reset();
  count_ = 0;
  return std::move(received->descriptors);
}

}  // namespace qv_platform
