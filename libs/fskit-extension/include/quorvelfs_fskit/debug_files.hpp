#pragma once
// The two debug files the extension appends to outside the system log, one
// line per call: "quorvelfs-debug.txt" (`dbg`, seconds since 1970 with
// milliseconds) and "quorvelfs-xattr-debug.log" (`debug_log`, UTC date and
// time), each line "<time>: <text>\n".
//
// The names are fixed and live in a shared directory, where another user
// could plant a link to make us write elsewhere, or read the volume's paths
// from a file we create. So the files are opened without following a final
// link and created readable by their owner alone; each line goes out in one
// append-mode write, so lines of concurrent writers never interleave. The
// files are best effort: a line that cannot be written is dropped silently.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/clock.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_fskit {

inline constexpr std::string_view kDebugFileName = "quorvelfs-debug.txt";
inline constexpr std::string_view kXattrDebugFileName = "quorvelfs-xattr-debug.log";

class DebugFiles {
 public:
  DebugFiles(std::shared_ptr<qv_platform::HostCalls> host, qv_base::Clock& clock,
             std::filesystem::path directory);

  // "1738310709.123: <text>" to quorvelfs-debug.txt.
  void dbg(std::string_view text) const;
  // "2025-01-31 08:05:09 +0000: <text>" to quorvelfs-xattr-debug.log.
  void debug_log(std::string_view text) const;

 private:
  void append(std::string_view file_name, const std::string& line) const;

  std::shared_ptr<qv_platform::HostCalls> host_;
  qv_base::Clock& clock_;
  std::filesystem::path directory_;
};

}  // namespace quorvelfs_fskit
