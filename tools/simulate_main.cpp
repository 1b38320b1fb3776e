// pelorin-simulate: writes a .pln of synthetic patterns and the truth CSV.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/load_model.hpp"
#include "tools/simulate.hpp"

namespace {

int usage() {
  std::cerr << "usage: pelorin-simulate TEMPLATE.pln OUT.pln TRUTH.csv [-n N] [-v V|VMIN-VMAX]\n"
               "                        [-s SIGMA_DEG] [-k OUTLIERS] [--seed S]\n"
               "The template's header defines the crystal and the settings; its patterns are ignored.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  std::vector<std::string> positional;
  SimulationOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (a == "-n") {
      options.patterns = std::atoll(value().c_str());
    } else if (a == "-v") {
      const std::string v = value();
      const auto dash = v.find('-');
      options.minVectors = std::atoi(v.substr(0, dash).c_str());
      options.maxVectors = dash == std::string::npos ? options.minVectors : std::atoi(v.substr(dash + 1).c_str());
    } else if (a == "-s") {
      options.sigmaDegrees = std::atof(value().c_str());
    } else if (a == "-k") {
      options.outliers = std::atoi(value().c_str());
    } else if (a == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3 || options.patterns < 0 || options.minVectors < 0 ||
      options.maxVectors < options.minVectors || options.maxVectors > kMaxVectors)
    return usage();

  std::ifstream in(positional[0], std::ios::binary);
  if (!in) {
    std::cerr << "pelorin-simulate: cannot open " << positional[0] << "\n";
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }

  // Read the header with the program's own reader and build its crystal.
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  std::istringstream header_text(all);
  RunSettings settings;
  CrystalModel crystal;
  std::string error;
  if (!load_model(header_text, positional[0], settings, crystal, error)) {
    std::cerr << "pelorin-simulate: the template is not valid:\n" << error;
    return 1;
  }

  std::ofstream out(positional[1], std::ios::binary);
  std::ofstream truth(positional[2], std::ios::binary);
  if (!out || !truth) {
    std::cerr << "pelorin-simulate: cannot write the output files\n";
    return 1;
  }
  for (const auto& l : header_with_pattern_count(lines, options.patterns)) out << l << '\n';
  truth << "pattern,phi1,Phi,phi2,n_true,n_outliers\n";

  const auto directions = distinct_directions(crystal);
  SimRandom random(options.seed);
  char buf[128];
  for (std::int64_t i = 1; i <= options.patterns; ++i) {
    const SimulatedPattern p = simulate_pattern(directions, options, random);
    out << "Pattern " << i << '\n' << p.vectors.size() << '\n';
    for (const Vec3& v : p.vectors) {
      std::snprintf(buf, sizeof buf, "%11.7f %11.7f %11.7f\n", static_cast<double>(v.x),
                    static_cast<double>(v.y), static_cast<double>(v.z));
      out << buf;
    }
    std::snprintf(buf, sizeof buf, "%lld,%.6f,%.6f,%.6f,%d,%d\n", static_cast<long long>(i), p.phi1,
                  p.Phi, p.phi2, p.trueCount, p.outlierCount);
    truth << buf;
  }
  return out.good() && truth.good() ? 0 : 1;
}
