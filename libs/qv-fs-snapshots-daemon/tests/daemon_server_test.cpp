/*
 * Creates DaemonServer on socket paths in various states and checks what is replaced, what is
 * kept, who owns the result and how a refusal reads. Servers share the fixture's io_context and
 * daemon state, and captured trace events show which steps create() took. Where serving matters,
 * run() is started on that loop and a client in its own thread exchanges one Ping before the loop
 * is told to stop.
 */
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mode_support.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::testing;
using server::DaemonServer;

class DaemonServerTest : public ::testing::Test {
 protected:
  std::expected<DaemonServer, qv_base::ErrorChain> create(const fs::path& path) {
    return DaemonServer::create(io_.get_executor(), path, state_);
  }

  // The "<created>" text lets a test compare success and failure in one expectation and shows the
  // real error when they differ.
  static std::string error_text(const std::expected<DaemonServer, qv_base::ErrorChain>& created) {
    return created ? std::string("<created>") : created.error().text();
  }

  // A socket file that nobody listens on any more, as a crashed daemon
  // leaves it.
  void leave_stale_socket(const fs::path& path) {
    // Closing the acceptor does not unlink its path, so the file stays when this scope ends.
    asio::local::stream_protocol::acceptor gone(io_, asio::local::stream_protocol::endpoint(path));
  }

  // lstat does not follow links, so a link to a socket is not taken for a socket.
  static bool is_socket(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
  }

  // Serves one Ping on `server` from a client thread: the reply it got.
  std::string serve_one_ping(DaemonServer& server) {
    // stop and reply are declared before the client thread, so the jthread is joined before either
    // is destroyed.
    asio::cancellation_signal stop;
    asio::co_spawn(io_, server.run(), asio::bind_cancellation_slot(stop.slot(), asio::detached));
    std::string reply;
    std::jthread client([&] {
      reply = BlockingClient(server.socket_path()).exchange(types::request::Ping{});
      // Cancellation signals are not thread-safe, so the emit is posted to the loop's thread. The
      // reply is written before the post and is therefore complete when the stop runs.
      asio::post(io_, [&] { stop.emit(asio::cancellation_type::terminal); });
    });
    io_.run();
    return reply;
  }

  // Capturing is installed before the other members are made. The loop comes before everything
  // that uses it, and servers local to a test are destroyed before the fixture's members.
  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber installed_{capture_};
  asio::io_context io_;
  qv_testkit::TempDir dir_;
  fs::path socket_ = dir_.path() / "daemon.sock";
  std::shared_ptr<server::DaemonState> state_ = server::DaemonState::new_with_options({});
};

TEST_F(DaemonServerTest, AStaleSocketIsReplacedAndTheNewOneServesWithMode0660) {
  leave_stale_socket(socket_);

  auto server = create(socket_);

  ASSERT_TRUE(server.has_value()) << error_text(server);
  EXPECT_EQ(count_events(capture_, "Existing socket file removed"), 1U);
  struct stat status {};
  ASSERT_EQ(::stat(socket_.c_str(), &status), 0);
  // The mask keeps all permission bits and drops the file type: owner and group may read and
  // write, others nothing.
  EXPECT_EQ(status.st_mode & 07777, 0660U);
  EXPECT_EQ(serve_one_ping(*server), reply_frame(types::success_reply()));
}

TEST_F(DaemonServerTest, ALinkToAStaleSocketIsRemovedItselfAndItsTargetKept) {
  const fs::path target = dir_.path() / "old.sock";
  leave_stale_socket(target);
  fs::create_symlink(target, socket_);

  auto server = create(socket_);

  ASSERT_TRUE(server.has_value()) << error_text(server);
  // is_socket does not follow links, so this shows that the link itself gave way to a new socket,
  // while the old one stays beside it.
  EXPECT_TRUE(is_socket(socket_));
  EXPECT_TRUE(is_socket(target));
}

// One thing that may occupy the path: how to put it there and how to tell that it survived.
struct OccupantCase {
  std::string label;
  void (*plant)(const fs::path& path, const fs::path& dir);
  bool (*still_there)(const fs::path& path);
};

TEST_F(DaemonServerTest, AnythingButASocketAtThePathIsKeptAndTheBindFails) {
  const OccupantCase cases[] = {
      {"regular file",
       [](const fs::path& path, const fs::path&) { std::ofstream(path) << "keep me"; },
       [](const fs::path& path) { return fs::is_regular_file(path); }},
      {"directory", [](const fs::path& path, const fs::path&) { fs::create_directory(path); },
       [](const fs::path& path) { return fs::is_directory(path); }},
      {"dangling link",
       [](const fs::path& path, const fs::path& dir) { fs::create_symlink(dir / "nowhere", path); },
       [](const fs::path& path) { return fs::is_symlink(path); }},
  };
  for (const OccupantCase& row : cases) {
    SCOPED_TRACE(row.label);
    // Each occupant is meant to survive its round, so the previous one is cleared here. A link is
    // removed without touching its target.
    fs::remove_all(socket_);
    row.plant(socket_, dir_.path());

    const auto server = create(socket_);

    // Error 98 is EADDRINUSE: bind does not replace an existing name, not even a link that leads
    // nowhere.
    EXPECT_EQ(error_text(server), "Address already in use (os error 98)");
    EXPECT_TRUE(row.still_there(socket_));
  }
  EXPECT_EQ(count_events(capture_, "Removing existing socket file"), 0U);
}

TEST_F(DaemonServerTest, ALiveDaemonIsLeftServingAndTheSecondRefused) {
  auto first = create(socket_);
  ASSERT_TRUE(first.has_value()) << error_text(first);

  // The first server is listening but its run() has not started, and that already has to be enough
  // to refuse the second.
  const auto second = create(socket_);

  EXPECT_EQ(error_text(second), "daemon already running on " + socket_.string());
  EXPECT_EQ(serve_one_ping(*first), reply_frame(types::success_reply()));
}

TEST_F(DaemonServerTest, PathsUpToTheSocketAddressLimitBind) {
  // Pads the file name so that the whole path has the given number of bytes; the directory's path
  // must be shorter than that, or the subtraction wraps around.
  const auto of_length = [&](std::size_t bytes) {
    const std::string base = dir_.path().string() + "/";
    return fs::path(base + std::string(bytes - base.size(), 's'));
  };
  // A Linux socket address holds 108 path bytes including the closing NUL, so 107 is the longest
  // path that fits.
  EXPECT_EQ(error_text(create(of_length(107))), "<created>");
  EXPECT_EQ(error_text(create(of_length(108))), "File name too long (os error 36)");
}

TEST_F(DaemonServerTest, APathWithANulByteIsRefusedBeforeAnythingIsMade) {
  // A C call would stop at the NUL and see only the path ending in "made". The check that this
  // directory is absent shows the refusal came before any directory was created.
  const std::string path = (dir_.path() / "made").string() + std::string(1, '\0') + "/daemon.sock";

  EXPECT_EQ(error_text(create(path)), path + " contains an interior NUL byte");
  EXPECT_FALSE(fs::exists(dir_.path() / "made"));
}

TEST_F(DaemonServerTest, MissingDirectoriesAreCreatedAndAnOwnDirectoryChangesNoOwner) {
  const fs::path deep = dir_.path() / "a" / "b" / "c" / "daemon.sock";

  auto server = create(deep);

  ASSERT_TRUE(server.has_value()) << error_text(server);
  EXPECT_TRUE(is_socket(deep));
  // The new directory belongs to the user running the test, so no change of owner is tried and
  // neither message appears.
  EXPECT_EQ(count_events(capture_, "Socket ownership set to runtime-dir owner"), 0U);
  EXPECT_EQ(count_events(capture_,
                         "Failed to chown socket to runtime-dir owner; unprivileged clients may "
                         "be unable to connect"),
            0U);
}

TEST_F(DaemonServerTest, TheSocketTakesTheOwnerOfItsDirectory) {
  QV_SKIP_UNLESS_ROOT();
  const fs::path runtime_dir = dir_.path() / "run";
  fs::create_directory(runtime_dir);
  // Uid and gid differ, so mixing them up would show. Giving a directory away needs root.
  ASSERT_EQ(::chown(runtime_dir.c_str(), 4242, 4343), 0);

  auto server = create(runtime_dir / "daemon.sock");

  ASSERT_TRUE(server.has_value()) << error_text(server);
  struct stat status {};
  ASSERT_EQ(::lstat((runtime_dir / "daemon.sock").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4242U);
  EXPECT_EQ(status.st_gid, 4343U);
  const auto event = find_event(capture_, "Socket ownership set to runtime-dir owner");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field("uid"), "4242");
  EXPECT_EQ(event->field("gid"), "4343");
}

TEST_F(DaemonServerTest, ASecondRunFindsNoListener) {
  auto server = create(socket_);
  ASSERT_TRUE(server.has_value()) << error_text(server);
  asio::cancellation_signal stop;
  asio::co_spawn(io_, server->run(), asio::bind_cancellation_slot(stop.slot(), asio::detached));
  // Lets the first run() start and take the listener before the second one is tried.
  io_.poll();

  const ModeResult second = qv_testkit::run_awaitable(io_, server->run());

  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "Server not initialized");
  stop.emit(asio::cancellation_type::terminal);
  // The loop may have stopped after the second run; without a restart, run() would return at once.
  // The first run() has to end here, while server and stop still exist.
  io_.restart();
  io_.run();
}

}  // namespace
