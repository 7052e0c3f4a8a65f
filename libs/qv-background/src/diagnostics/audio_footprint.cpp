/*
 * Reads this process's resident memory, thread count and open descriptors from procfs as the
 * baseline of an audio footprint measurement. measure_audio_footprint asks read_baseline_footprint
 * for them, which takes two fields from the status text, then counts descriptor entries, and stops
 * at the first failure. System calls go through HostCalls, and errors gain context on their way
 * up. A procfs failure is therefore reported ahead of the one about CPU sampling.
 */
#include "qv_background/diagnostics/audio_footprint.hpp"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "qv_base/decimal.hpp"

namespace qv_background {
namespace {

constexpr std::string_view kStatusPath = "/proc/self/status";
constexpr std::string_view kDescriptorsPath = "/proc/self/fd";

constexpr std::string_view kBlanks = " \t";

// The host's numeric code is read as a system error number, so the chain can carry the system's
// text for it.
qv_base::ErrorChain os_failure(std::string message, const qv_platform::HostError& error) {
  return qv_base::ErrorChain::from_os(std::move(message),
                                      std::error_code(error.code, std::system_category()));
}

std::expected<std::string, qv_base::ErrorChain> read_status(qv_platform::HostCalls& host) {
  // Called on the spot so that a failed open and a failed read leave as one result and get the
  // same message below.
  const auto read = [&]() -> qv_platform::HostResult<std::string> {
    auto file = host.open(std::string(kStatusPath), O_RDONLY | O_CLOEXEC);
    if (!file)
      return std::unexpected(file.error());
    return host.read_all(file->get());
  }();
  if (!read)
    return std::unexpected(os_failure("failed to read " + std::string(kStatusPath), read.error()));
  return *read;
}

std::expected<std::uint64_t, qv_base::ErrorChain> read_status_field(qv_platform::HostCalls& host,
                                                                    std::string_view field) {
  // Each field reads the file afresh, so VmRSS and Threads come from slightly different moments.
  auto status = read_status(host);
  if (!status)
    return std::unexpected(std::move(status).error());
  return proc_status_field(*status, field);
}

std::expected<std::size_t, qv_base::ErrorChain> count_descriptors(qv_platform::HostCalls& host) {
  const auto entries = [&]() -> qv_platform::HostResult<std::size_t> {
    auto directory = host.open(std::string(kDescriptorsPath), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!directory)
      return std::unexpected(directory.error());
    // The directory's own descriptor is open during the listing, and procfs lists it along with
    // the others.
    auto listed = host.getdents(directory->get());
    if (!listed)
      return std::unexpected(listed.error());
    return listed->size();
  }();
  if (!entries)
    return std::unexpected(
        os_failure("failed to read " + std::string(kDescriptorsPath), entries.error()));
  return *entries;
}

}  // namespace

// Returns the number on the first line that starts with the field name. "Threads:\t4" gives 4, and
// "VmRSS:\t  1234 kB" gives 1234: the unit is cut off, so the caller must know it.
std::expected<std::uint64_t, qv_base::ErrorChain> proc_status_field(std::string_view status,
                                                                    std::string_view field) {
  // The colon stops a short name from matching a longer one, as "Vm" would match "VmRSS:".
  const std::string prefix = std::string(field) + ":";
  while (!status.empty()) {
    const std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    // A last line without a newline must empty the rest: npos + 1 wraps to 0, and the loop would
    // read the same line for ever.
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (!line.starts_with(prefix))
      continue;
    line.remove_prefix(prefix.size());
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
      return std::unexpected(qv_base::ErrorChain("malformed /proc/self/status field " +
                                                 std::string(field) + ": missing value"));
    line.remove_prefix(start);
    // With no blank after the number, find_first_of gives npos and the word runs to the end of the
    // line.
    const std::string_view word = line.substr(0, line.find_first_of(kBlanks));
    const auto value = qv_base::parse_unsigned_decimal_explained<std::uint64_t>(word);
    if (!value)
      return std::unexpected(qv_base::ErrorChain::caused_by(
          "failed to parse /proc/self/status " + std::string(field), std::string(value.error())));
    return *value;
  }
  return std::unexpected(
      qv_base::ErrorChain("missing /proc/self/status field " + std::string(field)));
}

std::expected<ProcessFootprint, qv_base::ErrorChain> read_baseline_footprint(
    qv_platform::HostCalls& host) {
  // Wrapped in a lambda so that all three readings share the one context added below.
  const auto footprint = [&]() -> std::expected<ProcessFootprint, qv_base::ErrorChain> {
    ProcessFootprint read;
    auto resident = read_status_field(host, "VmRSS");
    if (!resident)
      return std::unexpected(std::move(resident).error());
    auto threads = read_status_field(host, "Threads");
    if (!threads)
      return std::unexpected(std::move(threads).error());
    auto descriptors = count_descriptors(host);
    if (!descriptors)
      return std::unexpected(std::move(descriptors).error());
    return ProcessFootprint{*resident, *threads, *descriptors};
  }();
  if (!footprint)
    return std::unexpected(footprint.error().context("failed to read baseline footprint"));
  return *footprint;
}

std::expected<void, qv_base::ErrorChain> measure_audio_footprint(qv_platform::HostCalls& host) {
  if (auto baseline = read_baseline_footprint(host); !baseline)
    return std::unexpected(std::move(baseline).error());
  // This program samples no CPU time; the measurement cannot go on.
  return std::unexpected(qv_base::ErrorChain(std::string(kAudioFootprintSamplerLeftOut))
                             .context(std::string(kCpuSamplingUnavailable))
                             .context("failed to read baseline CPU sample"));
}

}  // namespace qv_background
