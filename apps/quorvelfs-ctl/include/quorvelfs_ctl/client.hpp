#pragma once
// quorvelfs-ctl: sends one snapshot or branch request to a mounted volume and
// prints what came back: ids and names, one record a line, fields apart by a
// tab and "-" for an absent one. A refused request prints the volume's
// message and code on standard error.
//
// Exit status: 0 when the volume did it; 1 when it refused, or the request
// could not reach it; 2 for a command line that makes no sense.

#include <ostream>

#include "qv_platform/host_calls.hpp"

namespace quorvelfs_ctl {

[[nodiscard]] int run(int argc, char** argv, std::ostream& out, std::ostream& err,
                      qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace quorvelfs_ctl
