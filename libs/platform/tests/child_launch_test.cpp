/*
 * Starts real child processes and checks what reaches them: program, environment, directory,
 * descriptors, identity and signals. Most spawn tests describe the child in a ChildPlan, and some
 * pass a PreExecHook that runs in the child before its program; run_shell adds a pipe to collect
 * output. The start tests instead follow a report whose messages tell of the child's creation, its
 * failure and the report's end. A child that was created must still be reaped by the test, and the
 * parent must drop its own write end of an output pipe before reading to the end.
 */
#include "qv_platform/child_launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_platform/pre_exec_calls.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform::child_launch {
namespace {

// Reaps the child, so it can be called once per pid. A child ended by a signal gives -1, which no
// exit status can equal.
int exit_status_of(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `script` with /bin/sh, its output on a pipe: the output and exit status.
std::pair<std::string, int> run_shell(const std::string& script, ChildPlan plan = {},
                                      const PreExecHook* hook = nullptr) {
  auto out = child_process::open_pipe();
  EXPECT_TRUE(out.has_value());
  plan.argv = {"sh", "-c", script};
  // The first directory does not exist, so every run through here also needs the launcher to go on
  // to the second candidate, /bin/sh.
  plan.program_candidates = program_candidates("sh", "/nonexistent:/bin");
  plan.standard_streams[1] = out->write.get();
  const auto pid = spawn(plan, hook);
  EXPECT_TRUE(pid.has_value()) << pid.error().text();
  // The read below ends only when no write end is left open; keeping this one would make it wait
  // forever, even after the child has ended.
  out->write.reset();
  const auto output = qv_base::read_all(out->read.get());
  return {output.value_or("<unreadable>"), pid ? exit_status_of(*pid) : -1};
}

// A name with a slash is taken as it stands and the path is ignored. An empty entry, as between
// the colons of "/a::/b", means the current directory. Without a path, /bin and then /usr/bin are
// tried.
TEST(ProgramCandidates, FollowTheSearchPath) {
  EXPECT_EQ(program_candidates("/bin/tool", "/x"), std::vector<std::string>{"/bin/tool"});
  EXPECT_EQ(program_candidates("tool", "/a::/b"),
            (std::vector<std::string>{"/a/tool", "./tool", "/b/tool"}));
  EXPECT_EQ(program_candidates("tool", std::nullopt),
            (std::vector<std::string>{"/bin/tool", "/usr/bin/tool"}));
}

TEST(Spawn, RunsTheFirstCandidateThatExistsWithExactlyTheGivenEnvironment) {
  ChildPlan plan;
  plan.environment = {"ONLY=this"};
  plan.working_directory = "/usr";
  // $0 shows argv[0], and HOME prints as unset only if nothing of this process's own environment
  // was added to the plan's.
  const auto [output, status] = run_shell("echo \"$0 $ONLY $(pwd) ${HOME-unset}\"", plan);
  EXPECT_EQ(output, "sh this /usr unset\n");
  EXPECT_EQ(status, 0);
}

TEST(Spawn, OnlyTheStandardStreamsReachTheProgram) {
  // Not close-on-exec here, yet closed before the program runs.
  const int stray = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard streams, which the child is meant to have, and
  // the test would prove nothing.
  ASSERT_GE(stray, 3);
  // ls opens the directory at the lowest free number, so a leaked descriptor would add a number to
  // the list.
  const auto [output, status] = run_shell("ls /proc/self/fd | sort -n | tr '\\n' ' '");
  ::close(stray);
  EXPECT_EQ(output, "0 1 2 3 ") << "3 is the directory ls lists";
}

// A descriptor of this process and the file it leads to.
struct ProbedDescriptor {
  int fd = -1;
  ino_t file = 0;
};

// Must be called while the descriptor is open in this process: the inode noted here is what the
// child later compares with.
ProbedDescriptor probed(const qv_base::UniqueFd& fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd.get(), &status), 0);
  return {.fd = fd.get(), .file = status.st_ino};
}

// Writes, from the child, "open" or "closed" for each of `probes` to its
// standard output: open when its number still leads to its file (a closed
// number may be taken again meanwhile); `used` is the one descriptor it says
// it needs.
class DescriptorProbe final : public PreExecHook {
 public:
  DescriptorProbe(int used, std::vector<ProbedDescriptor> probes)
      : used_(used), probes_(std::move(probes)) {}
  // Output goes to descriptor 1, which is already the pipe of run_shell when the hook runs. A
  // failing fstat counts as closed, and so does a number that now leads to another inode.
  bool run(ChildFailure&) const noexcept override {
    for (const ProbedDescriptor& probe : probes_) {
      struct stat status {};
      const bool open = ::fstat(probe.fd, &status) == 0 && status.st_ino == probe.file;
      pre_exec::write_once(1, open ? "open " : "closed ");
    }
    pre_exec::write_once(1, "\n");
    return true;
  }
  // The launcher learns from this list what to keep open for the hook; the other probes are
  // deliberately not named.
  std::vector<int> descriptors() const override { return {used_}; }

 private:
  int used_;
  std::vector<ProbedDescriptor> probes_;
};

TEST(Spawn, TheHookFindsOnlyTheDescriptorsItNamedOpenBesideTheStreams) {
  // Three files of their own, told apart by their inodes.
  const qv_testkit::TempDir scratch("qv-child-descriptors");
  const auto file = [&](const char* name, int flags) {
    return qv_base::UniqueFd(
        ::open((scratch.path() / name).c_str(), O_RDWR | O_CREAT | flags, 0600));
  };
  const qv_base::UniqueFd used = file("used", 0);
  const qv_base::UniqueFd stray = file("stray", 0);
  // Close-on-exec alone would act only when the program starts, so finding this one closed in the
  // hook shows that it was closed earlier.
  const qv_base::UniqueFd stray_cloexec = file("stray-cloexec", O_CLOEXEC);
  ASSERT_TRUE(used.valid() && stray.valid() && stray_cloexec.valid());
  // The order of the probes is the order of the words in the output: used, stray, stray_cloexec.
  const DescriptorProbe probe(used.get(), {probed(used), probed(stray), probed(stray_cloexec)});
  const auto [output, status] =
      run_shell("ls /proc/self/fd | sort -n | tr '\\n' ' '", ChildPlan{}, &probe);
  EXPECT_EQ(output, "open closed closed \n0 1 2 3 ")
      << "what the hook used is not left to the program either";
  EXPECT_EQ(status, 0);
}

TEST(Spawn, ReportsWhyTheProgramCouldNotRun) {
  ChildPlan missing{.argv = {"nope"}, .program_candidates = {"/nonexistent/nope"}};
  const auto failed = spawn(missing, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "No such file or directory (os error 2)");

  // The program exists, so ENOENT can only come from entering the empty directory name.
  ChildPlan no_directory{
      .argv = {"sh"}, .program_candidates = {"/bin/sh"}, .working_directory = ""};
  EXPECT_EQ(spawn(no_directory, nullptr).error().os_error.value(), ENOENT);

  // The length is given because a plain literal would end at the nul. The system takes arguments
  // as nul-terminated strings and would see only "a", so the plan is refused with a message of its
  // own.
  ChildPlan nul{.argv = {std::string("a\0b", 3)}, .program_candidates = {"/bin/sh"}};
  EXPECT_EQ(spawn(nul, nullptr).error().text(), "nul byte found in provided data");
}

class FailingHook final : public PreExecHook {
 public:
  explicit FailingHook(int os_error) : os_error_(os_error) {}
  // A hook fails by returning false, and what it left in `failure` becomes the error of spawn: the
  // system's text for a nonzero os_error, otherwise the message it composed.
  bool run(ChildFailure& failure) const noexcept override {
    pre_exec::write_once(1, "hook ran\n");
    failure.os_error = os_error_;
    if (os_error_ == 0)
      failure.message.append("refused by the hook: ").append_decimal(-7);
    return false;
  }

 private:
  int os_error_;
};

TEST(Spawn, AFailingHookStopsTheProgramWithItsError) {
  const FailingHook own_text(0);
  ChildPlan plan{.argv = {"sh"}, .program_candidates = {"/bin/sh"}};
  const auto failed = spawn(plan, &own_text);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "refused by the hook: -7");

  const FailingHook os_error(EPERM);
  EXPECT_EQ(spawn(plan, &os_error).error().text(), "Operation not permitted (os error 1)");
}

// Takes on the identity of nobody, as a launcher does for another user.
class DropToNobody final : public PreExecHook {
 public:
  // The order matters: once the user id is no longer root's, the process may not change its
  // groups. Each step runs only if the one before gave 0, so os_error keeps the first failure.
  bool run(ChildFailure& failure) const noexcept override {
    constexpr gid_t kNobodyGroup = 65534;
    constexpr uid_t kNobodyUser = 65534;
    failure.os_error = pre_exec::set_groups({});
    if (failure.os_error == 0)
      failure.os_error = pre_exec::set_gid(kNobodyGroup);
    if (failure.os_error == 0)
      failure.os_error = pre_exec::set_uid(kNobodyUser);
    return failure.os_error == 0;
  }
};

TEST(Spawn, TheWorkingDirectoryIsEnteredWithTheIdentityTheHookLeft) {
  QV_SKIP_UNLESS_ROOT();
  // A directory every user may enter, inside one only root may.
  const qv_testkit::TempDir scratch("qv-child-launch");
  // Lets nobody pass through the scratch directory, so that the refusal tested below can come only
  // from "root-only".
  std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
  const std::filesystem::path inner = scratch.path() / "root-only" / "open";
  std::filesystem::create_directories(inner);
  std::filesystem::permissions(inner.parent_path(), std::filesystem::perms(0700));
  ChildPlan plan{.argv = {"sh", "-c", "exit 0"},
                 .program_candidates = {"/bin/sh"},
                 .working_directory = inner.string()};

  // The same plan works without the hook, which shows that the directory and the program are in
  // order and that the later failure is due to the identity alone.
  const auto as_root = spawn(plan, nullptr);
  ASSERT_TRUE(as_root.has_value()) << as_root.error().text();
  EXPECT_EQ(exit_status_of(*as_root), 0);
  const DropToNobody drop;
  // Had the directory been entered before the hook ran, root's rights would have applied and the
  // child would have started.
  const auto as_nobody = spawn(plan, &drop);
  ASSERT_FALSE(as_nobody.has_value());
  EXPECT_EQ(as_nobody.error().text(), "Permission denied (os error 13)");
}

TEST(Spawn, StreamsMayBeGivenInAnyOrderOfNumbers) {
  // The child's stdout and stderr both become the pipe; the hook writes to
  // 1 before exec, the program to 2.
  auto out = child_process::open_pipe();
  ASSERT_TRUE(out.has_value());
  ChildPlan plan{.argv = {"sh", "-c", "echo program >&2"}, .program_candidates = {"/bin/sh"}};
  // One descriptor serves two streams, so placing it at 1 must not use it up before it is placed
  // at 2; the program writes only to 2 and would then lose its line.
  plan.standard_streams = {-1, out->write.get(), out->write.get()};
  const auto pid = spawn(plan, nullptr);
  ASSERT_TRUE(pid.has_value());
  out->write.reset();
  EXPECT_EQ(qv_base::read_all(out->read.get()).value_or(""), "program\n");
  EXPECT_EQ(exit_status_of(*pid), 0);
}

// Holds the child before its program until a byte arrives on `gate`.
class GatedHook final : public PreExecHook {
 public:
  explicit GatedHook(int gate) : gate_(gate) {}
  // A signal restarts the wait. The end of the pipe releases the child just as a byte does, so the
  // test must keep the write end open for as long as the child is to be held.
  bool run(ChildFailure&) const noexcept override {
    char byte = 0;
    while (::read(gate_, &byte, 1) < 0 && errno == EINTR) {
    }
    return true;
  }
  // Without naming it, the gate would be closed before the hook runs; the read would fail at once
  // and hold nothing.
  std::vector<int> descriptors() const override { return {gate_}; }

 private:
  int gate_;
};

// Waits until the start report can be read, then reads one message.
StartMessage next_message(int report) {
  // Reading the report does not wait, so the poll does, for at most a minute. It also wakes on a
  // hang-up, so a report that ends without a message is noticed.
  pollfd readable{.fd = report, .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&readable, 1, 60'000), 1);
  auto message = read_start_message(report);
  EXPECT_TRUE(message.has_value());
  EXPECT_TRUE(!message || message->has_value());
  return message && *message ? **message : StartMessage{ReportEnded{}};
}

TEST(Start, TellsItsPidFirstSoAnotherThreadCanEndAChildHeldOnItsWay) {
  auto gate = child_process::open_pipe();
  ASSERT_TRUE(gate.has_value());
  const GatedHook hook(gate->read.get());
  const ChildPlan plan{.argv = {"sh", "-c", "exit 3"}, .program_candidates = {"/bin/sh"}};
  auto report = open_start_report();
  ASSERT_TRUE(report.has_value());
  // Begins as an error, so that only a value really returned by start can pass the check after the
  // join.
  std::expected<pid_t, SpawnError> started = std::unexpected(SpawnError{});
  // start does not return while the hook holds the child, so it needs a thread of its own and this
  // one can read the report meanwhile.
  std::thread starter([&] { started = start(plan, &hook, std::move(report->write_end)); });

  const StartMessage created = next_message(report->read_end.get());
  ASSERT_TRUE(std::holds_alternative<ChildCreated>(created));
  const pid_t pid = std::get<ChildCreated>(created).pid;
  EXPECT_FALSE(read_start_message(report->read_end.get()).has_value()) << "held by its hook";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(std::holds_alternative<ReportEnded>(next_message(report->read_end.get())));
  // `started` is written by the other thread and may be read only after this join.
  starter.join();
  ASSERT_TRUE(started.has_value()) << started.error().text();
  // A child killed on its way is not an error of start: it still returns the pid, and the child is
  // left for the caller to reap.
  EXPECT_EQ(*started, pid);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Where spawn returns the failure itself, start returns the pid and the report carries the error,
// between the created and ended messages. The child exits with 127, the status shells give for a
// command not found.
TEST(Start, AFailureBeforeTheProgramIsReportedAndTheChildLeftToReap) {
  const ChildPlan missing{.argv = {"nope"}, .program_candidates = {"/nonexistent/nope"}};
  auto report = open_start_report();
  ASSERT_TRUE(report.has_value());
  const auto pid = start(missing, nullptr, std::move(report->write_end));
  ASSERT_TRUE(pid.has_value());
  const StartMessage created = next_message(report->read_end.get());
  ASSERT_TRUE(std::holds_alternative<ChildCreated>(created));
  EXPECT_EQ(std::get<ChildCreated>(created).pid, *pid);
  const StartMessage failed = next_message(report->read_end.get());
  ASSERT_TRUE(std::holds_alternative<ChildFailed>(failed));
  EXPECT_EQ(std::get<ChildFailed>(failed).error.text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(std::holds_alternative<ReportEnded>(next_message(report->read_end.get())));
  EXPECT_EQ(exit_status_of(*pid), 127);
}

// The kinds of the messages a report holds now, without waiting for more:
// "created", "failed", "ended", or "<nothing more>" where it stops short.
std::vector<std::string> report_kinds_now(int report) {
  std::vector<std::string> kinds;
  for (;;) {
    auto message = read_start_message(report);
    // Either level being empty stops the loop, so a report that was never ended gives "<nothing
    // more>" as its last entry instead of a wait.
    if (!message || !*message) {
      kinds.push_back("<nothing more>");
      return kinds;
    }
    if (std::holds_alternative<ReportEnded>(**message)) {
      kinds.push_back("ended");
      return kinds;
    }
    kinds.push_back(std::holds_alternative<ChildCreated>(**message) ? "created" : "failed");
  }
}

TEST(Start, TheReportEndsWhenStartReturnsWhileAnotherChildHoldsACopyOfItsWriteEnd) {
  struct Case {
    std::string name;
    ChildPlan plan;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"runs its program",
       {.argv = {"true"}, .program_candidates = {"/bin/true"}},
       {"created", "ended"}},
      {"cannot run its program",
       {.argv = {"nope"}, .program_candidates = {"/nonexistent/nope"}},
       {"created", "failed", "ended"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto report = open_start_report();
    ASSERT_TRUE(report.has_value());
    // What a child that another thread starts at this moment keeps until
    // its own program runs, however long that takes.
    const qv_base::UniqueFd other_childs_copy(::fcntl(report->write_end.get(), F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(other_childs_copy.valid());
    // With the copy still open, the pipe cannot signal its own end when start lets go of its write
    // end. The reader can see "ended" only if that was written as a message before start returned.
    const auto pid = start(each.plan, nullptr, std::move(report->write_end));
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    EXPECT_EQ(report_kinds_now(report->read_end.get()), each.kinds);
    (void)exit_status_of(*pid);
  }
}

// The ids of every thread of this process: the "Uid:", "Gid:" and
// "Groups:" lines of each task's status.
std::vector<std::string> ids_of_every_thread() {
  std::vector<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:"))
        ids.push_back(task.path().filename().string() + " " + line);
  }
  // The order of a directory listing is not fixed; sorting lets two snapshots be compared as a
  // whole.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Spawn, AHookThatDropsItsIdentityLeavesEveryThreadOfThisProcessAsItWas) {
  QV_SKIP_UNLESS_ROOT();
  // A second thread, parked until the end, which a change of identity made
  // for the whole process would reach.
  auto park = child_process::open_pipe();
  ASSERT_TRUE(park.has_value());
  // Linux keeps ids per thread, and the C library's setuid carries a change to all threads of the
  // process. The parked thread would show such a change reaching beyond the child.
  std::thread parked([&] {
    char byte = 0;
    (void)::read(park->read.get(), &byte, 1);
  });
  const auto before = ids_of_every_thread();
  ASSERT_EQ(before.size(), 6U) << "two threads, three lines each";

  const DropToNobody drop;
  const auto [output, status] = run_shell("id -u; id -G", {}, &drop);
  // The second line lists one group only, so the supplementary groups of root are gone as well as
  // its own group.
  EXPECT_EQ(output, "65534\n65534\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ids_of_every_thread(), before);
  // Closing the write end makes the parked read return 0; without this the join would never
  // finish.
  park->write.reset();
  parked.join();
}

// Of this type because a signal handler writes it; volatile makes the final check read the value
// anew.
volatile std::sig_atomic_t g_usr1_handled = 0;

// Sends itself SIGUSR1 before the program runs.
class RaisesUsr1 final : public PreExecHook {
 public:
  bool run(ChildFailure&) const noexcept override {
    ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGUSR1);
    return true;
  }
};

TEST(Spawn, ThisProcesssSignalHandlersNeverRunInTheChild) {
  struct sigaction handled {};
  handled.sa_handler = [](int) { g_usr1_handled = g_usr1_handled + 1; };
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handled, &previous), 0);
  const RaisesUsr1 raises;
  const ChildPlan plan{.argv = {"sh", "-c", "exit 0"}, .program_candidates = {"/bin/sh"}};
  // The child dies in its hook, yet spawn gives a pid: a child that ends without reporting a
  // failure is left to the caller, whose wait shows the signal.
  const auto pid = spawn(plan, &raises);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(pid.has_value()) << "it ended, by its signal, before its program";
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  // Ending by SIGUSR1 means that the signal had its default action in the child; with this
  // process's handler in place the child would have gone on to exit with 0.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
  EXPECT_EQ(g_usr1_handled, 0);
}

}  // namespace
}  // namespace qv_platform::child_launch
