/*
 * Writes log records to a character device or to a size-bounded managed log, and tells a reporter
 * about trouble without repeating itself for each record. write_all loops over write, which hands
 * the bytes to the destination and remembers whether the current run of failures was reported. A
 * record too large for the managed log is replaced by a short marker and counted as written. The
 * two report flags are changed without a lock, so calls must not overlap.
 */
#include "qv_logging/file_logging/secure_file_writer.hpp"

#include <algorithm>

#include "host_failure.hpp"
#include "qv_base/try.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"

namespace qv_logging::file_logging {
// The marker follows the record format, so a JSON log still holds one JSON object on that line.
std::string oversized_record_marker(RecordFormat format, std::size_t record_bytes,
                                    std::uint64_t max_file_bytes) {
  if (format == RecordFormat::json) {
    qv_json::Value fields = qv_json::Value::object();
    fields.push("message", "oversized log record omitted")
        .push("record_bytes", std::uint64_t{record_bytes})
        .push("max_file_bytes", max_file_bytes);
    qv_json::Value marker = qv_json::Value::object();
    marker.push("level", "ERROR").push("target", "qv_logging").push("fields", std::move(fields));
    return qv_json::to_compact(marker) + "\n";
  }
  return "qv-logging: oversized log record omitted (record_bytes=" + std::to_string(record_bytes) +
         ", max_file_bytes=" + std::to_string(max_file_bytes) + ")\n";
}

SecureFileWriter::SecureFileWriter(LogDestination destination, std::filesystem::path log_path,
                                   RecordFormat format, Reporter reporter)
    : destination_(std::move(destination)),
      log_path_(std::move(log_path)),
      format_(format),
      reporter_(std::move(reporter)) {}

Result<std::size_t> SecureFileWriter::write(std::string_view record) {
  Result<std::size_t> written = write_to_destination(record);
  if (written) {
    // Success re-arms the report: fail, fail, succeed, fail gives two reports.
    failure_reported_ = false;
  } else if (!failure_reported_) {
    failure_reported_ = true;
    reporter_("qv-logging: file logging failed for " + log_path_.string() + ": " +
              written.error().to_string());
  }
  return written;
}

Result<void> SecureFileWriter::write_all(std::string_view record) {
  while (!record.empty()) {
    const std::size_t written = QV_TRY(write(record));
    // Without this test a destination that accepts nothing would keep the loop running for ever.
    if (written == 0) {
      return std::unexpected(Error::system(std::make_error_code(std::errc::io_error),
                                           "write " + log_path_.string() + ": wrote zero bytes"));
    }
    record.remove_prefix(std::min(written, record.size()));
  }
  return {};
}

Result<std::size_t> SecureFileWriter::write_to_destination(std::string_view record) {
  if (auto* sink = std::get_if<CharacterDeviceSink>(&destination_)) {
    // One write, as the host takes it (it redoes interrupted ones);
    // write_all asks again for the rest.
    constexpr std::size_t kMaxWriteBytes = 2147483647;
    return at_path(sink->host->write(sink->device.get(), record.substr(0, kMaxWriteBytes)),
                   log_path_.string());
  }
  ManagedLog& log = std::get<ManagedLog>(destination_);
  // Caught here because write_record_bounded would return an error for such a record.
  if (record.size() > log.bounds().max_file_size_bytes)
    return omit_oversized(log, record);
  QV_TRY(log.write_record_bounded(record));
  return record.size();
}

// Returns the size of the whole record, not of the marker; otherwise write_all would send the tail
// as if it were another record.
Result<std::size_t> SecureFileWriter::omit_oversized(ManagedLog& log, std::string_view record) {
  const std::uint64_t bound = log.bounds().max_file_size_bytes;
  // Under a very small limit the marker may not fit either; it is then skipped, which counts as
  // success.
  const std::string marker = oversized_record_marker(format_, record.size(), bound);
  // The report of the first oversized record is made even when its marker
  // cannot be written: the record is lost either way.
  const Result<void> marker_written =
      marker.size() <= bound ? log.write_record_bounded(marker) : Result<void>();
  // Unlike failure_reported_, this flag is not cleared by a later success.
  if (!oversized_reported_) {
    oversized_reported_ = true;
    reporter_("qv-logging: omitted oversized log record for " + log_path_.string() + ": " +
              std::to_string(record.size()) + " bytes exceeds " + std::to_string(bound) +
              "-byte limit");
  }
  QV_TRY(marker_written);
  return record.size();
}

}  // namespace qv_logging::file_logging
