#pragma once
// The sizes exec weighs in a launch's argv and environment, however the
// launch is held: decoded, or still in the request's bytes (request_bounds),
// so that one rule (exec_bounds) judges both.
//
//   const DecodedArgumentSizes sizes(request.argv, request.env);
//   if (auto refusal = oversize_arguments("RunElevated", sizes, limits)) ...

#include <cstddef>
#include <vector>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::server {

// One environment entry as the bounds see it: its name, and its value's
// length (a value may hold a secret; no bound reads it).
struct EnvEntrySize {
  qv_ssz::ByteView name;
  std::size_t value_bytes = 0;
};

class ArgumentSizes {
 public:
  virtual ~ArgumentSizes() = default;
  [[nodiscard]] virtual std::size_t argv_count() const = 0;
  // Bytes of argv[index], without its NUL.
  [[nodiscard]] virtual std::size_t argv_bytes(std::size_t index) const = 0;
  [[nodiscard]] virtual std::size_t env_count() const = 0;
  [[nodiscard]] virtual EnvEntrySize env_entry(std::size_t index) const = 0;
};

// The sizes of a decoded launch; refers to the vectors, which must outlive it.
class DecodedArgumentSizes final : public ArgumentSizes {
 public:
  DecodedArgumentSizes(const std::vector<types::ByteString>& argv,
                       const std::vector<types::EnvEntry>& env)
      : argv_(argv), env_(env) {}

  [[nodiscard]] std::size_t argv_count() const override { return argv_.size(); }
  [[nodiscard]] std::size_t argv_bytes(std::size_t index) const override {
    return argv_[index].size();
  }
  [[nodiscard]] std::size_t env_count() const override { return env_.size(); }
  [[nodiscard]] EnvEntrySize env_entry(std::size_t index) const override {
    return {.name = env_[index].name, .value_bytes = env_[index].value.size()};
  }

 private:
  const std::vector<types::ByteString>& argv_;
  const std::vector<types::EnvEntry>& env_;
};

}  // namespace qv_fs_snapshots_daemon::server
