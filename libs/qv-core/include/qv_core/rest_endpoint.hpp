#pragma once
// The daemon's loopback REST endpoint, the `rest` entry of its pid file.

#include <qv_core/task_manager_records.hpp>
#include <qv_json/fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qv_core {

struct RestEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const RestEndpoint&) const = default;
};

task_manager::ReadResult<RestEndpoint> read_rest_endpoint(std::string_view json);

// Reads an endpoint held in a larger document: an object with "host" and
// "port" (other keys ignored), or the array [host, port].
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   RestEndpoint& out);

}  // namespace qv_core
