#pragma once
// The repository files and workflow commands that completion offers, as
// taken once when the launcher starts.

#include <string>

namespace qv_background::view_model {

struct AutocompleteFile {
  std::string path;  // relative to the repository root
  std::string detail;

  friend bool operator==(const AutocompleteFile&, const AutocompleteFile&) = default;
};

struct AutocompleteWorkflow {
  std::string name;
  std::string description;

  friend bool operator==(const AutocompleteWorkflow&, const AutocompleteWorkflow&) = default;
};

}  // namespace qv_background::view_model
