#pragma once
// Identifiers and small records of the resource operations: random UUIDs,
// container and volume identifiers, the container status, probe results
// and the options of a load or unload task.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv_platform::fskit {

class Uuid {
 public:
  // A new random (version 4) UUID.
  [[nodiscard]] static Uuid random();

  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  // "1b4e28ba-2fa1-11d2-883f-0016d3cca427".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

struct ContainerIdentifier {
  Uuid uuid;
  friend bool operator==(const ContainerIdentifier&, const ContainerIdentifier&) = default;
};

struct VolumeIdentifier {
  Uuid uuid;
  friend bool operator==(const VolumeIdentifier&, const VolumeIdentifier&) = default;
};

enum class ContainerStatus : std::uint8_t { not_ready, ready, active, blocked };

enum class ProbeUsability : std::uint8_t { usable, not_recognized };

struct ProbeResult {
  ProbeUsability usability = ProbeUsability::not_recognized;
  std::string name;
  ContainerIdentifier container_id;

  [[nodiscard]] static ProbeResult usable(std::string name, ContainerIdentifier container_id) {
    return {ProbeUsability::usable, std::move(name), container_id};
  }
};

// The options of a load, unload, activate or deactivate task, as the
// command line of the mount gave them.
struct TaskOptions {
  std::vector<std::string> arguments;
};

}  // namespace qv_platform::fskit
