#pragma once

namespace qv_voice::recorder {

// Clamps to [-1, 1], letting a NaN through (std::clamp would not promise to).
[[nodiscard]] inline float clamp_unit(float value) {
  if (value < -1.0f)
    return -1.0f;
  if (value > 1.0f)
    return 1.0f;
  return value;
}

}  // namespace qv_voice::recorder
