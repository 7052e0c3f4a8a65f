// Opening and closing files. A file the volume makes up per caller is opened
// with direct I/O, so the kernel neither cuts its reads at the size it last
// saw nor answers one caller from another's cached bytes.

#include <optional>

#include "fuse_request_support.hpp"
#include "fuse_write_past_cache.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using fuse_conversions::modes_of;
using fuse_conversions::posix_code_of;

void on_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto [item, group] = item_and<VolumeOpenCloseOperations>(request, inode);
  if (!item)
    return;
  Session& session = session_of(request);
  RequestCaller caller(request);
  file->fh = 0;
  if (answered_per_caller(session, *item)) {
    file->direct_io = 1;
    // The release comes without the caller's credentials (fuse_openers.hpp).
    file->fh = session.openers.keep(caller.audit_token());
  } else if (!session.keeps(*item)) {
    // What another path shows too is read and written past the pages, so
    // that a change through that path shows at once.
    file->direct_io = 1;
  } else {
    // The pages the kernel keeps of the file stay good from one open to the
    // next: every write passes through them or drops the ones it replaces
    // (fuse_write_past_cache.hpp), and what the volume changes behind its
    // back it withdraws (KernelCaches).
    file->keep_cache = 1;
    file->direct_io = writes_past_cache(file->flags) ? 1 : 0;
  }
  group->open_item(item, modes_of(file->flags),
                   Reply<void>("openItem", [&session, request, file](FsResult<void> result) {
                     if (result) {
                       fuse_reply_open(request, file);
                       return;
                     }
                     // No release follows a failed open.
                     (void)session.openers.take(file->fh);
                     fuse_reply_err(request, posix_code_of(result.error()));
                   }));
}

void on_release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const std::optional<AuditToken> opener = session_of(request).openers.take(file->fh);
  const auto [item, group] = item_and<VolumeOpenCloseOperations>(request, inode);
  if (!item)
    return;
  // The modes the file was opened with tell the volume which of the item's
  // opens this close ends.
  auto close = [&] {
    group->close_item(item, modes_of(file->flags),
                      Reply<void>("closeItem", [request](FsResult<void> result) {
                        reply_done(request, result);
                      }));
  };
  if (opener) {
    FixedCaller opened_by(*opener);
    const CallerScope scope(opened_by);
    close();
    return;
  }
  const RequestCaller caller(request);
  close();
}

}  // namespace

void install_open_close_handlers(fuse_lowlevel_ops& operations) {
  operations.open = on_open;
  operations.release = on_release;
}

}  // namespace qv_platform::fskit::fuse_requests
