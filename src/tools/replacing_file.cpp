// An output file written under a temporary name and renamed on success.
#include "tools/replacing_file.hpp"

#include <unistd.h>

#include <cstdio>

namespace pelorin {

ReplacingFile::ReplacingFile(const std::string& path)
    // The process id keeps two tools writing the same name apart.
    : path_(path), temp_(path + ".part" + std::to_string(getpid())) {
  out_.open(temp_, std::ios::binary | std::ios::trunc);
}

ReplacingFile::~ReplacingFile() {
  if (!done_) {
    out_.close();
    std::remove(temp_.c_str());
  }
}

bool ReplacingFile::commit(std::string& error) {
  done_ = true;
  out_.close();
  if (!out_.fail() && std::rename(temp_.c_str(), path_.c_str()) == 0) return true;
  std::remove(temp_.c_str());
  error = "cannot write " + path_;
  return false;
}

}  // namespace pelorin
