#pragma once
// A fresh Btrfs file system on a loop device, mounted in a scratch directory;
// unmounted and its device detached when the owner goes away. Needs what
// `missing_btrfs` (qv_testkit/skip.hpp) checks for. A set-up step that fails
// throws std::runtime_error naming the tool and what it wrote to standard
// error: a test without its volume cannot go on.
//
//   QV_SKIP_UNLESS_BTRFS();
//   qv_testkit::LoopBtrfs volume;
//   const auto source = volume.create_subvolume("source");

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

// Whether the file system keeps qgroup accounting; off spares every
// snapshot the accounting work, on lets a test ask for usage.
enum class BtrfsQuotas { off, on };

class LoopBtrfs {
 public:
  explicit LoopBtrfs(BtrfsQuotas quotas = BtrfsQuotas::off);
  LoopBtrfs(const LoopBtrfs&) = delete;
  LoopBtrfs& operator=(const LoopBtrfs&) = delete;
  ~LoopBtrfs();

  [[nodiscard]] std::filesystem::path mount_point() const;

  // A new subvolume at `relative` under the mount point; its path.
  [[nodiscard]] std::filesystem::path create_subvolume(std::string_view relative) const;

  // Runs btrfs-progs with `args`; its standard output.
  std::string btrfs(const std::vector<std::string>& args) const;

 private:
  void release() noexcept;

  TempDir scratch_{"qv-btrfs"};
  std::string device_;
  bool mounted_ = false;
};

}  // namespace qv_testkit
