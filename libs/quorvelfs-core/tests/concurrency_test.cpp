// Many callers at once: each thread works on its own files and branches
// while others snapshot, list and rename, so the sanitizers see every lock
// of the engine taken from several threads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fs_test_support.hpp"

namespace quorvelfs_core::vfs {
namespace {

TEST(Concurrency, WritersSnapshotsListingsAndRenamesTogether) {
  auto core = testing::make_core();
  ASSERT_TRUE(core->mkdir(1, "/shared", 0777));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (Pid pid = 10; pid < 14; ++pid) {
    threads.emplace_back([&, pid] {
      core->register_process_with_groups(pid, pid, 500 + pid, 20, {});
      const std::string own = "/shared/f" + std::to_string(pid);
      OpenOptions options;
      options.read = options.write = true;
      const HandleId handle = core->create(pid, own, options).value();
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(core->write(pid, handle, 0, "payload " + std::to_string(i)));
        std::string buffer(32, '\0');
        ASSERT_TRUE(core->read(pid, handle, 0, buffer));
        ASSERT_TRUE(core->rename(pid, own, own + ".tmp", FsCore::kRenamePosix));
        ASSERT_TRUE(core->rename(pid, own + ".tmp", own, FsCore::kRenamePosix));
        ASSERT_TRUE(core->xattr_set(pid, own, "user.n", std::to_string(i)));
      }
      ASSERT_TRUE(core->close(pid, handle));
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      const auto snapshot = core->snapshot_create(std::nullopt);
      ASSERT_TRUE(snapshot);
      const auto branch = core->branch_create_from_snapshot_with_policy(*snapshot, {}, {}, {});
      ASSERT_TRUE(branch);
      TemporaryBranchBinding bound(core->processes(), 99, *branch);
      ASSERT_TRUE(core->readdir_plus(99, "/shared"));
      ASSERT_TRUE(core->mkdir(99, "/in-branch", 0755));
      ASSERT_TRUE(core->readdir_plus(1, "/shared"));
      (void)core->stats();
    }
  });
  for (std::size_t i = 0; i + 1 < threads.size(); ++i)
    threads[i].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(core->readdir_plus(1, "/shared").value().size(), 4u);
}

// A big directory is listed without holding the engine, while another
// caller makes and removes names between its stable ones: each listing
// names every stable child once, in byte order, raw names too.
TEST(Concurrency, ABigDirectoryListedWhileItChangesNamesEachStableChildOnce) {
  auto core = testing::make_core();
  ASSERT_TRUE(core->mkdir(1, "/big", 0777));
  constexpr int kStable = 3000;
  const auto stable_name = [](int index) {
    std::string name = std::to_string(100000 + index);
    return name.substr(1);
  };
  std::vector<std::string> expected;
  for (int index = 0; index < kStable; ++index) {
    ASSERT_TRUE(core->mknod(1, "/big/" + stable_name(index), S_IFREG | 0644, 0));
    expected.push_back(stable_name(index));
  }
  // Raw names of children deep in the directory, not only its first.
  for (const int index : {1500, 2999}) {
    ASSERT_TRUE(core->xattr_set(1, "/big/" + stable_name(index), "user.quorvelfs.rawname",
                                "raw\xff" + stable_name(index)));
    expected[static_cast<std::size_t>(index)] = "raw\xff" + stable_name(index);
  }

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // "00042~" sorts just after "00042": each lands between stable names.
    for (int round = 0; !stop; ++round) {
      const std::string passing = "/big/" + stable_name(round * 7 % kStable) + "~";
      ASSERT_TRUE(core->mknod(2, passing, S_IFREG | 0644, 0));
      ASSERT_TRUE(core->unlink(2, passing));
    }
  });
  for (int listing = 0; listing < 20; ++listing) {
    const auto entries = core->readdir_plus_raw(1, "/big");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& [entry, attributes] : *entries) {
      if (!entry.name.ends_with('~'))
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, expected) << "listing " << listing;
  }
  stop = true;
  churn.join();
}

}  // namespace
}  // namespace quorvelfs_core::vfs
