// The names in directories: looking them up and reading links, making,
// linking, removing and renaming them, and creating files. The kernel keeps
// a name it is answered with, and an absent one, for as long as the session
// keeps the directory; a change withdraws what it kept.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuse_request_support.hpp"
#include "fuse_write_past_cache.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using namespace fuse_conversions;

// The packer of a lookup or a create: the kernel here asks for extents at
// each transfer instead of keeping them.
class DiscardingExtentPacker final : public ExtentPacker {
 public:
  bool pack_extent(const Extent&) override { return false; }
};

// Answers `request` with the error `code`, after the same withdrawals.
void answer_error(Session& session, fuse_req_t request, int code) {
  session.answer([request, code] { fuse_reply_err(request, code); });
}

// Answers the kernel's lookup with the item `found` names, whose attributes
// it wants with the entry; the identifier among them gives the inode. They
// are asked for unless the lookup read them. With `created`, the answer to
// a create that opened the new file as well. A name in a directory the
// kernel keeps nothing of it keeps for no time, and nothing of it needs
// withdrawing later.
void reply_entry(Session& session, fuse_req_t request, LookupResult found,
                 KnownItems::KernelName name, const fuse_file_info* created = nullptr) {
  const bool name_kept = session.keeps(name.directory);
  auto answer = [&session, request, item = found.item, name, name_kept,
                 created = created != nullptr ? std::optional(*created) : std::nullopt](
                    FsResult<ItemAttributes> result) mutable {
    if (!result) {
      answer_error(session, request, posix_code_of(result.error()));
      return;
    }
    const fuse_entry_param entry =
        entry_of(*result, {.name_seconds = name_kept ? kCacheSeconds : 0.0,
                           .attribute_seconds = attribute_seconds(session, *item)});
    if (name_kept)
      session.known.remember(entry.ino, item, std::move(name));
    else
      session.known.remember_unnamed(entry.ino, item);
    session.answer([&session, request, entry, created]() mutable {
      const int sent = created ? fuse_reply_create(request, &entry, &*created)
                               : fuse_reply_entry(request, &entry);
      if (sent != 0)
        (void)session.known.forget(entry.ino, 1);
    });
  };
  if (found.attributes) {
    answer(std::move(*found.attributes));
    return;
  }
  session.operations.get_attributes({}, found.item,
                                    Reply<ItemAttributes>("getAttributes", std::move(answer)));
}

// Answers a lookup that found no item. A name that is absent the kernel
// keeps as long as a present one: only a request it passes on itself makes
// the name appear, or a change behind its back, which withdraws it
// (KnownItems::take_absent). Without that, `git status` asked after the
// same missing names in every directory each time.
void reply_absent(Session& session, fuse_req_t request, const FsError& error,
                  KnownItems::KernelName name) {
  const int code = posix_code_of(error);
  if (code != ENOENT || !session.keeps(name.directory) ||
      !session.known.remember_absent(std::move(name))) {
    fuse_reply_err(request, code);
    return;
  }
  fuse_entry_param absent{};
  absent.ino = 0;
  absent.entry_timeout = kCacheSeconds;
  fuse_reply_entry(request, &absent);
}

void on_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> directory = known_item(request, parent);
  if (!directory)
    return;
  const RequestCaller caller(request);
  auto reply = Reply<LookupResult>(
      "lookupItem", [&session, request, parent, name](FsResult<LookupResult> result) {
        if (!result)
          reply_absent(session, request, result.error(), {parent, name});
        else
          reply_entry(session, request, std::move(*result), {parent, name});
      });
  if (session.offloaded != nullptr) {
    // The kernel keeps no extents from a lookup here: every transfer asks.
    DiscardingExtentPacker packer;
    session.offloaded->lookup_item(FileName(name), directory, packer, std::move(reply));
    return;
  }
  session.operations.lookup_item(FileName(name), directory, std::move(reply));
}

void on_readlink(fuse_req_t request, fuse_ino_t inode) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> item = known_item(request, inode);
  if (!item)
    return;
  const RequestCaller caller(request);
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

Reply<LookupResult> entry_reply(Session& session, fuse_req_t request, std::string_view operation,
                                fuse_ino_t parent, const char* name) {
  return Reply<LookupResult>(operation,
                             [&session, request, parent, name](FsResult<LookupResult> result) {
                               if (!result)
                                 answer_error(session, request, posix_code_of(result.error()));
                               else
                                 reply_entry(session, request, std::move(*result), {parent, name});
                             });
}

// `name` is being made in `parent`: the absences the kernel keeps there of
// the spellings it now answers to go. The kernel holds `parent` locked until
// the make is answered, so they go on a lane that waits for that and
// withdraws them right after the answer.
void withdraw_absent_spellings(Session& session, fuse_ino_t parent, std::string_view name) {
  std::vector<KnownItems::KernelName> spellings = session.known.take_absent_spellings(parent, name);
  if (spellings.empty())
    return;
  session.absences_withdrawing.post([&session, spellings = std::move(spellings)] {
    for (const KnownItems::KernelName& spelling : spellings)
      session.withdraw_name(spelling);
  });
}

void make_node(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  Session& session = session_of(request);
  const auto directory = known_item(request, parent);
  if (!directory)
    return;
  session.listings.changed(parent);
  withdraw_absent_spellings(session, parent, name);
  const RequestCaller caller(request);
  session.operations.create_item(FileName(name), item_type_of_mode(mode), directory,
                                 mode_request(mode),
                                 entry_reply(session, request, "createItem", parent, name));
}

void on_mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  make_node(request, parent, name, S_IFDIR | (mode & 07777));
}

void on_mknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  make_node(request, parent, name, mode);
}

void on_symlink(fuse_req_t request, const char* target, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = known_item(request, parent);
  if (!directory)
    return;
  session.listings.changed(parent);
  withdraw_absent_spellings(session, parent, name);
  const RequestCaller caller(request);
  session.operations.create_symbolic_link(
      FileName(name), directory, {}, FileName(target),
      entry_reply(session, request, "createSymbolicLink", parent, name));
}

void on_link(fuse_req_t request, fuse_ino_t inode, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = known_item(request, parent);
  if (!directory)
    return;
  const std::shared_ptr<Item> item = known_item(request, inode);
  if (!item)
    return;
  session.listings.changed(parent);
  withdraw_absent_spellings(session, parent, name);
  const RequestCaller caller(request);
  session.operations.create_link(
      item, FileName(name), directory,
      Reply<FileName>(
          "createLink", [&session, request, directory, parent](FsResult<FileName> result) {
            if (!result) {
              answer_error(session, request, posix_code_of(result.error()));
              return;
            }
            // The kernel counts a lookup of the new name.
            const std::string new_name(result->data());
            auto found = item_named(session, directory, new_name.c_str());
            if (!found)
              answer_error(session, request, posix_code_of(found.error()));
            else
              reply_entry(session, request,
                          LookupResult{std::move(*found), FileName(new_name), std::nullopt},
                          {parent, new_name});
          }));
}

void remove_named(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Session& session = session_of(request);
  const auto directory = known_item(request, parent);
  if (!directory)
    return;
  session.listings.changed(parent);
  const RequestCaller caller(request);
  const auto item = item_named(session, directory, name);
  if (!item) {
    fuse_reply_err(request, posix_code_of(item.error()));
    return;
  }
  session.operations.remove_item(
      *item, FileName(name), directory,
      Reply<void>("removeItem", [&session, request](FsResult<void> result) {
        answer_error(session, request, result ? 0 : posix_code_of(result.error()));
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
  const auto source = known_item(request, parent);
  if (!source)
    return;
  const auto destination = known_item(request, new_parent);
  if (!destination)
    return;
  session.listings.changed(parent);
  session.listings.changed(new_parent);
  withdraw_absent_spellings(session, new_parent, new_name);
  const RequestCaller caller(request);
  const auto item = item_named(session, source, name);
  if (!item) {
    fuse_reply_err(request, posix_code_of(item.error()));
    return;
  }
  const auto over = item_named(session, destination, new_name);
  session.operations.rename_item(
      *item, source, FileName(name), FileName(new_name), destination, over ? *over : nullptr,
      Reply<FileName>("renameItem", [&session, request](FsResult<FileName> result) {
        answer_error(session, request, result ? 0 : posix_code_of(result.error()));
      }));
}

void on_create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* file) {
  Session& session = session_of(request);
  const auto directory = known_item(request, parent);
  if (!directory)
    return;
  auto* open_close = dynamic_cast<VolumeOpenCloseOperations*>(session.volume.get());
  if (open_close == nullptr) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  session.listings.changed(parent);
  withdraw_absent_spellings(session, parent, name);
  const RequestCaller caller(request);
  // The volume refuses a name that is taken (EEXIST), which is the answer an
  // exclusive create wants; the kernel opens a name it knows itself.
  auto created_reply = Reply<LookupResult>(
      "createItem",
      [&session, open_close, request, file, parent, name](FsResult<LookupResult> created) {
        if (!created) {
          answer_error(session, request, posix_code_of(created.error()));
          return;
        }
        const std::shared_ptr<Item> item = created->item;
        open_close->open_item(
            item, modes_of(file->flags),
            Reply<void>("openItem", [&session, request, file, created = std::move(*created), parent,
                                     name](FsResult<void> opened) mutable {
              if (!opened) {
                answer_error(session, request, posix_code_of(opened.error()));
                return;
              }
              // The pages the kernel keeps of the file stay good from one open
              // to the next: every write passes through them or drops the
              // ones it replaces (fuse_write_past_cache.hpp). Of a file it
              // keeps nothing of, it keeps no pages either.
              const bool kept = session.keeps(*created.item);
              file->keep_cache = kept ? 1 : 0;
              file->direct_io = !kept || writes_past_cache(file->flags) ? 1 : 0;
              reply_entry(session, request, std::move(created), {parent, name}, file);
            }));
      });
  if (session.offloaded != nullptr) {
    DiscardingExtentPacker packer;
    session.offloaded->create_file(FileName(name), directory, mode_request(mode), packer,
                                   std::move(created_reply));
    return;
  }
  session.operations.create_item(FileName(name), ItemType::file, directory, mode_request(mode),
                                 std::move(created_reply));
}

}  // namespace

void install_name_handlers(fuse_lowlevel_ops& operations) {
  operations.lookup = on_lookup;
  operations.readlink = on_readlink;
  operations.create = on_create;
  operations.mkdir = on_mkdir;
  operations.mknod = on_mknod;
  operations.symlink = on_symlink;
  operations.link = on_link;
  operations.unlink = on_unlink;
  operations.rmdir = on_rmdir;
  operations.rename = on_rename;
}

}  // namespace qv_platform::fskit::fuse_requests
