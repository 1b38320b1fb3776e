// Console primitives: plain lines, the line-control channel and the pause.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "common/fatal_error.hpp"

namespace pelorin {

// The line that reports a file that cannot be written.
inline std::string cannot_write(const std::string& name) {
  return "Error: Cannot write " + name + ".";
}

// Why a file of the run could not be written, after the system's reason (errno):
// what the user can do. Shown on standard error, beside the console's own line.
std::string write_failure_reason(const std::string& name, int errnum);

class Console {
 public:
  // `err`, when given, receives the reasons behind a failure (report).
  Console(std::ostream& out, std::istream& in, std::ostream* err = nullptr)
      : out_(out), in_(in), err_(err) {}

  // A plain line; a line of the control channel still open is ended first.
  void line(const std::string& text);
  void empty_line() { line(std::string()); }
  // Text without a line break (the file-name prompt).
  void text(const std::string& text);
  // A record of the line-control channel: "+" writes over the current line,
  // a blank or an empty record starts a new line; the line stays open.
  void control(const std::string& record);
  // Ends an open control-channel line (the process is about to end).
  void finish();

  // Reads one line without its line end (LF or CR-LF); false at end of input.
  bool read_line(std::string& line);

  // Writes the prompt (default "Press Enter to continue.") and waits for an
  // empty reply; returns at once when the input has ended.
  void pause(const std::string& prompt = std::string());

  void flush() { out_.flush(); }

  // "pelorin: " and the text on the error stream (none: nothing), after the
  // console's lines so far: the reason shows just before the error line.
  void report(const std::string& text);

  // A file being written that every pause flushes first, so that nothing
  // computed is lost while the program waits (or is stopped there).
  void keep_flushed(std::ostream* file, const std::string& name = std::string()) {
    file_ = file;
    fileName_ = name;
  }
  // The kept file could not be written (disk full, file-size limit): ends the
  // job with the error "Error: Cannot write <name>.".
  [[noreturn]] void fail_to_write();

 private:
  std::ostream& out_;
  std::istream& in_;
  std::ostream* err_ = nullptr;
  bool channelLineOpen_ = false;
  std::ostream* file_ = nullptr;
  std::string fileName_;
};

// Shows a fatal message: a numbered one as "Error: " and its text between empty
// lines, a line of its own as a free-layout line; then the pause.
void show_fatal_error(Console& console, const FatalError& error);

// A console whose output is discarded and whose input is closed: for reading a
// header without its echo.
class SilentConsole : public Console {
 public:
  SilentConsole() : Console(sink_, none_) {}

 private:
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
  };
  NullBuffer buffer_;
  std::ostream sink_{&buffer_};
  std::istream none_{&buffer_};
};

}  // namespace pelorin
