// One table of the content-store contract, run against every backend. A
// backend that keeps no bytes (the block-device one) is held to the sizes
// the contract implies; the bytes themselves are checked where kept.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "qv_base/try.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::storage {
namespace {

namespace fs = std::filesystem;

// How to make one backend for a case, and what differs between backends.
struct BackendKind {
  std::string name;
  // `capacity`: bytes the backend may hand out; none for no ceiling.
  std::function<std::shared_ptr<StorageBackend>(const fs::path& scratch,
                                                std::optional<std::uint64_t> capacity)>
      make;
  bool keeps_bytes = true;
  bool has_capacity = true;  // can be made with a ceiling that NoSpace meets
  // A truncation past the end leaves a hole that takes no room; false for a
  // backend that keeps each content in one run.
  bool truncation_makes_a_hole = true;
};

// Bytes reach a backend that keeps them through `allocate` and `write`; the
// block-device backend learns of them the way the kernel tells it: a write
// block map, then the completion.
FsResult<void> put(StorageBackend& backend, ContentId id, std::uint64_t offset,
                   std::string_view bytes) {
  auto* device = backend_as<device_allocator::DeviceAllocatorBackend>(backend);
  if (device == nullptr) {
    const std::size_t written = QV_TRY(backend.write(id, offset, bytes));
    EXPECT_EQ(written, bytes.size());
    return {};
  }
  QV_TRY(device->blockmap_file(BranchId::default_branch(), id, offset, bytes.size(), true));
  device->complete_io(id, offset, bytes.size());
  return {};
}

FsResult<ContentId> fill(StorageBackend& backend, std::string_view bytes) {
  if (backend_as<device_allocator::DeviceAllocatorBackend>(backend) == nullptr)
    return backend.allocate(bytes);
  const ContentId id = QV_TRY(backend.allocate(""));
  QV_TRY(put(backend, id, 0, bytes));
  return id;
}

std::vector<BackendKind> backend_kinds() {
  return {
      {"InMemory",
       [](const fs::path&, std::optional<std::uint64_t> capacity) {
         return std::make_shared<InMemoryBackend>(capacity);
       }},
      {"HostFs",
       [](const fs::path& scratch, std::optional<std::uint64_t>) {
         return std::shared_ptr<StorageBackend>(
             HostFsBackend::with_handle_cache_capacity(scratch / "store", 4).value());
       },
       true, false},
      {"BumpAllocator",
       [](const fs::path& scratch, std::optional<std::uint64_t> capacity) {
         return std::shared_ptr<StorageBackend>(
             bump_allocator::BumpAllocatorBackend::from_size(scratch / "backing.raw",
                                                             capacity.value_or(1 << 20), 4096)
                 .value());
       },
       true, true, false},
      {"DeviceAllocator",
       [](const fs::path&, std::optional<std::uint64_t> capacity) {
         return std::shared_ptr<StorageBackend>(
             device_allocator::DeviceAllocatorBackend::create(capacity.value_or(1 << 20), 4096)
                 .value());
       },
       false},
  };
}

// What a content looks like from outside: its size, and its bytes where the
// backend keeps them.
struct Observed {
  std::uint64_t size = 0;
  std::optional<std::string> bytes;
  friend bool operator==(const Observed&, const Observed&) = default;
};

void PrintTo(const Observed& observed, std::ostream* out) {
  *out << "size " << observed.size;
  if (observed.bytes)
    *out << " bytes " << ::testing::PrintToString(*observed.bytes);
}

class BackendContract : public ::testing::TestWithParam<BackendKind> {
 protected:
  std::shared_ptr<StorageBackend> make(std::optional<std::uint64_t> capacity = std::nullopt) {
    return GetParam().make(scratch_.path(), capacity);
  }

  // The content as the contract says it must be, for comparison with
  // `observe`: a byte-less backend shows only the size.
  [[nodiscard]] Observed expect(std::string bytes) const {
    if (!GetParam().keeps_bytes)
      return Observed{bytes.size(), std::nullopt};
    return Observed{bytes.size(), std::move(bytes)};
  }

  static Observed observe(StorageBackend& backend, ContentId id) {
    if (const auto extent = backend.get_physical_extent(id); extent && !backend.read(id, 0, {}))
      return Observed{extent->second, std::nullopt};
    std::string bytes;
    std::string chunk(4096, '\0');
    for (;;) {
      const std::size_t count = backend.read(id, bytes.size(), chunk).value();
      if (count == 0)
        return Observed{bytes.size(), bytes};
      bytes.append(chunk.data(), count);
    }
  }

  qv_testkit::TempDir scratch_{"qv-backend-contract"};
};

TEST_P(BackendContract, ReadAtOrPastTheEndGivesNothing) {
  const auto backend = make();
  const ContentId id = fill(*backend, "abc").value();
  std::string buffer(8, '?');
  if (!GetParam().keeps_bytes) {
    EXPECT_EQ(backend->read(id, 0, buffer), std::unexpected(FsError(FsErrorKind::Unsupported)));
    return;
  }
  EXPECT_EQ(backend->read(id, 3, buffer), 0u);
  EXPECT_EQ(backend->read(id, 100, buffer), 0u);
  EXPECT_EQ(backend->read(id, 1, buffer), 2u);
  EXPECT_EQ(buffer.substr(0, 2), "bc");
}

TEST_P(BackendContract, ChangesGiveTheContentsTheContractNames) {
  struct Case {
    std::string label;
    std::string initial;
    std::function<void(StorageBackend&, ContentId)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a write past a hole", "ab",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(put(b, id, 5, "cd")); },
       std::string("ab\0\0\0cd", 7)},
      {"a write inside", "abcdef",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(put(b, id, 2, "XY")); }, "abXYef"},
      {"shrink then grow reads zeros", "abcdef",
       [](StorageBackend& b, ContentId id) {
         ASSERT_TRUE(b.truncate(id, 2));
         ASSERT_TRUE(b.truncate(id, 6));
       },
       std::string("ab\0\0\0\0", 6)},
      {"allocate mode grows with zeros", "abc",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(b.fallocate(id, false, 2, 3)); },
       std::string("abc\0\0", 5)},
      {"allocate mode never shrinks", "abcdef",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(b.fallocate(id, false, 0, 2)); },
       "abcdef"},
      {"punch hole zeroes inside, keeps the length", "abcdef",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(b.fallocate(id, true, 1, 2)); },
       std::string("a\0\0def", 6)},
      {"punch hole across the end stops there", "abcdef",
       [](StorageBackend& b, ContentId id) {
         ASSERT_TRUE(b.fallocate(id, true, 4, ~std::uint64_t{0}));
       },
       std::string("abcd\0\0", 6)},
      {"punch hole past the end changes nothing", "abc",
       [](StorageBackend& b, ContentId id) { ASSERT_TRUE(b.fallocate(id, true, 10, 5)); }, "abc"},
      {"an empty write changes nothing", "abc",
       [](StorageBackend& b, ContentId id) { ASSERT_EQ(b.write(id, 1, ""), 0u); }, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto backend = make();
    const ContentId id = fill(*backend, c.initial).value();
    c.change(*backend, id);
    EXPECT_EQ(observe(*backend, id), expect(c.expected));
  }
}

TEST_P(BackendContract, AllocateModeRefusesAnEndPastTwoToTheSixtyFour) {
  const auto backend = make();
  const ContentId id = fill(*backend, "abc").value();
  EXPECT_EQ(backend->fallocate(id, false, ~std::uint64_t{0}, 2),
            std::unexpected(FsError(FsErrorKind::InvalidArgument)));
  EXPECT_EQ(observe(*backend, id), expect("abc"));
}

TEST_P(BackendContract, AClonesWritesAndItsSourcesNeverMeet) {
  const auto backend = make();
  const ContentId source = fill(*backend, "abcdef").value();
  const ContentId clone = backend->clone_cow(source).value();
  EXPECT_NE(clone, source);
  EXPECT_EQ(observe(*backend, clone), expect("abcdef"));
  ASSERT_TRUE(put(*backend, clone, 0, "XY"));
  ASSERT_TRUE(put(*backend, source, 4, "zzzz"));
  EXPECT_EQ(observe(*backend, source), expect("abcdzzzz"));
  EXPECT_EQ(observe(*backend, clone), expect("XYcdef"));
}

TEST_P(BackendContract, CopyRangeIsAReadThenAWriteEvenWhenTheRangesOverlap) {
  const auto backend = make();
  const ContentId id = fill(*backend, "abcdefgh").value();
  const ContentId other = fill(*backend, "").value();
  if (!GetParam().keeps_bytes) {
    EXPECT_EQ(backend->copy_range(id, 0, other, 0, 4),
              std::unexpected(FsError(FsErrorKind::Unsupported)));
    return;
  }
  EXPECT_EQ(backend->copy_range(id, 0, id, 2, 4), 4u);
  EXPECT_EQ(observe(*backend, id), expect("ababcdgh"));
  EXPECT_EQ(backend->copy_range(id, 6, other, 3, 100), 2u);
  EXPECT_EQ(observe(*backend, other), expect(std::string("\0\0\0gh", 5)));
  EXPECT_EQ(backend->copy_range(id, 8, other, 0, 4), 0u) << "source offset at its end";
  EXPECT_EQ(backend->copy_range(0xdead, 0, 0xbeef, 0, 0), 0u) << "length 0 looks nothing up";
}

template <class T>
FsResult<void> discard(FsResult<T> result) {
  if (!result)
    return std::unexpected(result.error());
  return {};
}

// The backends that can be made with a ceiling for NoSpace to meet.
class CappedBackendContract : public BackendContract {};

TEST_P(CappedBackendContract, NoSpaceChangesNothing) {
  const auto backend = make(8192);
  const ContentId first = fill(*backend, "a").value();
  const ContentId second = fill(*backend, "b").value();
  const struct {
    std::string label;
    std::function<FsResult<void>()> call;
  } growths[] = {
      {"write", [&] { return put(*backend, first, 8191, "x"); }},
      {"truncate", [&] { return backend->truncate(second, 8192); }},
      {"fallocate", [&] { return backend->fallocate(first, false, 0, 8192); }},
      {"allocate", [&] { return discard(fill(*backend, std::string(8192, 'c'))); }},
  };
  for (const auto& growth : growths) {
    if (growth.label == "truncate" && GetParam().truncation_makes_a_hole)
      continue;
    EXPECT_EQ(growth.call(), std::unexpected(FsError(FsErrorKind::NoSpace))) << growth.label;
    EXPECT_EQ(observe(*backend, first), expect("a")) << growth.label;
    EXPECT_EQ(observe(*backend, second), expect("b")) << growth.label;
  }
}

// The capped backends whose truncations leave holes; the others meet
// NoSpace on a truncation past the ceiling, as NoSpaceChangesNothing shows.
class HoleKeepingCappedBackendContract : public BackendContract {};

TEST_P(HoleKeepingCappedBackendContract, ATruncationPastTheCeilingIsAHole) {
  const auto backend = make(8192);
  const ContentId id = fill(*backend, "a").value();
  // Far past the ceiling of 8192 bytes, small enough to read through.
  ASSERT_TRUE(backend->truncate(id, 1 << 24));
  EXPECT_EQ(observe(*backend, id).size, 1u << 24);
  // The room is still there for bytes.
  ASSERT_TRUE(put(*backend, id, 4096, "b"));
  ASSERT_TRUE(backend->truncate(id, 1));
  EXPECT_EQ(observe(*backend, id), expect("a"));
}

// The backends of backend_kinds() that `wanted` keeps, named as each suite
// names its cases.
std::vector<BackendKind> backend_kinds_where(bool (*wanted)(const BackendKind&)) {
  std::vector<BackendKind> kinds = backend_kinds();
  std::erase_if(kinds, [wanted](const BackendKind& kind) { return !wanted(kind); });
  return kinds;
}

std::string backend_case_name(const ::testing::TestParamInfo<BackendKind>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllBackends, BackendContract, ::testing::ValuesIn(backend_kinds()),
                         backend_case_name);

INSTANTIATE_TEST_SUITE_P(AllBackends, CappedBackendContract,
                         ::testing::ValuesIn(backend_kinds_where([](const BackendKind& kind) {
                           return kind.has_capacity;
                         })),
                         backend_case_name);

INSTANTIATE_TEST_SUITE_P(AllBackends, HoleKeepingCappedBackendContract,
                         ::testing::ValuesIn(backend_kinds_where([](const BackendKind& kind) {
                           return kind.has_capacity && kind.truncation_makes_a_hole;
                         })),
                         backend_case_name);

}  // namespace
}  // namespace quorvelfs_core::storage
