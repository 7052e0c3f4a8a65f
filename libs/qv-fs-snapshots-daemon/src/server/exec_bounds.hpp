#pragma once
// Whether a launch's argv and environment could be handed to exec at all,
// judged on their sizes alone, before any of it is copied, converted or
// logged: a few million empty arguments otherwise cost the daemon seconds
// and hundreds of MiB before exec would refuse them anyway. Both kinds of
// launch (sandboxed and elevated) are bounded alike; the daemon judges a
// request's bytes before decoding them (request_bounds.hpp), and a decoded
// launch again where it is run.
//
//   if (auto refusal = oversize_arguments("RunElevated", request.argv, request.env,
//                                         qv_platform::exec_limits()))
//     return error_reply(*refusal);   // "RunElevated refused: argv of {} strings exceeds {}
//     strings"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_sizes.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_platform/exec_limits.hpp"

namespace qv_fs_snapshots_daemon::server {

// Why exec would refuse the argv with the environment of `sizes` under
// `limits`, as "{subject} refused: " and one of: "argv of {} strings exceeds
// {} strings", "argv[{}] of {} bytes exceeds {} bytes", "environment entry {}
// of {} bytes exceeds {} bytes", "argv of {} bytes with an environment of {}
// bytes exceeds {} bytes". Nothing when exec would take them. The count is
// judged first, from the count alone.
[[nodiscard]] std::optional<std::string> oversize_arguments(std::string_view subject,
                                                            const ArgumentSizes& sizes,
                                                            qv_platform::ExecLimits limits);

[[nodiscard]] std::optional<std::string> oversize_arguments(
    std::string_view subject, const std::vector<types::ByteString>& argv,
    const std::vector<types::EnvEntry>& env, qv_platform::ExecLimits limits);

// Why a sandboxed launch's environment is larger than a launch may pass
// (kMaxLaunchPathBytes, kMaxLaunchEnvironmentBytes), if it is:
// "LaunchQuorvelFsSandbox refused: PATH of {} bytes exceeds {} bytes" or
// "LaunchQuorvelFsSandbox refused: environment of {} bytes exceeds {} bytes".
[[nodiscard]] std::optional<std::string> oversize_launch_environment(const ArgumentSizes& sizes);

}  // namespace qv_fs_snapshots_daemon::server
