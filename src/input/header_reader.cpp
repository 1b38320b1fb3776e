// Defaults and the keyword-tagged header of a .pln input file.
#include "input/header_reader.hpp"

#include <cmath>
#include <cstdio>

#include "common/constants.hpp"
#include "common/fatal_error.hpp"
#include "common/layout.hpp"
#include "common/text.hpp"
#include "crystal/symmetry.hpp"

namespace pelorin {

namespace {

constexpr std::size_t kKeywordCapacity = 128;

// Blanks and tabs at both ends.
std::string trimmed(const std::string& s) { return trim(s, " \t"); }

// A small positive real in 10 columns, as 1.0E-09.
std::string fmt_sci(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.1E", value);
  return text;
}

int read_one_int(FreeFormatReader& reader, int current, Message message) {
  int value = current;
  if (!reader.read_ints(&value, 1)) fail(message);
  return value;
}

// S T N P M: indexed vectors, tolerance (degrees), maximum index, significance
// limit, minimum vectors left; an empty value keeps the current one.
void read_grain_search(FreeFormatReader& reader, RunSettings& settings) {
  float reals[5] = {static_cast<float>(settings.indexedVectors), settings.grainTolerance,
                    static_cast<float>(settings.maximumIndex),
                    static_cast<float>(settings.significance),
                    static_cast<float>(settings.minimumVectors)};
  if (!reader.read_reals(reals, 5)) fail(Message::kReadGrainSearch);
  if (grain_search_out_of_range(reals) >= 0) fail(Message::kGrainSearchOutOfRange);
  settings.indexedVectors = static_cast<int>(reals[0]);
  settings.grainTolerance = reals[1];
  settings.maximumIndex = static_cast<int>(reals[2]);
  settings.significance = static_cast<double>(reals[3]);
  settings.minimumVectors = static_cast<int>(reals[4]);
}

}  // namespace

void check_basis_count(int n) {
  if (n > kMaxBasis) fail(Message::kTooManyBasisVectors);
}

void check_symmetry_count(int n) {
  if (n < 1 || n > kMaxSymmetry) fail(Message::kSymmetryCountOutOfRange);
}

int grain_search_out_of_range(const float values[5]) {
  const auto whole = [](float x, float lo, float hi) {
    return x >= lo && x <= hi && x == std::floor(x);
  };
  const bool fits[5] = {whole(values[0], 3, kMaxVectors), values[1] >= 0.01f && values[1] <= 2.0f,
                        whole(values[2], 1, kMaxLaueIndex),
                        values[3] >= 1e-30f && values[3] <= 0.1f,
                        whole(values[4], 3, kMaxLaueVectors)};
  for (int k = 0; k < 5; ++k)
    if (!fits[k]) return k;
  return -1;
}

void check_complete_pair_matching(int n) {
  if (n != 0 && n != 1) fail(Message::kCompletePairMatchingOutOfRange);
}

void check_maximum_vectors(int n) {
  if (n < 33 || n > kMaxLaueVectors) fail(Message::kMaximumVectorsOutOfRange);
}

void check_grains_per_pattern(int n) {
  if (n < 1 || n > kMaxGrains) fail(Message::kGrainsPerPatternOutOfRange);
}

void check_strategy(int n) {
  if (n < 1 || n > 4) fail(Message::kStrategyOutOfRange);
}

void check_strategy_parameters(float p1Degrees, float p2Degrees) {
  // Compared in single precision so that 0.1 written in the file passes; the
  // negated form also turns away a NaN, which only other callers can give.
  if (!(p1Degrees >= 0.1f && p1Degrees <= 10.0f)) fail(Message::kP1OutOfRange);
  if (!(p2Degrees >= 0.1f && p2Degrees <= 10.0f)) fail(Message::kP2OutOfRange);
}

void set_strategy_parameters(RunSettings& settings, float p1Degrees, float p2Degrees) {
  settings.p1 = degrees_to_radians(p1Degrees);
  settings.p2 = degrees_to_radians(p2Degrees);
  settings.cosP2 = std::cos(settings.p2);
}

Mat3 symmetry_operation(float x, float y, float z, float angleDegrees) {
  return rotation_from_axis_angle(degrees_to_radians(angleDegrees), Vec3{x, y, z});
}

void set_defaults(RunSettings& settings, CrystalModel& crystal) {
  settings = RunSettings{};
  crystal.basisCount = 3;
  crystal.basis = {};
  crystal.basis[0] = {1, 0, 0};
  crystal.basis[1] = {0, 1, 0};
  crystal.basis[2] = {0, 0, 1};
  crystal.familyCount = 4;
  crystal.millerIndices = {};
  crystal.millerIndices[0] = {1, 1, 1, 0, 0, 0};
  crystal.millerIndices[1] = {0, 0, 2, 0, 0, 0};
  crystal.millerIndices[2] = {0, 2, 2, 0, 0, 0};
  crystal.millerIndices[3] = {1, 1, 3, 0, 0, 0};
  crystal.symmetryCount = 24;
  crystal.symmetry = {};
  default_cubic_rotations(crystal.symmetry.data());
}

void read_input_file(const std::string& name, FreeFormatReader& reader, Console& console,
                     RunSettings& settings, CrystalModel& crystal) {
  for (int k = 0; k < 16; ++k) console.empty_line();
  for (;;) {
    std::string first;
    SectionStatus status = SectionStatus::kScanFailure;
    if (reader.read_text(first, 1)) {
      if (first == "_") {
        status = read_keyword_section(reader, console, settings, crystal);
        if (status == SectionStatus::kPatternData) return;
      } else {
        status = SectionStatus::kKeepScanning;  // comments and any other lines are passed over
      }
    }
    if (status == SectionStatus::kScanFailure) fail("Error reading " + trimmed(name) + ".");
  }
}

SectionStatus read_keyword_section(FreeFormatReader& reader, Console& console,
                                   RunSettings& settings, CrystalModel& crystal) {
  reader.step_back();
  std::string keyword;
  if (!reader.read_text(keyword, kKeywordCapacity + 1)) return SectionStatus::kScanFailure;
  // A keyword longer than the buffer never matches.
  if (keyword.size() > kKeywordCapacity) return SectionStatus::kScanFailure;
  keyword = trimmed(keyword);

  if (keyword == "_NumberOfBasisVectors") {
    const int n = read_one_int(reader, crystal.basisCount, Message::kReadBasisCount);
    check_basis_count(n);
    crystal.basisCount = n;
    console.line(" Number of basis vectors : " + skip(8) + fmt_int(n, 6));
  } else if (keyword == "_LatticeBasis") {
    for (int i = 0; i < crystal.basisCount; ++i) {
      Vec3& v = crystal.basis[static_cast<size_t>(i)];
      float values[3] = {v.x, v.y, v.z};
      if (!reader.read_reals(values, 3)) fail(Message::kReadLatticeBasis);
      v = {values[0], values[1], values[2]};
      console.line(" Basis vector" + fmt_int(i + 1, 2) + " : " + fmt_fix(v.x, 13, 6) +
                   fmt_fix(v.y, 13, 6) + fmt_fix(v.z, 13, 6));
    }
  } else if (keyword == "_NumberOfFamiliesOfReflectingPlanes") {
    int n = read_one_int(reader, crystal.familyCount, Message::kReadFamilyCount);
    if (n > kMaxFamilies) n = kMaxFamilies;
    if (n < 1) fail(Message::kFamilyCountTooSmall);
    crystal.familyCount = n;
    console.line(" Number of families of reflecting planes : " + skip(8) + fmt_int(n, 6));
  } else if (keyword == "_FamiliesOfReflectingPlanes") {
    const int indices = crystal.basisCount > 0 ? crystal.basisCount : 0;
    for (int k = 0; k < crystal.familyCount; ++k) {
      if (!reader.read_ints(crystal.millerIndices[static_cast<size_t>(k)].data(), indices))
        fail(Message::kReadFamilies);
    }
    console.line(" Families of reflecting planes                       read ");
  } else if (keyword == "_NumberOfSymmetryOperations") {
    const int n = read_one_int(reader, crystal.symmetryCount, Message::kReadSymmetryCount);
    check_symmetry_count(n);
    crystal.symmetryCount = n;
    console.line(" Number of symmetry operations : " + skip(18) + fmt_int(n, 6));
  } else if (keyword == "_SymmetryOperations") {
    float values[4] = {0, 0, 0, 0};  // an empty value repeats the previous group's
    for (int k = 0; k < crystal.symmetryCount; ++k) {
      if (!reader.read_reals(values, 4)) fail(Message::kReadSymmetryOperations);
      crystal.symmetry[static_cast<size_t>(k)] =
          symmetry_operation(values[0], values[1], values[2], values[3]);
    }
    console.line(" Symmetry operations                                 read ");
  } else if (keyword == "_IndexingStrategy") {
    const int n = read_one_int(reader, settings.indexingStrategy, Message::kReadIndexingStrategy);
    check_strategy(n);
    settings.indexingStrategy = n;
    console.line(" Indexing strategy : " + skip(30) + fmt_int(n, 6));
  } else if (keyword == "_ParametersOfStrategy") {
    float values[2] = {radians_to_degrees(settings.p1), radians_to_degrees(settings.p2)};
    if (!reader.read_reals(values, 2)) fail(Message::kReadParameters);
    check_strategy_parameters(values[0], values[1]);
    set_strategy_parameters(settings, values[0], values[1]);
    console.line(" Parameters p_1 & p_2 of strategy : " + skip(1) +
                 fmt_fix(radians_to_degrees(settings.p1), 10, 4) +
                 fmt_fix(radians_to_degrees(settings.p2), 10, 4));
  } else if (keyword == "_NumberOfPatterns") {
    const int n = read_one_int(reader, settings.numberOfPatterns, Message::kReadPatternCount);
    if (n < 1) fail(Message::kPatternCountTooSmall);
    settings.numberOfPatterns = n;
    console.line(" Number of patterns : " + skip(26) + fmt_int(n, 9));
  } else if (keyword == "_PrintComputationTime") {
    const int n = read_one_int(reader, settings.printComputationTime, Message::kReadPrintTime);
    settings.printComputationTime = n;
    console.line(" Print computation time : " + skip(25) + fmt_int(n, 6));
  } else if (keyword == "_PrintStatistics") {
    const int n = read_one_int(reader, settings.printStatistics, Message::kReadPrintStatistics);
    settings.printStatistics = n;
    console.line(" Print statistics : " + skip(31) + fmt_int(n, 6));
  } else if (keyword == "_CompletePairMatching") {
    const int n =
        read_one_int(reader, settings.completePairMatching, Message::kReadCompletePairMatching);
    check_complete_pair_matching(n);
    settings.completePairMatching = n;
    console.line(" Complete pair matching : " + skip(25) + fmt_int(n, 6));
  } else if (keyword == "_MaximumVectorsPerPattern") {
    const int n = read_one_int(reader, settings.maximumVectors, Message::kReadMaximumVectors);
    check_maximum_vectors(n);
    settings.maximumVectors = n;
    settings.laueMode = true;
    console.line(" Maximum vectors per pattern : " + skip(20) + fmt_int(n, 6));
  } else if (keyword == "_GrainsPerPattern") {
    const int n = read_one_int(reader, settings.grainsPerPattern, Message::kReadGrainsPerPattern);
    check_grains_per_pattern(n);
    settings.grainsPerPattern = n;
    settings.laueMode = true;
    console.line(" Grains per pattern : " + skip(29) + fmt_int(n, 6));
  } else if (keyword == "_GrainSearch") {
    read_grain_search(reader, settings);
    settings.laueMode = true;
    console.line(" Grain search : " + fmt_int(settings.indexedVectors, 6) +
                 fmt_fix(settings.grainTolerance, 10, 4) + fmt_int(settings.maximumIndex, 6) + " " +
                 fmt_sci(settings.significance) + fmt_int(settings.minimumVectors, 6));
  } else if (keyword == "_PatternData") {
    return SectionStatus::kPatternData;
  } else {
    return SectionStatus::kScanFailure;
  }
  return SectionStatus::kKeepScanning;
}

}  // namespace pelorin
