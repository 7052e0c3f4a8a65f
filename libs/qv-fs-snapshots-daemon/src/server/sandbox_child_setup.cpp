#include "sandbox_child_setup.hpp"

#include <cerrno>
#include <string_view>

#include "qv_base/fixed_text.hpp"
#include "qv_platform/pre_exec_calls.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace pre_exec = qv_platform::pre_exec;
using qv_platform::child_launch::ChildFailure;

// Room for a line that names a long path.
using Line = qv_base::FixedText<8192>;

// "pre_exec error: {message}" and a line feed, in one write to the pipe the
// daemon reads the child's trampoline lines from: every line the child
// writes carries this prefix, whatever it says.
void preexec_log(int log_fd, std::string_view message) noexcept {
  if (log_fd < 0)
    return;
  Line line;
  line.append("pre_exec error: ").append(message).append_char('\n');
  pre_exec::write_once(log_fd, line.view());
}

// "PREEXEC: {message}" and a line feed, in one write to standard error.
void preexec_stderr(std::string_view message) noexcept {
  Line line;
  line.append("PREEXEC: ").append(message).append_char('\n');
  pre_exec::write_once(2, line.view());
}

// A failed step: its system error becomes the spawn's.
bool fail_with(ChildFailure& failure, int os_error) noexcept {
  failure.os_error = os_error;
  return false;
}

Line os_error_line(std::string_view before, int os_error) {
  Line line;
  line.append(before);
  pre_exec::append_os_error(line, os_error);
  return line;
}

// A step of the chroot variant once inside the new root, told on standard
// error as "attempting {call}", then "{name} succeeded" or "{name} FAILED:
// {error}"; a failure goes to the log too, as "{call}{log_note} failed:
// {error}".
struct TracedStep {
  std::string_view name;           // "setgid"
  std::string_view call;           // "setgid(501)"
  std::string_view log_note = {};  // what the log adds after the call, if anything
};

template <typename Call>
bool run_traced(int log, const TracedStep& step, ChildFailure& failure, Call call) noexcept {
  Line line;
  line.append("attempting ").append(step.call);
  preexec_stderr(line.view());
  if (const int error = call()) {
    line.clear();
    line.append(step.name).append(" FAILED: ");
    preexec_stderr(pre_exec::append_os_error(line, error).view());
    line.clear();
    line.append(step.call).append(step.log_note).append(" failed: ");
    preexec_log(log, pre_exec::append_os_error(line, error).view());
    return fail_with(failure, error);
  }
  line.clear();
  line.append(step.name).append(" succeeded");
  preexec_stderr(line.view());
  return true;
}

}  // namespace

std::vector<int> SandboxChildSetup::descriptors() const {
  std::vector<int> used =
      values_.sandbox != nullptr ? values_.sandbox->descriptors() : std::vector<int>{};
  if (values_.log_fd >= 0)
    used.push_back(values_.log_fd);
  if (values_.chroot)
    used.push_back(values_.chroot->directory_fd);
  return used;
}

bool SandboxChildSetup::run(ChildFailure& failure) const noexcept {
  // An empty path names no directory, whichever variant would enter it.
  if (values_.workdir.empty())
    return fail_with(failure, ENOENT);
  return values_.chroot ? run_chroot_variant(failure) : run_plain_variant(failure);
}

bool SandboxChildSetup::run_chroot_variant(ChildFailure& failure) const noexcept {
  const ChildChroot& chroot = *values_.chroot;
  const int log = values_.log_fd;
  const pre_exec::ProcessIds ids = pre_exec::current_ids();
  Line line;
  line.append("pre_exec starting: current_uid=")
      .append_decimal(ids.uid)
      .append(" current_euid=")
      .append_decimal(ids.euid)
      .append(" current_gid=")
      .append_decimal(ids.gid)
      .append(" current_egid=")
      .append_decimal(ids.egid)
      .append(" target_uid=")
      .append_decimal(values_.uid)
      .append(" target_gid=")
      .append_decimal(values_.gid)
      .append(" chroot=")
      .append(chroot.display);
  preexec_log(log, line.view());
  line.clear();
  line.append("pre_exec: uid=")
      .append_decimal(ids.uid)
      .append(" euid=")
      .append_decimal(ids.euid)
      .append(" gid=")
      .append_decimal(ids.gid)
      .append(" egid=")
      .append_decimal(ids.egid)
      .append(" target_uid=")
      .append_decimal(values_.uid)
      .append(" target_gid=")
      .append_decimal(values_.gid);
  preexec_stderr(line.view());

  line.clear();
  line.append("attempting chroot() with path: ")
      .append(chroot.display)
      .append(" (len=")
      .append_decimal(chroot.path_bytes)
      .append(")");
  preexec_log(log, line.view());
  line.clear();
  line.append("attempting chroot(").append(chroot.display).append(")");
  preexec_stderr(line.view());

  // Into the directory that was checked, whatever its name leads to now.
  int chroot_error = pre_exec::enter_directory(chroot.directory_fd);
  if (chroot_error == 0)
    chroot_error = pre_exec::change_root(".");
  line.clear();
  line.append("chroot ret=").append_decimal(chroot_error == 0 ? 0 : -1);
  preexec_stderr(line.view());
  preexec_log(log, line.view());
  if (chroot_error != 0) {
    preexec_stderr(os_error_line("chroot FAILED: ", chroot_error).view());
    preexec_log(log, os_error_line("chroot failed: ", chroot_error).view());
    return fail_with(failure, chroot_error);
  }
  preexec_stderr("chroot succeeded");
  preexec_log(log, "chroot succeeded");

  // The target user's groups replace root's before the ids change; without
  // this the child would keep every supplementary group of the daemon.
  if (!run_traced(log, {.name = "setgroups", .call = "setgroups"}, failure,
                  [&] { return pre_exec::set_groups(values_.groups); }))
    return false;
  line.clear();
  line.append("setgid(").append_decimal(values_.gid).append(")");
  if (!run_traced(log, {.name = "setgid", .call = line.view()}, failure,
                  [&] { return pre_exec::set_gid(values_.gid); }))
    return false;
  line.clear();
  line.append("setuid(").append_decimal(values_.uid).append(")");
  if (!run_traced(log, {.name = "setuid", .call = line.view()}, failure,
                  [&] { return pre_exec::set_uid(values_.uid); }))
    return false;
  // Only now, as the user and inside the new root: a directory the user
  // could not enter itself is not entered for it.
  line.clear();
  line.append("chdir(").append(values_.workdir_display).append(")");
  if (!run_traced(log, {.name = "chdir", .call = line.view(), .log_note = " after chroot"}, failure,
                  [&] { return pre_exec::change_directory(values_.workdir.c_str()); }))
    return false;

  if (!values_.profile)
    return true;
  preexec_stderr("applying seatbelt...");
  if (const char* refusal =
          qv_sandbox_macos::macos::apply_prepared(*values_.profile, *values_.sandbox)) {
    failure.message.append("seatbelt apply_builder failed: sandbox_init failed: ").append(refusal);
    preexec_log(log, failure.message.view());
    return false;
  }
  return true;
}

bool SandboxChildSetup::run_plain_variant(ChildFailure& failure) const noexcept {
  const int log = values_.log_fd;
  Line line;
  if (const int error = pre_exec::set_groups(values_.groups)) {
    preexec_log(log, os_error_line("setgroups failed (no chroot): ", error).view());
    return fail_with(failure, error);
  }
  if (const int error = pre_exec::set_gid(values_.gid)) {
    line.append("setgid(").append_decimal(values_.gid).append(") failed (no chroot): ");
    preexec_log(log, pre_exec::append_os_error(line, error).view());
    return fail_with(failure, error);
  }
  if (const int error = pre_exec::set_uid(values_.uid)) {
    line.append("setuid(").append_decimal(values_.uid).append(") failed (no chroot): ");
    preexec_log(log, pre_exec::append_os_error(line, error).view());
    return fail_with(failure, error);
  }
  // As the user: a directory it could not enter itself is not entered for it.
  if (const int error = pre_exec::change_directory(values_.workdir.c_str())) {
    line.append("chdir(").append(values_.workdir_display).append(") failed (no chroot): ");
    preexec_log(log, pre_exec::append_os_error(line, error).view());
    return fail_with(failure, error);
  }
  if (!values_.profile)
    return true;
  if (const char* refusal =
          qv_sandbox_macos::macos::apply_prepared(*values_.profile, *values_.sandbox)) {
    failure.message.append("seatbelt apply_builder failed (no chroot): sandbox_init failed: ")
        .append(refusal);
    preexec_log(log, failure.message.view());
    return false;
  }
  return true;
}

}  // namespace qv_fs_snapshots_daemon::server
