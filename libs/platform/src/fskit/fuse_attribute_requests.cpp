// Reading and changing an item's attributes. The kernel keeps what it is
// answered for as long as the session keeps the item (Session::keeps).

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "fuse_request_support.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using namespace fuse_conversions;

// Answers with `result`, kept for `seconds`, once what the request changed
// elsewhere is withdrawn (Session::answer).
void reply_attributes(Session& session, fuse_req_t request, fuse_ino_t inode,
                      FsResult<ItemAttributes> result, double seconds) {
  if (!result) {
    session.answer(
        [request, code = posix_code_of(result.error())] { fuse_reply_err(request, code); });
    return;
  }
  session.answer([request, seconds, info = to_stat(*result, inode)] {
    fuse_reply_attr(request, &info, seconds);
  });
}

void on_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = known_item(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  session.operations.get_attributes(
      {}, item,
      Reply<ItemAttributes>(
          "getAttributes",
          [&session, request, inode, seconds = attribute_seconds(session, *item)](auto result) {
            reply_attributes(session, request, inode, std::move(result), seconds);
          }));
}

void on_setattr(fuse_req_t request, fuse_ino_t inode, struct ::stat* wanted, int to_set,
                fuse_file_info*) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = known_item(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  session.operations.set_attributes(
      to_request(*wanted, to_set), item,
      Reply<ItemAttributes>(
          "setAttributes",
          [&session, request, inode, seconds = attribute_seconds(session, *item)](auto result) {
            reply_attributes(session, request, inode, std::move(result), seconds);
          }));
}

}  // namespace

void install_attribute_handlers(fuse_lowlevel_ops& operations) {
  operations.getattr = on_getattr;
  operations.setattr = on_setattr;
}

}  // namespace qv_platform::fskit::fuse_requests
