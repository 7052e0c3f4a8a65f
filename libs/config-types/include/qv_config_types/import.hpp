/*
 * Carries one host's import settings as optionals, each tied to its key and explanatory text by
 * schema_fields. An empty optional means that the key was not written, and the tool that runs the
 * import then applies the value named after "Unset" in the text. No such value is stored in the
 * struct, so a reader must not take an empty optional for false or 0.
 */
#pragma once
// The [import] table: how this host imports its native agent sessions into a
// central server. The import itself runs in the command-line tool; the
// ranges its meanings state (1 to 16 sessions at once) are checked there.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::import {

struct ImportConfig {
  // Unset counts as true, so testing only whether the optional holds a value would confuse a host
  // that opted out with one that opted in.
  std::optional<bool> upload;
  std::optional<std::string> server;
  std::optional<std::vector<std::string>> exclude;
  std::optional<std::uint32_t> concurrency;
  // One budget shared by all sessions: the unset value of 4 MiB is 4,194,304 bytes per second, so
  // two equally fast sessions get about 2 MiB each. Because 0 lifts the limit, it cannot be used
  // to pause uploads; the upload key does that.
  std::optional<std::uint64_t> max_upload_bytes_per_second;
  std::optional<bool> low_priority;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::import::ImportConfig", "The `[import]` configuration section.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("upload", &ImportConfig::upload,
                            R"(Whether this host uploads its sessions. Unset: true. With false,
         `qv session import --upload` uploads nothing (`--dry-run` still reports what it would
         do), so that a periodic import installed across a fleet can be switched off on one
         host.)"),
      qv_json_schema::field("server", &ImportConfig::server,
                            R"(The server to import into, as `--server` takes it: the name of a
         configured server or an HTTP or HTTPS URL. Unset: the server of the default
         enrollment.)"),
      qv_json_schema::field("exclude", &ImportConfig::exclude,
                            R"(Native session paths that are never imported: a path, which also
         excludes everything beneath it, or a glob pattern (`*`, `?`, `[...]`, `**`) matched
         against the whole path. A leading `~/` stands for the home directory.)"),
      qv_json_schema::field("concurrency", &ImportConfig::concurrency,
                            R"(How many sessions are converted and uploaded at once, from 1 to
         16. Unset: 2.)"),
      qv_json_schema::field("max-upload-bytes-per-second",
                            &ImportConfig::max_upload_bytes_per_second,
                            R"(The upload rate limit over all sessions together, in bytes of
         recording frames per second; 0 means no limit. Unset: 4 MiB per second.)"),
      qv_json_schema::field("low-priority", &ImportConfig::low_priority,
                            R"(Whether the import runs at the idle I/O priority and a lowered CPU
         priority, where the platform offers them. Unset: true.)")};
};

}  // namespace qv_config_types::import
