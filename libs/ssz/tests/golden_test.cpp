// Byte-exact encodings of the wire protocols, built with local records shaped like
// the real messages.

#include <gtest/gtest.h>

#include <qv_ssz/ssz.hpp>

namespace {

using qv_ssz::Alt;
using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::DecodeError;

// Copies the characters alone, with no terminator or length prefix. In these encodings a string's
// extent comes from offsets or from the end of the input, so an added byte would change the
// expected bytes.
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// ---- The control socket of the unified daemon ------------------------------------

struct RequestIdOnly {
  std::uint64_t request_id = 0;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("request_id", &RequestIdOnly::request_id)};
  friend bool operator==(const RequestIdOnly&, const RequestIdOnly&) = default;
};

// Has a fixed part of 13 bytes: 8 for request_id, 4 for the offset of path and 1 for has_path. The
// bytes of path follow it, although path is declared before has_path.
struct SetMcpConfigPath {
  std::uint64_t request_id = 0;
  Bytes path;
  // An empty path adds no payload bytes, so only this flag can tell an absent path from an empty
  // one.
  bool has_path = false;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("request_id", &SetMcpConfigPath::request_id),
                 qv_ssz::field("path", &SetMcpConfigPath::path),
                 qv_ssz::field("has_path", &SetMcpConfigPath::has_path)};
  friend bool operator==(const SetMcpConfigPath&, const SetMcpConfigPath&) = default;
};

// Declared without a body because it is named only inside decltype. The index sequence expands
// into one Alt per selector, so a sequence of 38 gives selectors 0 to 37, which share one payload
// type.
template <std::size_t... Selectors>
auto make_union_of_ids(std::index_sequence<Selectors...>)
    -> std::variant<Alt<Selectors, RequestIdOnly>...>;

// 38 variants, as many as the daemon's reply union; 5 is SetMcpConfigPath's reply.
using ResponseLike = decltype(make_union_of_ids(std::make_index_sequence<38>{}));

// The frame is a 4-byte length followed by the body. The length 9 counts the selector and the
// 8-byte id but not itself, so the whole frame is 13 bytes.
TEST(SszGolden, GetInitialTasksFrame) {
  using RequestLike = std::variant<Alt<0, RequestIdOnly>, Alt<1, RequestIdOnly>>;
  // Both alternatives carry the same record, so the Alt type is what decides that selector 1 is
  // written.
  const RequestLike request{Alt<1, RequestIdOnly>{{.request_id = 1}}};
  const Bytes frame = qv_ssz::encode_frame_of(request, qv_ssz::ByteOrder::little_endian);
  EXPECT_EQ(frame, (Bytes{9, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  // decode expects the body alone. Without skipping the 4 length bytes, it would take the 9 for a
  // selector.
  const auto decoded = qv_ssz::decode<RequestLike>(ByteView(frame).subspan(4));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, request);
  EXPECT_EQ(qv_ssz::selector_of(*decoded), 1);
}

TEST(SszGolden, SetMcpConfigPathWithoutPathIsThirteenBytes) {
  const Bytes body =
      qv_ssz::encode(SetMcpConfigPath{.request_id = 2, .path = {}, .has_path = false});
  // The offset 13 equals the size of the whole body: the path would start right after has_path,
  // and it has no bytes.
  EXPECT_EQ(body, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 0}));
}

// Selector 5 is followed by the 8 bytes of request_id. The sizes in the error leave the selector
// out, so one extra byte gives 9 against 8, not 10 against 9.
TEST(SszGolden, FixedReplyBodiesMustHaveTheirExactSize) {
  Bytes reply{5, 1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(qv_ssz::decode<ResponseLike>(reply).has_value());
  reply.push_back(0);
  EXPECT_EQ(qv_ssz::decode<ResponseLike>(reply).error(), DecodeError::invalid_byte_length(9, 8));
}

TEST(SszGolden, SelectorsPastTheLastVariantAreRefusedWithTheirValue) {
  // 38 is the first selector past 0 to 37, 127 and 128 lie on both sides of the top bit, and 255
  // is the largest byte. The error must carry the unsigned value unchanged.
  for (const std::uint8_t selector : {38, 127, 128, 200, 255}) {
    // The 8 payload bytes would suit any alternative here, so the selector is the only reason to
    // refuse the input.
    const auto decoded = qv_ssz::decode<ResponseLike>(Bytes{selector, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), DecodeError::union_selector_invalid(selector));
  }
  // With no input, even the selector is missing, and the error names index 0 as the byte that
  // could not be read.
  EXPECT_EQ(qv_ssz::decode<ResponseLike>(Bytes{}).error(), DecodeError::out_of_bounds_byte(0));
}

// ---- The file-system control protocol ----------------------------------------------

struct BranchDeleteRequest {
  // Travels as a 4-byte offset, with force directly behind it. The id therefore starts at byte 5
  // of the record.
  Bytes branch_id;
  bool force = false;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branch_id", &BranchDeleteRequest::branch_id),
                 qv_ssz::field("force", &BranchDeleteRequest::force)};
  friend bool operator==(const BranchDeleteRequest&, const BranchDeleteRequest&) = default;
};

struct ErrorResponse {
  Bytes message;
  // An optional has no fixed size, even around a fixed integer. It takes an offset in the fixed
  // part, and its payload is a selector byte, 0 or 1, followed by the value when present.
  std::optional<std::uint32_t> code;
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("message", &ErrorResponse::message),
                                                qv_ssz::field("code", &ErrorResponse::code)};
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

// "tag only", "tag, X" with X fixed, "tag, X" with X variable, and "X (no tag)".
using FsRequestLike = std::variant<Alt<1, Bytes>, Alt<8, std::tuple<Bytes, BranchDeleteRequest>>,
                                   Alt<10, std::tuple<Bytes, std::uint32_t>>,
                                   Alt<94, std::tuple<std::uint64_t, std::uint32_t>>>;
using FsResponseLike = std::variant<Alt<13>, Alt<93, ErrorResponse>>;

// One row serves both directions: request must encode to exactly bytes, and bytes must decode to
// an equal request.
struct FsExample {
  const char* what;
  FsRequestLike request;
  Bytes bytes;
};

TEST(SszGolden, FileSystemControlRequests) {
  // A tag that is the whole payload needs no offset and fills the rest of the input. In FdDup the
  // tag offset is 8, 4 for itself plus 4 for the inline integer, and the tag byte 0x74 comes last.
  // In BranchDelete both offsets are 8 because the empty tag ends where it starts. The record's
  // own offset, 5, counts from the start of the record, and the 16 id bytes follow the flag.
  const FsExample examples[] = {
      {"SnapshotList, empty tag", Alt<1, Bytes>{}, {0x01}},
      {"SnapshotList, tag ab", Alt<1, Bytes>{text("ab")}, {0x01, 0x61, 0x62}},
      {"FdDup",
       Alt<10, std::tuple<Bytes, std::uint32_t>>{{text("t"), 3}},
       {0x0a, 0x08, 0, 0, 0, 0x03, 0, 0, 0, 0x74}},
      {"BranchDelete",
       Alt<8, std::tuple<Bytes, BranchDeleteRequest>>{
           {Bytes{}, BranchDeleteRequest{.branch_id = text("00000000000000ab"), .force = true}}},
       {0x08, 0x08, 0,    0,    0,    0x08, 0,    0,    0,    0x05, 0,    0,    0,    0x01, 0x30,
        0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x61, 0x62}},
  };
  for (const FsExample& example : examples) {
    SCOPED_TRACE(example.what);
    EXPECT_EQ(qv_ssz::encode(example.request), example.bytes);
    const auto decoded = qv_ssz::decode<FsRequestLike>(example.bytes);
    ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
    EXPECT_EQ(*decoded, example.request);
  }
}

TEST(SszGolden, FileSystemErrorResponse) {
  const FsResponseLike response =
      Alt<93, ErrorResponse>{{.message = text("SSZ decode error"), .code = 22}};
  // 0x5d is selector 93. The message starts at 8, after two offsets, and the code at 0x18, which
  // is 8 plus the 16 message bytes.
  Bytes expected{0x5d, 0x08, 0, 0, 0, 0x18, 0, 0, 0};
  const Bytes message = text("SSZ decode error");
  expected.insert(expected.end(), message.begin(), message.end());
  // The present optional is its selector 1 and then 22 in little-endian order. The total is 1 + 8
  // + 16 + 5 = 30 bytes.
  expected.insert(expected.end(), {0x01, 0x16, 0, 0, 0});
  EXPECT_EQ(qv_ssz::encode(response), expected);
  EXPECT_EQ(expected.size(), 30u);
  EXPECT_EQ(qv_ssz::encode(FsResponseLike{Alt<13>{}}), Bytes{13});
}

// One offset is a byte too small and the other a byte too large, and they fail differently: 7
// points into the 8-byte fixed part, while 9 leaves byte 8 belonging to no field.
TEST(SszGolden, TaggedRequestWithWrongTagOffsetFails) {
  // Fixed payload: the tag offset must be 4 plus the payload size.
  EXPECT_EQ(qv_ssz::decode<FsRequestLike>(Bytes{0x0a, 0x07, 0, 0, 0, 0x03, 0, 0, 0}).error(),
            DecodeError::offset_into_fixed_portion(7));
  // Variable payload: the tag offset must be 8.
  EXPECT_EQ(qv_ssz::decode<FsRequestLike>(Bytes{0x08, 0x09, 0, 0, 0, 0x09, 0, 0, 0, 0}).error(),
            DecodeError::offset_skips_variable_bytes(9));
}

// The payload is 8 + 4 = 12 bytes with no offsets. No variable field can absorb a missing or spare
// byte, so 11 and 13 are both refused.
TEST(SszGolden, UntaggedFixedBodyMustBeExact) {
  EXPECT_TRUE(
      qv_ssz::decode<FsRequestLike>(Bytes{94, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}).has_value());
  EXPECT_EQ(qv_ssz::decode<FsRequestLike>(Bytes{94, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}).error(),
            DecodeError::invalid_byte_length(11, 12));
  EXPECT_EQ(qv_ssz::decode<FsRequestLike>(Bytes{94, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}).error(),
            DecodeError::invalid_byte_length(13, 12));
}

// ---- The snapshots daemon and session sockets ------------------------------------

struct ResetFskitRequest {
  bool force = false;
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("force", &ResetFskitRequest::force)};
  friend bool operator==(const ResetFskitRequest&, const ResetFskitRequest&) = default;
};

using DaemonRequestLike = std::variant<Alt<0, Bytes>, Alt<22, ResetFskitRequest>, Alt<24>>;

TEST(SszGolden, DaemonRequestBodies) {
  // Selector 0 carries a byte list, and an empty list has no bytes, so the selector alone is a
  // complete request.
  const auto ping = qv_ssz::decode<DaemonRequestLike>(Bytes{0});
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(*ping, (DaemonRequestLike{Alt<0, Bytes>{}}));

  // Selector 24 has no payload type, so its payload must be exactly 0 bytes long.
  EXPECT_TRUE(qv_ssz::decode<DaemonRequestLike>(Bytes{24}).has_value());
  EXPECT_EQ(qv_ssz::decode<DaemonRequestLike>(Bytes{24, 0}).error(),
            DecodeError::invalid_byte_length(1, 0));

  const auto reset = qv_ssz::decode<DaemonRequestLike>(Bytes{22, 1});
  ASSERT_TRUE(reset.has_value());
  EXPECT_TRUE((std::get<Alt<22, ResetFskitRequest>>(*reset).value.force));
  EXPECT_EQ(qv_ssz::decode<DaemonRequestLike>(Bytes{22}).error(),
            DecodeError::invalid_byte_length(0, 1));
  EXPECT_EQ(qv_ssz::decode<DaemonRequestLike>(Bytes{22, 1, 0}).error(),
            DecodeError::invalid_byte_length(2, 1));
  // The single byte has the right size, so this failure comes from the boolean check, which
  // accepts 0 and 1. The comparison covers the printed form, quotes included.
  EXPECT_EQ(qv_ssz::to_string(qv_ssz::decode<DaemonRequestLike>(Bytes{22, 2}).error()),
            R"(BytesInvalid("Out-of-range for boolean: 2"))");
}

// The length 5 is the selector plus a 4-byte integer. The value 0xffffffff fills the payload with
// set bits and leaves the length and selector untouched.
TEST(SszGolden, TaskManagerExitMessageFrames) {
  using MessageLike = std::variant<Alt<6, std::uint32_t>, Alt<7, std::uint32_t>>;
  EXPECT_EQ(qv_ssz::encode_frame_of(MessageLike{Alt<7, std::uint32_t>{0}},
                                    qv_ssz::ByteOrder::little_endian),
            (Bytes{0x05, 0, 0, 0, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(qv_ssz::encode_frame_of(MessageLike{Alt<7, std::uint32_t>{0xffffffff}},
                                    qv_ssz::ByteOrder::little_endian),
            (Bytes{0x05, 0, 0, 0, 0x07, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(qv_ssz::decode<MessageLike>(Bytes{6, 1, 2, 3}).error(),
            DecodeError::invalid_byte_length(3, 4));
}

// Names no enumerators. The fixed underlying type can still hold any byte, so the accepted range
// comes from ssz_enum_count alone.
enum class SessionStatus : std::uint8_t {};
// Has to stay in the enumeration's namespace, where argument-dependent lookup finds it. The
// argument only selects the overload; a count of 13 accepts the values 0 to 12.
constexpr std::size_t ssz_enum_count(SessionStatus) {
  return 13;
}

struct SessionStatusEvent {
  SessionStatus status{};
  std::uint64_t ts = 0;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("status", &SessionStatusEvent::status),
                 qv_ssz::field("ts", &SessionStatusEvent::ts)};
  friend bool operator==(const SessionStatusEvent&, const SessionStatusEvent&) = default;
};

TEST(SszGolden, FixedSizeEventRecord) {
  // The wire size is 1 + 8 with no alignment padding, so it differs from what sizeof would usually
  // give.
  static_assert(qv_ssz::Codec<SessionStatusEvent>::fixed_size == 9);
  // 12 is the highest status that the count of 13 allows.
  Bytes bytes{12, 1, 0, 0, 0, 0, 0, 0, 0};
  const auto decoded = qv_ssz::decode<SessionStatusEvent>(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->ts, 1u);

  bytes[0] = 13;
  EXPECT_EQ(qv_ssz::decode<SessionStatusEvent>(bytes).error(),
            DecodeError::union_selector_invalid(13));
  // The status is still the refused 13, yet the length error is expected, so the size check has to
  // come before the field checks.
  bytes.push_back(0);
  EXPECT_EQ(qv_ssz::decode<SessionStatusEvent>(bytes).error(),
            DecodeError::invalid_byte_length(10, 9));
}

}  // namespace
