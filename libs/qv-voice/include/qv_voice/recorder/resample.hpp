#pragma once
// Linear-interpolation resampling of mono float samples, as recordings are
// brought from the device's rate to the 16000 Hz the transcriber takes.

#include <cstdint>
#include <span>
#include <vector>

namespace qv_voice::recorder {

// The samples at `to_rate`, given samples at `from_rate` (both in Hz):
//  - empty when `samples` is empty or either rate is 0;
//  - a copy, values outside [-1, 1] included, when the rates are equal;
//  - else floor(L * to_rate / from_rate) samples, at least 1. Output i is
//    taken at input position p = i * from_rate / to_rate (a double), between
//    samples floor(p) and the next one (the last sample stands in for the one
//    past the end), the weights computed in float; each value is clamped to
//    [-1, 1], a NaN passing through.
[[nodiscard]] std::vector<float> resample_linear_mono(std::span<const float> samples,
                                                      std::uint32_t from_rate,
                                                      std::uint32_t to_rate);

}  // namespace qv_voice::recorder
