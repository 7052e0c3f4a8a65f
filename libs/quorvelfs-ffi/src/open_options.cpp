/*
 * Turns JSON text into the engine's open options by parsing it once and then walking a table that
 * pairs each key with the member it sets.
 */
#include "open_options.hpp"

#include <array>

#include "json_members.hpp"
#include "qv_json/parse.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::OpenOptions;

struct FlagKey {
  std::string_view key;
  bool OpenOptions::*flag;
};

constexpr std::array<FlagKey, 5> kFlagKeys{{
    {"read", &OpenOptions::read},
    {"write", &OpenOptions::write},
    {"create", &OpenOptions::create},
    {"truncate", &OpenOptions::truncate},
    {"append", &OpenOptions::append},
}};

}  // namespace

std::optional<OpenOptions> open_options_from_json(std::string_view json_text) {
  const auto document = qv_json::parse(json_text);
  if (!document)
    return std::nullopt;
  OpenOptions options;
  for (const FlagKey& entry : kFlagKeys) {
    const qv_json::Value* value = json_member(*document, entry.key);
    // Assigned for each table entry, so an absent key overwrites the member's default with false.
    options.*entry.flag = value != nullptr && value->is_bool() && value->as_bool();
  }
  return options;
}

}  // namespace quorvelfs_ffi
