#include "qv_proc_contain/command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "qv_platform/host_calls.hpp"
#include "scoped_c_object.hpp"

extern char** environ;

namespace qv_proc_contain {
namespace {

using qv_base::UniqueFd;

std::error_code os_error(int error) {
  return {error, std::system_category()};
}

qv_platform::HostCalls& host() {
  return *qv_platform::posix_host_calls();
}

using FileActions = ScopedCObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                  ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    ScopedCObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The two ends of one standard stream: the one this process keeps and the one
// the child gets as fd 0, 1 or 2.
struct StreamEnds {
  UniqueFd parent;
  UniqueFd child;
};

// Both ends are close-on-exec, so a child started concurrently by another
// thread cannot inherit them; the child's copy made by dup2 is not.
std::expected<StreamEnds, std::error_code> make_pipe(bool child_reads) {
  auto pipe = host().pipe2(O_CLOEXEC);
  if (!pipe)
    return std::unexpected(os_error(pipe.error().code));
  if (child_reads)
    return StreamEnds{std::move(pipe->write), std::move(pipe->read)};
  return StreamEnds{std::move(pipe->read), std::move(pipe->write)};
}

// Connects child fd `target` as `stdio` asks; returns this process's end of a
// pipe (invalid for the other kinds).
std::expected<UniqueFd, std::error_code> connect_stream(FileActions& actions, int target,
                                                        Stdio stdio, UniqueFd& child_end) {
  switch (stdio) {
    case Stdio::Inherit:
      return UniqueFd{};
    case Stdio::Null:
      if (const int error =
              ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_RDWR, 0)) {
        return std::unexpected(os_error(error));
      }
      return UniqueFd{};
    case Stdio::Piped: {
      auto ends = make_pipe(/*child_reads=*/target == STDIN_FILENO);
      if (!ends)
        return std::unexpected(ends.error());
      if (const int error =
              ::posix_spawn_file_actions_adddup2(actions.get(), ends->child.get(), target)) {
        return std::unexpected(os_error(error));
      }
      child_end = std::move(ends->child);
      return std::move(ends->parent);
    }
  }
  return UniqueFd{};
}

bool is_executable_file(const std::string& path) {
  const auto info = host().stat(path);
  return info && S_ISREG(info->st_mode) &&
         host().faccessat(qv_platform::kCurrentDirectory, path, X_OK, 0).has_value();
}

// Looks `program` up on `search_path` the way execvp does: the first
// executable regular file wins, an empty entry means the current directory.
std::expected<std::string, std::error_code> find_on_path(const std::string& program,
                                                         std::string_view search_path) {
  while (true) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (is_executable_file(candidate))
      return candidate;
    if (colon == std::string_view::npos)
      break;
    search_path.remove_prefix(colon + 1);
  }
  return std::unexpected(os_error(ENOENT));
}

// The child keeps 0-2 and `kept`; every other descriptor goes. closefrom
// covers everything above the highest kept one; below it each number is
// closed one by one (glibc ignores a close of a number that is not open).
std::expected<void, std::error_code> close_all_but(FileActions& actions, std::vector<int> kept) {
  std::ranges::sort(kept);
  int next = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (fd <= STDERR_FILENO)
      continue;
    for (; next < fd; ++next) {
      if (const int error = ::posix_spawn_file_actions_addclose(actions.get(), next))
        return std::unexpected(os_error(error));
    }
    // dup2 onto itself clears close-on-exec in the child only.
    if (const int error = ::posix_spawn_file_actions_adddup2(actions.get(), fd, fd))
      return std::unexpected(os_error(error));
    next = fd + 1;
  }
  if (const int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), next))
    return std::unexpected(os_error(error));
  return {};
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string argument) {
  args_.push_back(std::move(argument));
  return *this;
}

Command& Command::args(const std::vector<std::string>& arguments) {
  args_.insert(args_.end(), arguments.begin(), arguments.end());
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_changes_.push_back({std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_changes_.push_back({std::move(name), std::nullopt});
  return *this;
}

Command& Command::env_clear() {
  env_cleared_ = true;
  env_changes_.clear();
  return *this;
}

Command& Command::current_dir(std::filesystem::path dir) {
  current_dir_ = std::move(dir);
  return *this;
}

Command& Command::set_stdin(Stdio stdio) {
  stdin_ = stdio;
  return *this;
}

Command& Command::set_stdout(Stdio stdio) {
  stdout_ = stdio;
  return *this;
}

Command& Command::set_stderr(Stdio stdio) {
  stderr_ = stdio;
  return *this;
}

Command& Command::redirect_stdout(int fd) {
  stdout_ = Stdio::Inherit;
  stdout_file_ = fd;
  return *this;
}

Command& Command::redirect_stderr(int fd) {
  stderr_ = Stdio::Inherit;
  stderr_file_ = fd;
  return *this;
}

Command& Command::process_group(pid_t pgid) {
  process_group_ = pgid;
  return *this;
}

Command& Command::new_session() {
  new_session_ = true;
  return *this;
}

Command& Command::inherit_only(std::vector<int> fds) {
  inherited_fds_ = std::move(fds);
  return *this;
}

std::vector<std::string> Command::child_environment() const {
  std::vector<std::string> entries;
  if (!env_cleared_) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
  }
  for (const EnvChange& change : env_changes_) {
    std::erase_if(entries, [&](const std::string& entry) { return name_of(entry) == change.name; });
    if (change.value)
      entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

// Whether any text handed to the child holds a NUL byte: the C interface
// would end it there and start the child with a shorter argument, name or
// value than the caller gave.
bool Command::holds_nul_byte() const {
  const auto has_nul = [](std::string_view text) {
    return text.find('\0') != std::string_view::npos;
  };
  return has_nul(program_) || std::ranges::any_of(args_, has_nul) ||
         std::ranges::any_of(env_changes_,
                             [&](const EnvChange& change) {
                               return has_nul(change.name) ||
                                      (change.value && has_nul(*change.value));
                             }) ||
         (current_dir_ && has_nul(current_dir_->native()));
}

std::expected<Child, std::error_code> Command::spawn() const {
  if (holds_nul_byte())
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  FileActions actions;
  SpawnAttributes attributes;

  std::array<UniqueFd, 3> child_ends;
  auto stdin_pipe = connect_stream(actions, STDIN_FILENO, stdin_, child_ends[0]);
  if (!stdin_pipe)
    return std::unexpected(stdin_pipe.error());
  auto stdout_pipe = connect_stream(actions, STDOUT_FILENO, stdout_, child_ends[1]);
  if (!stdout_pipe)
    return std::unexpected(stdout_pipe.error());
  auto stderr_pipe = connect_stream(actions, STDERR_FILENO, stderr_, child_ends[2]);
  if (!stderr_pipe)
    return std::unexpected(stderr_pipe.error());
  for (const auto& [file, target] :
       {std::pair{stdout_file_, STDOUT_FILENO}, std::pair{stderr_file_, STDERR_FILENO}}) {
    if (!file)
      continue;
    if (const int error = ::posix_spawn_file_actions_adddup2(actions.get(), *file, target))
      return std::unexpected(os_error(error));
  }

  // After the standard streams are in place, so that the files they were
  // copied from may go.
  if (inherited_fds_) {
    if (auto closed = close_all_but(actions, *inherited_fds_); !closed)
      return std::unexpected(closed.error());
  }

  if (current_dir_) {
    if (const int error =
            ::posix_spawn_file_actions_addchdir_np(actions.get(), current_dir_->c_str())) {
      return std::unexpected(os_error(error));
    }
  }

  // A child starts from a clean signal state whatever this process blocks or
  // ignores; SIGPIPE in particular must end a tool writing to a closed pipe.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  if (new_session_) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (process_group_) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attributes.get(), *process_group_);
  }
  ::posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<std::string> argv_texts{program_};
  argv_texts.insert(argv_texts.end(), args_.begin(), args_.end());
  std::vector<std::string> env_texts = child_environment();
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  const bool overrides_path =
      env_cleared_ || std::ranges::any_of(env_changes_, [](const EnvChange& change) {
        return change.name == "PATH";
      });
  const qv_platform::SpawnRequest request{.file_actions = actions.get(),
                                          .attributes = attributes.get(),
                                          .argv = argv.data(),
                                          .envp = envp.data()};
  qv_platform::HostResult<pid_t> pid = 0;
  if (program_.find('/') != std::string::npos) {
    pid = host().posix_spawn(program_, request);
  } else if (overrides_path) {
    // posix_spawnp would search this process's PATH; the child's is meant.
    const auto path_entry = std::ranges::find_if(
        env_texts, [](const std::string& entry) { return name_of(entry) == "PATH"; });
    const std::string_view search_path = path_entry == env_texts.end()
                                             ? std::string_view("/usr/local/bin:/usr/bin:/bin")
                                             : std::string_view(*path_entry).substr(5);
    auto resolved = find_on_path(program_, search_path);
    if (!resolved)
      return std::unexpected(resolved.error());
    pid = host().posix_spawn(*resolved, request);
  } else {
    pid = host().posix_spawnp(program_, request);
  }
  if (!pid)
    return std::unexpected(os_error(pid.error().code));
  return Child(*pid, std::move(*stdin_pipe), std::move(*stdout_pipe), std::move(*stderr_pipe));
}

}  // namespace qv_proc_contain
