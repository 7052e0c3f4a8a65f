// The table of a mounted session's request handlers, and the requests about
// the session as a whole: its start, the volume's statistics and the
// kernel's forgets. Each handler finds the items a request names, installs
// its caller and hands it to the volume's operations, answering the kernel
// from the reply; the families of requests keep their handlers in files of
// their own (fuse_request_support.hpp).

#include <sys/statvfs.h>

#include <cstdint>
#include <memory>

#include "fuse_request_support.hpp"

namespace qv_platform::fskit {
namespace {

using namespace fuse_conversions;
using namespace fuse_requests;

void on_init(void* userdata, fuse_conn_info* connection) {
  // An open with O_TRUNC then arrives as a size change before the open, the
  // one way the volume's operations can express it.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_ATOMIC_O_TRUNC);
  static_cast<Session*>(userdata)->mark_initialized();
}

void on_statfs(fuse_req_t request, fuse_ino_t) {
  Session& session = session_of(request);
  const StatFsResult statistics = session.operations.volume_statistics();
  struct ::statvfs answer {};
  answer.f_bsize = statistics.block_size;
  answer.f_frsize = statistics.block_size;
  answer.f_blocks = statistics.total_blocks;
  answer.f_bfree = statistics.free_blocks;
  answer.f_bavail = statistics.available_blocks;
  answer.f_files = statistics.total_files;
  answer.f_ffree = statistics.free_files;
  answer.f_favail = statistics.free_files;
  const auto* limits = dynamic_cast<const VolumePathConfOperations*>(session.volume.get());
  answer.f_namemax = limits != nullptr ? limits->path_configuration().maximum_name_length : 255;
  fuse_reply_statfs(request, &answer);
}

void forget_one(Session& session, fuse_ino_t inode, std::uint64_t count) {
  if (const std::shared_ptr<Item> item = session.known.forget(inode, count)) {
    session.pages_read_in.forget(inode);
    session.listings.forget(inode);
    // Nothing waits for the answer: the kernel has already let go.
    session.operations.reclaim_item(item, Reply<void>("reclaimItem", [](FsResult<void>) {}));
  }
}

void on_forget(fuse_req_t request, fuse_ino_t inode, std::uint64_t count) {
  forget_one(session_of(request), inode, count);
  fuse_reply_none(request);
}

void on_forget_multi(fuse_req_t request, std::size_t count, fuse_forget_data* forgets) {
  Session& session = session_of(request);
  for (std::size_t i = 0; i < count; ++i)
    forget_one(session, forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(request);
}

const fuse_lowlevel_ops kOperations = [] {
  fuse_lowlevel_ops operations{};
  operations.init = on_init;
  operations.forget = on_forget;
  operations.forget_multi = on_forget_multi;
  operations.statfs = on_statfs;
  install_attribute_handlers(operations);
  install_name_handlers(operations);
  install_read_write_handlers(operations);
  install_open_close_handlers(operations);
  install_xattr_handlers(operations);
  install_directory_handlers(operations);
  return operations;
}();

}  // namespace

const fuse_lowlevel_ops& fuse_request_operations() {
  return kOperations;
}

}  // namespace qv_platform::fskit
