#pragma once
// The file pipeline: records are filtered, formatted and redacted on the
// thread that logs them, as on the console, then queued (8192 records,
// dropping the surplus) for the writer thread "qv-log-writer", which writes
// them to the bounded rotating log file. Logging never waits for the disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "qv_logging/error.hpp"
#include "qv_logging/file_logging/managed_log.hpp"
#include "qv_logging/formatting_subscriber.hpp"
#include "qv_logging/logging_guard.hpp"
#include "qv_logging/record_format.hpp"
#include "qv_trace/filter.hpp"
#include "qv_trace/level.hpp"

namespace qv_logging {

// The bounds programs log with: 10 MiB files, the active one and 4 rotations.
inline constexpr file_logging::LogBounds kStandardLogBounds{.max_file_size_bytes = 10485760,
                                                            .retained_files = 5};
inline constexpr std::uint64_t kMaxRetainedFiles = 1000;
inline constexpr std::string_view kWriterThreadName = "qv-log-writer";

// Checks the bounds before touching the file system, prepares the log file
// (see file_logging/log_destination.hpp), starts the writer thread and
// installs the pipeline as the process's subscriber. Keep the guard for as
// long as records should reach the file. A second installation fails (and
// stops the writer thread it started).
[[nodiscard]] Result<LoggingGuard> init_to_file_with_config(std::string_view component,
                                                            qv_trace::Level level,
                                                            RecordFormat format,
                                                            const std::filesystem::path& log_path,
                                                            file_logging::LogBounds bounds);

// A file pipeline not yet installed: its subscriber feeds the queue that the
// guard's writer thread drains into `sink`.
struct FilePipeline {
  std::unique_ptr<FormattingSubscriber> subscriber;
  LoggingGuard guard;
};

[[nodiscard]] FilePipeline start_file_pipeline(
    WriterThread::RecordSink sink, qv_trace::Filter filter, FormatOptions options,
    Reporter reporter = report_stderr, const qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_logging
