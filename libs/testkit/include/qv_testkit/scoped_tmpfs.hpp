#pragma once
// A tmpfs mounted at a directory for one test and detached when it ends.
// Mounting needs CAP_SYS_ADMIN: a test checks `mounted()` and skips, with
// errno's reason, where it is missing.

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace qv_testkit {

class ScopedTmpfs {
 public:
  // `options` are tmpfs's own, e.g. "size=1m" or "mode=0755".
  ScopedTmpfs(const std::filesystem::path& at, const std::string& options) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  ~ScopedTmpfs() {
    if (mounted_)
      ::umount2(at_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool mounted() const noexcept { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace qv_testkit
