#pragma once
// quorvelfs-ctl: sends one snapshot or branch request to a mounted volume and
// prints what came back: ids and names, one record a line, fields apart by a
// tab and "-" for an absent one (a name that would break its line or read as
// none is quoted, listing_field.hpp). A refused request prints on standard
// error what was asked, why the volume refused it where its code tells (the
// default branch, an id it does not have or one not written as an id), and
// the volume's message and code.
//
// Exit status: 0 when the volume did it; 1 when it refused, or the request
// could not reach it; 2 for a command line that makes no sense.
//
// A person runs the program once per request, so its start is most of what
// it costs: it builds its texts as plain strings and writes each stream
// once, never starting the standard streams and their locale.

#include <span>
#include <string>
#include <string_view>

#include "qv_platform/host_calls.hpp"

namespace quorvelfs_ctl {

// What one run prints on standard output and standard error, and its exit
// status.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// The outcome of the command line `arguments` (the program name left out).
[[nodiscard]] Outcome answer(std::span<const std::string_view> arguments,
                             qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// The program: answers `argv`, writes what it prints to standard output and
// standard error, and gives the exit status.
[[nodiscard]] int run(int argc, char** argv,
                      qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace quorvelfs_ctl
