// libFuzzer entry for the SSZ decoders. The first input byte chooses a target from
// the table below; the remaining bytes are its input. Each decoder must refuse bad
// input cleanly, and what it accepts must encode to bytes that decode to the same
// value and re-encode identically.
//
// To fuzz the decoder of another message: add its module to DEPS in CMakeLists.txt
// and a row `{"name", &round_trip<YourType>}` at the END of `targets` (appending keeps
// the meaning of existing corpus files).
//
//   cmake --preset fuzz -B build/fuzz && cmake --build build/fuzz --target qv_ssz_fuzz
//   build/fuzz/fuzz/ssz/qv_ssz_fuzz -max_total_time=60 corpus/

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sample_records.hpp"

namespace {

using qv_ssz::ByteView;

template <class T>
void round_trip(ByteView input) {
  const auto decoded = qv_ssz::decode<T>(input);
  if (!decoded) {
    (void)qv_ssz::to_string(decoded.error());
    return;
  }
  const qv_ssz::Bytes encoded = qv_ssz::encode(*decoded);
  const auto again = qv_ssz::decode<T>(encoded);
  if (!again || !(*again == *decoded) || qv_ssz::encode(*again) != encoded)
    std::abort();
}

void frames(ByteView input) {
  const qv_ssz::FrameFormat formats[] = {
      {qv_ssz::ByteOrder::little_endian, std::nullopt},
      {qv_ssz::ByteOrder::big_endian, 64},
  };
  for (const auto& format : formats) {
    ByteView rest = input;
    while (const auto frame = qv_ssz::split_frame(rest, format)) {
      round_trip<qv_ssz_samples::Event>(frame->body);
      rest = rest.subspan(frame->frame_size);
    }
  }
}

struct Target {
  const char* name;
  void (*run)(ByteView input);
};

constexpr Target targets[] = {
    {"sample record", &round_trip<qv_ssz_samples::Outer>},
    {"sample union", &round_trip<qv_ssz_samples::Event>},
    {"list of sample records", &round_trip<std::vector<qv_ssz_samples::Outer>>},
    {"list of byte strings", &round_trip<std::vector<qv_ssz::Bytes>>},
    {"tagged pair", &round_trip<std::tuple<qv_ssz::Bytes, qv_ssz_samples::Inner>>},
    {"frames of sample unions", &frames},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const Target& target = targets[data[0] % std::size(targets)];
  target.run(ByteView(data + 1, size - 1));
  return 0;
}
