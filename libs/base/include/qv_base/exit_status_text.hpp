#pragma once
// How the system's messages describe the way a child process ended, from the
// raw wait status that waitpid() stores:
//
//   "exit status: 1"                 the child exited with status 1
//   "signal: 9 (SIGKILL)"            a signal ended it
//   "signal: 11 (SIGSEGV) (core dumped)"
//   "stopped (not terminated) by signal: 19 (SIGSTOP)"
//   "continued (WIFCONTINUED)"
//   "unrecognised wait status: 4991 0x137f"
//
// A signal without a conventional name is written as its number alone
// ("signal: 40").

#include <string>

namespace qv_base {

[[nodiscard]] std::string exit_status_text(int wait_status);

}  // namespace qv_base
