#pragma once
// The daemon's loopback REST endpoint, the `rest` entry of its pid file.

#include <qv_core/task_manager_records.hpp>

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

}  // namespace qv_core
