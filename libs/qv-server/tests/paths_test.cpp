/*
 * Checks where the daemon's PID file, control socket, locks and log are placed. One table passes a
 * hand-built PathEnvironment (QV_HOME, socket directory, home), so its cases do not depend on the
 * real environment. A second table starts from a PID file path and expects the lock and log names
 * beside it. Two plain tests set real variables through ScopedEnv, to cover the functions that
 * read the process environment themselves.
 */
#include "qv_server/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace {

using namespace qv_server::paths;

// The bytes the Caches route adds to the home directory:
// "/Library/Caches/com.quorvel.daemon/daemon.sock".
constexpr std::size_t kCachesSuffixBytes = 46;

// Pads "/h" with x to exactly `bytes`, so 5 gives "/hxxx". Ask for at least 2, since resize would
// cut a smaller request into the prefix.
std::string home_of_length(std::size_t bytes) {
  std::string home = "/h";
  home.resize(bytes, 'x');
  return home;
}

struct DefaultPathCase {
  std::string label;
  PathEnvironment environment;
  std::string pid_file;
  std::string control_socket;
};

std::vector<DefaultPathCase> default_path_cases() {
  const std::string not_utf8 = "/q\xff\xfe";
  // With "/daemon.sock" this makes 1 + 200 + 12 = 213 bytes, and the case expects it unchanged:
  // the move to /tmp applies to the Caches route, not to a socket directory given explicitly.
  const std::string long_dir = "/" + std::string(200, 'd');
  // These two homes sit on either side of the limit. The labels put it at 103, so they are 57 and
  // 58 bytes long; the 46 bytes of the suffix bring them to 103, which stays, and 104, which moves
  // to /tmp.
  const std::string home_103 = home_of_length(kMaxSocketPathBytes - kCachesSuffixBytes);
  const std::string home_104 = home_of_length(kMaxSocketPathBytes + 1 - kCachesSuffixBytes);
  return {
      {"qv_home_given", {"/q", std::nullopt, "/h"}, "/q/server.pid", "/q/daemon.sock"},
      {"socket_dir_before_qv_home", {"/q", "/s", "/h"}, "/q/server.pid", "/s/daemon.sock"},
      {"qv_home_not_utf8",
       {not_utf8, std::nullopt, "/h"},
       "/h/Library/Application Support/quorvel/server.pid",
       "/h/Library/Caches/com.quorvel.daemon/daemon.sock"},
      {"qv_home_not_utf8_socket_dir_still_counts",
       {not_utf8, "/s", "/h"},
       "/h/Library/Application Support/quorvel/server.pid",
       "/s/daemon.sock"},
      {"socket_dir_not_utf8_falls_to_qv_home",
       {"/q", not_utf8, "/h"},
       "/q/server.pid",
       "/q/daemon.sock"},
      {"qv_home_empty_gives_relative_paths", {"", std::nullopt, "/h"}, "server.pid", "daemon.sock"},
      {"nothing_set_and_no_home",
       {std::nullopt, std::nullopt, "."},
       "./Library/Application Support/quorvel/server.pid",
       "./Library/Caches/com.quorvel.daemon/daemon.sock"},
      {"socket_path_of_103_bytes_kept",
       {std::nullopt, std::nullopt, home_103},
       home_103 + "/Library/Application Support/quorvel/server.pid",
       home_103 + "/Library/Caches/com.quorvel.daemon/daemon.sock"},
      {"socket_path_of_104_bytes_moves_to_tmp",
       {std::nullopt, std::nullopt, home_104},
       home_104 + "/Library/Application Support/quorvel/server.pid",
       "/tmp/com.quorvel.daemon/daemon.sock"},
      {"long_socket_dir_used_as_given",
       {std::nullopt, long_dir, "/h"},
       "/h/Library/Application Support/quorvel/server.pid",
       long_dir + "/daemon.sock"},
  };
}

class DefaultPaths : public ::testing::TestWithParam<DefaultPathCase> {};

TEST_P(DefaultPaths, FollowTheEnvironment) {
  const auto& c = GetParam();
  // native() compares the exact text. Equality of paths goes component by component and would
  // accept a doubled separator.
  EXPECT_EQ(default_pid_file_path(c.environment).native(), c.pid_file);
  EXPECT_EQ(default_control_socket_path(c.environment).native(), c.control_socket);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultPaths, ::testing::ValuesIn(default_path_cases()),
                         qv_testkit::NameFromLabel{});

// May share its name with the table's suite, because GoogleTest registers that one as
// Cases/DefaultPaths. The bad byte in QV_HOME sends the PID file to HOME, while the socket still
// follows QV_SOCKET_DIR.
TEST(DefaultPaths, ReadTheProcessEnvironment) {
  const qv_testkit::ScopedEnv qv_home("QV_HOME", "/q\xff");
  const qv_testkit::ScopedEnv socket_dir("QV_SOCKET_DIR", "/run/s");
  const qv_testkit::ScopedEnv home("HOME", "/home/u");

  EXPECT_EQ(default_pid_file_path(), "/home/u/Library/Application Support/quorvel/server.pid");
  EXPECT_EQ(default_control_socket_path(), "/run/s/daemon.sock");
}

TEST(HomeDirectory, EmptyHomeFallsBackToTheUserDatabase) {
  // Null when the uid has no entry, as in a container started under an arbitrary uid; there is
  // then no directory to compare with.
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr)
    GTEST_SKIP() << "this user has no entry in the user database";
  {
    const qv_testkit::ScopedEnv home("HOME", "");
    EXPECT_EQ(home_directory(), entry->pw_dir);
  }
  const qv_testkit::ScopedEnv home("HOME", "/somewhere");
  EXPECT_EQ(home_directory(), "/somewhere");
}

struct SiblingCase {
  std::string label;
  std::string pid_file;
  std::string client_lock;
  std::string instance_lock;
  std::string log;
};

class SiblingPaths : public ::testing::TestWithParam<SiblingCase> {};

// Replacing differs from appending once the name is not server.pid: "/x/daemon" has to gain ".pid"
// before ".lock", and "/x/a.b.json" loses only ".json". In "/x.d/.hidden" neither the directory's
// dot nor the leading one starts an extension.
TEST_P(SiblingPaths, ReplaceTheExtensionOfTheLastComponent) {
  const auto& c = GetParam();
  EXPECT_EQ(daemon_client_lock_path(c.pid_file).native(), c.client_lock);
  EXPECT_EQ(instance_lock_path(c.pid_file).native(), c.instance_lock);
  EXPECT_EQ(daemon_log_path(c.pid_file).native(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiblingPaths,
    ::testing::Values(SiblingCase{"server_pid", "/x/server.pid", "/x/server.pid.lock",
                                  "/x/server.pid.instance-lock", "/x/server.log"},
                      SiblingCase{"no_extension", "/x/daemon", "/x/daemon.pid.lock",
                                  "/x/daemon.pid.instance-lock", "/x/daemon.log"},
                      SiblingCase{"two_dots", "/x/a.b.json", "/x/a.b.pid.lock",
                                  "/x/a.b.pid.instance-lock", "/x/a.b.log"},
                      SiblingCase{"leading_dot_only", "/x.d/.hidden", "/x.d/.hidden.pid.lock",
                                  "/x.d/.hidden.pid.instance-lock", "/x.d/.hidden.log"}),
    qv_testkit::NameFromLabel{});

}  // namespace
