// Free-format (list-directed) reading of the input file, one group of items per read.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace pelorin {

// Every read starts at the beginning of the next unread line and reads one
// group of items: items are separated by blanks (a tab is a blank), by a comma
// with or without blanks around it, or by the end of a line; a group may run
// over several lines, and lines holding no item are passed over. Once the group
// is complete the rest of its last line is discarded. A slash ends the group at
// once; an empty value between commas, or a leading comma, leaves its item
// unchanged; "r*value" stands for r copies and "r*" for r empty values. The end
// of the input inside a group, or a value that does not convert, fails the read
// (false); items already assigned keep their new values.
class FreeFormatReader {
 public:
  // The stream is read ahead in large blocks: nothing else may read from it
  // while the reader is in use.
  explicit FreeFormatReader(std::istream& in) : in_(in) {}

  // Reads one whole line, whatever it holds; false at the end of the input.
  bool read_line(std::string& line);

  // The next read starts again at the beginning of the line read last.
  void step_back() { replay_ = haveLine_; }

  // Number of the line the next read starts on, counted from 0.
  std::size_t next_line_number() const { return taken_ - (replay_ ? 1 : 0); }

  // True once every line has been taken and none is waiting to be read again.
  bool exhausted() const { return !replay_ && atEnd_ && begin_ == end_; }

  bool read_ints(int* values, int count);
  bool read_reals(float* values, int count);
  // One text item: up to a blank, comma, slash or line end, or a string between
  // apostrophes or quotation marks; only its first `capacity` characters are kept.
  bool read_text(std::string& text, std::size_t capacity);

  // Conversions used for every numeric item (exposed for the file-name reply
  // and for tests). Integers: optional sign and digits within 32 bits. Reals:
  // optional sign, digits with an optional point, optional exponent with the
  // letter E, e, D or d; finite in single precision.
  static bool parse_int(std::string_view token, int& value);
  static bool parse_real(std::string_view token, float& value);

 private:
  template <typename Assign>
  bool read_group(int count, bool text, Assign assign);
  bool next_line();
  bool fill();

  std::istream& in_;
  std::string buffer_;  // bytes read ahead; the unread ones are [begin_, end_)
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;     // the stream has nothing more to give
  std::string_view line_;  // the line read last, inside buffer_
  bool haveLine_ = false;
  bool replay_ = false;
  std::size_t taken_ = 0;  // lines taken from the stream
};

}  // namespace pelorin
