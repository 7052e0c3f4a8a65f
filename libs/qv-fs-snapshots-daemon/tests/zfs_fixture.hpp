#pragma once
// A test of ZFS operations against the fake `zfs` (fake_zfs.hpp), with a
// runner that acts as root, as under launchd: a failing command runs once
// and its error is the tool's own text. As root the runner takes tools only
// from root-owned directories, so these tests need root.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "fake_zfs.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon::testing {

class ZfsTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_SKIP_UNLESS_ROOT(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return qv_testkit::run_awaitable(io_, std::move(task));
  }

  asio::io_context io_;
  qv_testkit::FakeBin bin_;
  FakeZfs zfs_{bin_};
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
  qv_testkit::TempDir dir_;
  operations::CommandRunner runner_;
};

}  // namespace qv_fs_snapshots_daemon::testing
