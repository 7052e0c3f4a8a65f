#pragma once
// The JSON form of a starting point, shared by the launch parameters and the
// workspace-preparation payload:
//   {"RepositoryBranch":{"repository":…,"branch":…}}
//   {"RepositoryCommit":{"repository":…,"commit":…}}
//   {"FilesystemSnapshot":{"snapshot_id":…}}

#include <qv_core/task_launch_params.hpp>
#include <qv_json/value.hpp>

#include <string_view>

namespace qv_core::detail {

// A JSON string of `text`; bytes that are not UTF-8 become U+FFFD.
qv_json::Value json_text(std::string_view text);

qv_json::Value to_json_value(const task_manager::StartingPoint& starting_point);

}  // namespace qv_core::detail
