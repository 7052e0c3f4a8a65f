/*
 * Checks `reserved_name_faults`, which takes a parsed configuration layer and returns a path and a
 * message for each misuse of the names `default` and `trust` under `extensions`. A single table of
 * layers drives the test, and each row gives the fault paths expected for its layer. Layers of an
 * unexpected shape, such as an array at the top, must yield no fault rather than fail.
 */
#include "qv_config_types/extensions.hpp"

#include <gtest/gtest.h>

#include "qv_json/parse.hpp"

namespace {

using qv_config_types::extensions::reserved_name_faults;

constexpr const char* kDefault =
    "`default` is the [extensions] default-set list and a reserved name; no Extension may be "
    "named `default`";
constexpr const char* kTrust =
    "`trust` is the [extensions.trust] install policy and a reserved name; no Extension may be "
    "named `trust`";

// One layer with the fault paths it must produce, in order; an empty `paths` means the layer is
// acceptable.
struct Case {
  const char* label;
  const char* layer;
  std::vector<std::string> paths;
};

TEST(ReservedNames, FaultsNameEachMisusedNameInOrder) {
  // `default` is a fault only when it holds a table, and `trust` only for keys beyond its policy
  // keys `unsigned` and `require-signature`. Order does not follow the input: `zeta` is written
  // before `Beta` but reported after it, and `default` comes before `trust` even when written
  // later.
  const Case cases[] = {
      {"no extensions", R"({"sandbox": {}})", {}},
      {"extensions not a table", R"({"extensions": ["a"]})", {}},
      {"layer not a table", R"([1, 2])", {}},
      {"default-set list", R"({"extensions": {"default": ["fmt", "lint"]}})", {}},
      {"default as a string", R"({"extensions": {"default": "fmt"}})", {}},
      {"default as a table",
       R"({"extensions": {"default": {"command": "x"}}})",
       {"extensions.default"}},
      {"install policy only",
       R"({"extensions": {"trust": {"unsigned": "deny", "require-signature": true}}})",
       {}},
      {"trust not a table", R"({"extensions": {"trust": "all"}})", {}},
      {"two extra trust keys, sorted by bytes",
       R"({"extensions": {"trust": {"unsigned": "deny", "zeta": {}, "Beta": 1}}})",
       {"extensions.trust.Beta", "extensions.trust.zeta"}},
      {"both, default first",
       R"({"extensions": {"trust": {"x": 1}, "default": {}, "other": {}}})",
       {"extensions.default", "extensions.trust.x"}},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced directly, so every layer added to the table must be
    // well-formed JSON.
    const auto faults = reserved_name_faults(*qv_json::parse(c.layer));
    std::vector<std::string> paths;
    for (const auto& fault : faults) {
      paths.push_back(fault.path);
      // Any path other than `extensions.default` is expected to carry the trust message, so
      // `extensions.trust.Beta` is compared with `kTrust`.
      EXPECT_EQ(fault.message, fault.path == "extensions.default" ? kDefault : kTrust) << c.label;
    }
    // Catches missing faults too, which the loop above cannot notice because it only visits the
    // faults that were returned.
    EXPECT_EQ(paths, c.paths) << c.label;
  }
}

}  // namespace
