/*
 * Checks how a PID file is turned into a DaemonPidFile and how a running daemon is recognised. The
 * reading tests write a text into a temporary directory and compare either the record or the error
 * chain; most texts are built from one set of required keys plus extras. The liveness tests probe
 * real process ids, including one that has just been reaped. The last group takes the instance
 * lock from a forked child, because a held lock, and not the PID file, is what counts there as a
 * running daemon.
 */
#include "qv_server/pidfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_server/paths.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_server::pidfile;
using qv_domain_types::build_channel::inputs::BuildChannel;

using qv_testkit::write_file;

// Its 99 characters are built into the expected columns below, and its values into
// required_only(), so a change here has to be carried to both.
constexpr std::string_view kRequired =
    R"("pid": 4242, "version": "7", "started_at": "2025-01-02T03:04:05Z", "control_sock": "/s/daemon.sock")";

// Adds the comma only when there is something to add, so an empty `extra` still gives valid JSON:
// 99 characters and two braces, 101 in all.
std::string pid_file_with(std::string_view extra) {
  std::string text = "{";
  text += kRequired;
  if (!extra.empty()) {
    text += ", ";
    text += extra;
  }
  return text + "}";
}

// What reading `path` gave, when it gave no error.
std::optional<DaemonPidFile> read_without_error(const std::filesystem::path& path) {
  auto read = read_pid_file_opt(path);
  if (!read) {
    // Marks the test as failed, because the nullopt returned next looks just like the result for a
    // missing file and could otherwise satisfy a comparison with nullopt.
    ADD_FAILURE() << read.error().with_causes();
    return std::nullopt;
  }
  return *std::move(read);
}

DaemonPidFile required_only() {
  DaemonPidFile record;
  record.pid = 4242;
  record.version = "7";
  record.started_at = "2025-01-02T03:04:05Z";
  record.control_sock = "/s/daemon.sock";
  return record;
}

TEST(ReadPidFile, EveryKeyReachesItsMember) {
  const qv_testkit::TempDir dir;
  // Covers both spellings of an endpoint: `rest` is an object, whose extra "scheme" is ignored,
  // and `fleet` is an array read by position, host first and port second. The null acp_sock leaves
  // nothing to set in `expected`.
  write_file(dir.path() / "server.pid", pid_file_with(R"(
      "commit": "c0ffee", "task_manager_sock": "/s/tm.sock", "acp_sock": null,
      "rest": {"host": "127.0.0.1", "port": 8080, "scheme": "http"},
      "fleet": ["10.0.0.2", 9000], "log_file": "/l/server.log", "database": "/d/db",
      "channel": "dev", "checkout_id": "wt-3")"));

  DaemonPidFile expected = required_only();
  expected.commit = "c0ffee";
  expected.task_manager_sock = "/s/tm.sock";
  expected.rest = RestEndpoint{"127.0.0.1", 8080};
  expected.fleet = RestEndpoint{"10.0.0.2", 9000};
  expected.log_file = "/l/server.log";
  expected.database = "/d/db";
  expected.build_identity = BuildIdentity{BuildChannel::Dev, "wt-3"};
  EXPECT_EQ(read_without_error(dir.path() / "server.pid"), expected);
}

TEST(ReadPidFile, MissingFileIsNoDaemonNotAnError) {
  const qv_testkit::TempDir dir;
  EXPECT_EQ(read_without_error(dir.path() / "server.pid"), std::nullopt);
}

// A file that reads: the record it gives.
struct ReadableCase {
  std::string label;
  std::string text;
  DaemonPidFile expected;
};

std::vector<ReadableCase> readable_cases() {
  // Applies one change to a fresh copy of the required record, so that each case names just the
  // member that differs.
  auto with = [](auto change) {
    DaemonPidFile record = required_only();
    change(record);
    return record;
  };
  // An identity needs a channel that is known. A checkout_id alone gives none, and one of the
  // wrong type drops the identity without failing the whole file. The port 65535 is the largest
  // that fits in 16 bits.
  return {
      {"without_channel_no_identity", pid_file_with(R"("checkout_id": "x")"), required_only()},
      {"unknown_channel_no_identity", pid_file_with(R"("channel": "beta")"), required_only()},
      {"checkout_id_of_wrong_type_no_identity",
       pid_file_with(R"("channel": "dev", "checkout_id": 5)"), required_only()},
      {"channel_alone_is_an_identity", pid_file_with(R"("channel": "release")"), with([](auto& r) {
         r.build_identity = BuildIdentity{BuildChannel::Release, {}};
       })},
      {"rest_null_no_endpoint", pid_file_with(R"("rest": null, "commit": null)"), required_only()},
      {"rest_as_array", pid_file_with(R"("rest": ["localhost", 65535])"), with([](auto& r) {
         r.rest = RestEndpoint{"localhost", 65535};
       })},
      {"unknown_keys_ignored",
       pid_file_with(R"("pid_namespace": {"deep": [1, 2]}, "uptime": 3.5, "x": null)"),
       required_only()},
      {"surrounding_blanks", " \n" + pid_file_with("") + "\n\t ", required_only()},
  };
}

class ReadablePidFile : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadablePidFile, GivesTheRecord) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "server.pid", GetParam().text);
  EXPECT_EQ(read_without_error(dir.path() / "server.pid"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadablePidFile, ::testing::ValuesIn(readable_cases()),
                         qv_testkit::NameFromLabel{});

// A file that does not parse: the parser's message under "parsing PID file".
struct UnparsableCase {
  std::string label;
  std::string text;
  std::string cause;
};

class UnparsablePidFile : public ::testing::TestWithParam<UnparsableCase> {};

TEST_P(UnparsablePidFile, IsAParseErrorNamingThePath) {
  const qv_testkit::TempDir dir;
  const auto path = dir.path() / "server.pid";
  write_file(path, GetParam().text);

  const auto read = read_pid_file_opt(path);
  ASSERT_FALSE(read.has_value());
  // Comparing the whole chain also proves that there are just two links, with the path in the
  // outer one and the parser's own text under it.
  EXPECT_EQ(read.error().chain(),
            (std::vector<std::string>{"parsing PID file " + path.string(), GetParam().cause}));
}

// Columns count characters from 1, up to where the parser noticed the problem. In {"pid": -1} the
// digit is character 10. For the repeated pid, the brace, the 99 required characters and ", " make
// 102, and the five characters of "pid" with its quotes end at 107. The rest object without a port
// closes at 123. After the complete 101-character object comes a blank, so the trailing text
// starts at 103.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnparsablePidFile,
    ::testing::Values(
        UnparsableCase{"empty_file", "", "EOF while parsing a value at line 1 column 0"},
        UnparsableCase{"pid_negative", R"({"pid": -1})",
                       "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        UnparsableCase{"pid_above_32_bits", R"({"pid": 4294967296})",
                       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        UnparsableCase{"pid_fraction", R"({"pid": 1.5})",
                       "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
        UnparsableCase{"rest_without_port", pid_file_with(R"("rest": {"host": "h"})"),
                       "missing field `port` at line 1 column 123"},
        UnparsableCase{"pid_repeated", pid_file_with(R"("pid": 1)"),
                       "duplicate field `pid` at line 1 column 107"},
        UnparsableCase{"required_key_missing", R"({"pid": 1, "version": "7"})",
                       "missing field `started_at` at line 1 column 26"},
        UnparsableCase{"an_array", R"([1, "7", "t", "/s"])",
                       "invalid type: sequence, expected struct DaemonPidFile at line 1 column 0"},
        UnparsableCase{"trailing_text", pid_file_with("") + " {}",
                       "trailing characters at line 1 column 103"}),
    qv_testkit::NameFromLabel{});

// Both failures come before any parsing, so the outer text says "reading", not "parsing". The
// invalid byte is found while the file is taken in as text, and the directory gives EISDIR, which
// is number 21.
TEST(ReadPidFile, UnreadableFileIsAReadErrorWithItsCause) {
  const qv_testkit::TempDir dir;
  const auto not_utf8 = dir.path() / "bytes.pid";
  write_file(not_utf8, "{\"pid\": \xff}");
  const auto directory = dir.path() / "dir.pid";
  std::filesystem::create_directory(directory);

  EXPECT_EQ(read_pid_file_opt(not_utf8).error().with_causes(),
            "reading PID file " + not_utf8.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_pid_file_opt(directory).error().with_causes(),
            "reading PID file " + directory.string() + ": Is a directory (os error 21)");
}

// A plain open of a FIFO for reading waits until some process opens it for writing, which would
// hang the caller. The expected outcome is a parse error, as for the empty file above.
TEST(ReadPidFile, FifoAtThePathDoesNotBlock) {
  const qv_testkit::TempDir dir;
  const auto fifo = dir.path() / "server.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const auto read = read_pid_file_opt(fifo);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "parsing PID file " + fifo.string());
}

TEST(IsPidAlive, TellsExistingProcessesFromOthers) {
  // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
  // inherited from the test process. It must also be waited for: an unreaped child still has its
  // pid and would count as existing.
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  EXPECT_TRUE(is_pid_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(is_pid_alive(1)) << "alive also when it belongs to another user";
  EXPECT_FALSE(is_pid_alive(static_cast<std::uint32_t>(child))) << "reaped";
  // For kill, 0 means the caller's own process group, so passing it on would always find something
  // alive.
  EXPECT_FALSE(is_pid_alive(0));
}

TEST(IsPidAlive, PidsThatKillWouldTakeForGroupsAreNotAlive) {
  // kill(-1, 0) reaches every process this user may signal.
  EXPECT_FALSE(is_pid_alive(4294967295U));
  // The first value past a 32-bit pid_t. Converted it becomes -2147483648, and 4294967295 becomes
  // -1; kill reads negative numbers as groups or as everyone.
  EXPECT_FALSE(is_pid_alive(2147483648U));
}

class InstanceLock : public ::testing::Test {
 protected:
  // Declared in order of need: each of the next two members is initialised from the one before it.
  qv_testkit::TempDir dir_;
  std::filesystem::path pid_file_ = dir_.path() / "server.pid";
  std::filesystem::path lock_file_ = qv_server::paths::instance_lock_path(pid_file_);

  // Whether this process can take the lock exclusively right now.
  [[nodiscard]] bool lock_is_free() const {
    const qv_base::UniqueFd fd(::open(lock_file_.c_str(), O_RDONLY | O_CLOEXEC));
    const auto guard = qv_base::FlockGuard::try_lock(fd, qv_base::LockMode::exclusive);
    // The outer value is missing when locking failed, the inner one when somebody else holds the
    // lock. The guard goes before `fd` closes, so the check leaves no lock behind.
    return guard.has_value() && guard->has_value();
  }
};

TEST_F(InstanceLock, HeldByAnotherProcessMeansADaemonRuns) {
  write_file(lock_file_, "");
  const qv_testkit::ForkedChild daemon([&] {
    // Both the descriptor and the guard have to outlive this lambda. As locals they would be
    // destroyed on return, and the lock would be gone before the parent looks for it.
    static qv_base::UniqueFd held;  // kept until the child exits
    held.reset(::open(lock_file_.c_str(), O_RDWR | O_CLOEXEC));
    auto guard = qv_base::FlockGuard::try_lock(held, qv_base::LockMode::exclusive);
    if (!guard || !*guard)
      return false;
    static std::optional<qv_base::FlockGuard> kept;
    kept = std::move(**guard);
    return true;
  });
  ASSERT_TRUE(daemon.setup_succeeded());

  EXPECT_TRUE(daemon_instance_running(pid_file_));
  // Asked twice because the first probe must leave the outcome unchanged for the next one.
  EXPECT_TRUE(daemon_instance_running(pid_file_)) << "a probe never blocks another";
}

TEST_F(InstanceLock, FreeOrMissingLockMeansNoDaemonAndTheProbeKeepsNoLock) {
  EXPECT_FALSE(daemon_instance_running(pid_file_)) << "missing lock file";

  write_file(lock_file_, "");
  EXPECT_FALSE(daemon_instance_running(pid_file_));
  // flock conflicts between separate opens of a file even inside one process, so a lock left
  // behind by the probe would show up here.
  EXPECT_TRUE(lock_is_free());
}

}  // namespace
