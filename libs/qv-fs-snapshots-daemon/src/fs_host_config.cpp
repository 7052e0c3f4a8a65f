/*
 * Turns a mount request into the configuration document of the FUSE host and puts it on disk.
 * fs_host_config_for_mount() fills a config from the request, serialize_fs_host_config() turns it
 * into JSON text through one helper per section, and persist_fs_host_config() writes that text to
 * a new file beside the target and renames it into place. Serialization can fail only on a path
 * that is not UTF-8, and it runs before any file is created. Until the rename succeeds,
 * NewFileBeside owns the new file and removes it on every early return.
 */
#include "qv_fs_snapshots_daemon/fs_host_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>

#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

using Json = qv_json::Value;

FsHostConfigError serialize_error(std::string_view reason) {
  return {FsHostConfigError::Kind::kSerialize,
          "failed to serialize config: " + std::string(reason),
          {}};
}

// `error` is an errno value. With ENOENT, the step "failed to replace" and the path /a/b, the text
// reads "failed to replace /a/b: No such file or directory".
FsHostConfigError io_error(std::string_view step, const std::filesystem::path& path, int error) {
  const std::error_code code(error, std::generic_category());
  return {FsHostConfigError::Kind::kIo,
          std::string(step) + " " + path.string() + ": " + code.message(), code};
}

// Readable by the host whatever user it runs as; written by the daemon only.
constexpr ::mode_t kFileMode = 0644;
// How many fresh names to try before giving up on a directory where each one
// is taken.
constexpr int kNameAttempts = 16;

// The new file the document is written to before it takes the final name;
// removed when it goes away before being renamed.
struct NewFileBeside {
  // Not owned: the host calls must outlive this object, because the destructor unlinks through
  // them.
  qv_platform::HostCalls* host;
  // Empty means there is nothing to remove: the file was renamed, or another object took it over.
  std::filesystem::path path;
  qv_base::UniqueFd fd;

  NewFileBeside(qv_platform::HostCalls& calls, std::filesystem::path name, qv_base::UniqueFd file)
      : host(&calls), path(std::move(name)), fd(std::move(file)) {}
  // The source path is emptied explicitly, since a moved-from path has an unspecified value. If it
  // kept the name, the destructor of the source would unlink the file that the new object still
  // uses.
  NewFileBeside(NewFileBeside&& other) noexcept
      : host(other.host), path(std::exchange(other.path, {})), fd(std::move(other.fd)) {}
  // Assigning would first have to close and unlink the file already held, so only construction can
  // move one.
  NewFileBeside& operator=(NewFileBeside&&) = delete;
  ~NewFileBeside() {
    fd.reset();
    if (!path.empty())
      (void)host->unlink(path);  // nothing more to do when this fails
  }
};

std::string random_suffix() {
  std::random_device source;
  // Two 32-bit draws make one 64-bit value, printed as 16 zero-padded hex digits; the 17th char of
  // the buffer holds the terminating NUL. Halves of 0x1 and 0xab give "00000001000000ab".
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Creates a file of a fresh name in the directory of `path`: exclusively, so
// neither a file nor a link already there is ever opened.
std::expected<NewFileBeside, FsHostConfigError> create_file_beside(
    qv_platform::HostCalls& host, const std::filesystem::path& path) {
  // Starting from EEXIST lets the loop begin. Only a taken name leads to another try; an error
  // such as EACCES ends the loop after one attempt and is the one reported. When all 16 names are
  // taken, the report is EEXIST.
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && last_error == EEXIST; ++attempt) {
    auto name = path;
    // For /run/a/host.json this gives /run/a/.host.json.<16 hex digits>.new. Staying in the same
    // directory matters: rename(2) cannot move a file to another filesystem.
    name.replace_filename("." + path.filename().native() + "." + random_suffix() + ".new");
    auto fd = host.open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd)
      return NewFileBeside(host, std::move(name), std::move(*fd));
    last_error = fd.error().code;
  }
  return std::unexpected(io_error("failed to create a new file beside", path, last_error));
}

std::expected<Json, FsHostConfigError> path_json(const std::filesystem::path& path) {
  // The host reads the document as UTF-8; a path it could not read back must
  // not be written.
  if (!qv_base::is_valid_utf8(path.native())) {
    return std::unexpected(serialize_error("path contains invalid UTF-8 characters"));
  }
  return Json(path.native());
}

std::expected<Json, FsHostConfigError> optional_path_json(
    const std::optional<std::filesystem::path>& path) {
  // An absent path still yields a value, so the caller writes its key either way.
  if (!path)
    return Json();
  return path_json(*path);
}

std::expected<Json, FsHostConfigError> path_list_json(
    const std::vector<std::filesystem::path>& paths) {
  Json list = Json::array();
  // The first path that is not UTF-8 ends the whole list with its error; no shortened list is
  // returned.
  for (const auto& path : paths)
    list.push(QV_TRY(path_json(path)));
  return list;
}

std::expected<Json, FsHostConfigError> memory_json(const FsHostMemoryConfig& memory) {
  Json json = Json::object();
  // Presence is tested, not the number, so a limit of 0 is written as 0 and stays distinct from no
  // limit given.
  json.push("max_bytes_in_memory",
            memory.max_bytes_in_memory ? Json(*memory.max_bytes_in_memory) : Json());
  json.push("spill_directory", QV_TRY(optional_path_json(memory.spill_directory)));
  return json;
}

// Holds no paths and so cannot fail, which is why it returns plain Json; the cache, security and
// interpose sections do the same.
Json limits_json(const FsHostLimitsConfig& limits) {
  Json json = Json::object();
  json.push("max_open_handles", limits.max_open_handles);
  json.push("max_branches", limits.max_branches);
  json.push("max_snapshots", limits.max_snapshots);
  return json;
}

Json cache_json(const FsHostCacheConfig& cache) {
  Json json = Json::object();
  json.push("attr_ttl_ms", cache.attr_ttl_ms);
  json.push("entry_ttl_ms", cache.entry_ttl_ms);
  json.push("negative_ttl_ms", cache.negative_ttl_ms);
  json.push("enable_readdir_plus", cache.enable_readdir_plus);
  json.push("auto_cache", cache.auto_cache);
  json.push("writeback_cache", cache.writeback_cache);
  json.push("direct_io", cache.direct_io);
  json.push("enable_passthrough", cache.enable_passthrough);
  return json;
}

Json security_json(const FsHostSecurityConfig& security) {
  Json json = Json::object();
  json.push("enforce_posix_permissions", security.enforce_posix_permissions);
  json.push("default_uid", security.default_uid);
  json.push("default_gid", security.default_gid);
  json.push("enable_windows_acl_compat", security.enable_windows_acl_compat);
  json.push("root_bypass_permissions", security.root_bypass_permissions);
  return json;
}

// Externally tagged, as the host expects: a bare string for the unit form, a
// single-key object for the others.
std::expected<Json, FsHostConfigError> backstore_json(const FsHostBackstore& backstore) {
  // There is no catch-all overload, so a new backstore alternative does not compile until its JSON
  // form is added here. A RAM disk with size_mb 64 becomes {"RamDisk": {"size_mb": 64}}.
  struct Visitor {
    std::expected<Json, FsHostConfigError> operator()(const FsHostInMemoryBackstore&) const {
      return Json("InMemory");
    }
    std::expected<Json, FsHostConfigError> operator()(const FsHostHostFsBackstore& b) const {
      Json body = Json::object();
      body.push("root", QV_TRY(path_json(b.root)));
      body.push("prefer_native_snapshots", b.prefer_native_snapshots);
      return Json::object().push("HostFs", std::move(body));
    }
    std::expected<Json, FsHostConfigError> operator()(const FsHostPersistentBackstore& b) const {
      Json body = Json::object();
      body.push("root", QV_TRY(path_json(b.root)));
      return Json::object().push("Persistent", std::move(body));
    }
    std::expected<Json, FsHostConfigError> operator()(const FsHostRamDiskBackstore& b) const {
      Json body = Json::object();
      body.push("size_mb", b.size_mb);
      return Json::object().push("RamDisk", std::move(body));
    }
    std::expected<Json, FsHostConfigError> operator()(const FsHostBumpAllocatorBackstore& b) const {
      Json body = Json::object();
      body.push("device_path", QV_TRY(path_json(b.device_path)));
      body.push("block_size", b.block_size);
      return Json::object().push("BumpAllocator", std::move(body));
    }
  };
  return std::visit(Visitor{}, backstore);
}

// Takes a bool because two separate enums, CopyupMode and OverlayMaterialization, are written with
// the same two words.
const char* lazy_or_eager(bool eager) {
  return eager ? "Eager" : "Lazy";
}

std::expected<Json, FsHostConfigError> overlay_json(const FsHostOverlayConfig& overlay) {
  const FsHostPathPolicy& policy = overlay.path_policy;
  Json path_policy = Json::object();
  path_policy.push("workspace_roots", QV_TRY(path_list_json(policy.workspace_roots)));
  path_policy.push("writable_carveouts", QV_TRY(path_list_json(policy.writable_carveouts)));
  path_policy.push("overlay_paths", QV_TRY(path_list_json(policy.overlay_paths)));
  path_policy.push("blacklisted_paths", QV_TRY(path_list_json(policy.blacklisted_paths)));
  path_policy.push("default_outside_policy",
                   policy.default_outside_policy == OutsidePolicy::kDeny ? "Deny" : "ReadOnly");

  Json json = Json::object();
  json.push("enabled", overlay.enabled);
  json.push("lower_root", QV_TRY(optional_path_json(overlay.lower_root)));
  json.push("copyup_mode", lazy_or_eager(overlay.copyup_mode == CopyupMode::kEager));
  json.push("visible_subdir", QV_TRY(optional_path_json(overlay.visible_subdir)));
  json.push("materialization",
            lazy_or_eager(overlay.materialization == OverlayMaterialization::kEager));
  json.push("require_reflink", overlay.require_reflink);
  json.push("path_policy", std::move(path_policy));
  return json;
}

Json interpose_json(const FsHostInterposeConfig& interpose) {
  Json json = Json::object();
  json.push("enabled", interpose.enabled);
  json.push("max_copy_bytes", interpose.max_copy_bytes);
  json.push("require_reflink", interpose.require_reflink);
  json.push("allow_windows_reparse", interpose.allow_windows_reparse);
  json.push("safety_net_subst", interpose.safety_net_subst);
  return json;
}

// The daemon keeps host content in its persistent store rather than letting
// the host write into the directory directly.
struct BackstoreFromRequest {
  // May be null, and is looked at only when the request asks for a HostFs backstore.
  const HeldDirectory* host_fs_root;

  FsHostBackstore operator()(const InMemoryBackstore&) const { return FsHostInMemoryBackstore{}; }
  FsHostBackstore operator()(const HostFsBackstore&) const {
    // Without a held directory there is no root to give the persistent store, so the host gets an
    // in-memory one.
    if (host_fs_root == nullptr)
      return FsHostInMemoryBackstore{};
    // The root comes from the held directory and not from the request, whose HostFs fields are not
    // read here.
    return FsHostPersistentBackstore{host_fs_root->tool_path};
  }
  FsHostBackstore operator()(const RamDiskBackstore& ram_disk) const {
    return FsHostRamDiskBackstore{ram_disk.value.size_mb};
  }
};

}  // namespace

// Fields not set here keep the defaults of FsHostConfig. This step cannot report an error: a root
// that is not UTF-8 passes through and is refused on serialization.
FsHostConfig fs_host_config_for_mount(const QuorvelFsFuseMountRequest& request,
                                      const HeldDirectory* host_fs_root) {
  FsHostConfig config;
  config.cache.writeback_cache = request.writeback_cache;
  config.security.default_uid = request.uid;
  config.security.default_gid = request.gid;
  config.backstore = std::visit(BackstoreFromRequest{host_fs_root}, request.backstore);
  return config;
}

std::expected<std::string, FsHostConfigError> serialize_fs_host_config(const FsHostConfig& config) {
  Json json = Json::object();
  // A value other than kInsensitivePreserving is written as "Sensitive".
  json.push("case_sensitivity", config.case_sensitivity == CaseSensitivity::kInsensitivePreserving
                                    ? "InsensitivePreserving"
                                    : "Sensitive");
  json.push("memory", QV_TRY(memory_json(config.memory)));
  json.push("limits", limits_json(config.limits));
  json.push("cache", cache_json(config.cache));
  json.push("enable_xattrs", config.enable_xattrs);
  json.push("enable_ads", config.enable_ads);
  json.push("track_events", config.track_events);
  json.push("security", security_json(config.security));
  json.push("backstore", QV_TRY(backstore_json(config.backstore)));
  json.push("overlay", QV_TRY(overlay_json(config.overlay)));
  json.push("interpose", interpose_json(config.interpose));
  return qv_json::to_pretty(json);
}

// Runs the overload below with the POSIX host calls; that one makes all its file calls through
// `host`.
std::expected<void, FsHostConfigError> persist_fs_host_config(const std::filesystem::path& path,
                                                              const FsHostConfig& config) {
  return persist_fs_host_config(*qv_platform::posix_host_calls(), path, config);
}

std::expected<void, FsHostConfigError> persist_fs_host_config(qv_platform::HostCalls& host,
                                                              const std::filesystem::path& path,
                                                              const FsHostConfig& config) {
  // Done before a file is created, so a config that cannot be serialized leaves the directory
  // untouched.
  const std::string text = QV_TRY(serialize_fs_host_config(config));
  NewFileBeside file = QV_TRY(create_file_beside(host, path));
  // Errors name the final path, not the random name of the new file.
  const auto failed = [&](std::string_view step, const qv_platform::HostError& error) {
    return std::unexpected(io_error(step, path, error.code));
  };
  if (auto written = host.write_all(file.fd.get(), text); !written)
    return failed("failed to write", written.error());
  // The mode given to open(2) is reduced by the process umask: under 077, 0644 becomes 0600 and a
  // host running as another user could not read the file. fchmod sets the full mode, and does so
  // before the file becomes visible under its final name.
  if (auto moded = host.fchmod(file.fd.get(), kFileMode); !moded)
    return failed("failed to set the mode of", moded.error());
  file.fd.reset();
  // rename(2) replaces the target in one step, so a reader opening `path` finds either the old
  // document or the complete new one. If it fails, the old document stays and the destructor of
  // `file` removes the new one.
  if (auto renamed = host.rename(file.path, path); !renamed)
    return failed("failed to replace", renamed.error());
  file.path.clear();  // it is `path` now
  return {};
}

}  // namespace qv_fs_snapshots_daemon::types
