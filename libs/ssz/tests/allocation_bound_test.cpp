// Decoding allocates no more than a small multiple of its input, whatever the
// offsets in it announce: an offset table costs the sender four bytes per
// entry, and the decoder must not answer each with room for a whole record.
//
// The test binary's global operator new counts the bytes asked for while a
// CountedAllocations is alive.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sample_records.hpp"

namespace {

std::atomic<bool> allocation_bound_counting{false};
std::atomic<std::size_t> allocation_bound_bytes{0};

void* allocation_bound_new(std::size_t size) {
  if (allocation_bound_counting.load(std::memory_order_relaxed))
    allocation_bound_bytes.fetch_add(size, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* at = allocation_bound_new(size))
    return at;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_bound_new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocation_bound_new(size);
}
void operator delete(void* at) noexcept {
  std::free(at);
}
void operator delete[](void* at) noexcept {
  std::free(at);
}
void operator delete(void* at, std::size_t) noexcept {
  std::free(at);
}
void operator delete[](void* at, std::size_t) noexcept {
  std::free(at);
}
void operator delete(void* at, const std::nothrow_t&) noexcept {
  std::free(at);
}
void operator delete[](void* at, const std::nothrow_t&) noexcept {
  std::free(at);
}

namespace {

using namespace qv_ssz_samples;
using qv_ssz::Bytes;
using qv_ssz::ByteView;

// Counts the bytes operator new hands out during its life (one at a time).
class CountedAllocations {
 public:
  CountedAllocations() {
    allocation_bound_bytes = 0;
    allocation_bound_counting = true;
  }
  ~CountedAllocations() { allocation_bound_counting = false; }
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

  std::size_t bytes() const { return allocation_bound_bytes; }
};

// An offset table of `count` entries, every item starting at `item_at`
// (relative to the table's end), then `tail` bytes.
Bytes offset_table(std::size_t count, std::size_t item_at, std::size_t tail) {
  Bytes out(count * qv_ssz::offset_size + tail, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const auto offset = static_cast<std::uint32_t>(count * qv_ssz::offset_size + item_at);
    for (std::size_t b = 0; b < 4; ++b)
      out[i * 4 + b] = static_cast<std::uint8_t>(offset >> (8 * b));
  }
  return out;
}

template <class T>
bool decodes_whole(ByteView bytes) {
  return qv_ssz::decode<T>(bytes).has_value();
}

// A union wrapping a list, as a session event carries its plan entries.
Bytes event_of_inners(std::size_t count) {
  Bytes out{9};
  const Bytes list = offset_table(count, 0, 0);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

Bytes valid_inners(std::size_t count) {
  return qv_ssz::encode(std::vector<Inner>(count));
}

Bytes valid_empty_texts(std::size_t count) {
  return qv_ssz::encode(std::vector<std::string>(count));
}

struct AllocationCase {
  const char* what;
  bool (*decode)(ByteView);
  Bytes input;
  bool valid;
};

// A decode may hold this many bytes per input byte: room for the items a valid
// input can hold (an empty text is four bytes on the wire and a std::string in
// memory), and no more.
constexpr std::size_t allowed_per_input_byte = 8;
constexpr std::size_t allowed_slack = 256;

TEST(SszAllocationBound, DecodeAllocatesAtMostASmallMultipleOfItsInput) {
  const AllocationCase cases[] = {
      {"records whose offsets all point at the end", decodes_whole<std::vector<Outer>>,
       offset_table(4096, 0, 0), false},
      {"records with one byte each, fewer than their fixed part", decodes_whole<std::vector<Inner>>,
       offset_table(4096, 0, 4096), false},
      {"a union's list of empty records", decodes_whole<Event>, event_of_inners(4096), false},
      {"nested lists of lists pointing at the end", decodes_whole<std::vector<std::vector<Inner>>>,
       offset_table(4096, 0, 0), true},
      {"valid records of least size", decodes_whole<std::vector<Inner>>, valid_inners(2048), true},
      {"valid empty texts", decodes_whole<std::vector<std::string>>, valid_empty_texts(4096), true},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool decoded = false;
    std::size_t allocated = 0;
    {
      CountedAllocations counted;
      decoded = c.decode(c.input);
      allocated = counted.bytes();
    }
    EXPECT_EQ(decoded, c.valid);
    EXPECT_LE(allocated, allowed_per_input_byte * c.input.size() + allowed_slack)
        << "input of " << c.input.size() << " bytes";
  }
}

}  // namespace
