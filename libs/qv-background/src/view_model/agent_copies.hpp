#pragma once
// How many copies of one agent a task may start: a mention's "*<n>", the
// autocomplete's stepper, the agents panel and the summed mentions all stop
// at the same number.

#include <cstdint>

namespace qv_background::view_model {

inline constexpr std::uint32_t kMaxAgentCopies = 9;

}  // namespace qv_background::view_model
