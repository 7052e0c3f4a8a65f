// Directory enumeration: every call lists the whole directory again, in one
// engine call (by the directory's node where the engine takes it so) that
// gives each entry's type and id, and packs from the position the cookie
// names, so no state is kept between calls. Cookie 0 is ".", 1 is "..", and
// k >= 2 the name at position k - 2.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

constexpr std::size_t kNameListSize = 16384;
// The first ask of a directory leaves room for at least this much: the
// names of 400,000 entries of 40 bytes. The buffer is not cleared, so what
// the engine does not write costs no memory; a smaller first room made the
// engine list a big directory twice, the first time only to say how big it
// is.
constexpr std::size_t kFirstListingRoom = std::size_t{16} << 20;
// The engine's answer when the names need a bigger buffer; it reports how
// big.
constexpr std::int32_t kBufferTooSmall = 34;
// A directory that keeps growing between two reads is read this often
// before the listing gives up.
constexpr int kListingAttempts = 8;
constexpr std::uint64_t kControlDirectoryVerifier = 1;
constexpr std::uint64_t kFirstNameCookie = 2;

// Equal paths with equal name counts give equal verifiers for the life of
// the process; the seed keeps them from being guessed across processes.
std::uint64_t verifier_of(std::string_view path_bytes, std::size_t name_count) {
  static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = std::hash<std::string_view>{}(path_bytes) ^ seed;
  hash ^= name_count + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
  return hash == 0 ? 1 : hash;
}

// The entries the engine packed: each name, a NUL, its kind byte and its
// id, eight bytes little-endian. A record cut short ends the list. The
// names are read where they lie: a listing of 60,000 names is some 12 MB.
std::vector<ListedEntry> split_entries(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kKindAndId = 1 + 8;
  std::vector<ListedEntry> entries;
  for (std::size_t start = 0; start < bytes.size();) {
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), 0);
    const auto name_end = static_cast<std::size_t>(end - bytes.begin());
    if (bytes.size() - name_end < 1 + kKindAndId)
      break;
    std::uint64_t id = 0;
    for (std::size_t byte = 0; byte < 8; ++byte)
      id |= std::uint64_t{bytes[name_end + 2 + byte]} << (8 * byte);
    entries.push_back({.name = std::string_view(reinterpret_cast<const char*>(bytes.data()) + start,
                                                name_end - start),
                       .type = item_type_for_kind(bytes[name_end + 1]),
                       .node_id = id});
    start = name_end + 1 + kKindAndId;
  }
  std::erase_if(entries, [](const ListedEntry& entry) { return entry.name.empty(); });
  return entries;
}

// The bytes `entries` take as the engine lists them.
std::size_t packed_size_of(std::span<const ListedEntry> entries) {
  std::size_t bytes = 0;
  for (const ListedEntry& entry : entries)
    bytes += entry.name.size() + 1 + 1 + 8;
  return bytes;
}

// The bytes of the names of `entries`.
std::size_t name_bytes_of(std::span<const ListedEntry> entries) {
  std::size_t bytes = 0;
  for (const ListedEntry& entry : entries)
    bytes += entry.name.size();
  return bytes;
}

void pack_control_directory(const QuorvelFsItem& directory, std::uint64_t cookie,
                            fskit::DirectoryEntryPacker& packer) {
  if (cookie == 0)
    (void)packer.pack_entry(".", fskit::ItemType::directory, kControlDirectoryItemId, 1, nullptr);
  if (cookie <= 1)
    (void)packer.pack_entry("..", fskit::ItemType::directory, directory.attributes().parent_id(), 2,
                            nullptr);
  if (cookie <= 2)
    (void)packer.pack_entry("control", fskit::ItemType::file, kControlFileItemId, 3, nullptr);
}

}  // namespace

fskit::FsResult<ListedEntries> QuorvelFsVolume::directory_entries(std::string_view path_bytes,
                                                                  std::optional<std::uint64_t> node,
                                                                  std::size_t expected_bytes) {
  // An eighth more than expected leaves room for a directory that grew a
  // little since.
  std::size_t room =
      std::max({kNameListSize, expected_bytes + expected_bytes / 8, kFirstListingRoom});
  const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
  for (int attempt = 0; attempt < kListingAttempts; ++attempt) {
    ListingRooms::Room buffer = listing_rooms_.take(room);
    std::uint64_t used = 0;
    // By node, a listing costs the same at every depth; by path, the walk
    // of the path costs a step per level.
    std::int32_t result = kTakenByPathOnly;
    if (node) {
      result = services_.core.get().readdir_entries_in(core_handle_, pid, *node, buffer.bytes.get(),
                                                       buffer.size, &used);
    }
    if (result == kTakenByPathOnly) {
      node.reset();
      result = with_null_terminated_c_str(path_bytes, [&](const char* path) {
        return services_.core.get().readdir_entries(core_handle_, pid, path, buffer.bytes.get(),
                                                    buffer.size, &used);
      });
    }
    const std::size_t capacity = buffer.size;
    const std::size_t written = std::min<std::size_t>(used, capacity);
    if (result == kBufferTooSmall && used > capacity) {
      // Every name is listed: a big directory gets the buffer it needs.
      listing_rooms_.give_back(std::move(buffer), capacity);
      room = used;
      continue;
    }
    if (auto error = qf_result_to_fskit_error(result)) {
      listing_rooms_.give_back(std::move(buffer), written);
      return std::unexpected(std::move(*error));
    }
    // The listing keeps only the bytes its entries took; the room serves
    // the next listing.
    auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(written);
    std::copy_n(buffer.bytes.get(), written, packed.get());
    listing_rooms_.give_back(std::move(buffer), written);
    std::vector<ListedEntry> entries =
        split_entries(std::span<const std::uint8_t>(packed.get(), written));
    return ListedEntries{.packed = std::move(packed), .entries = std::move(entries)};
  }
  QV_ERROR(kVolumeLog, "a directory kept growing while it was listed",
           {"path", ItemPath::from_bytes(std::string(path_bytes)).text});
  return std::unexpected(fskit::error_for_posix(EAGAIN));
}

fskit::FsResult<std::uint64_t> QuorvelFsVolume::enumerate(const QuorvelFsItem& directory,
                                                          std::uint64_t cookie,
                                                          bool with_attributes,
                                                          fskit::DirectoryEntryPacker& packer) {
  if (directory.id() == kControlDirectoryItemId) {
    pack_control_directory(directory, cookie, packer);
    return kControlDirectoryVerifier;
  }
  // A directory that lost its last name is gone, whatever its old path
  // names now. The kernel fails the listing of one removed through the
  // path it holds it by and never asks; one removed through the other
  // path it still holds as it was, and the answer is the same.
  if (directory.detached())
    return std::unexpected(fskit::error_for_posix(ENOENT));
  const std::string path_bytes = directory.path_bytes();
  const ListedEntries listed_entries =
      QV_TRY(directory_entries(path_bytes, root_tree_node(directory), directory.listing_bytes()));
  const std::span<const ListedEntry> names = listed_entries.entries;
  directory.remember_listing_bytes(packed_size_of(names));
  QV_DEBUG(kVolumeLog, "enumerateDirectory: found " + std::to_string(names.size()) +
                           " entries in " + directory.path().text);
  const fskit::ItemAttributes own = directory.attributes();
  // "." and ".." besides.
  packer.expect(names.size() + 2, name_bytes_of(names) + 3);
  if (cookie == 0)
    (void)packer.pack_entry(".", fskit::ItemType::directory, own.file_id(), 1,
                            with_attributes ? &own : nullptr);
  if (cookie <= 1)
    (void)packer.pack_entry("..", fskit::ItemType::directory, own.parent_id(), kFirstNameCookie,
                            nullptr);
  const std::size_t start = cookie < kFirstNameCookie ? 0 : cookie - kFirstNameCookie;
  // Each child's path is made in one buffer, the directory's path its stem.
  std::string child = child_path_bytes(path_bytes, "");
  const std::size_t stem = child.size();
  for (std::size_t position = start; position < names.size(); ++position) {
    const ListedEntry& listed = names[position];
    const std::string_view name = listed.name;
    if (name == "." || name == "..")
      continue;
    child.resize(stem);
    child += name;
    // The engine's listing gave the type and id of each entry; an entry it
    // left without an id is looked up alone, and a packer that keeps
    // attributes reads them.
    std::optional<fskit::ItemAttributes> attributes;
    fskit::ItemType type = listed.type;
    std::uint64_t id = 0;
    if (listed.node_id == 0) {
      auto read = attributes_with_identity(child);
      if (!read) {
        QV_ERROR(kVolumeLog, "enumerateDirectory: skipping an entry without an identity",
                 {"path", ItemPath::from_bytes(child).text});
        continue;
      }
      attributes = std::move(*read);
      type = attributes->type();
      id = attributes->file_id();
    } else {
      if (with_attributes) {
        if (auto read = attributes_.engine_attributes(child)) {
          attributes = std::move(*read);
          type = attributes->type();
        }
      }
      id = identities_.identity_for(child, listed.node_id, type);
    }
    if (attributes) {
      attributes->set_file_id(id);
      attributes->set_parent_id(own.file_id());
    }
    const fskit::ItemAttributes* packed = with_attributes && attributes ? &*attributes : nullptr;
    if (!packer.pack_entry(name, type, id, position + kFirstNameCookie + 1, packed))
      break;
  }
  return verifier_of(path_bytes, names.size());
}

void QuorvelFsVolume::enumerate_directory(const std::shared_ptr<fskit::Item>& directory,
                                          std::uint64_t cookie, std::uint64_t,
                                          const fskit::GetAttributesRequest* attributes,
                                          fskit::DirectoryEntryPacker& packer,
                                          fskit::Reply<std::uint64_t> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(directory);
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EIO)));
    return;
  }
  reply(enumerate(*ours, cookie, attributes != nullptr, packer));
}

}  // namespace quorvelfs_fskit
