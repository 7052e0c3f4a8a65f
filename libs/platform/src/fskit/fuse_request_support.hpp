#pragma once
// What the request handlers of a mounted session share: finding the session
// and the item a request names, installing the request's caller, and the
// handler groups kept in files of their own.

#include <memory>
#include <utility>

#include "fuse_conversions.hpp"
#include "fuse_session.hpp"
#include "qv_platform/fskit/direct_io.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_platform/request_scope.hpp"

namespace qv_platform::fskit::fuse_requests {

using Session = FuseMount::Session;

inline Session& session_of(fuse_req_t request) {
  return *static_cast<Session*>(fuse_req_userdata(request));
}

// The caller of `request`, installed for as long as the volume serves it.
class RequestCaller {
 public:
  explicit RequestCaller(fuse_req_t request)
      : caller_(session_of(request).callers, fuse_req_ctx(request)->pid, fuse_req_ctx(request)->uid,
                fuse_req_ctx(request)->gid),
        scope_(caller_) {}

  // The caller's token, read once.
  [[nodiscard]] std::optional<AuditToken> audit_token() { return caller_.audit_token(); }

 private:
  // What the volume reads of the host while serving the request may serve
  // the rest of the request (request_scope.hpp).
  RequestScope request_;
  ProcCaller caller_;
  CallerScope scope_;
};

// The item the session knows as `inode`, or null after replying ESTALE: the
// kernel still holds an inode the session has forgotten.
inline std::shared_ptr<Item> known_item(fuse_req_t request, fuse_ino_t inode) {
  std::shared_ptr<Item> item = session_of(request).known.find(inode);
  if (!item)
    fuse_reply_err(request, ESTALE);
  return item;
}

// The item of `inode` and the group of operations `Group` of the volume;
// replies the error itself and answers null when either is missing.
template <class Group>
std::pair<std::shared_ptr<Item>, Group*> item_and(fuse_req_t request, fuse_ino_t inode) {
  Session& session = session_of(request);
  auto* group = dynamic_cast<Group*>(session.volume.get());
  std::shared_ptr<Item> item = session.known.find(inode);
  if (group == nullptr)
    fuse_reply_err(request, ENOSYS);
  else if (!item)
    fuse_reply_err(request, ESTALE);
  return {group != nullptr ? std::move(item) : nullptr, group};
}

// Whether the volume makes up the bytes of `item` per caller (direct_io.hpp).
inline bool answered_per_caller(const Session& session, const Item& item) {
  const auto* direct = dynamic_cast<const VolumeDirectIo*>(session.volume.get());
  return direct != nullptr && direct->needs_direct_io(item);
}

// How long the kernel keeps the attributes of `item`.
inline double attribute_seconds(const Session& session, const Item& item) {
  return session.keeps(item) ? fuse_conversions::kCacheSeconds : 0.0;
}

inline void reply_done(fuse_req_t request, const FsResult<void>& result) {
  fuse_reply_err(request, result ? 0 : fuse_conversions::posix_code_of(result.error()));
}

// Reading and changing attributes (fuse_attribute_requests.cpp).
void install_attribute_handlers(fuse_lowlevel_ops& operations);
// Looking up, making, linking, renaming and removing names
// (fuse_name_requests.cpp).
void install_name_handlers(fuse_lowlevel_ops& operations);
// Reading, writing and syncing files (fuse_read_write_requests.cpp).
void install_read_write_handlers(fuse_lowlevel_ops& operations);
// Opening and closing files (fuse_open_requests.cpp).
void install_open_close_handlers(fuse_lowlevel_ops& operations);
// Extended attributes (fuse_xattr_requests.cpp).
void install_xattr_handlers(fuse_lowlevel_ops& operations);
// Opening, reading and closing directories (fuse_directory_requests.cpp).
void install_directory_handlers(fuse_lowlevel_ops& operations);

}  // namespace qv_platform::fskit::fuse_requests
