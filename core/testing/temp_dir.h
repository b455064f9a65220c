// Test support: where tests put their temporary files and directories, the
// temporary directory of whoever runs them (TMPDIR when it is set, else /tmp).
// temp_template throws std::filesystem::filesystem_error when that directory
// does not exist.
#pragma once

#include <filesystem>
#include <string>

namespace kestrano::testing {

// "<temporary directory>/<prefix>XXXXXX", a template for mkstemp or mkdtemp,
// which replace the Xs in place (pass its data()).
inline std::string temp_template(const std::string& prefix) {
  return (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
}

}  // namespace kestrano::testing
