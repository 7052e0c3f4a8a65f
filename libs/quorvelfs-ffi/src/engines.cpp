// Creating and destroying engines.

#include "c_call.hpp"
#include "engine_config.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "qv_json/parse.hpp"

using quorvelfs_ffi::engine_registry;
using quorvelfs_ffi::kQfInvalid;
using quorvelfs_ffi::kQfSuccess;

extern "C" int32_t qf_fs_create(const char* config_json, uint64_t* out_handle) {
  return quorvelfs_ffi::c_boundary([&]() -> std::int32_t {
    if (const auto failed = quorvelfs_ffi::check_arguments({config_json}, {out_handle});
        failed != kQfSuccess) {
      return failed;
    }
    const auto document = qv_json::parse(config_json);
    // Only text that does not parse is refused here; odd members in a parsed document fall back to
    // defaults.
    if (!document)
      return kQfInvalid;
    // Why the engine could not be made is not the volume's to tell apart.
    auto engine = quorvelfs_ffi::FsCore::create(quorvelfs_ffi::engine_config_from_json(*document));
    // Returning before the assignment below leaves out_handle unwritten when no engine was made.
    if (!engine)
      return kQfInvalid;
    *out_handle = engine_registry().add(std::move(*engine));
    return kQfSuccess;
  });
}

extern "C" int32_t qf_fs_destroy(uint64_t handle) {
  return quorvelfs_ffi::c_boundary([&] {
    // This drops the registry's reference only: calls under way keep the engine alive until they
    // end. An unknown handle erases nothing and still succeeds.
    engine_registry().remove(handle);
    return kQfSuccess;
  });
}
