/*
 * Checks `read_current_runtime` from outside: whole JSON texts go in, and a record or an exact
 * message comes out. `with_source` builds the text around the part under test, and `refusal`
 * reduces the outcome to one string that a table of cases can compare.
 */
#include "qv_activation_store/current_runtime.hpp"

#include <gtest/gtest.h>

namespace qv_activation_store {
namespace {

// Both arguments are pasted in as raw JSON, so a bare variant name must bring its own quotes.
std::string with_source(std::string_view source, std::string_view metadata = R"({})") {
  return R"({"schema_version":1,"root":"/opt/qv/1.2","source":)" + std::string(source) +
         R"(,"activated_at_unix_seconds":1700000000,"metadata":)" + std::string(metadata) + "}";
}

// "<accepted>" equals none of the expected messages, so a text that is wrongly accepted fails its
// case.
std::string refusal(std::string_view json) {
  const auto runtime = read_current_runtime(json);
  return runtime ? "<accepted>" : runtime.error().message();
}

TEST(CurrentRuntime, ReadsEverySource) {
  // The metadata repeats one key, "/a" and then "/b", to pin down that the last value wins.
  const auto runtime =
      read_current_runtime(with_source(R"({"activation_store_version":{"version":"v12"}})",
                                       R"({"daemon_pid_file":"/a","daemon_pid_file":"/b"})"));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  EXPECT_EQ(runtime->schema_version, 1u);
  EXPECT_EQ(runtime->source, (RuntimeRootSource{RuntimeRootSource::ActivationStoreVersion{"v12"}}));
  EXPECT_EQ(runtime->metadata.at("daemon_pid_file"), "/b");

  EXPECT_EQ(read_current_runtime(with_source(R"("nix_store_path")"))->source,
            RuntimeRootSource{RuntimeRootSource::NixStorePath{}});
  // A record may also come as an array of its field values: here "beta" fills `channel`.
  EXPECT_EQ(read_current_runtime(with_source(R"({"immutable_package_root":["beta"]})"))->source,
            RuntimeRootSource{RuntimeRootSource::ImmutablePackageRoot{"beta"}});
}

TEST(CurrentRuntime, Refusals) {
  // The first three cases have the right JSON shape and fail on the version id: a device name, a
  // final dot, a slash. The next three fail on shape, and the last on text after a complete
  // document.
  const std::pair<std::string, std::string_view> cases[] = {
      {with_source(R"({"activation_store_version":{"version":"CON"}})"),
       "invalid activation-store version id `CON`"},
      {with_source(R"({"activation_store_version":["v1."]})"),
       "invalid activation-store version id `v1.`"},
      {with_source(R"({"activation_store_version":{"version":"a/b"}})"),
       "invalid activation-store version id `a/b`"},
      {with_source(R"({"activation_store_version":[]})"),
       "invalid length 0, expected struct variant RuntimeRootSource::ActivationStoreVersion with "
       "1 element"},
      {with_source(R"("immutable_package_root")"),
       "invalid type: unit variant, expected struct variant "
       "RuntimeRootSource::ImmutablePackageRoot"},
      {R"({"schema_version":1,"root":"/r","source":"nix_store_path","activated_at_unix_seconds":1})",
       "missing field `metadata`"},
      {with_source(R"("nix_store_path")") + " x", "trailing characters"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(refusal(json), message);
  }
}

}  // namespace
}  // namespace qv_activation_store
