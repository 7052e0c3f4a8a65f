#pragma once
// A one-connection TCP server on 127.0.0.1 for the tests of the REST
// client, sending what no HTTP library sends: bad status lines, heads that
// end at the end of the stream, bad chunk sizes, a close inside a chunk, or
// nothing at all until the client gives up.

#include <cstdint>
#include <string>
#include <thread>

#include "qv_base/unique_fd.hpp"

namespace qv_background::testing {

class RawHttpServer {
 public:
  enum class AfterReply : std::uint8_t { Close, HoldUntilClientCloses };

  // Listens at once; serves one connection: reads the request head, writes
  // `reply`, then closes or holds the connection.
  explicit RawHttpServer(std::string reply, AfterReply after = AfterReply::Close);
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;
  ~RawHttpServer();

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // The request head as received; waits for the connection to be served.
  [[nodiscard]] std::string request();

 private:
  void serve(std::string reply, AfterReply after);

  qv_base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

}  // namespace qv_background::testing
