#pragma once
// Item attributes between FSKit and the engine: reading the engine's packed
// record into FSKit attributes, answering get- and set-attributes requests,
// and copying a request's valid values onto an item's record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "quorvelfs_fskit/control_access.hpp"
#include "quorvelfs_fskit/core_calls.hpp"
#include "quorvelfs_fskit/identity.hpp"
#include "quorvelfs_fskit/item.hpp"
#include "qv_base/clock.hpp"
#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/item_attributes.hpp"

namespace quorvelfs_fskit {

// The item type of a node kind of the packed record; an unknown kind is a
// regular file.
[[nodiscard]] qv_platform::fskit::ItemType item_type_for_kind(std::uint8_t kind) noexcept;

// Copies every attribute `request` marks valid onto `attributes`, times with
// their nanoseconds; the others keep their values.
void merge_attributes(qv_platform::fskit::ItemAttributes& attributes,
                      const qv_platform::fskit::SetAttributesRequest& request);

class ItemAttributeOperations {
 public:
  // The control items show `control_owner` as their owner.
  ItemAttributeOperations(CoreCalls& core, std::uint64_t core_handle, ProcessRegistry& processes,
                          const qv_base::Clock& clock, VolumeOwner control_owner)
      : core_(core),
        handle_(core_handle),
        processes_(processes),
        clock_(clock),
        control_owner_(control_owner) {}

  // The engine's attributes of `path_bytes` with file and parent identifier
  // 0; a failed read is the mapped error of its result code.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes> engine_attributes(
      std::string_view path_bytes);

  // The same, and the engine's id of the object in `id`, from one engine
  // call.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes>
  engine_attributes_and_id(std::string_view path_bytes, std::uint64_t& id);

  // The engine's attributes of `name` in the directory of the engine's id
  // `directory`, with file and parent identifier 0, and the id the engine
  // gives the child in `id`; nothing where the engine takes the request by
  // path only.
  [[nodiscard]] std::optional<qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes>>
  engine_attributes_in(std::uint64_t directory, std::string_view name, std::uint64_t& id);

  // The engine's attributes of the file an engine file handle holds, with
  // file and parent identifier 0; a failed read is the mapped error.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes>
  open_file_attributes(std::uint64_t open_file);

  // The engine's attributes of the item: a fresh record whose file and
  // parent identifiers are the item's own, read by its path, or through
  // `open_file` (an engine file handle that holds it) when given. A path
  // that leads to nothing now is ESTALE, the item being gone; any other
  // failure of the read is EIO; an unidentified caller is EACCES.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes>
  fetch_attributes_for(const QuorvelFsItem& item,
                       std::optional<std::uint64_t> open_file = std::nullopt);

  // The full set of attributes, whatever the request wants; the control
  // items answer fixed attributes without asking the engine.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes> get_attributes(
      const QuorvelFsItem& item, std::optional<std::uint64_t> open_file = std::nullopt);

  // Truncates, changes the mode, the owner and the times, in that order, as
  // far as the request marks them valid, by the item's path or through
  // `open_file` when given; the first failure ends the request with its
  // error and keeps what earlier steps changed. Answers the attributes read
  // back afterwards.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes> set_attributes(
      const qv_platform::fskit::SetAttributesRequest& request, const QuorvelFsItem& item,
      std::optional<std::uint64_t> open_file = std::nullopt);

  // An item that lost its last name while the kernel still holds it (a
  // directory removed or renamed over while open), with no open file that
  // reaches it: the engine has nothing of it left, and its path names
  // nothing or another object. It answers from its own record, as an
  // unlinked file answers through its open: link count 0. The kernel has
  // checked a change's permission against that same record; the change
  // lands on it, and a new change time with it.
  [[nodiscard]] qv_platform::fskit::ItemAttributes unlinked_attributes(
      const QuorvelFsItem& item) const;
  [[nodiscard]] qv_platform::fskit::ItemAttributes set_unlinked_attributes(
      const qv_platform::fskit::SetAttributesRequest& request, QuorvelFsItem& item) const;

 private:
  // How a link count of 0 reads: as 1 for an object found by its path, as
  // 0 for a file an open reaches after its last name went.
  enum class ZeroLinks : std::uint8_t { read_as_one, kept };
  // The packed record `c_call` fills, read into FSKit attributes with
  // identifiers 0.
  [[nodiscard]] qv_platform::fskit::FsResult<qv_platform::fskit::ItemAttributes> read_record(
      const std::function<std::int32_t(std::uint32_t pid, std::uint8_t* buffer,
                                       std::uint64_t size)>& c_call,
      ZeroLinks zero_links = ZeroLinks::read_as_one);

  CoreCalls& core_;
  const std::uint64_t handle_;
  ProcessRegistry& processes_;
  const qv_base::Clock& clock_;
  const VolumeOwner control_owner_;
};

}  // namespace quorvelfs_fskit
