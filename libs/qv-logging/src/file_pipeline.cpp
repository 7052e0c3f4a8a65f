/*
 * Builds the pipeline that carries log records to a file on a thread of its own. The subscriber
 * formats events on the calling thread and its redacting writer offers the records to a shared
 * queue; the writer thread passes them to the sink, which writes the file. The guard handed back
 * owns that thread.
 */
#include "qv_logging/file_pipeline.hpp"

#include "installation.hpp"
#include "qv_base/try.hpp"
#include "qv_logging/file_logging/log_destination.hpp"
#include "qv_logging/file_logging/secure_file_writer.hpp"

namespace qv_logging {
namespace {

Result<void> check_bounds(file_logging::LogBounds bounds) {
  if (bounds.max_file_size_bytes == 0) {
    return std::unexpected(
        Error::other("file logging max_file_size_bytes must be greater than zero"));
  }
  // The active file is one of those retained, so 2 is the least that leaves a rotation to move it
  // to.
  if (bounds.retained_files < 2 || bounds.retained_files > kMaxRetainedFiles) {
    return std::unexpected(Error::other("file logging retained_files must be between 2 and " +
                                        std::to_string(kMaxRetainedFiles)));
  }
  return {};
}

}  // namespace

Result<LoggingGuard> init_to_file_with_config(std::string_view component, qv_trace::Level level,
                                              RecordFormat format,
                                              const std::filesystem::path& log_path,
                                              file_logging::LogBounds bounds) {
  // Checked first, so bad settings fail before the destination is prepared.
  QV_TRY(check_bounds(bounds));
  file_logging::LogDestination destination =
      QV_TRY(file_logging::prepare_destination(log_path, bounds));
  // The writer is shared by the sink's copies; only the writer thread calls it.
  auto writer =
      std::make_shared<file_logging::SecureFileWriter>(std::move(destination), log_path, format);
  PipelineSettings settings =
      pipeline_settings(LoggingEnvironment::of_process(), component, level, format);
  // The result can be dropped because the writer reports failed writes itself.
  FilePipeline pipeline =
      start_file_pipeline([writer](std::string_view record) { (void)writer->write_all(record); },
                          std::move(settings.filter), settings.options);
  QV_TRY(install_for_process(std::move(pipeline.subscriber)));
  return std::move(pipeline.guard);
}

FilePipeline start_file_pipeline(WriterThread::RecordSink sink, qv_trace::Filter filter,
                                 FormatOptions options, Reporter reporter,
                                 const qv_base::Clock& clock) {
  auto queue = std::make_shared<RecordQueue>();
  redacting_writer::RedactingMakeWriter writer(
      [queue](std::string_view record) -> std::expected<void, std::error_code> {
        // The view is copied because the record outlives this call in the queue. The subscriber is
        // told of success whatever becomes of the record.
        queue->offer(std::string(record));
        return {};
      });
  auto subscriber =
      std::make_unique<FormattingSubscriber>(std::move(filter), options, std::move(writer), clock);
  // The thread gets a copy of the queue pointer, so it must be made before the guard takes the
  // original.
  auto thread = std::make_unique<WriterThread>(queue, std::move(sink), kWriterThreadName);
  return FilePipeline{std::move(subscriber),
                      LoggingGuard(std::move(thread), std::move(queue), std::move(reporter))};
}

}  // namespace qv_logging
