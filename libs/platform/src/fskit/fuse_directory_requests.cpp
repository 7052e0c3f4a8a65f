// Opening, reading and closing directories. Each open handle answers every
// batch and seek from one listing of its directory, made at its first read
// or shared with the other handles of the directory while it is unchanged
// (fuse_directory_listings.hpp). A read that lists the directory is served
// beside the request loop (Session::serve_listing): listing a directory of
// tens of thousands of names takes a while, and no other request waits for
// it. A read its handle's listing answers is served on the loop: a batch
// costs little, and handing it over would cost a wake-up of another thread
// for each, as many as there are directories in a tree walk.

#include <algorithm>
#include <memory>

#include "fuse_entry_packer.hpp"
#include "fuse_entry_plus_packer.hpp"
#include "fuse_request_support.hpp"

namespace qv_platform::fskit::fuse_requests {
namespace {

using fuse_conversions::posix_code_of;

// Packs the entries of `listing` after `offset` into `packer` as long as
// they fit, and answers them through the handle `handle`. Whether the last
// entry went with them is noted before the answer: the next read of the
// handle may come at once, and on another thread.
template <class Packer>
void answer_entries(Session& session, std::uint64_t handle, Packer& packer,
                    const DirectoryListing& listing, std::uint64_t offset) {
  const auto entries = listing.after(offset);
  const auto left = std::ranges::find_if_not(entries, [&](const DirectoryListing::Entry& entry) {
    return packer.pack_entry(listing, entry);
  });
  session.listings.answered(handle, left == entries.end());
  packer.reply();
}

// Answers a read of the directory of `inode` from `offset` through the
// packer that `make_packer(session, directory)` gives, from the listing of
// the handle the kernel read with. A handle without one, or rewound in a
// directory changed since, takes the listing another handle holds of the
// directory as it is, or lists it.
template <class MakePacker>
void list_directory_here(fuse_req_t request, fuse_ino_t inode, off_t offset,
                         const fuse_file_info& file, MakePacker make_packer) {
  Session& session = session_of(request);
  const std::shared_ptr<Item> directory = known_item(request, inode);
  if (!directory)
    return;
  const RequestCaller caller(request);
  const auto from = static_cast<std::uint64_t>(offset);
  const std::uint64_t stamp = session.listings.change_stamp(inode);
  auto listing = session.listings.listing(file.fh);
  if (!listing || (from == 0 && listing->listed_at() != stamp)) {
    listing = session.listings.unchanged_listing(inode, stamp);
    if (listing)
      session.listings.share(file.fh, listing);
  }
  if (listing) {
    auto packer = make_packer(session, directory);
    answer_entries(session, file.fh, *packer, *listing, from);
    return;
  }
  auto builder = std::make_shared<DirectoryListing::Builder>();
  session.operations.enumerate_directory(
      directory, 0, 0, nullptr, *builder,
      Reply<std::uint64_t>(
          "enumerateDirectory", [&session, builder, request, inode, directory, from, stamp,
                                 handle = file.fh, make_packer](FsResult<std::uint64_t> result) {
            if (!result) {
              fuse_reply_err(request, posix_code_of(result.error()));
              return;
            }
            const auto made = std::move(*builder).build(stamp, *session.listings.offsets(inode));
            session.listings.keep(handle, made);
            auto packer = make_packer(session, directory);
            answer_entries(session, handle, *packer, *made, from);
          }));
}

template <class MakePacker>
void list_directory(fuse_req_t request, fuse_ino_t inode, off_t offset, const fuse_file_info& file,
                    MakePacker make_packer) {
  Session& session = session_of(request);
  // The kernel sends the next read of a handle once the last is answered,
  // so one served here never overtakes one still on the handle's lane.
  const auto from = static_cast<std::uint64_t>(offset);
  if (const auto kept =
          session.listings.listing_answering(file.fh, from, session.listings.change_stamp(inode))) {
    const std::shared_ptr<Item> directory = known_item(request, inode);
    if (!directory)
      return;
    const RequestCaller caller(request);
    auto packer = make_packer(session, directory);
    answer_entries(session, file.fh, *packer, *kept, from);
    return;
  }
  session.serve_listing(file.fh, [request, inode, offset, file, make_packer] {
    list_directory_here(request, inode, offset, file, make_packer);
  });
}

void on_readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                fuse_file_info* file) {
  list_directory(request, inode, offset, *file, [request, size](Session&, const auto&) {
    return std::make_shared<FuseEntryPacker>(request, size);
  });
}

// A listing with each entry's attributes and item: the kernel asks no
// LOOKUP of the names it lists.
void on_readdirplus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    fuse_file_info* file) {
  list_directory(request, inode, offset, *file,
                 [request, inode, size](Session& session, const std::shared_ptr<Item>& directory) {
                   return std::make_shared<FuseEntryPlusPacker>(session, request, inode, directory,
                                                                size);
                 });
}

// A listing the kernel has read whole it keeps and answers again from
// (FOPEN_CACHE_DIR), from one open to the next: a name made or removed
// through the kernel drops it there, and what the volume changes behind its
// back it withdraws with the directory (KernelCaches). Of a directory it
// keeps nothing of, it keeps no listing either. Reads the kernel does not
// answer itself come with the handle given here.
void on_opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  Session& session = session_of(request);
  file->fh = session.listings.open(inode);
  const bool kept = session.keeps(inode);
  file->cache_readdir = kept ? 1 : 0;
  file->keep_cache = kept ? 1 : 0;
  if (fuse_reply_open(request, file) != 0)
    session.listings.close(file->fh);
}

// A big listing goes on the handle's lane, after its reads: letting go of
// one gives the memory it held back to the system, which takes a while, and
// the loop serves everyone else meanwhile. Any other handle closes here, as
// every directory of a tree walk does: a hand-over each would cost more than
// the close.
void on_releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  Session& session = session_of(request);
  if (!session.listings.close_unless_big(file->fh))
    session.serve_listing(file->fh,
                          [&session, handle = file->fh] { session.listings.close(handle); });
  fuse_reply_err(request, 0);
}

}  // namespace

void install_directory_handlers(fuse_lowlevel_ops& operations) {
  operations.opendir = on_opendir;
  operations.releasedir = on_releasedir;
  operations.readdir = on_readdir;
  operations.readdirplus = on_readdirplus;
}

}  // namespace qv_platform::fskit::fuse_requests
