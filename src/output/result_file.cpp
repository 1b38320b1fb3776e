// The result file: header and one fixed-layout line per pattern.
#include "output/result_file.hpp"

#include <sstream>

#include "common/layout.hpp"

namespace pelorin {

namespace {

constexpr float kUnsolvedFit = 999.999f;  // shows as 999.999

std::string line_text(std::int64_t i, float phi1, float Phi, float phi2, int used, int all,
                      float fit) {
  std::string s;
  s.reserve(57);
  s += skip(1);
  s += fmt_int(i, 10);
  s += skip(3);
  s += fmt_fix(phi1, 8, 2);
  s += fmt_fix(Phi, 8, 2);
  s += fmt_fix(phi2, 8, 2);
  s += skip(2);
  s += fmt_int(used, 4);
  s += skip(1);
  s += fmt_int(all, 3);
  s += fmt_fix(fit, 8, 3);
  s += '\n';
  return s;
}

}  // namespace

std::string result_file_name(const std::string& inputName) {
  return inputName.substr(0, inputName.size() - 4) + "_pln.res";
}

void write_result_header(std::ostream& out, const std::string& inputName) {
  const std::string rule(55, '-');
  out << ' ' << std::string(55, '=') << '\n';
  out << ' ' << rule << '\n';
  out << '\n';
  out << " Pelorin : Solutions for " << inputName << '\n';
  out << '\n';
  out << ' ' << rule << '\n';
  out << "         no      ph1_1     Phi   phi_2  used/all     fit\n";
  out << ' ' << rule << '\n';
}

void write_result_line(std::ostream& out, const ResultLine& line) {
  if (line.fit.solved)
    out << line_text(line.pattern, line.phi1, line.Phi, line.phi2, line.fit.used, line.all,
                     line.fit.fit);
  else
    out << line_text(line.pattern, -1.0f, -1.0f, -1.0f, 0, line.all, kUnsolvedFit);
}

bool parse_result_line(const std::string& text, WrittenResultLine& line) {
  std::istringstream s(text);
  WrittenResultLine l;
  if (!(s >> l.pattern >> l.phi1 >> l.Phi >> l.phi2 >> l.used >> l.all >> l.fit)) return false;
  line = l;
  return true;
}

}  // namespace pelorin
