#pragma once
// Configuration texts that nest far too deep, shared by the suites of every
// reader of configuration files.

#include <cstddef>
#include <string>

namespace config_core_tests::deep_toml {

// The depth the issue reports crashing every loader.
inline constexpr std::size_t kHostileDepth = 15000;

// "a.a.….a" with `segments` segments.
inline std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t i = 1; i < segments; ++i)
    key += ".a";
  return key;
}

// "x = [[…]]" with `depth` arrays.
inline std::string nested_arrays(std::size_t depth) {
  return "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// "x = {a={a=…1}}" with `depth` inline tables.
inline std::string nested_inline_tables(std::size_t depth) {
  std::string text = "x = ";
  for (std::size_t i = 0; i < depth; ++i)
    text += "{a=";
  return text + "1" + std::string(depth, '}') + "\n";
}

// A key of kHostileDepth segments; its 129th segment, the first too deep,
// starts at column 257 of its line.
inline std::string hostile_key_line() {
  return dotted_key(kHostileDepth) + " = 1\n";
}

}  // namespace config_core_tests::deep_toml
