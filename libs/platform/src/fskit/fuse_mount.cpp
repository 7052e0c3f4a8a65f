#include "qv_platform/fskit/fuse_mount.hpp"

#define FUSE_USE_VERSION 312
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_platform/fskit/known_items.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_trace/trace.hpp"

extern char** environ;

namespace qv_platform::fskit {
namespace {

constexpr std::string_view kLog = "qv_platform::fskit::fuse";
// How long the kernel may keep attributes and names without asking again.
constexpr double kCacheSeconds = 1.0;

bool user_allow_other_is_set() {
  std::ifstream config("/etc/fuse.conf");
  for (std::string line; std::getline(config, line);) {
    if (line.starts_with("user_allow_other"))
      return true;
  }
  return false;
}

int posix_code_of(const FsError& error) {
  return error.is_posix() && error.code > 0 ? error.code : EIO;
}

struct timespec to_timespec(FsTime time) {
  return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)};
}

FsTime to_fs_time(const struct timespec& time) {
  return {time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec)};
}

FsTime now() {
  struct timespec time {};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return to_fs_time(time);
}

// The file-type bits of an item type, for a mode that carries none.
mode_t type_bits(ItemType type) {
  switch (type) {
    case ItemType::directory:
      return S_IFDIR;
    case ItemType::symlink:
      return S_IFLNK;
    case ItemType::fifo:
      return S_IFIFO;
    case ItemType::char_device:
      return S_IFCHR;
    case ItemType::block_device:
      return S_IFBLK;
    case ItemType::socket:
      return S_IFSOCK;
    case ItemType::file:
    case ItemType::unknown:
      return S_IFREG;
  }
  return S_IFREG;
}

// The root item's own identifier; the kernel knows the root by its fixed
// inode instead.
constexpr std::uint64_t kRootItemIdentifier = 2;

// The inode the kernel knows an item by: its file identifier.
fuse_ino_t inode_of(std::uint64_t file_id) {
  return file_id == kRootItemIdentifier ? KnownItems::kRootInode : file_id;
}

struct ::stat to_stat(const ItemAttributes& attributes, fuse_ino_t inode) {
  struct ::stat info {};
  info.st_ino = inode;
  info.st_mode = attributes.mode();
  if ((info.st_mode & S_IFMT) == 0)
    info.st_mode |= type_bits(attributes.type());
  info.st_nlink = attributes.link_count();
  info.st_uid = attributes.uid();
  info.st_gid = attributes.gid();
  info.st_size = static_cast<off_t>(attributes.size());
  info.st_blksize = 4096;
  info.st_blocks = static_cast<blkcnt_t>((attributes.alloc_size() + 511) / 512);
  info.st_atim = to_timespec(attributes.access_time());
  info.st_mtim = to_timespec(attributes.modify_time());
  info.st_ctim = to_timespec(attributes.change_time());
  return info;
}

SetAttributesRequest to_request(const struct ::stat& wanted, int to_set) {
  SetAttributesRequest request;
  ItemAttributes& attributes = request.attributes;
  if ((to_set & FUSE_SET_ATTR_MODE) != 0)
    attributes.set_mode(wanted.st_mode);
  if ((to_set & FUSE_SET_ATTR_UID) != 0)
    attributes.set_uid(wanted.st_uid);
  if ((to_set & FUSE_SET_ATTR_GID) != 0)
    attributes.set_gid(wanted.st_gid);
  if ((to_set & FUSE_SET_ATTR_SIZE) != 0)
    attributes.set_size(static_cast<std::uint64_t>(wanted.st_size));
  if ((to_set & FUSE_SET_ATTR_ATIME_NOW) != 0)
    attributes.set_access_time(now());
  else if ((to_set & FUSE_SET_ATTR_ATIME) != 0)
    attributes.set_access_time(to_fs_time(wanted.st_atim));
  if ((to_set & FUSE_SET_ATTR_MTIME_NOW) != 0)
    attributes.set_modify_time(now());
  else if ((to_set & FUSE_SET_ATTR_MTIME) != 0)
    attributes.set_modify_time(to_fs_time(wanted.st_mtim));
  if ((to_set & FUSE_SET_ATTR_CTIME) != 0)
    attributes.set_change_time(to_fs_time(wanted.st_ctim));
  return request;
}

}  // namespace

std::string FuseMountError::text() const {
  return step + " at \"" + mount_point.string() + "\": " + detail;
}

struct FuseMount::Session {
  Session(std::shared_ptr<Volume> served, VolumeOperations& operations_of_volume,
          std::shared_ptr<Item> root, std::filesystem::path at, FuseMountOptions mount_options)
      : volume(std::move(served)),
        operations(operations_of_volume),
        known(std::move(root)),
        mount_point(std::move(at)),
        options(std::move(mount_options)),
        ended(::eventfd(0, EFD_CLOEXEC)) {}

  void serve() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 0);
    fuse_loop_cfg_set_idle_threads(config, 10);
    const int result = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    if (result != 0)
      QV_DEBUG(kLog, "the FUSE session loop ended", {"result", result},
               {"mount_point", mount_point.string()});
    {
      const std::lock_guard lock(mutex);
      loop_ended = true;
    }
    changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(ended.get(), &one, sizeof one);
  }

  void mark_initialized() {
    {
      const std::lock_guard lock(mutex);
      initialized = true;
    }
    changed.notify_all();
  }

  // Ends the connection so that every thread of the loop returns: abort it
  // where we may (a busy mount would otherwise outlive a lazy unmount), and
  // detach the mount.
  void end_connection() {
    fuse_session_exit(session);
    if (::geteuid() == 0) {
      if (connection_abort_file) {
        std::ofstream abort(*connection_abort_file);
        abort << "1\n";
      }
      if (::umount2(mount_point.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT)
        QV_WARN(kLog, "could not unmount", {"mount_point", mount_point.string()}, {"errno", errno});
      return;
    }
    std::string program = "fusermount3";
    std::string unmount_flags = "-uz";
    std::string at = mount_point.string();
    char* argv[] = {program.data(), unmount_flags.data(), at.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      QV_WARN(kLog, "could not start fusermount3 to unmount", {"mount_point", at});
    }
  }

  std::shared_ptr<Volume> volume;
  VolumeOperations& operations;
  KnownItems known;
  const std::filesystem::path mount_point;
  const FuseMountOptions options;
  qv_base::UniqueFd ended;
  fuse_session* session = nullptr;
  std::optional<std::string> connection_abort_file;
  std::thread loop;
  std::mutex mutex;
  std::condition_variable changed;
  bool initialized = false;
  bool loop_ended = false;
  bool unmounted = false;
};

namespace {

using Session = FuseMount::Session;

Session& session_of(fuse_req_t request) {
  return *static_cast<Session*>(fuse_req_userdata(request));
}

// The caller of `request`, installed for as long as the volume serves it.
class RequestCaller {
 public:
  RequestCaller(fuse_req_t request, const std::shared_ptr<HostCalls>& host)
      : caller_(host, fuse_req_ctx(request)->pid, fuse_req_ctx(request)->uid,
                fuse_req_ctx(request)->gid),
        scope_(caller_) {}

 private:
  ProcCaller caller_;
  CallerScope scope_;
};

void reply_attributes(fuse_req_t request, fuse_ino_t inode, FsResult<ItemAttributes> result) {
  if (!result) {
    fuse_reply_err(request, posix_code_of(result.error()));
    return;
  }
  const struct ::stat info = to_stat(*result, inode);
  fuse_reply_attr(request, &info, kCacheSeconds);
}

void on_init(void* userdata, fuse_conn_info* connection) {
  // An open with O_TRUNC then arrives as a size change before the open, the
  // one way the volume's operations can express it.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_ATOMIC_O_TRUNC);
  static_cast<Session*>(userdata)->mark_initialized();
}

void on_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = session.known.find(inode);
  if (!item) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  session.operations.get_attributes(
      {}, item, Reply<ItemAttributes>("getAttributes", [request, inode](auto result) {
        reply_attributes(request, inode, std::move(result));
      }));
}

void on_setattr(fuse_req_t request, fuse_ino_t inode, struct ::stat* wanted, int to_set,
                fuse_file_info*) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = session.known.find(inode);
  if (!item) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  session.operations.set_attributes(
      to_request(*wanted, to_set), item,
      Reply<ItemAttributes>("setAttributes", [request, inode](auto result) {
        reply_attributes(request, inode, std::move(result));
      }));
}

// Answers the kernel's lookup with `item`, whose attributes it wants with
// the entry; the identifier among them gives the inode.
void reply_entry(Session& session, fuse_req_t request, std::shared_ptr<Item> item) {
  session.operations.get_attributes(
      {}, item, Reply<ItemAttributes>("getAttributes", [&session, request, item](auto result) {
        if (!result) {
          fuse_reply_err(request, posix_code_of(result.error()));
          return;
        }
        fuse_entry_param entry{};
        entry.ino = inode_of(result->file_id());
        entry.attr = to_stat(*result, entry.ino);
        entry.attr_timeout = kCacheSeconds;
        entry.entry_timeout = kCacheSeconds;
        session.known.remember(entry.ino, item);
        if (fuse_reply_entry(request, &entry) != 0)
          (void)session.known.forget(entry.ino, 1);
      }));
}

void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> directory = session.known.find(parent);
  if (!directory) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  session.operations.lookup_item(
      FileName(name), directory,
      Reply<LookupResult>("lookupItem", [&session, request](FsResult<LookupResult> result) {
        if (!result)
          fuse_reply_err(request, posix_code_of(result.error()));
        else
          reply_entry(session, request, std::move(result->item));
      }));
}

void on_readlink(fuse_req_t request, fuse_ino_t inode) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = session.known.find(inode);
  if (!item) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  session.operations.read_symbolic_link(
      item, Reply<FileName>("readSymbolicLink", [request](FsResult<FileName> result) {
        if (!result) {
          fuse_reply_err(request, posix_code_of(result.error()));
          return;
        }
        const std::string target(result->data());
        fuse_reply_readlink(request, target.c_str());
      }));
}

OpenModes modes_of(int flags) {
  const int access = flags & O_ACCMODE;
  return {.read = access != O_WRONLY, .write = access != O_RDONLY};
}

// The item `name` names in the directory of `parent`, found by a lookup
// that the kernel does not count; its error when there is none.
FsResult<std::shared_ptr<Item>> item_named(Session& session, const std::shared_ptr<Item>& directory,
                                           const char* name) {
  FsResult<std::shared_ptr<Item>> found = std::unexpected(error_for_posix(EIO));
  session.operations.lookup_item(FileName(name), directory,
                                 Reply<LookupResult>("lookupItem", [&found](auto result) {
                                   if (result)
                                     found = std::move(result->item);
                                   else
                                     found = std::unexpected(result.error());
                                 }));
  return found;
}

// The directory of `parent`, or null after replying ESTALE.
std::shared_ptr<Item> directory_of(fuse_req_t request, fuse_ino_t parent) {
  std::shared_ptr<Item> directory = session_of(request).known.find(parent);
  if (!directory)
    fuse_reply_err(request, ESTALE);
  return directory;
}

ItemType item_type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return ItemType::directory;
    case S_IFIFO:
      return ItemType::fifo;
    case S_IFCHR:
      return ItemType::char_device;
    case S_IFBLK:
      return ItemType::block_device;
    case S_IFSOCK:
      return ItemType::socket;
    default:
      return ItemType::file;
  }
}

SetAttributesRequest mode_request(mode_t mode) {
  SetAttributesRequest request;
  request.attributes.set_mode(mode & 07777);
  return request;
}

Reply<LookupResult> entry_reply(Session& session, fuse_req_t request, std::string_view operation) {
  return Reply<LookupResult>(operation, [&session, request](FsResult<LookupResult> result) {
    if (!result)
      fuse_reply_err(request, posix_code_of(result.error()));
    else
      reply_entry(session, request, std::move(result->item));
  });
}

void make_node(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  Session& session = session_of(request);
  const auto directory = directory_of(request, parent);
  if (!directory)
    return;
  const RequestCaller caller(request, session.options.host);
  session.operations.create_item(FileName(name), item_type_of_mode(mode), directory,
                                 mode_request(mode), entry_reply(session, request, "createItem"));
}

void on_mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  make_node(request, parent, name, S_IFDIR | (mode & 07777));
}

void on_mknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  make_node(request, parent, name, mode);
}

void on_symlink(fuse_req_t request, const char* target, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = directory_of(request, parent);
  if (!directory)
    return;
  const RequestCaller caller(request, session.options.host);
  session.operations.create_symbolic_link(FileName(name), directory, {}, FileName(target),
                                          entry_reply(session, request, "createSymbolicLink"));
}

void on_link(fuse_req_t request, fuse_ino_t inode, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = directory_of(request, parent);
  if (!directory)
    return;
  const std::shared_ptr<Item> item = session.known.find(inode);
  if (!item) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  session.operations.create_link(
      item, FileName(name), directory,
      Reply<FileName>("createLink", [&session, request, directory](FsResult<FileName> result) {
        if (!result) {
          fuse_reply_err(request, posix_code_of(result.error()));
          return;
        }
        // The kernel counts a lookup of the new name.
        const std::string new_name(result->data());
        auto found = item_named(session, directory, new_name.c_str());
        if (!found)
          fuse_reply_err(request, posix_code_of(found.error()));
        else
          reply_entry(session, request, std::move(*found));
      }));
}

void remove_named(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = directory_of(request, parent);
  if (!directory)
    return;
  const RequestCaller caller(request, session.options.host);
  const auto item = item_named(session, directory, name);
  if (!item) {
    fuse_reply_err(request, posix_code_of(item.error()));
    return;
  }
  session.operations.remove_item(
      *item, FileName(name), directory, Reply<void>("removeItem", [request](FsResult<void> result) {
        fuse_reply_err(request, result ? 0 : posix_code_of(result.error()));
      }));
}

void on_unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
  remove_named(request, parent, name);
}

void on_rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
  remove_named(request, parent, name);
}

void on_rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
  // The volume's rename has no way to say "no replace" or "exchange".
  if (flags != 0) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  Session& session = session_of(request);
  const auto source = directory_of(request, parent);
  if (!source)
    return;
  const auto destination = directory_of(request, new_parent);
  if (!destination)
    return;
  const RequestCaller caller(request, session.options.host);
  const auto item = item_named(session, source, name);
  if (!item) {
    fuse_reply_err(request, posix_code_of(item.error()));
    return;
  }
  const auto over = item_named(session, destination, new_name);
  session.operations.rename_item(
      *item, source, FileName(name), FileName(new_name), destination, over ? *over : nullptr,
      Reply<FileName>("renameItem", [request](FsResult<FileName> result) {
        fuse_reply_err(request, result ? 0 : posix_code_of(result.error()));
      }));
}

void on_create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* file) {
  Session& session = session_of(request);
  const auto directory = directory_of(request, parent);
  if (!directory)
    return;
  auto* open_close = dynamic_cast<VolumeOpenCloseOperations*>(session.volume.get());
  if (open_close == nullptr) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  // The volume's create opens an existing file as it is, so an exclusive
  // create looks first.
  if ((file->flags & O_EXCL) != 0 && item_named(session, directory, name)) {
    fuse_reply_err(request, EEXIST);
    return;
  }
  session.operations.create_item(
      FileName(name), ItemType::file, directory, mode_request(mode),
      Reply<LookupResult>(
          "createItem", [&session, open_close, request, file](FsResult<LookupResult> created) {
            if (!created) {
              fuse_reply_err(request, posix_code_of(created.error()));
              return;
            }
            std::shared_ptr<Item> item = std::move(created->item);
            open_close->open_item(
                item, modes_of(file->flags),
                Reply<void>("openItem", [&session, request, file, item](FsResult<void> opened) {
                  if (!opened) {
                    fuse_reply_err(request, posix_code_of(opened.error()));
                    return;
                  }
                  session.operations.get_attributes(
                      {}, item,
                      Reply<ItemAttributes>("getAttributes", [&session, request, file, item](
                                                                 FsResult<ItemAttributes> result) {
                        if (!result) {
                          fuse_reply_err(request, posix_code_of(result.error()));
                          return;
                        }
                        fuse_entry_param entry{};
                        entry.ino = inode_of(result->file_id());
                        entry.attr = to_stat(*result, entry.ino);
                        entry.attr_timeout = kCacheSeconds;
                        entry.entry_timeout = kCacheSeconds;
                        session.known.remember(entry.ino, item);
                        if (fuse_reply_create(request, &entry, file) != 0)
                          (void)session.known.forget(entry.ino, 1);
                      }));
                }));
          }));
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

void reply_done(fuse_req_t request, const FsResult<void>& result) {
  fuse_reply_err(request, result ? 0 : posix_code_of(result.error()));
}

void on_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto [item, group] = item_and<VolumeOpenCloseOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request, session_of(request).options.host);
  group->open_item(item, modes_of(file->flags),
                   Reply<void>("openItem", [request, file](FsResult<void> result) {
                     if (result)
                       fuse_reply_open(request, file);
                     else
                       fuse_reply_err(request, posix_code_of(result.error()));
                   }));
}

void on_release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const auto [item, group] = item_and<VolumeOpenCloseOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request, session_of(request).options.host);
  // The modes the file was opened with tell the volume which of the item's
  // opens this close ends.
  group->close_item(
      item, modes_of(file->flags),
      Reply<void>("closeItem", [request](FsResult<void> result) { reply_done(request, result); }));
}

void on_read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
             fuse_file_info*) {
  const auto [item, group] = item_and<VolumeReadWriteOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request, session_of(request).options.host);
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(size);
  group->read_from_file(
      item, static_cast<std::uint64_t>(offset), *buffer,
      Reply<std::size_t>("readFromFile", [request, buffer](FsResult<std::size_t> result) {
        if (result)
          fuse_reply_buf(request, reinterpret_cast<const char*>(buffer->data()),
                         std::min(*result, buffer->size()));
        else
          fuse_reply_err(request, posix_code_of(result.error()));
      }));
}

void on_write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size,
              off_t offset, fuse_file_info*) {
  const auto [item, group] = item_and<VolumeReadWriteOperations>(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request, session_of(request).options.host);
  // libfuse keeps the bytes until the request is answered.
  group->write_contents(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes), size), item,
      static_cast<std::uint64_t>(offset),
      Reply<std::size_t>("writeContents", [request](FsResult<std::size_t> result) {
        if (result)
          fuse_reply_write(request, *result);
        else
          fuse_reply_err(request, posix_code_of(result.error()));
      }));
}

// Writes reach the engine before they are answered, so there is nothing
// left to flush or sync.
void on_flush(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(request, 0);
}

void on_fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
  fuse_reply_err(request, 0);
}

// Packs entries into the kernel's buffer as long as they fit; an entry's
// offset is the cookie that resumes after it.
class FuseEntryPacker final : public DirectoryEntryPacker {
 public:
  FuseEntryPacker(fuse_req_t request, std::size_t size) : request_(request), buffer_(size) {}

  bool pack_entry(const FileName& name, ItemType type, std::uint64_t item_id, std::uint64_t cookie,
                  const ItemAttributes*) override {
    struct ::stat info {};
    info.st_ino = inode_of(item_id);
    info.st_mode = type_bits(type);
    const std::string terminated(name.data());
    const std::size_t needed =
        fuse_add_direntry(request_, buffer_.data() + used_, buffer_.size() - used_,
                          terminated.c_str(), &info, static_cast<off_t>(cookie));
    if (needed > buffer_.size() - used_)
      return false;
    used_ += needed;
    return true;
  }

  void reply() { fuse_reply_buf(request_, buffer_.data(), used_); }

 private:
  fuse_req_t request_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

void on_readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                fuse_file_info*) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> directory = session.known.find(inode);
  if (!directory) {
    fuse_reply_err(request, ESTALE);
    return;
  }
  const RequestCaller caller(request, session.options.host);
  auto packer = std::make_shared<FuseEntryPacker>(request, size);
  session.operations.enumerate_directory(
      directory, static_cast<std::uint64_t>(offset), 0, nullptr, *packer,
      Reply<std::uint64_t>("enumerateDirectory", [packer, request](FsResult<std::uint64_t> result) {
        if (result)
          packer->reply();
        else
          fuse_reply_err(request, posix_code_of(result.error()));
      }));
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
  operations.getattr = on_getattr;
  operations.setattr = on_setattr;
  operations.statfs = on_statfs;
  operations.lookup = on_lookup;
  operations.readdir = on_readdir;
  operations.readlink = on_readlink;
  operations.open = on_open;
  operations.create = on_create;
  operations.mkdir = on_mkdir;
  operations.mknod = on_mknod;
  operations.symlink = on_symlink;
  operations.link = on_link;
  operations.unlink = on_unlink;
  operations.rmdir = on_rmdir;
  operations.rename = on_rename;
  operations.release = on_release;
  operations.read = on_read;
  operations.write = on_write;
  operations.flush = on_flush;
  operations.fsync = on_fsync;
  return operations;
}();

}  // namespace

std::expected<std::unique_ptr<FuseMount>, FuseMountError> FuseMount::mount(
    std::shared_ptr<Volume> volume, std::shared_ptr<Item> root,
    const std::filesystem::path& mount_point, FuseMountOptions options) {
  const auto failure = [&](std::string step, std::string detail) {
    return std::unexpected(FuseMountError{std::move(step), mount_point, std::move(detail)});
  };
  auto* operations = dynamic_cast<VolumeOperations*>(volume.get());
  if (operations == nullptr)
    return failure("mount", "the volume serves no volume operations");

  std::string mount_options = "fsname=" + options.fs_name + ",subtype=quorvelfs";
  if (::geteuid() == 0 || user_allow_other_is_set()) {
    mount_options += ",allow_other";
  } else {
    QV_WARN(kLog,
            "mounting for this user alone: FUSE allows other users only to root or with "
            "user_allow_other in /etc/fuse.conf",
            {"mount_point", mount_point.string()});
  }
  auto session = std::make_unique<Session>(std::move(volume), *operations, std::move(root),
                                           mount_point, std::move(options));
  if (!session->ended)
    return failure("eventfd", std::strerror(errno));

  std::string program = "quorvelfs";
  std::string option_flag = "-o";
  std::vector<char*> argv = {program.data(), option_flag.data(), mount_options.data()};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session->session = fuse_session_new(&args, &kOperations, sizeof kOperations, session.get());
  fuse_opt_free_args(&args);
  if (session->session == nullptr)
    return failure("fuse_session_new", "libfuse refused the session (see its message above)");
  if (fuse_session_mount(session->session, mount_point.c_str()) != 0) {
    fuse_session_destroy(session->session);
    return failure("fuse_session_mount", "the kernel refused the mount");
  }

  Session* serving = session.get();
  session->loop = std::thread([serving] { serving->serve(); });
  {
    std::unique_lock lock(session->mutex);
    session->changed.wait(lock, [&] { return session->initialized || session->loop_ended; });
  }
  std::unique_ptr<FuseMount> mounted(new FuseMount(std::move(session)));
  if (!mounted->session_->initialized) {
    mounted->unmount();
    return failure("fuse_session_loop_mt", "the session ended before the kernel initialised it");
  }
  // The kernel names the connection by the device number of the mount, in
  // its own encoding.
  struct ::stat info {};
  if (::stat(mount_point.c_str(), &info) == 0) {
    const auto kernel_device = (static_cast<unsigned>(major(info.st_dev)) << 20) |
                               static_cast<unsigned>(minor(info.st_dev));
    mounted->session_->connection_abort_file =
        "/sys/fs/fuse/connections/" + std::to_string(kernel_device) + "/abort";
  }
  return mounted;
}

FuseMount::FuseMount(std::unique_ptr<Session> session) : session_(std::move(session)) {}

FuseMount::~FuseMount() {
  unmount();
}

void FuseMount::unmount() {
  if (session_->unmounted)
    return;
  session_->unmounted = true;
  bool ended_already = false;
  {
    const std::lock_guard lock(session_->mutex);
    ended_already = session_->loop_ended;
  }
  // A connection that ended from outside may have passed its number and its
  // mount point on to another mount by now; leave those alone.
  if (!ended_already)
    session_->end_connection();
  session_->loop.join();
  fuse_session_unmount(session_->session);
  fuse_session_destroy(session_->session);
}

int FuseMount::ended_fd() const noexcept {
  return session_->ended.get();
}

const std::filesystem::path& FuseMount::mount_point() const noexcept {
  return session_->mount_point;
}

}  // namespace qv_platform::fskit
