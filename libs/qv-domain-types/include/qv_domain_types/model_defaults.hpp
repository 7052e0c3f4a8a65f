#pragma once
// The default model of an LLM provider.

#include <string>
#include <string_view>

namespace qv_domain_types::model_defaults {

// The model to use for `provider` (matched exactly: "anthropic", "claude",
// "openrouter", "cursor", "github"/"copilot", "xai"/"grok", "antigravity",
// "google"/"gemini", "qwen"; every other name counts as "openai"). The
// variable QV_MODEL_DEFAULT_<WORD> of the provider's row overrides the
// built-in default when it is valid UTF-8 and not blank; it is returned as
// set. Read on every call.
[[nodiscard]] std::string provider_model(std::string_view provider);

}  // namespace qv_domain_types::model_defaults
