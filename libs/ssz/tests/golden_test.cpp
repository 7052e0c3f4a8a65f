// Byte-exact encodings from the wire protocols, built with local records shaped
// like the real messages.

#include <gtest/gtest.h>

#include <qv_ssz/ssz.hpp>

namespace {

using qv_ssz::Alt;
using qv_ssz::Bytes;

struct RequestIdOnly {
  std::uint64_t request_id = 0;
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("request_id", &RequestIdOnly::request_id)};
  friend bool operator==(const RequestIdOnly&, const RequestIdOnly&) = default;
};

using ControlRequestLike = std::variant<Alt<0, RequestIdOnly>, Alt<1, RequestIdOnly>>;

TEST(SszGolden, GetInitialTasksFrame) {
  const ControlRequestLike request{Alt<1, RequestIdOnly>{{.request_id = 1}}};
  const Bytes frame = qv_ssz::encode_frame_of(request, qv_ssz::ByteOrder::little_endian);
  EXPECT_EQ(frame, (Bytes{9, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  const auto decoded = qv_ssz::decode<ControlRequestLike>(qv_ssz::ByteView(frame).subspan(4));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, request);
  EXPECT_EQ(qv_ssz::selector_of(*decoded), 1);
}

}  // namespace
