/*
 * Produces 64-bit values by hashing the process id, wall clock, a call counter, the thread id and
 * a stack address with BLAKE3, then keeping the first eight digest bytes.
 */
#include "quorvelfs_core/random.hpp"

#include <blake3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core {
namespace {

std::atomic<std::uint64_t> g_call_counter{0};

// Feeds exactly N bytes, lowest first, whatever the host's byte order: 0x01020304 with N = 4 goes
// in as 04 03 02 01. Higher bits are dropped.
template <std::size_t N>
void feed_le(blake3_hasher& hasher, unsigned __int128 value) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
}

unsigned __int128 nanos_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // A clock set before 1970 counts as 0; a negative count would otherwise convert to a huge
  // unsigned value.
  return nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
}

}  // namespace

std::uint64_t unique_random_u64() {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  feed_le<4>(hasher, static_cast<std::uint32_t>(host.getpid().value_or(0)));
  feed_le<16>(hasher, nanos_since_epoch());
  // Separates calls that see the same clock reading. Relaxed order is enough, since only the
  // distinct count matters.
  feed_le<8>(hasher, g_call_counter.fetch_add(1, std::memory_order_relaxed));
  const std::string thread_text = "ThreadId(" + std::to_string(host.gettid().value_or(0)) + ")";
  blake3_hasher_update(&hasher, thread_text.data(), thread_text.size());
  const int local = 0;
  feed_le<8>(hasher, reinterpret_cast<std::uintptr_t>(&local));

  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | digest[i];
  return value;
}

}  // namespace quorvelfs_core
