// SipHash-1-3 against CPython's hash() of bytes (PYTHONHASHSEED=0 makes it
// SipHash-1-3 with zero keys; sys.hash_info.cutoff is 0 there, so every
// length goes through SipHash), BLAKE3 against b3sum, and the random source.

#include <blake3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvelfs_core/random.hpp"
#include "quorvelfs_core/siphash.hpp"

namespace quorvelfs_core {
namespace {

TEST(SipHash13, MatchesPythonHashOfBytes) {
  std::string sixty_four;
  for (int i = 0; i < 64; ++i)
    sixty_four += static_cast<char>(i);
  // Forty bytes that all have their top bit set, so a hash that widens them as signed characters
  // gives a different value.
  std::string pattern;
  for (int i = 0; i < 20; ++i)
    pattern += "\xff\xfe";
  // Golden values: PYTHONHASHSEED=0 python3 -c 'print(hash(b"...") & (2**64-1))'
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {"hello world", 12804282289674824842ULL},
      {"0123456789abcdef", 2108444454683020324ULL},
      {sixty_four, 8493894268803903686ULL},
      {std::string(8, '\0'), 13646096770106105413ULL},
      {pattern, 13111870489430314892ULL},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(siphash13(input), expected) << input.size() << " bytes";
  }
}

TEST(SipHash13, StreamingEqualsOneShotOverTheConcatenation) {
  const std::string text = "some/longer/path/with/several/components";
  // The text has 40 bytes and the split runs from 0 to 40 inclusive, so the first and last rounds
  // write one empty piece. A split that is no multiple of 8, such as 13, leaves part of an
  // eight-byte word for the second write to complete.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SipHasher13 hasher;
    hasher.write(text.substr(0, split));
    hasher.write(text.substr(split));
    EXPECT_EQ(hasher.finish(), siphash13(text)) << split;
  }
  // Integers count as their little-endian bytes: the 12 bytes expected are 08 down to 01, then 0c
  // down to 09, with no padding between them.
  SipHasher13 words;
  words.write_u64_le(0x0102030405060708ULL);
  words.write_u32_le(0x090a0b0cU);
  EXPECT_EQ(words.finish(), siphash13("\x08\x07\x06\x05\x04\x03\x02\x01\x0c\x0b\x0a\x09"));
}

std::string blake3_hex(const std::string& input) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0xf];
  }
  return hex;
}

// Hashes the input with the b3sum tool through a temporary file. When the tool cannot be started
// the result is empty, which equals no digest and so fails the comparison.
std::string b3sum_of(const std::string& input) {
  char path[] = "/tmp/quorvelfs-b3-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fd);
  const std::string command = std::string("b3sum --no-names ") + path;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  std::array<char, 128> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()))
    output += chunk.data();
  ::unlink(path);
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

TEST(Blake3, MatchesB3sum) {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "b3sum missing";
  // Long inputs cross chunk boundaries and take the SIMD paths.
  for (const std::string& input :
       {std::string(), std::string("abc"), std::string(1025, 'x'), std::string(100000, 'q')}) {
    // 1025 bytes is one more than BLAKE3's chunk of 1024, so it is the shortest input with a
    // second chunk.
    EXPECT_EQ(blake3_hex(input), b3sum_of(input)) << input.size() << " bytes";
  }
}

TEST(UniqueRandomU64, ConsecutiveAndConcurrentCallsDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i)
    seen.insert(unique_random_u64());
  EXPECT_EQ(seen.size(), 1000u);

  // Each thread fills a vector of its own, so they need no lock, and the outer vector is sized
  // first so the captured references stay valid.
  std::vector<std::vector<std::uint64_t>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& values : per_thread) {
    threads.emplace_back([&values] {
      for (int i = 0; i < 200; ++i)
        values.push_back(unique_random_u64());
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (const auto& values : per_thread)
    seen.insert(values.begin(), values.end());
  // 1000 values from the loop and 4 times 200 from the threads give 1800; a single repeat within
  // or between threads would make the set smaller.
  EXPECT_EQ(seen.size(), 1800u);
}

}  // namespace
}  // namespace quorvelfs_core
