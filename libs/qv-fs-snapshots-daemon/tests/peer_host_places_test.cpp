// The places the daemon's FUSE and interpose hosts work in, as a peer
// running as nobody can tamper with them: runtime directories, mount points
// and the files inside them. Whatever the peer plants or swaps, root acts
// only on what it checked, and only as far as the peer could have itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_ssz/bytes.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// The reply a frame carries; an ErrorText naming the fault when it carries
// none.
types::Response reply_in(const std::string& frame) {
  if (frame.size() < 4)
    return types::error_reply("<no reply frame: " + frame + ">");
  const qv_ssz::ByteView body(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4,
                              frame.size() - 4);
  auto reply = types::from_ssz_bytes<types::Response>(body);
  return reply ? *std::move(reply) : types::error_reply("<undecodable reply frame>");
}

// The error text of a reply, or "(not an error)".
std::string error_text_of(const types::Response& reply) {
  const auto* error = std::get_if<types::response::ErrorText>(&reply);
  return error != nullptr ? std::string(error->value.begin(), error->value.end())
                          : std::string("(not an error)");
}

// "ok", or the failed call's error text; for scripts run as nobody.
std::string outcome(int result) {
  return result == 0 ? std::string("ok") : std::string(std::strerror(errno));
}

struct Ownership {
  uid_t uid;
  mode_t mode;
  friend bool operator==(const Ownership&, const Ownership&) = default;
};

Ownership ownership_of(const fs::path& path) {
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_mode & 07777};
}

TEST_F(UnprivilegedPeerTest,
       RootsInterposeSessionNeverMovesIntoWhatAPeerPlantedInASharedDirectory) {
  // Root's, sticky and writable by all, as /tmp is.
  const fs::path shared_tmp = scratch_.path() / "tmp";
  fs::create_directory(shared_tmp);
  fs::permissions(shared_tmp, fs::perms(01777));
  const fs::path runtime = shared_tmp / "quorvelfs-interpose";
  const qv_testkit::ScopedEnv runtime_env("QUORVELFS_INTERPOSE_RUNTIME_DIR", runtime.string());
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  const fs::path roots_repo = scratch_.path() / "roots-repo";
  fs::create_directories(roots_repo);
  const fs::path others = scratch_.path() / "others";
  fs::create_directory(others);
  ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
  fs::permissions(others, fs::perms(0750));

  struct Plant {
    std::string_view what;
    std::function<int()> plant;  // run as nobody
    fs::path victim;
    Ownership victims;
    std::string refusal;  // how the reply's error text begins
  };
  const Plant plants[] = {
      {"a link to another user's directory",
       [&] { return ::symlink(others.c_str(), runtime.c_str()); }, others,
       Ownership{kOtherUser, 0750},
       "I/O error: cannot reach " + runtime.string() + " for uid 0: refusing symlink " +
           runtime.string() + " -> " + others.string()},
      {"a directory of the peer's", [&] { return ::mkdir(runtime.c_str(), 0777); }, runtime,
       Ownership{kNobody, 0777},
       "I/O error: refusing to use " + runtime.string() + " for uid 0: it is owned by uid 65534"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_EQ(as_nobody([&] {
                ::umask(0);
                return outcome(plant.plant());
              }),
              "ok");
    const std::string refusal = error_text_of(
        reply_in(testing::BlockingClient(daemon_->socket())
                     .exchange(request::MountQuorvelFsInterpose{
                         {.repo_root = text(roots_repo.string()), .uid = 0, .gid = 0}})));
    EXPECT_EQ(refusal.substr(0, plant.refusal.size()), plant.refusal) << refusal;
    EXPECT_EQ(ownership_of(plant.victim), plant.victims);
    EXPECT_TRUE(fs::is_empty(plant.victim)) << "root wrote nothing there";
    fs::remove(runtime);
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
