// Small file helpers shared by the end-to-end tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelorin::testing_support {

// The whole file, bytes as they are (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a text, without their line ends.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A new, empty folder of its own under the temporary folder (mkdtemp), so runs
// in parallel and leftovers of earlier runs never meet.
inline std::filesystem::path make_scratch_dir(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// A fresh folder of its own under the temporary directory (mkdtemp), removed with
// everything in it when the test ends: two runs of the suite never share one.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label) : path_(make_scratch_dir("pelorin-" + label)) {}
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pelorin::testing_support
