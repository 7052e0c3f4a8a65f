// Readers of the records of workspace preparation, fleet targets and the
// daemon's REST endpoint.

#include <qv_core/fleet_targets.hpp>
#include <qv_core/rest_endpoint.hpp>
#include <qv_core/workspace_prep.hpp>

#include "json_reading.hpp"

namespace qv_core::workspace_prep {
namespace {

constexpr qv_json::FieldSpec<HostHandle::Remote> kRemoteFields[] = {
    qv_json::field<&HostHandle::Remote::executor_id>("executor_id"),
    qv_json::field<&HostHandle::Remote::session_socket_path>("session_socket_path")};
constexpr qv_json::RecordSpec<HostHandle::Remote> kRemote{"struct variant HostHandle::Remote",
                                                          kRemoteFields};

// Reads the enum in two steps: the callback handles the content of Remote, and the returned index
// settles Local. `out` is assigned last, so a bad Remote record leaves it unchanged.
qv_json::Result<void> read_host_handle(const qv_json::Reader& reader, const qv_json::Value& value,
                                       HostHandle& out) {
  // Local must stay at index 0, because the check after the read relies on it. The callback
  // ignores its index and reads any content as a Remote record.
  static constexpr qv_json::ExternalVariant kVariants[] = {
      {"Local", ""}, {"Remote", "struct variant HostHandle::Remote"}};
  HostHandle handle;
  const auto index = QV_TRY(qv_json::read_external_enum(
      reader, value, kVariants,
      [&](std::size_t, const qv_json::Value& content) -> qv_json::Result<void> {
        HostHandle::Remote remote;
        QV_TRY(qv_json::read_record(reader, content, kRemote, remote));
        handle.value = std::move(remote);
        return {};
      }));
  // Local has no record behind it, so the index is all there is to go by.
  if (index == 0)
    handle.value = HostHandle::Local{};
  out = std::move(handle);
  return {};
}

// `host_handle` is an enum rather than a record or plain value, so it names read_host_handle,
// which has to be declared above this table.
constexpr qv_json::FieldSpec<PreparedWorkspace> kPreparedWorkspaceFields[] = {
    qv_json::field<&PreparedWorkspace::path>("path"),
    qv_json::field<&PreparedWorkspace::snapshot_ref>("snapshot_ref"),
    qv_json::field<&PreparedWorkspace::cleanup_token>("cleanup_token"),
    qv_json::field_with<&PreparedWorkspace::host_handle, &read_host_handle>("host_handle")};
constexpr qv_json::RecordSpec<PreparedWorkspace> kPreparedWorkspace{"struct PreparedWorkspace",
                                                                    kPreparedWorkspaceFields};

}  // namespace

task_manager::ReadResult<task_manager::Envelope<PreparedWorkspace>>
read_prepared_workspace_envelope(std::string_view json) {
  using Result = task_manager::Envelope<PreparedWorkspace>;
  return detail::read_whole_text<Result>(
      json, [](const qv_json::Reader& reader, const qv_json::Value& value, Result& out) {
        // The envelope reader takes a function for its payload. This inner lambda supplies one by
        // binding kPreparedWorkspace, so PreparedWorkspace needs no Codec specialization here.
        return detail::read_envelope(
            reader, value, out,
            [](const qv_json::Reader& r, const qv_json::Value& v, PreparedWorkspace& workspace) {
              return qv_json::read_record(r, v, kPreparedWorkspace, workspace);
            });
      });
}

}  // namespace qv_core::workspace_prep

namespace qv_server::fleet_tasks {
namespace {

constexpr qv_json::FieldSpec<FleetServer> kFleetServerFields[] = {
    qv_json::field<&FleetServer::name>("name"), qv_json::field<&FleetServer::url>("url"),
    qv_json::field<&FleetServer::state>("state")};
constexpr qv_json::RecordSpec<FleetServer> kFleetServer{"struct FleetServer", kFleetServerFields};

}  // namespace
}  // namespace qv_server::fleet_tasks

// Placed ahead of the FleetTargetServer table, because a specialization must be declared before
// the first use that would instantiate it. The namespaces are closed around it since it belongs to
// qv_json.
template <>
struct qv_json::Codec<qv_server::fleet_tasks::FleetServer>
    : qv_json::RecordCodec<qv_server::fleet_tasks::kFleetServer> {};

namespace qv_server::fleet_tasks {
namespace {

// `executors` and `error` may be missing from the JSON and then take a default, while `server` is
// declared without one. An entry that holds only a `server` object is therefore enough, and code
// using the record must cope with the defaults.
constexpr qv_json::FieldSpec<FleetTargetServer> kFleetTargetServerFields[] = {
    qv_json::field<&FleetTargetServer::server>("server"),
    qv_json::defaulted_field<&FleetTargetServer::executors>("executors"),
    qv_json::defaulted_field<&FleetTargetServer::error>("error")};
constexpr qv_json::RecordSpec<FleetTargetServer> kFleetTargetServer{"struct FleetTargetServer",
                                                                    kFleetTargetServerFields};

}  // namespace
}  // namespace qv_server::fleet_tasks

// Makes FleetTargetServer readable as a list element, which the envelope reader below needs for
// its vector.
template <>
struct qv_json::Codec<qv_server::fleet_tasks::FleetTargetServer>
    : qv_json::RecordCodec<qv_server::fleet_tasks::kFleetTargetServer> {};

namespace qv_server::fleet_tasks {

qv_core::task_manager::ReadResult<qv_core::task_manager::Envelope<std::vector<FleetTargetServer>>>
read_fleet_targets_envelope(std::string_view json) {
  using Servers = std::vector<FleetTargetServer>;
  using Result = qv_core::task_manager::Envelope<Servers>;
  return qv_core::detail::read_whole_text<Result>(
      json, [](const qv_json::Reader& reader, const qv_json::Value& value, Result& out) {
        // The payload is the whole list, so the vector's codec is passed directly and no wrapping
        // lambda is needed for it.
        return qv_core::detail::read_envelope(reader, value, out, &qv_json::Codec<Servers>::read);
      });
}

}  // namespace qv_server::fleet_tasks

namespace qv_core {
namespace {

constexpr qv_json::FieldSpec<RestEndpoint> kRestEndpointFields[] = {
    qv_json::field<&RestEndpoint::host>("host"), qv_json::field<&RestEndpoint::port>("port")};
constexpr qv_json::RecordSpec<RestEndpoint> kRestEndpoint{"struct RestEndpoint",
                                                          kRestEndpointFields};

}  // namespace

// RestEndpoint is hooked up through a free function in its own namespace instead of a Codec
// specialization. It stands outside the unnamed namespace, so it has external linkage, unlike the
// field table it uses. Fields are read straight into `out`, with no local copy made here.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   RestEndpoint& out) {
  return qv_json::read_record(reader, value, kRestEndpoint, out);
}

task_manager::ReadResult<RestEndpoint> read_rest_endpoint(std::string_view json) {
  // No reader is passed, so how to read the type is found from RestEndpoint itself; changing the
  // name or signature of qv_json_read would break that link.
  return detail::read_whole_text<RestEndpoint>(json);
}

}  // namespace qv_core
