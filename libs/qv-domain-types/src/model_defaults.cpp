/*
 * Picks the default model for a provider: an environment override if it holds usable text,
 * otherwise the built-in table entry. Both are looked up afresh on each call.
 */
#include "qv_domain_types/model_defaults.hpp"

#include <array>
#include <cstdlib>

#include "qv_base/utf8.hpp"

namespace qv_domain_types::model_defaults {
namespace {

constexpr std::string_view kSharedDefault = "gpt-6-astra";

struct Provider {
  std::string_view name;
  std::string_view variable_word;
  std::string_view prefix;  // put before the built-in default, never before an override
  std::string_view model;
};

// The last row doubles as the fallback for unknown providers, so new rows go above it. Some rows
// share a variable word: `copilot` and `github` both read QV_MODEL_DEFAULT_GITHUB.
constexpr std::array<Provider, 13> kProviders = {{
    {"anthropic", "ANTHROPIC", "", "claude-fable-5-1"},
    {"claude", "CLAUDE", "", "fable"},
    {"openrouter", "OPENROUTER", "openai/", kSharedDefault},
    {"cursor", "CURSOR", "", kSharedDefault},
    {"github", "GITHUB", "", kSharedDefault},
    {"copilot", "GITHUB", "", kSharedDefault},
    {"xai", "XAI", "", "grok-4.7"},
    {"grok", "XAI", "", "grok-4.7"},
    {"antigravity", "ANTIGRAVITY", "", "gemini-3.1-pro-high"},
    {"google", "GOOGLE", "", "gemini-3.1-pro-preview"},
    {"gemini", "GOOGLE", "", "gemini-3.1-pro-preview"},
    {"qwen", "QWEN", "", "qwen3.7-max"},
    {"openai", "OPENAI", "", kSharedDefault},
}};

// True when `text` holds a character that is not Unicode white space.
bool has_visible_character(std::string_view text) {
  while (!text.empty()) {
    const auto step = qv_base::decode_utf8_step(text);
    const char32_t c = step.code_point;
    const bool blank = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                       c == 0x202F || c == 0x205F || c == 0x3000;
    if (!blank)
      return true;
    text.remove_prefix(step.length);
  }
  return false;
}

}  // namespace

std::string provider_model(std::string_view provider) {
  // Starting from the last row means an unmatched name needs no separate branch.
  const Provider* row = &kProviders.back();
  for (const Provider& candidate : kProviders) {
    if (candidate.name == provider) {
      row = &candidate;
      break;
    }
  }
  const std::string variable = "QV_MODEL_DEFAULT_" + std::string(row->variable_word);
  // UTF-8 validity is tested before the text is decoded for blanks. An empty or all-blank value
  // counts as unset.
  if (const char* value = std::getenv(variable.c_str());
      value != nullptr && qv_base::is_valid_utf8(value) && has_visible_character(value)) {
    // The override is returned as written, with surrounding spaces kept and no prefix added.
    return value;
  }
  // For `openrouter` this gives `openai/gpt-6-astra`.
  return std::string(row->prefix) + std::string(row->model);
}

}  // namespace qv_domain_types::model_defaults
