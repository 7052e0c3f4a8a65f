#include "control_server.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelfs_ffi/control_error_codes.hpp"
#include "quorvelfs_proto/request.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_ffi {
namespace {

namespace messages = quorvelfs_proto::messages;
using messages::Bytes;
using messages::Request;
using messages::Response;
using quorvelfs_core::BranchId;
using quorvelfs_core::FsError;
using quorvelfs_core::FsErrorKind;
using quorvelfs_core::SnapshotId;

// Error codes of the server's own answers.
constexpr std::uint32_t kInvalidCode = 22;
constexpr std::uint32_t kUnsupportedCode = 95;
constexpr std::uint32_t kOtherFailureCode = 5;

// The longest snapshot or branch name taken, in bytes, as for a file name.
// Names ride in the answers that list them, and a name without bound would
// make an answer no caller's buffer holds: a longer one is refused before
// anything is made.
constexpr std::size_t kMaxNameBytes = 255;

Response error_response(std::string_view message, std::uint32_t code) {
  return messages::response::Error{
      messages::ErrorResponse{.message = qv_ssz::bytes_of(message), .code = code}};
}

// An engine failure: its debug text ("NotFound", "Io(...)") and its
// control code.
Response engine_error(const FsError& error) {
  return error_response(error.debug(), fs_error_to_control_code(error.kind()));
}

// Identifier and name bytes as text: invalid UTF-8 becomes U+FFFD, which
// then fails an identifier's syntax.
std::string lenient_text(const Bytes& bytes) {
  return qv_base::utf8_lossy(qv_ssz::as_text(bytes));
}

std::optional<std::string> lenient_text(const std::optional<Bytes>& bytes) {
  return bytes ? std::optional(lenient_text(*bytes)) : std::nullopt;
}

std::optional<Bytes> bytes_of(const std::optional<std::string>& text) {
  return text ? std::optional(qv_ssz::bytes_of(*text)) : std::nullopt;
}

messages::BranchEntry branch_entry(const quorvelfs_core::vfs::BranchStore::Listing& branch) {
  return {
      .id = qv_ssz::bytes_of(branch.id.to_string()),
      .name = bytes_of(branch.name),
      // A branch without a parent snapshot has an empty one, never an absent one.
      .parent_snapshot = branch.parent ? qv_ssz::bytes_of(branch.parent->to_string()) : Bytes{}};
}

// The refusal of a name over kMaxNameBytes; none for a name that fits.
std::optional<Response> refuse_long_name(std::string_view kind, const std::optional<Bytes>& name) {
  if (!name || name->size() <= kMaxNameBytes)
    return std::nullopt;
  return error_response(std::string(kind) + " name is " + std::to_string(name->size()) +
                            " bytes long; a name holds at most " + std::to_string(kMaxNameBytes) +
                            " bytes",
                        kInvalidCode);
}

// ---- The served operations ---------------------------------------------------------------

Response snapshot_create(FsCore& engine, const Request& request) {
  const auto& asked = request.get_if<messages::request::SnapshotCreate>()->value.payload;
  if (auto refused = refuse_long_name("snapshot", asked.name))
    return std::move(*refused);
  std::optional<std::string> name = lenient_text(asked.name);
  quorvelfs_core::FsResult<SnapshotId> created = std::unexpected(FsErrorKind::InvalidArgument);
  if (asked.branch_id) {
    if (const auto branch = BranchId::parse(lenient_text(*asked.branch_id)))
      created = engine.snapshot_create_inner(*branch, std::move(name), false);
  } else {
    created = engine.snapshot_create(std::move(name));
  }
  if (!created)
    return engine_error(created.error());
  // The name the engine keeps, read back from its list.
  std::optional<std::string> kept_name;
  for (auto& [id, listed_name] : engine.snapshot_list()) {
    if (id == *created)
      kept_name = std::move(listed_name);
  }
  return messages::response::SnapshotCreate{messages::SnapshotCreateResponse{
      .snapshot = {.id = qv_ssz::bytes_of(created->to_string()), .name = bytes_of(kept_name)}}};
}

Response snapshot_list(FsCore& engine, const Request&) {
  messages::SnapshotListResponse listed;
  for (const auto& [id, name] : engine.snapshot_list())
    listed.snapshots.push_back({.id = qv_ssz::bytes_of(id.to_string()), .name = bytes_of(name)});
  return messages::response::SnapshotList{std::move(listed)};
}

Response branch_create(FsCore& engine, const Request& request) {
  const auto& asked = request.get_if<messages::request::BranchCreate>()->value.payload;
  const auto snapshot = SnapshotId::parse(lenient_text(asked.snapshot_id));
  if (!snapshot)
    return error_response("Invalid snapshot ID", kInvalidCode);
  if (auto refused = refuse_long_name("branch", asked.name))
    return std::move(*refused);
  const auto created = engine.branch_create_from_snapshot_with_policy(
      *snapshot, lenient_text(asked.name), std::nullopt, std::nullopt);
  if (!created)
    return engine_error(created.error());
  // A separate engine call: a deletion in between leaves nothing to list.
  const auto branches = engine.branch_list();
  const auto listed = std::ranges::find(branches, *created, &decltype(branches)::value_type::id);
  if (listed == branches.end())
    return error_response("Branch created but not found in list", kOtherFailureCode);
  return messages::response::BranchCreate{
      messages::BranchCreateResponse{.branch = branch_entry(*listed), .text_a = std::nullopt}};
}

Response branch_list(FsCore& engine, const Request&) {
  messages::BranchListResponse listed;
  for (const auto& branch : engine.branch_list())
    listed.branches.push_back(branch_entry(branch));
  return messages::response::BranchList{std::move(listed)};
}

Response branch_delete(FsCore& engine, const Request& request) {
  const auto& asked = request.get_if<messages::request::BranchDelete>()->value.payload;
  const auto branch = BranchId::parse(lenient_text(asked.text_a));
  if (!branch)
    return error_response("Invalid branch ID", kInvalidCode);
  const auto reclaimed = engine.branch_delete(*branch, asked.flag);
  if (!reclaimed)
    return engine_error(reclaimed.error());
  // The id goes back as the client wrote it.
  return messages::response::BranchDelete{
      messages::BranchDeleteResponse{.branch_id = asked.text_a, .reclaimed_bytes = *reclaimed}};
}

// ---- Dispatch -----------------------------------------------------------------------------

using Serve = Response (*)(FsCore&, const Request&);

// A selector the server answers: served by `serve`, or refused with `refusal`.
struct Route {
  std::uint8_t selector;
  Serve serve;
  std::string_view refusal;
};

constexpr std::array<Route, 8> kRoutes{{
    {messages::request::SnapshotCreate::ssz_selector, snapshot_create, {}},
    {messages::request::SnapshotList::ssz_selector, snapshot_list, {}},
    {messages::request::SnapshotExport::ssz_selector, nullptr,
     "Snapshot export not supported via FFI control"},
    {messages::request::SnapshotExportRelease::ssz_selector, nullptr,
     "Snapshot export release not supported via FFI control"},
    {messages::request::BranchCreate::ssz_selector, branch_create, {}},
    {messages::request::BranchList::ssz_selector, branch_list, {}},
    {messages::request::BranchBind::ssz_selector, nullptr,
     "BranchBind not supported in FSKit mode. Use branch directories instead."},
    {messages::request::BranchDelete::ssz_selector, branch_delete, {}},
}};

Response dispatch(FsCore& engine, const Request& request) {
  const auto* route = std::ranges::find(kRoutes, request.selector(), &Route::selector);
  if (route == kRoutes.end())
    return error_response("Unsupported control operation", kUnsupportedCode);
  if (route->serve == nullptr)
    return error_response(route->refusal, kUnsupportedCode);
  return route->serve(engine, request);
}

}  // namespace

Response answer_control_request(EngineHandle handle, std::span<const std::uint8_t> request_bytes) {
  const auto request = qv_ssz::decode<Request>(request_bytes);
  if (!request)
    return error_response("SSZ decode error", kInvalidCode);
  const std::shared_ptr<FsCore> engine = engine_registry().get_core(handle);
  if (!engine)
    return error_response("Invalid filesystem handle", kInvalidCode);
  return dispatch(*engine, *request);
}

}  // namespace quorvelfs_ffi
