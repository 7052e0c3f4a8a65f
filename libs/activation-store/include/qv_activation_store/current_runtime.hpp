#pragma once
// The activation store's record of the current runtime build: the content of
// its file "current.json".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "qv_json/error.hpp"

namespace qv_activation_store {

// Where the runtime root came from.
struct RuntimeRootSource {
  // `version` is always a portable path component.
  struct ActivationStoreVersion {
    std::string version;
    friend bool operator==(const ActivationStoreVersion&, const ActivationStoreVersion&) = default;
  };
  struct ImmutablePackageRoot {
    std::string channel;
    friend bool operator==(const ImmutablePackageRoot&, const ImmutablePackageRoot&) = default;
  };
  struct NixStorePath {
    friend bool operator==(const NixStorePath&, const NixStorePath&) = default;
  };
  struct ExternalDependency {
    friend bool operator==(const ExternalDependency&, const ExternalDependency&) = default;
  };
  std::variant<ActivationStoreVersion, ImmutablePackageRoot, NixStorePath, ExternalDependency>
      value;
  friend bool operator==(const RuntimeRootSource&, const RuntimeRootSource&) = default;
};

struct CurrentRuntime {
  std::uint32_t schema_version = 0;
  std::filesystem::path root;
  RuntimeRootSource source;
  std::uint64_t activated_at_unix_seconds = 0;
  // A key given twice keeps its last value. The current-build lookup reads
  // "daemon_pid_file".
  std::map<std::string, std::string, std::less<>> metadata;
  friend bool operator==(const CurrentRuntime&, const CurrentRuntime&) = default;
};

// Reads the whole text of "current.json"; errors carry line and column.
[[nodiscard]] std::expected<CurrentRuntime, qv_json::Error> read_current_runtime(
    std::string_view json);

}  // namespace qv_activation_store
