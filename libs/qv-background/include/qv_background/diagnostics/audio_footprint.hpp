#pragma once
// The audio footprint mode: the memory, threads and descriptors of this
// process before the voice wiring starts, then the CPU sample this program
// does not take, so the mode ends with that error:
//
//   Error: failed to read baseline CPU sample
//
//   Caused by:
//       0: --measure-idle-cpu-seconds is currently implemented with Linux /proc
//       1: --measure-audio-footprint-seconds takes its CPU samples from the
//          sampler of --measure-idle-cpu-seconds, which this build leaves
//          out on every host, /proc or not; the mode stops after the
//          baseline footprint

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

// Why the CPU measurements of the diagnostic modes end without a sample:
// the fixed text, and underneath it the real reason, since on Linux with
// /proc the fixed text alone reads as if the sampler should have worked.
inline constexpr std::string_view kCpuSamplingUnavailable =
    "--measure-idle-cpu-seconds is currently implemented with Linux /proc";
inline constexpr std::string_view kIdleCpuSamplerLeftOut =
    "this build leaves the CPU sampler out on every host, /proc or not; the mode stops "
    "after registering the shortcut";
inline constexpr std::string_view kAudioFootprintSamplerLeftOut =
    "--measure-audio-footprint-seconds takes its CPU samples from the sampler of "
    "--measure-idle-cpu-seconds, which this build leaves out on every host, /proc or not; "
    "the mode stops after the baseline footprint";

struct ProcessFootprint {
  std::uint64_t resident_kib = 0;  // VmRSS
  std::uint64_t threads = 0;
  std::size_t open_descriptors = 0;

  friend bool operator==(const ProcessFootprint&, const ProcessFootprint&) = default;
};

// The number of the first line of `status` that starts with `field` and a
// colon: its first word after the colon, in decimal. Fails with "missing
// /proc/self/status field <field>", "malformed /proc/self/status field
// <field>: missing value" or "failed to parse /proc/self/status <field>"
// caused by why the word is no number.
[[nodiscard]] std::expected<std::uint64_t, qv_base::ErrorChain> proc_status_field(
    std::string_view status, std::string_view field);

// VmRSS and Threads of /proc/self/status (read once for each) and the
// entries of /proc/self/fd; a failure is wrapped as "failed to read
// baseline footprint".
[[nodiscard]] std::expected<ProcessFootprint, qv_base::ErrorChain> read_baseline_footprint(
    qv_platform::HostCalls& host);

// The mode: the baseline footprint, then "failed to read baseline CPU
// sample". It never succeeds.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> measure_audio_footprint(
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

}  // namespace qv_background
