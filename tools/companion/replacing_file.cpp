// An output file written under a temporary name and renamed on success.
#include "companion/replacing_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace pelorin {

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
  // A name of its own beside the final one (the rename stays on one file system).
  std::string temp = path + ".partXXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return;  // out_ stays closed: commit reports the failure
  temp_ = temp;
  // mkstemp makes the file private; give it the permissions of an ordinary new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  out_.open(temp_, std::ios::binary | std::ios::trunc);
}

ReplacingFile::~ReplacingFile() {
  if (!done_ && !temp_.empty()) {
    out_.close();
    std::remove(temp_.c_str());
  }
}

bool ReplacingFile::commit(std::string& error) {
  done_ = true;
  out_.close();
  if (!temp_.empty() && !out_.fail() && std::rename(temp_.c_str(), path_.c_str()) == 0) return true;
  if (!temp_.empty()) std::remove(temp_.c_str());
  error = "cannot write " + path_;
  return false;
}

}  // namespace pelorin
