#pragma once
// The debug rendering of agent choices for the launch log: record names with
// their fields in braces, texts quoted, absent values as None.

#include <qv_domain_types/agent.hpp>

#include <string>
#include <vector>

namespace qv_core::detail {

std::string debug_string(const std::vector<qv_domain_types::agent::AgentChoice>& choices);

}  // namespace qv_core::detail
