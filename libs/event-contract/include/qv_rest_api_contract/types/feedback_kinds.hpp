#pragma once
// What kind of answer a feedback request asks for, and where it stands.
// Written in JSON as the names of the tables, in declaration order.

#include <array>
#include <cstdint>
#include <string_view>

namespace qv_rest_api_contract::types {

enum class FeedbackType : std::uint8_t { Question, Options, Confirmation, Information, CustomForm };
inline constexpr std::array<std::string_view, 5> kFeedbackTypeNames = {
    "question", "options", "confirmation", "information", "custom_form"};
// An older spelling of CustomForm that readers still accept.
inline constexpr std::string_view kCustomFormAlias = "customform";

enum class FeedbackStatus : std::uint8_t { Pending, Answered, Expired, Withdrawn };
inline constexpr std::array<std::string_view, 4> kFeedbackStatusNames = {"pending", "answered",
                                                                         "expired", "withdrawn"};

}  // namespace qv_rest_api_contract::types
