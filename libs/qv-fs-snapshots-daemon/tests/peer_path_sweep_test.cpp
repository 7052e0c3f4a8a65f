// Every request field in which a peer names a path, a file or a socket,
// tried by a peer running as nobody with what it can put at that name: its
// own place swapped over and over with a link to root's private directory
// while the request runs, the link alone, a FIFO, a name with a newline.
// Whatever the row, root's private directory is neither listed, read nor
// written, root's listener in it is never connected, the daemon still
// answers, and the peer sees its own place used or a refusal. ZFS names are
// not paths: one with a newline or "..", in any request, is refused before
// the tool runs.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "peer_path_sweep.hpp"
#include "qv_testkit/files.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep {
namespace {

// Root's private directory watched for everything but being opened and
// closed unread: a listing, a read, a write, a new or removed name.
class Watched {
 public:
  explicit Watched(const fs::path& dir) : events_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(events_.get(), dir.c_str(), IN_ALL_EVENTS), 0) << dir;
  }

  // What happened there since the watch began, one line per event.
  [[nodiscard]] std::vector<std::string> events() const {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t count; (count = ::read(events_.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : ".";
        if (name == "." && (event->mask & ~(IN_OPEN | IN_CLOSE_NOWRITE | IN_ISDIR)) == 0)
          continue;
        char mask[16];
        std::snprintf(mask, sizeof mask, "%#x", event->mask);
        seen.push_back(name + " " + mask);
      }
    }
    return seen;
  }

 private:
  qv_base::UniqueFd events_;
};

// Whether `outcome` is one of `accepted`: equal to one, or beginning as one
// that ends in "..." does.
bool accepts(const std::vector<std::string>& accepted, const std::string& outcome) {
  return std::ranges::any_of(accepted, [&](const std::string& each) {
    if (each == kRefusalNamingIt)
      return outcome.starts_with("refused: ") && (outcome.find("{name}") != std::string::npos ||
                                                  outcome.find("{place}") != std::string::npos);
    if (each.ends_with("..."))
      return outcome.starts_with(std::string_view(each).substr(0, each.size() - 3));
    return each == outcome;
  });
}

TEST_P(PeerPathSweep, RootsPrivatePlacesStayOutOfReachWhateverThePeerPutsAtTheName) {
  const SweepRow& row = GetParam();
  const Watched watched(roots_private_);
  const std::vector<std::string> outcomes = run_row();
  const std::vector<std::string> events = watched.events();

  for (const std::string& outcome : outcomes) {
    EXPECT_TRUE(accepts(row.outcomes, outcome)) << "outcome: " << outcome;
  }
  EXPECT_EQ(events, std::vector<std::string>{}) << "root's private directory was touched";
  EXPECT_EQ(names_in(roots_private_), roots_names_);
  EXPECT_EQ(qv_testkit::read_file(roots_private_ / "secret"), "root's secret");
  EXPECT_FALSE(readable_within(roots_listener_.get(), std::chrono::milliseconds(0)))
      << "root's listener was connected";
  EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})), reply_frame(types::success_reply()));
  if (row.field->check)
    row.field->check(*this);
  if (row.swap == Swap::exchange_with_theirs) {
    for (const auto& places : places_) {
      EXPECT_TRUE(fs::exists(places.swapped / "secret") || fs::exists(places.link / "secret"))
          << "another user's subvolume was deleted: " << places.link;
    }
  }
}

// The rows are instantiated by concern: peer_path_sweep_mounts_test.cpp,
// peer_path_sweep_btrfs_test.cpp, peer_path_sweep_launches_test.cpp and
// peer_path_sweep_zfs_test.cpp.

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep
