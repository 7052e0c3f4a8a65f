/*
 * Turns the text of "current.json" into a CurrentRuntime. The text is parsed first, then tables of
 * field specs drive the filling of the record, with `read_source` called for the one field whose
 * shape depends on a variant name. A source that names a store version must also pass
 * `is_portable_component`. A failure at any of these steps gives the caller an error instead of a
 * partly filled record.
 */
#include "qv_activation_store/current_runtime.hpp"

#include "qv_activation_store/portable_component.hpp"
#include "qv_json/external_enum.hpp"
#include "qv_json/read.hpp"

namespace qv_activation_store {
namespace {

using Source = RuntimeRootSource;

constexpr qv_json::FieldSpec<Source::ActivationStoreVersion> kVersionFields[] = {
    qv_json::field<&Source::ActivationStoreVersion::version>("version")};
constexpr qv_json::RecordSpec<Source::ActivationStoreVersion> kVersion{
    "struct variant RuntimeRootSource::ActivationStoreVersion", kVersionFields};

constexpr qv_json::FieldSpec<Source::ImmutablePackageRoot> kPackageRootFields[] = {
    qv_json::field<&Source::ImmutablePackageRoot::channel>("channel")};
constexpr qv_json::RecordSpec<Source::ImmutablePackageRoot> kPackageRoot{
    "struct variant RuntimeRootSource::ImmutablePackageRoot", kPackageRootFields};

// The order matters: `read_source` tells the variants apart by their index here, 0 to 3, so adding
// or moving an entry means changing its index tests too.
constexpr qv_json::ExternalVariant kSourceVariants[] = {
    {"activation_store_version", kVersion.description},
    {"immutable_package_root", kPackageRoot.description},
    {"nix_store_path", ""},
    {"external_dependency", ""}};

qv_json::Result<void> read_source(const qv_json::Reader& reader, const qv_json::Value& value,
                                  Source& out) {
  Source source;
  const auto index = QV_TRY(qv_json::read_external_enum(
      reader, value, kSourceVariants,
      [&](std::size_t variant, const qv_json::Value& content) -> qv_json::Result<void> {
        if (variant == 0) {
          Source::ActivationStoreVersion version;
          QV_TRY(qv_json::read_record(reader, content, kVersion, version));
          // The version names a directory of the store, so it must be one
          // path component on every supported system.
          if (!is_portable_component(version.version)) {
            return std::unexpected(reader.custom(
                "invalid activation-store version id `" + version.version + "`", content));
          }
          source.value = std::move(version);
        } else {
          Source::ImmutablePackageRoot root;
          QV_TRY(qv_json::read_record(reader, content, kPackageRoot, root));
          source.value = std::move(root);
        }
        return {};
      }));
  // The two variants without content get their value here, from the index. Without this,
  // "nix_store_path" would leave `source` at its default, the variant's first alternative: an
  // ActivationStoreVersion with an empty version.
  if (index == 2)
    source.value = Source::NixStorePath{};
  if (index == 3)
    source.value = Source::ExternalDependency{};
  // `out` is written only here, after the checks, so a refused version id does not reach it.
  out = std::move(source);
  return {};
}

constexpr qv_json::FieldSpec<CurrentRuntime> kCurrentRuntimeFields[] = {
    qv_json::field<&CurrentRuntime::schema_version>("schema_version"),
    qv_json::field<&CurrentRuntime::root>("root"),
    qv_json::field_with<&CurrentRuntime::source, &read_source>("source"),
    qv_json::field<&CurrentRuntime::activated_at_unix_seconds>("activated_at_unix_seconds"),
    qv_json::field<&CurrentRuntime::metadata>("metadata")};
constexpr qv_json::RecordSpec<CurrentRuntime> kCurrentRuntime{"struct CurrentRuntime",
                                                              kCurrentRuntimeFields};

}  // namespace

std::expected<CurrentRuntime, qv_json::Error> read_current_runtime(std::string_view json) {
  auto document = qv_json::parse(json);
  if (!document)
    return std::unexpected(std::move(document).error());
  CurrentRuntime runtime;
  if (auto read = qv_json::read_record(qv_json::Reader::from_text(json), *document, kCurrentRuntime,
                                       runtime);
      !read) {
    // A read error is given its place in the text here, which is why `json` is needed again; a
    // parse error is passed on above as it came.
    return std::unexpected(std::move(read).error().located_in(json));
  }
  return runtime;
}

}  // namespace qv_activation_store
