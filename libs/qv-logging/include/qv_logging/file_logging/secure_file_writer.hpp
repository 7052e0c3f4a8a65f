#pragma once
// The writer the file pipeline's writer thread calls for each record. It
// writes whole records to the destination and deals with what goes wrong
// there itself, since the code that logged is long gone:
//   - a record longer than the file bound is dropped, never truncated, and
//     an "oversized log record omitted" marker takes its place when the
//     marker fits; the first such record per writer is reported;
//   - a failure is reported once per run of failures: the report is armed
//     again by the next successful write.
// Reports go to the reporter (standard error in programs) and never back
// into the pipeline.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_logging/error.hpp"
#include "qv_logging/file_logging/log_destination.hpp"
#include "qv_logging/record_format.hpp"
#include "qv_logging/report.hpp"

namespace qv_logging::file_logging {

// The marker written in place of a record of `record_bytes` that exceeds
// `max_file_bytes`, in the pipeline's format, newline included.
[[nodiscard]] std::string oversized_record_marker(RecordFormat format, std::size_t record_bytes,
                                                  std::uint64_t max_file_bytes);

class SecureFileWriter {
 public:
  SecureFileWriter(LogDestination destination, std::filesystem::path log_path, RecordFormat format,
                   Reporter reporter = report_stderr);

  // Writes one record. A device sink takes what one write call accepts and
  // returns that count; a bounded log takes the whole record, or drops it
  // when it exceeds the bound, and returns its length either way.
  [[nodiscard]] Result<std::size_t> write(std::string_view record);
  // Calls write until the whole record is taken or a write fails.
  [[nodiscard]] Result<void> write_all(std::string_view record);

 private:
  [[nodiscard]] Result<std::size_t> write_to_destination(std::string_view record);
  [[nodiscard]] Result<std::size_t> omit_oversized(ManagedLog& log, std::string_view record);

  LogDestination destination_;
  std::filesystem::path log_path_;
  RecordFormat format_;
  Reporter reporter_;
  bool failure_reported_ = false;
  bool oversized_reported_ = false;
};

}  // namespace qv_logging::file_logging
