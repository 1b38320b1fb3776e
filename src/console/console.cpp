// Console primitives: plain lines, the line-control channel and the pause.
#include "console/console.hpp"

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

void Console::fail_to_write() {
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
