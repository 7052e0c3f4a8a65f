#pragma once
// A Unix-socket server for one exchange, run on its own thread, for the tests
// of clients that send a request and read a reply:
//
//   qv_testkit::OneShotServer server(dir.path() / "peer.sock", {.request_bytes = 6,
//                                                               .reply = {1, 0, 0, 0, 7}});
//   auto answer = client_call(dir.path() / "peer.sock");
//   EXPECT_EQ(server.finish(), expected_request_bytes);
//
// It accepts one connection, reads exactly `request_bytes` bytes (fewer when
// the client stops early), writes `reply` (nothing, for a server that never
// answers), then holds the connection open until the client closes it, or
// hangs up at once when the script says so. The
// socket is listening when the constructor returns. Destruction stops the
// thread wherever it waits.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

class OneShotServer {
 public:
  enum class AfterReply : std::uint8_t { WaitForClient, HangUp };

  struct Script {
    std::size_t request_bytes = 0;
    std::vector<std::uint8_t> reply;
    AfterReply after_reply = AfterReply::WaitForClient;
  };

  // Throws std::system_error when the socket cannot be made.
  OneShotServer(const std::filesystem::path& path, Script script);
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;
  ~OneShotServer();

  // Waits until the client has closed the connection and returns the bytes
  // the server received.
  [[nodiscard]] std::vector<std::uint8_t> finish();

 private:
  void serve(Script script);

  qv_base::UniqueFd listener_;
  qv_base::UniqueFd stop_read_;
  qv_base::UniqueFd stop_write_;
  std::vector<std::uint8_t> received_;
  std::thread thread_;
};

}  // namespace qv_testkit
