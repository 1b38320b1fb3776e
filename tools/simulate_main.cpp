// pelorin-simulate: writes a .pln of synthetic patterns and the truth CSV.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/interruption.hpp"
#include "companion/load_model.hpp"
#include "companion/replacing_file.hpp"
#include "companion/simulate.hpp"
#include "companion/simulate_detector.hpp"
#include "companion/simulate_laue.hpp"
#include "detector/calibration_file.hpp"
#ifdef PELORIN_SIMULATE_CIF
#include "header/laue_intensity.hpp"
#endif

namespace {

using namespace pelorin;

// After Ctrl-C or SIGTERM: the files' temporaries go as the caller returns.
int interrupted() {
  std::cerr << "pelorin-simulate: interrupted; no file written\n";
  return 1;
}

constexpr const char* kNoGemmi =
    "pelorin-simulate: --cif needs the crystallography library gemmi, which this build lacks\n";

// Laue patterns on a detector: the phases of the CIF files (each grain its
// own, in turn), else the template's crystal alone; the peak lists beside.
int simulate_on_detector(const std::vector<std::string>& lines,
                         const std::vector<std::string>& files, const SimulationOptions& options,
                         const CrystalModel& crystal, int maxIndex) {
  std::string error;
  DetectorCalibration calibration;
  if (!read_calibration_file(options.laue.detector, calibration, error)) {
    std::cerr << "pelorin-simulate: " << error << "\n";
    return 1;
  }
  if (calibration.frameWidth == 0) {
    std::cerr << "pelorin-simulate: the calibration " << options.laue.detector
              << " gives no frame size, which the spots need\n";
    return 1;
  }
  std::vector<DetectorPhase> phases(std::max<std::size_t>(1, options.laue.cifs.size()));
  if (options.laue.cifs.empty()) {
    if (!template_phase(crystal, maxIndex, phases[0], error)) {
      std::cerr << "pelorin-simulate: the template's crystal: " << error << "\n";
      return 1;
    }
  }
  for (std::size_t k = 0; k < options.laue.cifs.size(); ++k) {
#ifdef PELORIN_SIMULATE_CIF
    if (!header::detector_phase(crystal, options.laue, options.laue.cifs[k], maxIndex, phases[k],
                                error)) {
      std::cerr << "pelorin-simulate: " << error << "\n";
      return 1;
    }
#else
    std::cerr << kNoGemmi;
    return 1;
#endif
  }
  SimulationOptions o = options;
  if (o.laue.peakDir.empty())
    o.laue.peakDir = std::filesystem::path(files[1]).replace_extension().string() + "_peaks";
  return write_detector_simulation(lines, files, o, crystal, calibration, phases, std::cerr);
}

// Writes the Laue patterns, the grains and the spots: all three files or none.
int simulate_laue(const std::vector<std::string>& lines, const std::vector<std::string>& files,
                  const SimulationOptions& options) {
  LaueTemplate found;
  std::string error;
  if (!read_laue_template(lines, found, error)) {
    std::cerr << "pelorin-simulate: " << error << "\n";
    return 1;
  }
  if (found.vectors && *found.vectors < options.laue.maxSpots) {
    std::cerr << "pelorin-simulate: the template's _MaximumVectorsPerPattern " << *found.vectors
              << " is below the " << options.laue.maxSpots << " spots of --spots\n";
    return 1;
  }
  const long long maxIndex = options.laue.maxIndex > 0 ? options.laue.maxIndex
                                                       : found.maxIndex.value_or(kDefaultLaueIndex);
  const bool onDetector = !options.laue.detector.empty();
  const int largest = onDetector ? kMaxLaueIndex : 12;  // 12 without a detector
  if (maxIndex < 1 || maxIndex > largest) {
    std::cerr << "pelorin-simulate: the template's _GrainSearch index " << maxIndex
              << " is not from 1 to " << largest << "\n";
    return 1;
  }
  // The crystal is all the simulation takes from the header.
  std::string all;
  for (const auto& l : without_laue_sections(lines)) all += l + "\n";
  std::istringstream header_text(all);
  RunSettings settings;
  CrystalModel crystal;
  if (!load_model(header_text, files[0], settings, crystal, error)) {
    std::cerr << "pelorin-simulate: the template is not valid:\n" << error;
    return 1;
  }
  if (onDetector)
    return simulate_on_detector(lines, files, options, crystal, static_cast<int>(maxIndex));
  std::vector<LaueReflection> reflections = laue_reflections(crystal, static_cast<int>(maxIndex));
  if (reflections.empty()) {
    std::cerr << "pelorin-simulate: the crystal of " << files[0] << " gives no reflection\n";
    return 1;
  }
  if (!options.laue.cif.empty()) {
#ifdef PELORIN_SIMULATE_CIF
    if (!header::weigh_by_structure(crystal, options.laue, reflections, error)) {
      std::cerr << "pelorin-simulate: " << error << "\n";
      return 1;
    }
#else
    std::cerr << kNoGemmi;
    return 1;
#endif
  }

  ReplacingFile outFile(files[1]), grainFile(files[2]), spotFile(files[3]);
  std::ostream& out = outFile.out();
  std::ostream& grains = grainFile.out();
  std::ostream& spots = spotFile.out();
  for (const auto& l :
       laue_header(lines, options.patterns, found, options.laue.maxSpots, options.laue.maxGrains))
    out << l << '\n';
  const std::string indices = crystal.basisCount == 4 ? "h,k,i,l" : "h,k,l";
  grains << truth_first_line(crystal) << "\npattern,grain,phi1,Phi,phi2,n_spots,strain\n";
  spots << truth_first_line(crystal) << "\npattern,vector,grain," << indices << ",intensity\n";
  SimRandom random(options.seed);
  char buf[128];
  for (std::int64_t i = 1; i <= options.patterns && !Interruption::requested(); ++i) {
    const SimulatedLauePattern p = simulate_laue_pattern(reflections, options, random);
    out << pattern_label(options, i) << '\n' << p.spots.size() << '\n';
    for (std::size_t v = 0; v < p.spots.size(); ++v) {
      const LaueSpot& spot = p.spots[v];
      std::snprintf(buf, sizeof buf, "%11.7f %11.7f %11.7f\n", static_cast<double>(spot.vector.x),
                    static_cast<double>(spot.vector.y), static_cast<double>(spot.vector.z));
      out << buf;
      spots << i << ',' << v + 1 << ',' << spot.grain;
      for (int j = 0; j < crystal.basisCount; ++j) spots << ',' << spot.hkl[static_cast<size_t>(j)];
      std::snprintf(buf, sizeof buf, ",%.6g\n", spot.intensity);
      spots << buf;
    }
    write_grain_rows(grains, i, p.grains);
  }
  if (Interruption::requested()) return interrupted();
  // All or none: patterns without their truth are of no use.
  ReplacingFile* const order[] = {&outFile, &grainFile, &spotFile};
  for (std::size_t k = 0; k < 3; ++k)
    if (!order[k]->commit(error)) {
      for (std::size_t j = 0; j < k; ++j) std::remove(files[j + 1].c_str());
      std::cerr << "pelorin-simulate: " << error << "\n";
      return 1;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Made first, so that it raises a noted signal after every file's
  // temporary is gone.
  const Interruption interruption;
  std::vector<std::string> positional;
  SimulationOptions options;
  std::string problem;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << simulate_usage();
    return std::cout.flush() ? 0 : 1;
  }
  if (!parse_simulate_args(std::vector<std::string>(argv + 1, argv + argc), positional, options,
                           problem)) {
    std::cerr << "pelorin-simulate: " << problem << "\n" << simulate_usage();
    return 2;
  }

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

  if (!has_pattern_data(lines)) {
    std::cerr << "pelorin-simulate: the template " << positional[0]
              << " has no _PatternData line; its header must end with one\n";
    return 1;
  }
  if (options.laue.on) return simulate_laue(lines, positional, options);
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

  ReplacingFile outFile(positional[1]);
  ReplacingFile truthFile(positional[2]);
  std::ostream& out = outFile.out();
  std::ostream& truth = truthFile.out();
  for (const auto& l : header_with_pattern_count(lines, options.patterns)) out << l << '\n';
  truth << truth_first_line(crystal) << "\npattern,phi1,Phi,phi2,n_true,n_outliers\n";

  const auto directions = distinct_directions(crystal);
  if (static_cast<std::size_t>(options.maxVectors) > directions.size())
    std::cerr << "pelorin-simulate: the crystal has " << directions.size()
              << " distinct reflection directions; patterns get at most that many vectors\n";
  SimRandom random(options.seed);
  // A map of grains: the grains first, then each point's pattern from its grain.
  const GrainMap grains = simulate_grain_map(options.map, random);
  char buf[128];
  for (std::int64_t i = 1; i <= options.patterns && !Interruption::requested(); ++i) {
    SimulatedPattern p;
    if (grains.grainOf.empty()) {
      p = simulate_pattern(directions, options, random);
    } else {
      const auto& o = grains.orientation[static_cast<std::size_t>(
          grains.grainOf[static_cast<std::size_t>(i - 1)])];
      const double g[3][3] = {{o[0], o[1], o[2]}, {o[3], o[4], o[5]}, {o[6], o[7], o[8]}};
      p = simulate_pattern_for(g, directions, options, random);
    }
    out << pattern_label(options, i) << '\n' << p.vectors.size() << '\n';
    for (const Vec3& v : p.vectors) {
      std::snprintf(buf, sizeof buf, "%11.7f %11.7f %11.7f\n", static_cast<double>(v.x),
                    static_cast<double>(v.y), static_cast<double>(v.z));
      out << buf;
    }
    std::snprintf(buf, sizeof buf, "%lld,%.6f,%.6f,%.6f,%d,%d\n", static_cast<long long>(i), p.phi1,
                  p.Phi, p.phi2, p.trueCount, p.outlierCount);
    truth << buf;
  }
  if (Interruption::requested()) return interrupted();
  // Both files or neither: patterns without their truth are of no use.
  if (!outFile.commit(error)) {
    std::cerr << "pelorin-simulate: " << error << "\n";
    return 1;
  }
  if (!truthFile.commit(error)) {
    std::remove(positional[1].c_str());
    std::cerr << "pelorin-simulate: " << error << "\n";
    return 1;
  }
  return 0;
}
