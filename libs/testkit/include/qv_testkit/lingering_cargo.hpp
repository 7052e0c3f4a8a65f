#pragma once
// A Unix socket whose queue holds, still in flight, a TCP socket set to
// linger a day with data it cannot send: the loopback end it is connected
// to never reads. Whoever drops the last reference to `carrier` releases
// the TCP socket, and that release waits in its close, on the thread that
// dropped it, until `stalled_reader` reads or goes; a receiver that turns
// off lingering on the sockets it receives never sees this one.
//
//   auto cargo = qv_testkit::lingering_cargo();
//   ASSERT_TRUE(cargo);
//   hand_over(std::move(cargo->carrier));   // its last close must not wait
//   cargo->stalled_reader.reset();          // lets the lingering close end

#include <optional>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

struct LingeringCargo {
  qv_base::UniqueFd carrier;
  qv_base::UniqueFd stalled_reader;
};

// Nothing when the loopback or a socket pair cannot be had.
[[nodiscard]] std::optional<LingeringCargo> lingering_cargo();

}  // namespace qv_testkit
