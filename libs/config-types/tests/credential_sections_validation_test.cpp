// What the [credentials], [llm-providers.<id>], [[llm-provider]] and
// [llm-proxy] schemas accept and refuse, each case against the one record it
// concerns, compared by place, keyword and the keys a refusal names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_config_types/custom_llm_providers.hpp"
#include "qv_config_types/llm_provider.hpp"
#include "qv_config_types/llm_proxy.hpp"
#include "qv_json/parse.hpp"
#include "qv_json_schema/testing.hpp"

namespace {

using qv_config_types::custom_llm_providers::CustomLlmProviderConfig;
using qv_config_types::llm_provider::LlmProviderPreset;
using qv_config_types::llm_proxy::LlmProxyConfig;
using qv_json_schema::Keyword;
using qv_json_schema::testing::Refusal;
using qv_json_schema::testing::refusals_of;

using Check = std::vector<Refusal> (*)(const qv_json::Value&);

struct Case {
  const char* label;
  Check record;
  const char* layer;
  std::vector<Refusal> refused;
};

Refusal undeclared(const char* at, std::vector<std::string> keys) {
  return {at, Keyword::additional_properties, std::move(keys)};
}
Refusal missing(const char* at, const char* key) {
  return {at, Keyword::required, {key}};
}
Refusal wrong_type(const char* at) {
  return {at, Keyword::type};
}
// A text that is none of an enumeration's spellings.
Refusal unknown_value(const char* at) {
  return {at, Keyword::one_of};
}

TEST(CredentialSectionsValidation, Cases) {
  const Case cases[] = {
      // [llm-providers.<id>]
      {"custom provider",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "https://llm.internal/v1", "api": "openai-compatible"})",
       {}},
      {"custom provider: the preset's spelling of the protocol, and an undeclared key",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "https://llm.internal/v1", "api": "openai", "model": "m"})",
       {unknown_value("/api"), undeclared("", {"model"})}},
      {"custom provider without api, with a URL the text forbids",
       &refusals_of<CustomLlmProviderConfig>,
       R"({"base-url": "ftp://user:pw@host/?q#f"})",
       {missing("", "api")}},

      // [[llm-provider]]
      {"preset with only name and base-url",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "local", "base-url": "http://localhost:11434/v1"})",
       {}},
      {"preset with an undeclared key and every key source at once",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": "anthropic", "api-key-file": "~/k",
           "api-key-env": "KEY", "api-key": "sk", "temperature": 0.2})",
       {}},
      {"preset without name and base-url",
       &refusals_of<LlmProviderPreset>,
       R"({"model": "m"})",
       {missing("", "base-url"), missing("", "name")}},
      {"preset api-style a number, model null",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": 3, "model": null})",
       {wrong_type("/api-style")}},
      {"preset api-style null",
       &refusals_of<LlmProviderPreset>,
       R"({"name": "n", "base-url": "u", "api-style": null})",
       {wrong_type("/api-style")}},

      // [llm-proxy]
      {"proxy: empty", &refusals_of<LlmProxyConfig>, "{}", {}},
      {"proxy: the nullable keys null",
       &refusals_of<LlmProxyConfig>,
       R"({"url": null, "server": null, "ca-sha256": null})",
       {}},
      {"proxy: the defaulted keys null",
       &refusals_of<LlmProxyConfig>,
       R"({"allow-plain-http": null, "direct-agents": null, "unserved-agents": null})",
       {wrong_type("/allow-plain-http"), wrong_type("/direct-agents"),
        unknown_value("/unserved-agents")}},
      {"proxy: a misspelled url",
       &refusals_of<LlmProxyConfig>,
       R"({"ulr": "https://proxy.example"})",
       {undeclared("", {"ulr"})}},
      {"proxy: unserved-agents a boolean",
       &refusals_of<LlmProxyConfig>,
       R"({"unserved-agents": true})",
       {unknown_value("/unserved-agents")}},
      {"proxy: unserved-agents capitalised",
       &refusals_of<LlmProxyConfig>,
       R"({"unserved-agents": "Direct"})",
       {unknown_value("/unserved-agents")}},
      {"proxy: every key, a pin of any text",
       &refusals_of<LlmProxyConfig>,
       R"({"url": "https://proxy.example", "server": "work", "ca-sha256": "not hex",
           "allow-plain-http": true, "direct-agents": ["agy", "unknown-agent"],
           "unserved-agents": "direct"})",
       {}},
  };
  for (const Case& c : cases) {
    const auto layer = qv_json::parse(c.layer);
    ASSERT_TRUE(layer.has_value()) << c.label;
    EXPECT_EQ(c.record(*layer), c.refused) << c.label;
  }
}

}  // namespace
