// Lines and fields of the detector's text files (calibrations, peak lists):
// CR-LF read like LF, a leading UTF-8 byte-order mark dropped, numbers read
// the same in every locale.
#pragma once

#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Reads a stream line by line, counting the lines for messages.
class TextLines {
 public:
  TextLines(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  // The next line without its line end; false at the end of the stream.
  bool next(std::string& line);
  int number() const { return number_; }
  // "NAME line N: " for a message about the line just read.
  std::string where() const;
  // Whether the stream failed otherwise than by ending (a read error).
  bool failed() const { return in_.bad(); }

 private:
  std::istream& in_;
  std::string name_;
  int number_ = 0;
};

// Opens a file for reading; false with "cannot open PATH" (and the reason for
// a folder) in error.
bool open_text_file(const std::string& path, std::ifstream& in, std::string& error);

// The fields of a line separated by any of the characters of separators, runs
// of them counting as one; empty fields are not returned.
std::vector<std::string_view> split_fields(std::string_view line, std::string_view separators);

// The text without blanks and tabs at its ends.
std::string_view trim_blanks(std::string_view text);

// A finite real written as a decimal number ("12", "-0.5", "+1.5e3"); false
// for anything else, a number too large for double precision included.
bool read_real(std::string_view text, double& value);

// The field quoted for a message: "abc".
std::string quoted(std::string_view text);

}  // namespace pelorin
