#pragma once
// The files whose pages the kernel may hold from reads the session answered
// since it last withdrew them. A write past the page cache (O_DIRECT, or an
// open for writing only) drops the pages of its range before it is sent,
// but a read the session answers while the write is under way fills them
// again with the bytes the write replaces; the kernel drops nothing when the
// write completes. Such a write is answered only after the file's pages are
// withdrawn, and only where a read may have filled them since the last
// withdrawal, so a writer no one reads (an untar) pays nothing.

#define FUSE_USE_VERSION 312
#include <fuse3/fuse_lowlevel.h>

#include <mutex>
#include <unordered_set>

namespace qv_platform::fskit {

class PagesReadIn {
 public:
  // A read of `inode` is being answered.
  void mark(fuse_ino_t inode) {
    const std::lock_guard lock(mutex_);
    inodes_.insert(inode);
  }
  // Whether a read of `inode` was answered since the last take. Taken once
  // a write is applied: the reads answered after it carry its bytes.
  [[nodiscard]] bool take(fuse_ino_t inode) {
    const std::lock_guard lock(mutex_);
    return inodes_.erase(inode) > 0;
  }
  // The kernel forgot `inode`, and its pages with it.
  void forget(fuse_ino_t inode) {
    const std::lock_guard lock(mutex_);
    inodes_.erase(inode);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<fuse_ino_t> inodes_;
};

}  // namespace qv_platform::fskit
