// Console primitives: plain lines, the line-control channel and the pause.
#include "console/console.hpp"

#include <cerrno>
#include <cstring>

namespace pelorin {

void Console::line(const std::string& text) {
  if (channelLineOpen_) {
    out_ << '\n';
    channelLineOpen_ = false;
  }
  out_ << text << '\n';
}

void Console::text(const std::string& text) {
  if (channelLineOpen_) {
    out_ << '\n';
    channelLineOpen_ = false;
  }
  out_ << text;
  out_.flush();
}

void Console::control(const std::string& record) {
  if (!record.empty() && record[0] == '+') {
    out_ << '\r' << record.substr(1);
  } else {
    out_ << '\n' << (record.empty() ? record : record.substr(1));
  }
  channelLineOpen_ = true;
  out_.flush();
}

void Console::finish() {
  if (channelLineOpen_) {
    out_ << '\n';
    channelLineOpen_ = false;
  }
  out_.flush();
}

bool Console::read_line(std::string& line) {
  if (!std::getline(in_, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string write_failure_reason(const std::string& name, int errnum) {
  return "cannot write " + name + ": " +
         (errnum != 0 ? std::strerror(errnum) : "the system gave no reason") +
         "; free space on the disk (or raise the file-size limit, ulimit -f) and run the input "
         "again: the lines written so far stay in the file";
}

void Console::report(const std::string& text) {
  if (err_ == nullptr) return;
  out_.flush();
  *err_ << "pelorin: " << text << '\n';
  err_->flush();
}

void Console::fail_to_write() {
  report(write_failure_reason(fileName_, errno));
  file_ = nullptr;  // the error's own pause must not try the file again
  fail(cannot_write(fileName_));
}

void Console::pause(const std::string& prompt) {
  if (file_ != nullptr && !file_->flush()) fail_to_write();
  const std::string shown = prompt.empty() ? " Press Enter to continue." : " " + prompt;
  std::string reply;
  for (;;) {
    line(shown);
    out_.flush();
    if (!read_line(reply)) return;  // closed input: never wait
    if (reply.find_first_not_of(" \t") == std::string::npos) return;
  }
}

void show_fatal_error(Console& console, const FatalError& error) {
  if (error.numbered()) {
    console.empty_line();
    console.line(" Error: " + error.text());
    console.empty_line();
  } else {
    console.line(" " + error.text());
  }
  console.pause();
}

}  // namespace pelorin
