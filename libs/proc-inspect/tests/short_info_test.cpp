/*
 * Checks short_info against both the running kernel and a scripted source. The live tests query
 * the test process itself and a child that is stopped, killed and reaped in turn, while the
 * scripted ones feed in fixed answers to reach refusals and odd records on demand. Errors are
 * compared whole, so a reworded message fails here as well.
 */
#include "qv_proc_inspect/short_info.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "qv_proc_contain/bounded_output.hpp"
#include "qv_proc_contain/command.hpp"

namespace {

using qv_proc_inspect::ProcessRecordSource;
using qv_proc_inspect::RecordAnswer;
using qv_proc_inspect::ShortBsdRecord;
using qv_proc_inspect::macos::libproc::task_info::ProcStatus;
using qv_proc_inspect::macos::libproc::task_info::short_info;
using qv_proc_inspect::macos::libproc::task_info::ShortInfo;
using qv_proc_inspect::macos::libproc::task_info::ShortInfoError;
using Kind = ShortInfoError::Kind;
using Status = ProcStatus::Kind;

// A kernel that gives one scripted answer and counts the questions.
class ScriptedKernel final : public ProcessRecordSource {
 public:
  ScriptedKernel(RecordAnswer answer, int signal_error, ShortBsdRecord record = {})
      : answer_(answer), signal_error_(signal_error), record_(record) {}

  // Copies the record whatever the scripted answer says, so a count of 32 or an errno must be
  // judged from the answer and not from the bytes in the buffer.
  RecordAnswer short_bsd_record(pid_t, std::span<std::byte> buffer) override {
    ++queries;
    std::memcpy(buffer.data(), &record_, std::min(buffer.size(), sizeof record_));
    return answer_;
  }
  int signal_zero(pid_t) override {
    ++queries;
    return signal_error_;
  }

  int queries = 0;

 private:
  RecordAnswer answer_;
  int signal_error_;
  ShortBsdRecord record_;
};

// Holds a reference, so it has to be declared after the child: locals are destroyed in reverse
// order, and the child must still be there when this runs.
struct KillAndReapOnExit {
  qv_proc_contain::Child& child;
  ~KillAndReapOnExit() { qv_proc_contain::bounded_output::kill_and_reap(child); }
};

TEST(ShortInfo, DescribesTheCallingProcess) {
  const auto info = short_info(::getpid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "qv_proc_inspect");  // the kernel keeps 15 bytes of the name
  // A process asking about itself is executing at that moment, hence Running and not Sleeping.
  EXPECT_EQ(info->status.kind, Status::Running);
  EXPECT_EQ(info->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(info->ppid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(info->pgid, static_cast<std::uint32_t>(::getpgrp()));
  EXPECT_EQ(info->uid, ::geteuid());
}

TEST(ShortInfo, InvalidPidsNeverReachTheKernel) {
  for (const pid_t pid : {0, -1}) {
    // The script offers a full-sized record, so a pid that slipped past the check would come back
    // as a success. Both kinds of query raise the counter, so 0 rules out a signal-0 test too.
    ScriptedKernel kernel({64, 0}, 0);
    EXPECT_EQ(short_info(pid, kernel).error(), (ShortInfoError{Kind::InvalidPid, pid, {}}));
    EXPECT_EQ(kernel.queries, 0);
  }
}

TEST(ShortInfo, FollowsAChildThroughItsLife) {
  auto spawned = qv_proc_contain::Command("sleep").arg("30").process_group(0).spawn();
  ASSERT_TRUE(spawned);
  qv_proc_contain::Child child = std::move(*spawned);
  const pid_t pid = child.pid();
  // Whatever fails below, the child does not outlive the test.
  const KillAndReapOnExit reaper{child};

  // The run state is not asserted here, as a child just spawned may not have gone to sleep yet.
  const auto sleeping = short_info(pid);
  ASSERT_TRUE(sleeping);
  EXPECT_EQ(sleeping->name, "sleep");
  EXPECT_EQ(sleeping->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(sleeping->pgid, static_cast<std::uint32_t>(pid));

  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  siginfo_t info{};
  // The stop may take effect after kill has returned, so this blocks until it is reported. WNOWAIT
  // leaves the child waitable for the steps below.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WSTOPPED | WNOWAIT), 0);
  EXPECT_EQ(short_info(pid)->status.kind, Status::Stopped);

  // Killed but not reaped: still there for signal 0, no longer described.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Without WNOWAIT this would reap the zombie, and the next query would give NoSuchProcess
  // instead of NotDescribed.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(short_info(pid).error(), (ShortInfoError{Kind::NotDescribed, pid, {}}));

  ASSERT_TRUE(child.wait());
  EXPECT_EQ(short_info(pid).error(), (ShortInfoError{Kind::NoSuchProcess, pid, {}}));
}

TEST(ShortInfo, JudgesEveryKernelRefusal) {
  // `signal_error` is what the follow-up signal-0 test returns. It sways only the rows with errno
  // ESRCH or 0 and no bytes: ESRCH with EPERM from the signal still means the process exists, so
  // NotDescribed.
  struct Case {
    RecordAnswer answer;
    int signal_error;
    ShortInfoError expected;
  };
  const Case cases[] = {
      {{0, ESRCH}, ESRCH, {Kind::NoSuchProcess, 42, {}}},
      {{-1, ESRCH}, 0, {Kind::NotDescribed, 42, {}}},
      {{0, ESRCH}, EPERM, {Kind::NotDescribed, 42, {}}},
      {{0, 0}, ESRCH, {Kind::NoSuchProcess, 42, {}}},
      {{0, 0}, 0, {Kind::Failed, 42, "PROC_PIDT_SHORTBSDINFO for pid 42 returned nothing"}},
      {{0, EPERM},
       0,
       {Kind::PermissionDenied, 42,
        "PROC_PIDT_SHORTBSDINFO for pid 42: the kernel only describes processes of the caller's "
        "effective uid (errno 1)"}},
      {{-1, EACCES},
       0,
       {Kind::PermissionDenied, 42,
        "PROC_PIDT_SHORTBSDINFO for pid 42: the kernel only describes processes of the caller's "
        "effective uid (errno 13)"}},
      {{0, EIO},
       0,
       {Kind::Failed, 42, "PROC_PIDT_SHORTBSDINFO for pid 42 failed: Input/output error"}},
      {{32, 0},
       0,
       {Kind::ShortRead, 42, "PROC_PIDT_SHORTBSDINFO for pid 42 returned 32 bytes, expected 64"}},
  };
  for (const Case& c : cases) {
    ScriptedKernel kernel(c.answer, c.signal_error);
    EXPECT_EQ(short_info(42, kernel).error(), c.expected) << c.expected.message;
  }
}

TEST(ShortInfo, DecodesTheRecord) {
  ShortBsdRecord record{};
  record.pid = 42;
  record.ppid = 1;
  record.pgid = 40;
  // Outside 1 to 5, so the kind becomes Unknown while the raw 9 is kept.
  record.status = 9;
  record.uid = 501;
  // Differs from uid so that decoding the real id by mistake would not match the expected 501.
  record.ruid = 502;
  // Sixteen bytes without a terminating zero, one of them not UTF-8.
  std::memcpy(record.comm.data(), "name-of-16-byte\xff", 16);
  ScriptedKernel kernel({64, 0}, 0, record);
  EXPECT_EQ(short_info(42, kernel),
            (ShortInfo{"name-of-16-byte\uFFFD", {Status::Unknown, 9}, 42, 1, 40, 501}));

  // Both ends of the known range, then the value just below it.
  EXPECT_EQ(ProcStatus::from_raw(1), (ProcStatus{Status::Idle, 1}));
  EXPECT_EQ(ProcStatus::from_raw(5), (ProcStatus{Status::Zombie, 5}));
  EXPECT_EQ(ProcStatus::from_raw(0), (ProcStatus{Status::Unknown, 0}));
}

}  // namespace
