/*
 * Tests when a daemon start is handed to a recorder over a socket, and how that request goes. The
 * first part sets three environment variables and checks whether they produce a route for one
 * fixed pid file. The second part skips the environment: it builds a route to a socket in a
 * temporary directory, where a one-shot server plays the recorder, and checks the exact bytes sent
 * and the error text that results.
 */
#include "qv_server/daemon_spawn_route.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/one_shot_server.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_server::daemon_spawn_route::DaemonSpawnRoute;
using qv_testkit::ScopedEnv;

constexpr const char* kPidFile = "/run/qv/server.pid";
constexpr const char* kSocket = "/run/rec/spawn.sock";

// The rows about ownership need the real id of the test process, since a route must not lead a
// process back to itself.
std::string own_pid() {
  return std::to_string(::getpid());
}

struct RouteCase {
  std::string label;
  const char* routed_pid_file;  // nullptr: unset
  const char* socket;
  // A std::string cannot be null, so a marker stands for unset. The empty string remains usable as
  // a value of its own.
  std::string owner_pid;  // "<unset>": unset
  bool routes;
};

std::vector<RouteCase> route_cases() {
  const std::string unset = "<unset>";
  // Pid file paths match after repeated separators, `.` parts and a trailing separator are
  // dropped, but `..` is not resolved. The owner blocks the route only when it parses to this
  // process: surrounding whitespace, even U+3000, and a plus sign are accepted. A value that is no
  // number, or is 2^32 and so too large for 32 bits, counts as another owner, and the route
  // applies.
  return {
      {"same_pid_file", kPidFile, kSocket, unset, true},
      {"no_pid_file_variable", nullptr, kSocket, unset, false},
      {"doubled_separator", "/run//qv/server.pid", kSocket, unset, true},
      {"trailing_separator", "/run/qv/server.pid/", kSocket, unset, true},
      {"interior_current_dir", "/run/./qv/server.pid", kSocket, unset, true},
      {"parent_dir_not_resolved", "/run/qv/x/../server.pid", kSocket, unset, false},
      {"case_matters", "/run/QV/server.pid", kSocket, unset, false},
      {"relative_not_absolute", "run/qv/server.pid", kSocket, unset, false},
      {"another_pid_file", "/run/qv/other.pid", kSocket, unset, false},
      {"socket_unset", kPidFile, nullptr, unset, false},
      {"socket_empty", kPidFile, "", unset, false},
      {"owner_is_us", kPidFile, kSocket, own_pid(), false},
      {"owner_is_us_with_spaces", kPidFile, kSocket, " \t" + own_pid() + "\u3000\n", false},
      {"owner_is_us_with_plus", kPidFile, kSocket, "+" + own_pid(), false},
      {"owner_is_another", kPidFile, kSocket, std::to_string(::getpid() + 1), true},
      {"owner_negative", kPidFile, kSocket, "-" + own_pid(), true},
      {"owner_not_a_number", kPidFile, kSocket, own_pid() + "x", true},
      {"owner_above_32_bits", kPidFile, kSocket, "4294967296", true},
      {"owner_empty", kPidFile, kSocket, "", true},
      {"owner_not_utf8", kPidFile, kSocket, own_pid() + "\xff", true},
  };
}

class SpawnRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SpawnRoute, AppliesOnlyToItsPidFileAndNotToItsOwner) {
  const auto& c = GetParam();
  const ScopedEnv pid_file("QV_DAEMON_SPAWN_PID_FILE", c.routed_pid_file);
  const ScopedEnv socket("QV_DAEMON_SPAWN_SOCKET", c.socket);
  const ScopedEnv owner("QV_DAEMON_SPAWN_OWNER_PID",
                        c.owner_pid == "<unset>" ? nullptr : c.owner_pid.c_str());

  const auto route = DaemonSpawnRoute::for_daemon(kPidFile);

  if (c.routes) {
    EXPECT_EQ(route, DaemonSpawnRoute(kSocket));
  } else {
    EXPECT_EQ(route, std::nullopt);
  }
}

// The labels become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SpawnRoute, ::testing::ValuesIn(route_cases()),
                         qv_testkit::NameFromLabel{});

class RequestSpawn : public ::testing::Test {
 protected:
  // Four length bytes and a two-byte body, as the started test checks byte by byte. The server
  // must know how much to read before it replies.
  static constexpr std::size_t kRequestFrameBytes = 6;

  // Both failure tests expect this same text and differ only in the reason in parentheses.
  [[nodiscard]] std::string message_with(std::string_view reason) const {
    return "cannot start the Quorvel daemon from inside an agent session: the session's "
           "recorder at " +
           socket_.string() + " did not start it (" + std::string(reason) +
           "). A daemon started from here would end with this session; start it outside the "
           "session, or run `qv server autostart` once so the service manager starts it";
  }

  // The order matters: the socket path needs the directory, and the route needs the socket path.
  qv_testkit::TempDir dir_{"qv-route"};
  std::filesystem::path socket_ = dir_.path() / "recorder.sock";
  DaemonSpawnRoute route_{socket_.string()};
};

TEST_F(RequestSpawn, StartedReplyIsSuccessWhateverItsValues) {
  // The length 0x19 is 25, little-endian: one zero byte that marks the start as successful, plus
  // the 24 filler bytes added below. The filler is arbitrary, which shows that its content does
  // not affect the outcome.
  std::vector<std::uint8_t> reply = {0x19, 0x00, 0x00, 0x00, 0x00};
  reply.resize(reply.size() + 24, 0xEE);
  qv_testkit::OneShotServer recorder(socket_, {kRequestFrameBytes, reply});

  const auto started = route_.request_spawn();

  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(started.has_value()) << started.error().with_causes();
  EXPECT_EQ(recorder.finish(), (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 0x04, 0x00}));
}

TEST_F(RequestSpawn, RefusalCarriesTheRecordersTextWithInvalidBytesReplaced) {
  // The length 7 covers the byte 1, which marks a refusal, and six bytes of text.
  const std::vector<std::uint8_t> reply = {0x07, 0x00, 0x00, 0x00, 0x01, 'b',
                                           'u',  's',  'y',  0xC3, '!'};
  qv_testkit::OneShotServer recorder(socket_, {kRequestFrameBytes, reply});

  const auto started = route_.request_spawn();

  ASSERT_FALSE(started.has_value());
  // 0xC3 opens a two-byte sequence that `!` cannot continue. Only the 0xC3 is replaced, and the
  // `!` is kept.
  EXPECT_EQ(started.error().with_causes(), message_with("busy\uFFFD!"));
}

TEST_F(RequestSpawn, FailedExchangeGivesItsErrorAsTheReason) {
  // No server is started here, so the socket file does not exist and connecting fails with error
  // 2.
  const auto started = route_.request_spawn();

  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().with_causes(), message_with("No such file or directory (os error 2)"));
}

}  // namespace
