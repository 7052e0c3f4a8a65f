#pragma once
// Custom, self-hosted LLM providers: one [llm-providers.<id>] entry each,
// giving the provider's base URL and the wire protocol it speaks. Wherever
// providers are listed (a routing rule's "allowed-providers", say), the entry
// <id> is named "custom:<id>". The configuration root holds them as a table
// by provider id; any table name is an id.
//
// The record is closed and both keys are required. The URL rules stand in
// the text for the component that contacts the provider; the schema checks
// only that the URL is a string.

#include <cstdint>
#include <string>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::custom_llm_providers {

enum class CustomLlmProviderApi : std::uint8_t { OpenaiCompatible, AnthropicCompatible };

constexpr auto schema_enum(CustomLlmProviderApi) {
  return qv_json_schema::enumeration(
      "qv_config_types::custom_llm_providers::CustomLlmProviderApi",
      "The wire protocol a custom provider speaks.",
      {{"openai-compatible", "The OpenAI chat-completions / responses API."},
       {"anthropic-compatible", "The Anthropic messages API."}});
}

struct CustomLlmProviderConfig {
  std::string base_url;
  CustomLlmProviderApi api = CustomLlmProviderApi::OpenaiCompatible;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::custom_llm_providers::CustomLlmProviderConfig", "`[llm-providers.<id>]`.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("base-url", &CustomLlmProviderConfig::base_url,
                            R"(The LLM API's base URL: an `http://` or `https://` URL without
         credentials, query or fragment.)"),
      qv_json_schema::field("api", &CustomLlmProviderConfig::api, "The protocol it speaks.")};
};

}  // namespace qv_config_types::custom_llm_providers
