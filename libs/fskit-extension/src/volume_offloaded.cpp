/*
 * Turns an item's path into a branch and a path inside that branch, and with that pair asks the
 * engine which device extents hold a byte range, then tells it how the transfer ended.
 * blockmap_file comes first and packs the extents; complete_io follows the I/O, and for a write it
 * is the step that has the engine record it. The create and lookup calls leave their packer unused
 * and pass on to the plain versions.
 */
#include "quorvelfs_fskit/volume_offloaded.hpp"

#include <array>
#include <cerrno>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

// The trailing slash matters: "/branches" itself does not match and stays a path of the default
// branch.
constexpr std::string_view kBranchesPrefix = "branches/";
constexpr std::string_view kDefaultBranch = "default";

}  // namespace

// "/branches/dev/a/b" gives {"dev", "/a/b"}, "/branches/dev" gives {"dev", "/"}, and "/notes.txt"
// gives {"default", "/notes.txt"}.
BranchPath parse_branch_path(std::string_view path_bytes) {
  const std::string text = qv_base::utf8_lossy(path_bytes);
  // A view into the local text, so each return copies what it needs into strings of its own.
  std::string_view rest = text;
  if (rest.starts_with('/'))
    rest.remove_prefix(1);
  if (!rest.starts_with(kBranchesPrefix))
    return {std::string(kDefaultBranch), text};
  rest.remove_prefix(kBranchesPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return {std::string(rest), "/"};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

void QuorvelFsVolumeOffloaded::blockmap_file(const std::shared_ptr<fskit::Item>& item,
                                             std::uint64_t offset, std::uint64_t length,
                                             fskit::OffloadedIoFlags flags, std::uint64_t,
                                             fskit::ExtentPacker& packer,
                                             fskit::Reply<void> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EINVAL)));
    return;
  }
  if (!block_device_resource()) {
    reply(std::unexpected(fskit::error_for_posix(ENOTSUP)));
    return;
  }
  const BranchPath where = parse_branch_path(ours->path_bytes());
  // The engine gets this array's capacity with the call, so one reply describes at most
  // kMaxExtentsPerMap extents.
  std::array<BlockExtent, kMaxExtentsPerMap> extents{};
  std::uint32_t count = 0;
  const std::int32_t result = with_null_terminated_c_str(where.subpath, [&](const char* path) {
    return services().core.get().blockmap_file(core_handle(), where.branch.c_str(), path, offset,
                                               length, flags.writes() ? 1 : 0, extents.data(),
                                               kMaxExtentsPerMap, &count);
  });
  if (result != 0) {
    reply(std::unexpected(fskit_error_of(result)));
    return;
  }
  // Success without a single extent is answered as unsupported, not as an empty mapping.
  if (count == 0) {
    reply(std::unexpected(fskit::error_for_posix(ENOTSUP)));
    return;
  }
  // The file offset of each extent is a running sum, so the engine's extents must come in file
  // order without gaps. From offset 8192, lengths 4096 and 16384 are packed at 8192 and 12288.
  std::uint64_t logical_offset = offset;
  for (std::uint32_t at = 0; at < count && at < extents.size(); ++at) {
    const bool fit = packer.pack_extent({.type = fskit::ExtentType::data,
                                         .logical_offset = logical_offset,
                                         .physical_offset = extents[at].device_offset,
                                         .length = extents[at].length});
    logical_offset += extents[at].length;
    // A packer that takes no more ends the loop, but the reply is still success.
    if (!fit)
      break;
  }
  reply({});
}

void QuorvelFsVolumeOffloaded::complete_io(const std::shared_ptr<fskit::Item>& item,
                                           std::uint64_t offset, std::uint64_t length,
                                           const fskit::FsResult<void>& status,
                                           fskit::OffloadedIoFlags flags, std::uint64_t,
                                           fskit::Reply<void> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  // Recording a write the device never took would make whatever the
  // reserved extent held before part of the file.
  if (!ours || (flags.writes() && !status)) {
    // Answered without calling the engine, so a failed write leaves nothing recorded.
    reply({});
    return;
  }
  const BranchPath where = parse_branch_path(ours->path_bytes());
  // A failed read still gets here, and its status is not passed to the engine.
  const std::int32_t result = with_null_terminated_c_str(where.subpath, [&](const char* path) {
    return services().core.get().complete_io(core_handle(), where.branch.c_str(), path, offset,
                                             length, flags.writes() ? 1 : 0);
  });
  // A write the engine did not record would read back as old bytes or a
  // short file, so it must not be reported as done.
  if (result != 0 && flags.writes()) {
    reply(std::unexpected(fskit_error_of(result)));
    return;
  }
  // An engine error on a read is dropped here, since only writes report theirs.
  reply({});
}

void QuorvelFsVolumeOffloaded::create_file(const fskit::FileName& name,
                                           const std::shared_ptr<fskit::Item>& directory,
                                           const fskit::SetAttributesRequest& attributes,
                                           fskit::ExtentPacker&,
                                           fskit::Reply<fskit::LookupResult> reply) {
  create_item(name, fskit::ItemType::file, directory, attributes, std::move(reply));
}

void QuorvelFsVolumeOffloaded::lookup_item(const fskit::FileName& name,
                                           const std::shared_ptr<fskit::Item>& directory,
                                           fskit::ExtentPacker&,
                                           fskit::Reply<fskit::LookupResult> reply) {
  // The call without a packer picks the three-argument overload, so this does not recurse.
  lookup_item(name, directory, std::move(reply));
}

}  // namespace quorvelfs_fskit
