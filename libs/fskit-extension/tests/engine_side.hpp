// The engine behind a volume a test has mounted, filled through its C
// interface directly, without the mount.

#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/volume.hpp"

namespace quorvelfs_fskit::testing {

class EngineSide {
 public:
  explicit EngineSide(const QuorvelFsVolume& volume) : handle_(volume.core_handle()) {
    EXPECT_EQ(qf_register_process(handle_, 7, 0, 0, 0, &pid_), 0);
  }
  void mkdir(const std::string& path) const {
    ASSERT_EQ(qf_mkdir(handle_, pid_, path.c_str(), 0755), 0) << path;
  }
  void make_node(const std::string& path, std::uint32_t mode) const {
    ASSERT_EQ(qf_mknod(handle_, pid_, path.c_str(), mode, 0), 0) << path;
  }
  void symlink(const std::string& target, const std::string& path) const {
    ASSERT_EQ(qf_symlink(handle_, pid_, target.c_str(), path.c_str()), 0) << path;
  }
  void unlink(const std::string& path) const {
    ASSERT_EQ(qf_unlink(handle_, pid_, path.c_str()), 0) << path;
  }
  // A branch made from a snapshot of the default tree, as its directory name.
  [[nodiscard]] std::string make_branch() const {
    const auto engine = quorvelfs_ffi::engine_registry().get_core(handle_);
    const auto snapshot = engine->snapshot_create(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    const auto branch = engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                        std::nullopt, std::nullopt);
    EXPECT_TRUE(branch.has_value());
    return branch->to_string();
  }

 private:
  std::uint64_t handle_;
  std::uint32_t pid_ = 0;
};

}  // namespace quorvelfs_fskit::testing
