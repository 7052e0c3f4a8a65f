#pragma once
// Which command names may be offered as workflows, and where the workflow
// files live when there is no repository.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv_workflows {

struct WorkflowConfig {
  // Allowed command names, matched exactly.
  std::vector<std::string> whitelist = {"git",     "cargo", "npm",  "node",   "python",
                                        "python3", "ruby",  "make", "docker", "kubectl"};
  // Consulted only by a processor without a repository root.
  std::optional<std::filesystem::path> workflows_dir;

  friend bool operator==(const WorkflowConfig&, const WorkflowConfig&) = default;
};

}  // namespace qv_workflows
