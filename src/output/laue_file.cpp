// Laue mode's result and spot files.
#include "output/laue_file.hpp"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/layout.hpp"
#include "output/result_file.hpp"

namespace pelorin {

namespace {

constexpr int kRuleWidth = 63;

std::string rjust(const std::string& s, size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

// A double in fixed notation, w columns, d decimals; asterisks when too wide.
std::string fixed_double(double value, int w, int d) {
  char text[64];
  std::snprintf(text, sizeof text, "%*.*f", w, d, value);
  const std::string s = text;
  return static_cast<int>(s.size()) > w ? std::string(static_cast<size_t>(w), '*') : s;
}

std::string vectors(int n) { return std::to_string(n) + (n == 1 ? " vector" : " vectors"); }

}  // namespace

void write_laue_result_header(std::ostream& out, const std::string& inputName) {
  const std::string rule(kRuleWidth, '-');
  out << ' ' << std::string(kRuleWidth, '=') << '\n';
  out << ' ' << rule << '\n';
  out << '\n';
  out << " Pelorin : Solutions for " << inputName << '\n';
  out << '\n';
  out << ' ' << rule << '\n';
  out << ' ' << rjust("no", 10) << rjust("grain", 6) << "   " << rjust("ph1_1", 8)
      << rjust("Phi", 8) << rjust("phi_2", 8) << "  " << rjust("used/all", 9) << rjust("fit", 9)
      << '\n';
  out << ' ' << rule << '\n';
}

void write_laue_result_lines(std::ostream& out, const LaueResult& result) {
  if (result.grains.empty()) {
    if (result.all < 1000) {
      ResultLine unsolved;
      unsolved.pattern = result.pattern;
      unsolved.all = result.all;
      write_result_line(out, unsolved);
      return;
    }
    // A count of 1000 to 1024 vectors is one digit wider than the count
    // column: it takes the blank column before it from the used column, which
    // holds 0 here. The line keeps its length and columns, and every line of a
    // smaller count its bytes.
    const int countWidth = static_cast<int>(std::to_string(result.all).size());
    std::string s = skip(1) + fmt_int(result.pattern, 10) + skip(3);
    for (int a = 0; a < 3; ++a) s += fmt_fix(-1.0f, 8, 2);
    s += skip(2) + fmt_int(0, 7 - countWidth) + skip(1) + fmt_int(result.all, countWidth);
    out << s << fmt_fix(999.999f, 8, 3) << '\n';
    return;
  }
  for (size_t g = 0; g < result.grains.size(); ++g) {
    const Grain& grain = result.grains[g];
    std::string s = skip(1);
    s += fmt_int(result.pattern, 10);
    s += fmt_int(static_cast<std::int64_t>(g + 1), 6);
    s += skip(3);
    s += fmt_fix(grain.phi1, 8, 2);
    s += fmt_fix(grain.Phi, 8, 2);
    s += fmt_fix(grain.phi2, 8, 2);
    s += skip(2);
    s += fmt_int(grain.used, 4);
    s += skip(1);
    s += fmt_int(result.all, 4);
    s += fixed_double(grain.rms, 9, 4);
    out << s << '\n';
  }
}

std::string spot_file_name(const std::string& resultName) {
  return resultName.substr(0, resultName.size() - 4) + ".spots";
}

void write_spot_header(std::ostream& out, const std::string& inputName, int indexCount) {
  out << "# Pelorin spots for " << inputName << '\n';
  out << "# pattern vector grain " << (indexCount == 4 ? "h k i l" : "h k l") << '\n';
}

std::string left_out_line(std::int64_t pattern, int leftOut, int searched) {
  return "# pattern " + std::to_string(pattern) + ": " + vectors(leftOut) + " after the first " +
         std::to_string(searched) + " left out";
}

std::string left_out_note(std::int64_t pattern, int leftOut, int searched) {
  return " Note: pattern " + std::to_string(pattern) + " holds " + vectors(searched + leftOut) +
         "; the first " + std::to_string(searched) + " (_MaximumVectorsPerPattern) are searched, " +
         std::to_string(leftOut) + " left out.";
}

void write_spot_lines(std::ostream& out, const LaueResult& result, int indexCount) {
  if (result.leftOut > 0)
    out << left_out_line(result.pattern, result.leftOut, result.countAsRead - result.leftOut)
        << '\n';
  for (size_t v = 0; v < result.grainOf.size(); ++v) {
    out << result.pattern << ' ' << v + 1 << ' ' << result.grainOf[v];
    for (int i = 0; i < indexCount; ++i) out << ' ' << result.hkl[v][static_cast<size_t>(i)];
    out << '\n';
  }
}

std::string grain_file_name(const std::string& resultName) {
  return resultName.substr(0, resultName.size() - 4) + ".grains";
}

void write_grain_header(std::ostream& out, const std::string& inputName) {
  out << "# Pelorin grains for " << inputName << '\n';
  out << "# pattern grain q0 q1 q2 q3 (g: sample -> crystal, v_crystal = q* v_sample q)\n";
}

void write_grain_lines(std::ostream& out, const LaueResult& result) {
  for (size_t g = 0; g < result.grains.size(); ++g) {
    out << result.pattern << ' ' << g + 1;
    for (double c : result.grains[g].quaternion) {
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, c).ptr;
      out << ' ' << std::string_view(text, static_cast<size_t>(end - text));
    }
    out << '\n';
  }
}

}  // namespace pelorin
