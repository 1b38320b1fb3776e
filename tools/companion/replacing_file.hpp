// An output file written under a temporary name beside its final one and renamed
// only when every write succeeded: the final name never holds a partial file.
#pragma once

#include <fstream>
#include <string>

namespace pelorin {

class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& path);
  // A file never committed (an error, an exception) leaves no temporary behind.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::ostream& out() { return out_; }
  // Closes the temporary file and renames it to the final name. False, with
  // "cannot write <path>" in error and the temporary removed, when a write, the
  // close or the rename failed; the final name is then left as it was.
  bool commit(std::string& error);

 private:
  std::string path_;
  std::string temp_;
  std::ofstream out_;
  bool done_ = false;
};

}  // namespace pelorin
