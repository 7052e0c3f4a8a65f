// Decoding rules and helpers of the payload records, beyond the golden bodies
// of the two unions.

#include <gtest/gtest.h>

#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

using testing::hex;
using testing::text;
using testing::to_hex;
using testing::operator+;

TEST(MountRecords, BackstoreBodies) {
  // The first byte selects the variant and the rest is its body. In 02 00040000 the little-endian
  // number is 0x400, which is 1024. In 01 05000000 01 the offset 5 equals the fixed part of four
  // offset bytes and one flag byte, so the path is empty and the flag is true.
  const std::pair<ByteString, QuorvelFsFuseBackstore> decodable[] = {
      {hex("02 00040000"), RamDiskBackstore{{1024}}},
      {hex("00"), InMemoryBackstore{}},
      {hex("00 0707"), InMemoryBackstore{hex("0707")}},
      {hex("01 05000000 01"), HostFsBackstore{{{}, true}}},
  };
  for (const auto& [body, backstore] : decodable) {
    const auto decoded = from_ssz_bytes<QuorvelFsFuseBackstore>(body);
    ASSERT_TRUE(decoded.has_value()) << to_hex(body);
    EXPECT_TRUE(*decoded == backstore) << to_hex(body);
  }
  // Each body breaks one rule: three bytes where the number needs four, no selector at all,
  // selectors 3 and 0x80 (128) that name no variant, and an offset of 4 that points at the flag
  // byte inside the five fixed bytes.
  const std::pair<ByteString, qv_ssz::DecodeError> refused[] = {
      {hex("02 000400"), qv_ssz::DecodeError::invalid_byte_length(3, 4)},
      {{}, qv_ssz::DecodeError::out_of_bounds_byte(0)},
      {hex("03"), qv_ssz::DecodeError::union_selector_invalid(3)},
      {hex("80"), qv_ssz::DecodeError::union_selector_invalid(128)},
      {hex("01 04000000 01"), qv_ssz::DecodeError::offset_into_fixed_portion(4)},
  };
  for (const auto& [body, error] : refused) {
    const auto decoded = from_ssz_bytes<QuorvelFsFuseBackstore>(body);
    ASSERT_FALSE(decoded.has_value()) << to_hex(body);
    EXPECT_EQ(decoded.error(), error) << to_hex(body);
  }
}

TEST(MountRecords, BackstoreEqualityFollowsVariantAndContents) {
  const QuorvelFsFuseBackstore empty_in_memory = InMemoryBackstore{};
  EXPECT_FALSE(empty_in_memory == QuorvelFsFuseBackstore{InMemoryBackstore{hex("0707")}});
  const QuorvelFsFuseBackstore preferring = HostFsBackstore{{text("/a"), true}};
  const QuorvelFsFuseBackstore not_preferring = HostFsBackstore{{text("/a"), false}};
  EXPECT_FALSE(preferring == not_preferring);
  // The variant counts before the contents: a zero-sized RAM disk is still not an empty in-memory
  // store.
  EXPECT_FALSE(QuorvelFsFuseBackstore{RamDiskBackstore{{0}}} == empty_in_memory);
  EXPECT_TRUE(QuorvelFsFuseBackstore{RamDiskBackstore{{8}}} ==
              QuorvelFsFuseBackstore{RamDiskBackstore{{8}}});
}

TEST(MountRecords, MaterializationModeBodies) {
  // The selector byte is the whole body here, as neither mode carries data.
  const auto eager = from_ssz_bytes<QuorvelFsMaterializationMode>(hex("01"));
  ASSERT_TRUE(eager.has_value());
  EXPECT_TRUE(*eager == QuorvelFsMaterializationMode{EagerMaterialization{}});
  EXPECT_FALSE(*eager == QuorvelFsMaterializationMode{LazyMaterialization{}});
  EXPECT_EQ(from_ssz_bytes<QuorvelFsMaterializationMode>(hex("02")).error(),
            qv_ssz::DecodeError::union_selector_invalid(2));
}

TEST(LaunchRecords, EnvEntryWithEmptyValue) {
  MacosLaunchRequest launch;
  launch.env = {{text("EMPTY"), {}}};
  // A round trip through the encoder shows that an empty value keeps its entry and its name
  // instead of dropping out of the list.
  const auto decoded = from_ssz_bytes<MacosLaunchRequest>(as_ssz_bytes(launch));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->env.size(), 1u);
  EXPECT_EQ(decoded->env[0].name, text("EMPTY"));
  EXPECT_TRUE(decoded->env[0].value.empty());
}

// Two four-byte offsets and two four-byte ids need 16 bytes; this body has 4 + 4 + 4 + 3 = 15.
TEST(LaunchRecords, TokenRegistrationOf15BytesIsRefused) {
  // Offsets that fit the 15 bytes leave the second id cut short.
  EXPECT_EQ(
      from_ssz_bytes<DecisionTokenRegistration>(hex("0f000000 0f000000 01000000 020000")).error(),
      qv_ssz::DecodeError::invalid_byte_length(15, 16));
}

TEST(LaunchRecords, ArgvToStrings) {
  // Multi-byte characters pass unchanged, and an empty argument stays in place as an empty string.
  const auto texts = argv_to_strings({text("ls"), text("-l"), text("caf\xc3\xa9"), {}});
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(*texts, (std::vector<std::string>{"ls", "-l", "caf\xc3\xa9", ""}));

  // The index counts within the offending argument, not across argv, and the first bad argument
  // decides the message. A sequence cut off by the end of the text is called incomplete; one
  // broken by a following byte is invalid, with the length of its well-formed start. The surrogate
  // ed a0 80 already fails at its second byte, hence a length of 1.
  const std::pair<std::vector<ByteString>, std::string> failures[] = {
      {{text("ls"), hex("ff")}, "invalid argv: invalid utf-8 sequence of 1 bytes from index 0"},
      {{text("ab\xe2\x82")}, "invalid argv: incomplete utf-8 byte sequence from index 2"},
      {{text("a\xe2\x82z")}, "invalid argv: invalid utf-8 sequence of 2 bytes from index 1"},
      {{text("ok"), text("x\xed\xa0\x80"), hex("ff")},
       "invalid argv: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& [argv, message] : failures) {
    const auto result = argv_to_strings(argv);
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().text(), message);
  }
}

TEST(ZfsRecords, IdentityWithEmptyTextsIs24Bytes) {
  // Three offsets, an eight-byte epoch and a fourth offset make 12 + 8 + 4 = 24 bytes. With every
  // text empty, all four offsets hold 24 (0x18), the end of the body.
  const ByteString body = as_ssz_bytes(ZfsResourceIdentity{{}, {}, {}, 1, {}});
  EXPECT_EQ(to_hex(body),
            "18000000"
            "18000000"
            "18000000"
            "0100000000000000"
            "18000000");
  const auto decoded = from_ssz_bytes<ZfsResourceIdentity>(body);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->lease_expires_epoch, 1u);
}

TEST(ZfsRecords, RenewalWithNoTargetsDecodes) {
  // Both offsets are 8, the size of the two offsets themselves, so the target list spans no bytes
  // and the identity takes all the rest.
  const auto decoded = from_ssz_bytes<ZfsLeaseRenewalRequest>(hex("08000000 08000000") +
                                                              as_ssz_bytes(ZfsResourceIdentity{}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->targets.empty());
}

TEST(ZfsRecords, RenewalTargetsAreToldApartInEitherOrder) {
  const ByteString clone = text("tank/ws/clone"), origin = text("tank/ws@base");
  // Only the snapshot's name contains "@", and that decides the field, not the position in the
  // list.
  for (const auto& targets : {std::vector{clone, origin}, std::vector{origin, clone}}) {
    const RenewalTargets found = classify_renewal_targets(targets);
    EXPECT_EQ(found.dataset, clone);
    EXPECT_EQ(found.snapshot, origin);
  }
  // A second snapshot does not replace the first and does not end up as the dataset either.
  const RenewalTargets two_snapshots =
      classify_renewal_targets({text("a@1"), text("a@2"), text("b")});
  EXPECT_EQ(two_snapshots.snapshot, text("a@1"));
  EXPECT_EQ(two_snapshots.dataset, text("b"));
  // No targets is a valid input and leaves both fields unset.
  const RenewalTargets none = classify_renewal_targets({});
  EXPECT_FALSE(none.dataset || none.snapshot);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::types
