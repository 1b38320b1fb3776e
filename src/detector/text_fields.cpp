// Lines and fields of the detector's text files.
#include "detector/text_fields.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>

namespace pelorin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kQuotedLength = 40;  // characters of a field shown in a message

}  // namespace

bool TextLines::next(std::string& line) {
  if (!std::getline(in_, line)) return false;
  ++number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (number_ == 1 && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    line.erase(0, kByteOrderMark.size());
  return true;
}

std::string TextLines::where() const { return name_ + " line " + std::to_string(number_) + ": "; }

bool open_text_file(const std::string& path, std::ifstream& in, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot open " + path + ": it is a folder";
    return false;
  }
  in.open(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  return true;
}

std::vector<std::string_view> split_fields(std::string_view line, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = line.find_first_not_of(separators, i)) != std::string_view::npos) {
    const std::size_t e = line.find_first_of(separators, i);
    out.push_back(line.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    i = e;
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool read_real(std::string_view text, double& value) {
  // from_chars takes no leading '+' and is the same in every locale.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return false;
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

std::string quoted(std::string_view text) {
  if (text.size() > kQuotedLength)
    return "\"" + std::string(text.substr(0, kQuotedLength)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

}  // namespace pelorin
