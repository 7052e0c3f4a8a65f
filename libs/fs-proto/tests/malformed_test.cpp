// Every malformed message is refused with its specific error; the sanitizers of the
// ci build watch that no decode reads outside its input.

#include <gtest/gtest.h>

#include <optional>

#include "quorvelfs_proto/records.hpp"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"
#include "test_bytes.hpp"

namespace quorvelfs_proto::messages {
namespace {

using quorvelfs_proto_tests::hex;
using qv_ssz::DecodeError;

// Maps a successful decode to nullopt, which equals no expected error, so a malformed input that
// is accepted fails its case.
template <class T>
std::optional<DecodeError> error_of(ByteView bytes) {
  auto decoded = qv_ssz::decode<T>(bytes);
  if (decoded)
    return std::nullopt;
  return decoded.error();
}

// One row of the table. The target type is hidden behind a function pointer, so rows for different
// records share one array.
struct Case {
  // Appears in the failure output through SCOPED_TRACE, and is the only thing there that names the
  // row.
  const char* what;
  std::optional<DecodeError> (*decode)(ByteView);
  Bytes input;
  // Compared together with the number it carries, so the right kind of error with a wrong offset
  // or length still fails.
  DecodeError expected;
};

// Errors carry the offending offset, selector or length; lengths are given as found, then
// required. Offsets count from the start of their own container, so a payload wrapped in a request
// reports the same numbers as it does alone. A list's first offset also gives the size of its
// offset table, so 6 is refused as no multiple of 4, while 12 announces three entries. The offsets
// 12, 20, 16 then fail at 16, and a list body of 4 bytes cannot hold an offset of 12.
const Case cases[] = {
    // A tag offset must be 8 before a variable payload.
    {"tag offset inside the fixed part", error_of<Tagged<BranchDeleteRequest>>,
     hex("04 00 00 00 08 00 00 00 05 00 00 00 01"), DecodeError::offset_into_fixed_portion(4)},
    {"tag offset skipping bytes", error_of<Tagged<BranchDeleteRequest>>,
     hex("09 00 00 00 09 00 00 00 05 00 00 00 01"), DecodeError::offset_skips_variable_bytes(9)},
    // ... and 4 plus the payload size after a fixed one.
    {"tag offset after a fixed payload", error_of<Tagged<U32Record<"FdDup">>>,
     hex("09 00 00 00 03 00 00 00 74"), DecodeError::offset_skips_variable_bytes(9)},
    {"tag offset into a fixed payload", error_of<Tagged<U32Record<"FdDup">>>,
     hex("04 00 00 00 03 00 00 00 74"), DecodeError::offset_into_fixed_portion(4)},
    {"option selector 2", error_of<SnapshotCreateRequest>, hex("08 00 00 00 09 00 00 00 02 00"),
     DecodeError::union_selector_invalid(2)},
    {"boolean 2", error_of<BranchDeleteRequest>, hex("05 00 00 00 02 61"),
     DecodeError::bytes_invalid("Out-of-range for boolean: 2")},
    {"present time pair of 23 bytes", error_of<FutimesRequest>,
     [] {
       // A 4-byte number, the option's offset 8 and selector 1. The layout is valid up to here, so
       // only the body length can be refused.
       Bytes bytes = hex("03 00 00 00 08 00 00 00 01");
       // Appends 23 zero bytes. The reported 23 leaves out the selector byte in front of them.
       bytes.resize(bytes.size() + 23);
       return bytes;
     }(),
     DecodeError::invalid_byte_length(23, 24)},
    {"present flags of 3 bytes", error_of<RenameRequest>,
     hex("0c 00 00 00 0c 00 00 00 0c 00 00 00 01 01 02 03"),
     DecodeError::invalid_byte_length(3, 4)},
    {"daemon-state filesystems of 11 bytes", error_of<U64U32Record<"DaemonStateFilesystems">>,
     Bytes(11, 0), DecodeError::invalid_byte_length(11, 12)},
    {"daemon-state filesystems of 13 bytes", error_of<U64U32Record<"DaemonStateFilesystems">>,
     Bytes(13, 0), DecodeError::invalid_byte_length(13, 12)},
    {"passed-handle share of 16 bytes", error_of<PassedHandleShare>, Bytes(16, 0),
     DecodeError::invalid_byte_length(16, 17)},
    {"passed-handle share with boolean 2", error_of<PassedHandleShare>,
     [] {
       // The length is the required 17, so decoding gets past the size check and reaches the
       // boolean.
       Bytes bytes(17, 0);
       // The boolean is the last byte of the share, and only 0 and 1 are valid for it.
       bytes.back() = 2;
       return bytes;
     }(),
     DecodeError::bytes_invalid("Out-of-range for boolean: 2")},
    {"file op of 7 bytes", error_of<FsRequest>, hex("02 01 00 00 00 00 00 00"),
     DecodeError::invalid_byte_length(7, 8)},
    {"file union selector 10", error_of<FsRequest>, {10}, DecodeError::union_selector_invalid(10)},
    {"file union selector above 127",
     error_of<FsRequest>,
     {200},
     DecodeError::union_selector_invalid(200)},
    {"empty file union", error_of<FsRequest>, {}, DecodeError::out_of_bounds_byte(0)},
    {"file op failing inside a tagged body", error_of<Tagged<FsRequest>>,
     hex("08 00 00 00 08 00 00 00 02 01"), DecodeError::invalid_byte_length(1, 8)},
    {"daemon-state selector 4", error_of<DaemonStateResponseWrapper>, hex("04 00 00 00 04"),
     DecodeError::union_selector_invalid(4)},
    {"list whose first offset is 6", error_of<ListxattrResponse>,
     hex("04 00 00 00 06 00 00 00 00 00 00 00"), DecodeError::invalid_list_fixed_bytes_len(6)},
    {"list offsets decreasing", error_of<ListxattrResponse>,
     hex("04 00 00 00 0c 00 00 00 14 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00"),
     DecodeError::offsets_are_decreasing(16)},
    {"list offset past the end", error_of<ListxattrResponse>, hex("04 00 00 00 0c 00 00 00"),
     DecodeError::offset_out_of_bounds(12)},
    {"stat data one byte short", error_of<StatResponse>, Bytes(95, 0),
     DecodeError::invalid_byte_length(95, 96)},

    // Whole requests and responses.
    {"empty request", error_of<Request>, {}, DecodeError::out_of_bounds_byte(0)},
    {"request selector 114", error_of<Request>, {114}, DecodeError::union_selector_invalid(114)},
    {"request selector 200", error_of<Request>, {200}, DecodeError::union_selector_invalid(200)},
    {"empty response", error_of<Response>, {}, DecodeError::out_of_bounds_byte(0)},
    {"response selector 114",
     error_of<Response>,
     {114, 0},
     DecodeError::union_selector_invalid(114)},
    {"request tag offset 4 before a variable payload", error_of<Request>,
     hex("08 04 00 00 00 08 00 00 00 05 00 00 00 01"), DecodeError::offset_into_fixed_portion(4)},
    {"request tag offset 9 after a 4-byte payload", error_of<Request>,
     hex("0a 09 00 00 00 03 00 00 00 74"), DecodeError::offset_skips_variable_bytes(9)},
    {"request option selector 2", error_of<Request>,
     hex("00 08 00 00 00 08 00 00 00 08 00 00 00 09 00 00 00 02 00"),
     DecodeError::union_selector_invalid(2)},
    {"request boolean 2", error_of<Request>, hex("08 08 00 00 00 08 00 00 00 05 00 00 00 02 61"),
     DecodeError::bytes_invalid("Out-of-range for boolean: 2")},
    {"request with a present time pair of 23 bytes", error_of<Request>,
     [] {
       // Request selector 0x1a, tag offset 8 and payload offset 8 with an empty tag. Within the
       // payload the text "ab" lies at 8 and the option at 10, or 0x0a, where selector 1 announces
       // the time pair.
       Bytes bytes = hex("1a 08 00 00 00 08 00 00 00 08 00 00 00 0a 00 00 00 61 62 01");
       // Again one byte short of the 24 of a time pair, now seen through the request union and the
       // tag.
       bytes.resize(bytes.size() + 23);
       return bytes;
     }(),
     DecodeError::invalid_byte_length(23, 24)},
    {"untagged daemon-state filesystems of 11 bytes", error_of<Request>,
     [] {
       // One selector byte and 11 body bytes.
       Bytes bytes(12, 0);
       // This alternative has no tag, so its body starts right after the selector with no offsets
       // between them.
       bytes[0] = 94;
       return bytes;
     }(),
     DecodeError::invalid_byte_length(11, 12)},
    {"untagged daemon-state filesystems of 13 bytes", error_of<Request>,
     [] {
       // One selector byte and 13 body bytes, one more than the record holds: surplus bytes are
       // refused as well as missing ones.
       Bytes bytes(14, 0);
       bytes[0] = 94;
       return bytes;
     }(),
     DecodeError::invalid_byte_length(13, 12)},
    {"request file op 2 of 7 bytes", error_of<Request>,
     hex("68 08 00 00 00 08 00 00 00 02 01 00 00 00 00 00 00"),
     DecodeError::invalid_byte_length(7, 8)},
    {"request file union selector 10", error_of<Request>, hex("68 08 00 00 00 08 00 00 00 0a"),
     DecodeError::union_selector_invalid(10)},
    {"response list whose first offset is 6", error_of<Response>,
     hex("34 04 00 00 00 06 00 00 00 00 00 00 00"), DecodeError::invalid_list_fixed_bytes_len(6)},
    {"request list offsets decreasing", error_of<Request>,
     hex("50 08 00 00 00 08 00 00 00"
         "04 00 00 00 0c 00 00 00 14 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00"),
     DecodeError::offsets_are_decreasing(16)},
    {"response daemon-state selector 4", error_of<Response>, hex("5c 04 00 00 00 04"),
     DecodeError::union_selector_invalid(4)},
};

// One test runs the whole table, so a new malformed input needs only a new row.
TEST(MalformedTest, EachInputIsRefusedWithItsError) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(c.decode(c.input), c.expected);
  }
}

}  // namespace
}  // namespace quorvelfs_proto::messages
