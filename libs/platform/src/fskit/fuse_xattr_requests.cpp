// Extended attributes. The kernel asks for a value's or a list's size with
// a size of 0 before it reads, and expects ERANGE when the buffer it offers
// is too small; the volume always answers whole values, so both are decided
// here. A removal reaches the volume as a set whose policy says so.

#include <linux/xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuse_request_support.hpp"
#include "qv_platform/fskit/xattr_operations.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using fuse_conversions::posix_code_of;

// Answers a size query (`size` 0) with the length of `bytes`, a buffer too
// small with ERANGE, and any other with the bytes.
void reply_sized(fuse_req_t request, std::size_t size, const std::string& bytes) {
  if (size == 0)
    fuse_reply_xattr(request, bytes.size());
  else if (size < bytes.size())
    fuse_reply_err(request, ERANGE);
  else
    fuse_reply_buf(request, bytes.data(), bytes.size());
}

// A volume that does not ask for POSIX ACLs gets their two attributes from
// the kernel as ordinary names. The volume keeps no ACLs: stored as bytes, an
// ACL would change neither the mode nor any permission check, and `cp -a`,
// which sets a copy's permissions through one, would leave the copy with its
// creation mode. Both names are refused as on a file system mounted without
// ACLs, and tools fall back to the mode.
bool names_posix_acl(std::string_view name) {
  return name == XATTR_NAME_POSIX_ACL_ACCESS || name == XATTR_NAME_POSIX_ACL_DEFAULT;
}

// Answers EOPNOTSUPP to a request about a POSIX ACL name; whether it did.
bool refused_as_posix_acl(fuse_req_t request, std::string_view name) {
  if (!names_posix_acl(name))
    return false;
  fuse_reply_err(request, EOPNOTSUPP);
  return true;
}

SetXattrPolicy policy_of(int flags) {
  if ((flags & XATTR_CREATE) != 0)
    return SetXattrPolicy::must_create;
  if ((flags & XATTR_REPLACE) != 0)
    return SetXattrPolicy::must_replace;
  return SetXattrPolicy::always_set;
}

// Asks the item behind `inode` for the value of `name` and hands the answer
// to `answer`; POSIX ACL names are refused first.
void ask_value(fuse_req_t request, fuse_ino_t inode, const char* name,
               Reply<std::string>::Handler answer) {
  if (refused_as_posix_acl(request, name))
    return;
  const auto [item, group] = item_and<VolumeXattrOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  group->get_xattr(FileName(name), item, Reply<std::string>("getXattr", std::move(answer)));
}

void on_getxattr(fuse_req_t request, fuse_ino_t inode, const char* name, std::size_t size) {
  ask_value(request, inode, name, [request, size](FsResult<std::string> value) {
    if (value)
      reply_sized(request, size, *value);
    else
      fuse_reply_err(request, posix_code_of(value.error()));
  });
}

void on_listxattr(fuse_req_t request, fuse_ino_t inode, std::size_t size) {
  const auto [item, group] = item_and<VolumeXattrOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  group->list_xattrs(
      item, Reply<std::vector<FileName>>("listXattrs",
                                         [request, size](FsResult<std::vector<FileName>> names) {
                                           if (!names) {
                                             fuse_reply_err(request, posix_code_of(names.error()));
                                             return;
                                           }
                                           std::string packed;
                                           for (const FileName& name : *names) {
                                             if (names_posix_acl(name.data()))
                                               continue;
                                             packed += name.data();
                                             packed += '\0';
                                           }
                                           reply_sized(request, size, packed);
                                         }));
}

void set_xattr(fuse_req_t request, fuse_ino_t inode, const std::string& name,
               const std::vector<std::uint8_t>& value, SetXattrPolicy policy) {
  const auto [item, group] = item_and<VolumeXattrOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
  // The kernel holds the item locked until the answer, and a control
  // attribute may change what names in it show.
  const LockedByRequest locked(inode);
  // The kernel cannot tell an empty value from none; an empty one is sent
  // as none, the set that stores an empty value.
  std::optional<std::span<const std::uint8_t>> bytes;
  if (!value.empty())
    bytes = std::span(value);
  Session& session = session_of(request);
  group->set_xattr(FileName(name), bytes, item, policy,
                   Reply<void>("setXattr", [&session, request](FsResult<void> result) {
                     session.answer([request, result] { reply_done(request, result); });
                   }));
}

// A control attribute may change what every path shows, so every set is
// served off the loop, with copies of what the loop's buffer holds.
void on_setxattr(fuse_req_t request, fuse_ino_t inode, const char* name, const char* value,
                 std::size_t size, int flags) {
  if (refused_as_posix_acl(request, name))
    return;
  const auto* first = reinterpret_cast<const std::uint8_t*>(value);
  session_of(request).serve_off_loop([request, inode, policy = policy_of(flags),
                                      name = std::string(name),
                                      value = std::vector<std::uint8_t>(first, first + size)] {
    set_xattr(request, inode, name, value, policy);
  });
}

// Served off the loop as a set is: the engine's change of the item's
// attributes is the same work.
void on_removexattr(fuse_req_t request, fuse_ino_t inode, const char* name) {
  if (refused_as_posix_acl(request, name))
    return;
  session_of(request).serve_off_loop([request, inode, name = std::string(name)] {
    set_xattr(request, inode, name, {}, SetXattrPolicy::remove);
  });
}

}  // namespace

void install_xattr_handlers(fuse_lowlevel_ops& operations) {
  operations.getxattr = on_getxattr;
  operations.listxattr = on_listxattr;
  operations.setxattr = on_setxattr;
  operations.removexattr = on_removexattr;
}

}  // namespace qv_platform::fskit::fuse_requests
