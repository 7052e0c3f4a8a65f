// The file pipeline end to end: records filtered, formatted and redacted on
// the logging thread, queued without blocking, and written by the writer
// thread; the guard that drains it; and the installing entry points.

#include "qv_logging/file_pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "log_test_support.hpp"
#include "qv_logging/cli_args.hpp"
#include "qv_logging/console.hpp"
#include "qv_logging/file_logging/secure_file_writer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/trace.hpp"

namespace qv_logging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::ReportLog;

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "qv_fs_snapshots_daemon";
// Assembled from parts so that no credential sits in the source tree.
const std::string kSecret = "sk-ant-" + std::string(24, 'b');

qv_trace::Filter info_filter() {
  return qv_trace::Filter::parse("info").value();
}

// A sink that holds the writer thread on its first record until released.
class StalledSink {
 public:
  WriterThread::RecordSink sink() {
    return [this](std::string_view) {
      std::unique_lock held(mutex_);
      ++received_;
      changed_.notify_all();
      changed_.wait(held, [&] { return released_; });
    };
  }
  void wait_for_first_record() {
    std::unique_lock held(mutex_);
    changed_.wait(held, [&] { return received_ > 0; });
  }
  void release() {
    const std::lock_guard held(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::size_t received() const {
    const std::lock_guard held(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t received_ = 0;
  bool released_ = false;
};

TEST(FilePipeline, StalledWriterDropsTheSurplusAndSaysSoOnceAtTheEnd) {
  StalledSink stalled;
  ReportLog reports;
  {
    FilePipeline pipeline =
        start_file_pipeline(stalled.sink(), info_filter(), {}, reports.reporter());
    const qv_trace::ScopedSubscriber installed(*pipeline.subscriber);
    QV_INFO(kTarget, "first");
    stalled.wait_for_first_record();
    // The writer holds one record; the queue takes 8192 more and drops 5.
    for (std::size_t i = 0; i < RecordQueue::kCapacity + 5; ++i)
      QV_INFO(kTarget, "burst");
    EXPECT_THAT(reports.lines(), IsEmpty());
    stalled.release();
  }
  EXPECT_EQ(stalled.received(), RecordQueue::kCapacity + 1);
  EXPECT_THAT(reports.lines(),
              ElementsAre("qv-logging: dropped 5 log records because the queue was full"));
}

TEST(FilePipeline, WritesFilteredRedactedRecordsInOrder) {
  const qv_testkit::TempDir dir;
  const fs::path path = dir.path() / "d.log";
  auto destination = file_logging::prepare_destination(path, kStandardLogBounds);
  ASSERT_TRUE(destination);
  auto writer = std::make_shared<file_logging::SecureFileWriter>(std::move(*destination), path,
                                                                 RecordFormat::plaintext);
  const qv_testkit::ManualClock clock;
  ReportLog reports;
  {
    FilePipeline pipeline = start_file_pipeline(
        [writer](std::string_view record) { (void)writer->write_all(record); }, info_filter(),
        {RecordFormat::plaintext, Colour::off}, reports.reporter(), clock);
    const qv_trace::ScopedSubscriber installed(*pipeline.subscriber);
    QV_INFO(kTarget, "starting", {"token", kSecret});
    QV_DEBUG(kTarget, "not recorded");
    QV_WARN(kTarget, "second");
  }
  EXPECT_EQ(read_file(path),
            "2024-01-01T00:00:00.000000Z  INFO qv_fs_snapshots_daemon: starting "
            "token=[ANTHROPIC_KEY_REDACTED]\n"
            "2024-01-01T00:00:00.000000Z  WARN qv_fs_snapshots_daemon: second\n");
  EXPECT_THAT(reports.lines(), IsEmpty());
}

TEST(FilePipeline, RefusesBoundsBeforeTouchingTheFileSystem) {
  const std::pair<file_logging::LogBounds, std::string> cases[] = {
      {{0, 5}, "file logging max_file_size_bytes must be greater than zero"},
      {{1000, 1}, "file logging retained_files must be between 2 and 1000"},
      {{1000, 1001}, "file logging retained_files must be between 2 and 1000"},
  };
  const qv_testkit::TempDir dir;
  for (const auto& [bounds, message] : cases) {
    const auto guard =
        init_to_file_with_config("qv-test", qv_trace::Level::info, RecordFormat::json,
                                 dir.path() / "logs" / "d.log", bounds);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().to_string(), message);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// The installing entry points change the process for good, so each runs in a
// child process of its own.

TEST(FilePipelineInstallation, LogsToTheFileAndInstallsOnce) {
  const qv_testkit::TempDir dir;
  const fs::path path = dir.path() / "logs" / "d.log";
  const auto child = [&] {
    ::unsetenv(std::string(qv_trace::kFilterVariable).c_str());
    bool ok = false;
    {
      auto guard = init_to_file_with_config("qv-fs-snapshots-daemon", qv_trace::Level::info,
                                            RecordFormat::json, path, kStandardLogBounds);
      QV_INFO(kTarget, "installed", {"token", kSecret});
      QV_DEBUG(kTarget, "below the level");
      const auto again = init_to_file_with_config("qv-other", qv_trace::Level::info,
                                                  RecordFormat::json, path, kStandardLogBounds);
      const auto console = init("qv-other", qv_trace::Level::info, RecordFormat::plaintext);
      ok = guard && !again &&
           again.error().to_string() == "a global default trace dispatcher has already been set" &&
           !console;
    }
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

  const std::string content = read_file(path);
  EXPECT_TRUE(std::regex_match(
      content,
      std::regex(
          R"(\{"timestamp":"[0-9T:.-]+Z","level":"INFO","fields":\{"message":"installed",)"
          R"("token":"\[ANTHROPIC_KEY_REDACTED\]"\},"target":"qv_fs_snapshots_daemon"\}\n)")))
      << content;
}

TEST(FilePipelineInstallation, LogFileVariableThatIsNotUtf8StillLogsToAFile) {
  const qv_testkit::TempDir dir;
  const auto child = [&] {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("QV_LOG_FILE", "\xff.log", 1);
    ::unsetenv("QV_INSTANCE_NAME");
    ::unsetenv(std::string(qv_trace::kFilterVariable).c_str());
    ::setenv("NO_COLOR", "1", 1);
    bool ok = false;
    {
      auto guard =
          CliLoggingArgs{}.init_with_default_level("qv-test", ForceFile::no, CliLogLevel::info);
      QV_WARN("qv_test", "to the standard component file");
      ok = guard && guard->has_value();
    }
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

  const std::string content = read_file(dir.path() / "Library" / "Logs" / "qv-test.log");
  EXPECT_NE(content.find(" WARN qv_test: to the standard component file\n"), std::string::npos)
      << content;
}

TEST(ConsoleInstallation, WritesRedactedLinesToStandardError) {
  const qv_testkit::TempDir dir;
  const fs::path captured = dir.path() / "stderr";
  const auto child = [&] {
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv(std::string(qv_trace::kFilterVariable).c_str(), "warn,qv_fs_snapshots=chatty", 1);
    const auto installed =
        init("qv-fs-snapshots-daemon", qv_trace::Level::info, RecordFormat::plaintext);
    QV_INFO(kTarget, "listening", {"token", kSecret});
    QV_DEBUG(kTarget, "below the level");
    report_stderr("qv-logging: a report");
    const auto again = init("qv-other", qv_trace::Level::info, RecordFormat::plaintext);
    std::_Exit(installed && !again ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

  const std::string content = read_file(captured);
  EXPECT_TRUE(std::regex_match(
      content, std::regex(R"([0-9-]+T[0-9:.]+Z  INFO qv_fs_snapshots_daemon: listening )"
                          R"(token=\[ANTHROPIC_KEY_REDACTED\]\nqv-logging: a report\n)")))
      << content;
}

}  // namespace
}  // namespace qv_logging
