#include "qv_platform/pre_exec_calls.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv_platform::pre_exec {
namespace {

int result_of(int returned) noexcept {
  return returned == 0 ? 0 : errno;
}

}  // namespace

ProcessIds current_ids() noexcept {
  return {.uid = ::getuid(), .euid = ::geteuid(), .gid = ::getgid(), .egid = ::getegid()};
}

int change_root(const char* path) noexcept {
  return result_of(::chroot(path));
}

int change_directory(const char* path) noexcept {
  return result_of(::chdir(path));
}

int enter_directory(int fd) noexcept {
  return result_of(::fchdir(fd));
}

// Raw calls, not glibc's: glibc applies an identity change to every thread
// it knows of, and a child that shares its parent's memory until exec
// (child_launch.hpp) would reach into the parent's threads and locks.
int set_groups(std::span<const gid_t> groups) noexcept {
  return result_of(static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.data())));
}

int set_gid(gid_t gid) noexcept {
  return result_of(static_cast<int>(::syscall(SYS_setgid, gid)));
}

int set_uid(uid_t uid) noexcept {
  return result_of(static_cast<int>(::syscall(SYS_setuid, uid)));
}

void write_once(int fd, std::string_view bytes) noexcept {
  while (::write(fd, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

void full_fsync(int fd) noexcept {
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
}

const char* error_description(int os_error) noexcept {
  // strerrordesc_np reads a static table: no locale, no allocation.
  const char* description = ::strerrordesc_np(os_error);
  return description != nullptr ? description : "Unknown error";
}

}  // namespace qv_platform::pre_exec
