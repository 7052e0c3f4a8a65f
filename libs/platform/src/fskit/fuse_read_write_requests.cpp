// Reading and writing files' bytes, and syncing them. The session moves the
// bytes of a file the kernel keeps pages of on the kernel device itself
// (the mover); the volume moves the rest.

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "fuse_request_support.hpp"
#include "fuse_write_past_cache.hpp"
#include "qv_platform/fskit/direct_io.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using namespace fuse_conversions;

void reply_read(fuse_req_t request, std::span<const std::uint8_t> buffer,
                FsResult<std::size_t> result) {
  if (result)
    fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()),
                   std::min(*result, buffer.size()));
  else
    fuse_reply_err(request, posix_code_of(result.error()));
}

void reply_written(fuse_req_t request, FsResult<std::size_t> result) {
  if (result)
    fuse_reply_write(request, *result);
  else
    fuse_reply_err(request, posix_code_of(result.error()));
}

// Whether a write with `file` went past the kernel's page cache: a direct
// write, or one through an open for writing only. A write back from the
// cache (writepage) carries the pages' own bytes.
bool went_past_cache(const fuse_file_info& file) {
  return file.writepage == 0 && ((file.flags & O_DIRECT) != 0 || writes_past_cache(file.flags));
}

// Answers a write of `inode` that the volume has applied. One past the page
// cache is answered once the pages reads filled meanwhile are withdrawn
// (fuse_pages_read_in.hpp); that waits for reads the loop answers, so it
// happens beside the loop.
void reply_applied_write(Session& session, fuse_req_t request, fuse_ino_t inode,
                         const fuse_file_info& file, FsResult<std::size_t> result) {
  if (!result || !went_past_cache(file) || !session.pages_read_in.take(inode)) {
    reply_written(request, std::move(result));
    return;
  }
  session.withdrawing.post([&session, request, inode, result = std::move(result)]() mutable {
    (void)fuse_lowlevel_notify_inval_inode(session.session, inode, 0, 0);
    reply_written(request, std::move(result));
  });
}

// The item of `inode` when the session moves its bytes on the kernel device
// itself; null for a file the volume makes up per caller (its control
// file), whose bytes are nowhere on the device, and for one the kernel keeps
// nothing of, whose writes the volume must see to withdraw what another
// path keeps of them; and null after replying ESTALE for an item the
// session does not know.
std::shared_ptr<Item> item_moved_on_device(fuse_req_t request, fuse_ino_t inode, bool& replied) {
  replied = false;
  Session& session = session_of(request);
  if (!session.mover)
    return nullptr;
  std::shared_ptr<Item> item = known_item(request, inode);
  if (!item) {
    replied = true;
    return nullptr;
  }
  const auto* direct = dynamic_cast<const VolumeDirectIo*>(session.volume.get());
  if ((direct != nullptr && direct->needs_direct_io(*item)) || !session.keeps(*item))
    return nullptr;
  return item;
}

void on_read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
             fuse_file_info*) {
  Session& session = session_of(request);
  session.pages_read_in.mark(inode);
  bool replied = false;
  if (const auto item = item_moved_on_device(request, inode, replied)) {
    const RequestCaller caller(request);
    std::vector<std::uint8_t> buffer(size);
    reply_read(request, buffer,
               session.mover->read(item, static_cast<std::uint64_t>(offset), buffer));
    return;
  }
  if (replied)
    return;
  const auto [item, group] = item_and<VolumeReadWriteOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  // Left unfilled, as only the bytes read are sent: zeroing (and faulting in)
  // all the kernel asked for was most of what a read of a small file cost in
  // a profile of `grep -r` on a volume just mounted.
  std::shared_ptr<std::uint8_t[]> buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  group->read_from_file(
      item, static_cast<std::uint64_t>(offset), std::span(buffer.get(), size),
      Reply<std::size_t>("readFromFile", [request, buffer, size](FsResult<std::size_t> result) {
        reply_read(request, std::span(buffer.get(), size), std::move(result));
      }));
}

void on_write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size,
              off_t offset, fuse_file_info* file) {
  const auto contents = std::span(reinterpret_cast<const std::uint8_t*>(bytes), size);
  Session& session = session_of(request);
  bool replied = false;
  if (const auto item = item_moved_on_device(request, inode, replied)) {
    const RequestCaller caller(request);
    write_after_setid_bits_dropped(
        session, request, inode, item, contents,
        [&session, request, inode, file = *file, item,
         offset](std::span<const std::uint8_t> written) {
          reply_applied_write(
              session, request, inode, file,
              session.mover->write(item, static_cast<std::uint64_t>(offset), written));
        });
    return;
  }
  if (replied)
    return;
  const auto [item, group] = item_and<VolumeReadWriteOperations>(request, inode);
  if (!item)
    return;
  const auto write = [&session, request, inode, file = *file, group, offset](
                         const std::shared_ptr<Item>& written,
                         std::span<const std::uint8_t> bytes_written) {
    const RequestCaller caller(request);
    group->write_contents(
        bytes_written, written, static_cast<std::uint64_t>(offset),
        Reply<std::size_t>("writeContents", [&session, request, inode,
                                             file](FsResult<std::size_t> result) {
          session.answer([&session, request, inode, file, result = std::move(result)]() mutable {
            reply_applied_write(session, request, inode, file, std::move(result));
          });
        }));
  };
  if (answered_per_caller(session, *item)) {
    // A write to a file made up per caller may be a control request, which
    // may change what other paths show. The loop reads its next request into
    // the buffer that holds these bytes, so the lane gets a copy.
    session.serve_off_loop(
        [write, item, copy = std::vector<std::uint8_t>(contents.begin(), contents.end())] {
          write(item, copy);
        });
    return;
  }
  const RequestCaller caller(request);
  write_after_setid_bits_dropped(
      session, request, inode, item, contents,
      [write, item](std::span<const std::uint8_t> written) { write(item, written); });
}

// Writes reach the engine before they are answered, so there is nothing
// left to sync. Nor to flush at a close: no flush handler is installed, so
// the kernel's first flush is answered ENOSYS and it sends no more, sparing
// a round trip at every close.
void on_fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
  fuse_reply_err(request, 0);
}

}  // namespace

void install_read_write_handlers(fuse_lowlevel_ops& operations) {
  operations.read = on_read;
  operations.write = on_write;
  operations.fsync = on_fsync;
}

}  // namespace qv_platform::fskit::fuse_requests
