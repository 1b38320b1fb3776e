// The result file: header and one fixed-layout line per pattern.
#include "output/result_file.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"
#include "common/layout.hpp"
#include "output/euler.hpp"

namespace pelorin {

namespace {

constexpr float kCountRounding = 5.0e-6f;      // 4.99999987e-6: k just above an integer
constexpr float kUnsolvedFit = 999.999f;       // shows as 999.999
constexpr double kPiSingle = 3.1415927f;       // conversions use single-precision pi

double to_degrees(double radians) { return radians * 180.0 / kPiSingle; }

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

void write_result_line(std::ostream& out, std::int64_t i, int all, const Solution& solution,
                       const CrystalModel& crystal, RunStatistics& stats, int printStatistics) {
  if (solution.count > 0) {
    const Mat3 p = select_reduced_orientation(solution.rotation, crystal.symmetry.data(),
                                              crystal.symmetryCount);
    const EulerAngles e = euler_from_matrix(p);
    const float f = solution.fit;
    const int k = static_cast<int>(f + kCountRounding);
    const int used = all - k;
    if (used > 1) {
      double q = (static_cast<double>(all) - static_cast<double>(f)) / used;
      q = std::clamp(q, -1.0, 1.0);
      const float fit = static_cast<float>(to_degrees(std::acos(q)));
      out << line_text(i, static_cast<float>(to_degrees(e.phi1)),
                       static_cast<float>(to_degrees(e.Phi)),
                       static_cast<float>(to_degrees(e.phi2)), used, all, fit);
      accumulate_statistics(stats, printStatistics, all, used, fit);
      return;
    }
  }
  out << line_text(i, -1.0f, -1.0f, -1.0f, 0, all, kUnsolvedFit);
  count_unsolved(stats);
}

}  // namespace pelorin
