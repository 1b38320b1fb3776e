// Microbenchmarks of the hot operations of indexing, the Laue forward model and a map's picture.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "companion/map.hpp"
#include "companion/simulate.hpp"
#include "crystal/two_pairs.hpp"
#include "detector/predicted_spots.hpp"
#include "indexing/evaluate_candidate.hpp"
#include "indexing/refine.hpp"
#include "indexing/strategies.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

using namespace pelorin;

namespace {

struct Model {
  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable reflections;
  AngleTable angles;

  explicit Model(const std::string& header) {
    load_model_text(header, settings, crystal);
    build_reflection_table(reflections, crystal, settings);
    build_angle_table(angles, crystal);
  }
};

const char* const kLargeCubic =
    "_NumberOfFamiliesOfReflectingPlanes\n12\n_FamiliesOfReflectingPlanes\n"
    "1 1 1\n2 0 0\n2 2 0\n3 1 1\n2 2 2\n4 0 0\n3 3 1\n4 2 0\n4 2 2\n5 1 1\n4 4 0\n5 3 1\n";

Pattern sample_pattern(const Model& m, int vectors, std::uint64_t seed) {
  SimulationOptions o;
  o.minVectors = o.maxVectors = vectors;
  o.sigmaDegrees = 0.5;
  SimRandom random(seed);
  const SimulatedPattern p = simulate_pattern(distinct_directions(m.crystal), o, random);
  Pattern pattern;
  pattern.vectorCount = static_cast<int>(p.vectors.size());
  for (size_t i = 0; i < p.vectors.size(); ++i) pattern.vectors[i] = p.vectors[i];
  return pattern;
}

void BM_OrientationFromTwoPairs(benchmark::State& state) {
  const Vec3 s1{0.6f, 0.8f, 0.0f}, s2{0.0f, 0.6f, 0.8f};
  const Vec3 t1{0.0f, 0.0f, 1.0f}, t2{0.8f, 0.0f, 0.6f};
  Mat3 r;
  bool failed = false;
  for (auto _ : state) {
    orientation_from_two_pairs(s1, s2, t1, t2, r, failed);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OrientationFromTwoPairs);

void BM_RefineRotation(benchmark::State& state) {
  Mat3 g0;
  const float v[9] = {3.1f, 0.2f, -0.4f, -0.1f, 2.8f, 0.3f, 0.5f, -0.2f, 2.9f};
  for (int i = 0; i < 9; ++i) g0.m[i] = v[i];
  for (auto _ : state) {
    Mat3 g = g0;
    refine_rotation(g);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_RefineRotation);

// Four refinements side by side (per iteration: four rotations).
void BM_RefineRotationsFourAtOnce(benchmark::State& state) {
  Mat3 g0[4];
  const float v[9] = {3.1f, 0.2f, -0.4f, -0.1f, 2.8f, 0.3f, 0.5f, -0.2f, 2.9f};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 9; ++i) g0[p].m[i] = v[i] + 0.01f * static_cast<float>(p * i);
  for (auto _ : state) {
    Mat3 g[4] = {g0[0], g0[1], g0[2], g0[3]};
    refine_rotations(g, 4);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_RefineRotationsFourAtOnce);

void BM_EvaluateCandidate(benchmark::State& state) {
  static const Model model("");
  const Pattern pattern = sample_pattern(model, 8, 5);
  Solution solution;
  CandidateContext ctx(pattern, model.reflections, model.settings.cosP2, solution);
  Mat3 r = identity();
  for (auto _ : state) {
    begin_sweep(ctx);  // every call refines
    evaluate_candidate(ctx, r);
    finish_sweep(ctx);
    benchmark::DoNotOptimize(solution);
  }
}
BENCHMARK(BM_EvaluateCandidate);

void BM_FindAngleWindow(benchmark::State& state) {
  static const Model model(kLargeCubic);
  float theta = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_angle_window(model.angles, theta, model.settings.p1));
    theta += 0.01f;
    if (theta > 3.1f) theta = 0.0f;
  }
  state.counters["rows"] = model.angles.count();
}
BENCHMARK(BM_FindAngleWindow);

void BM_BuildAngleTableLargeCubic(benchmark::State& state) {
  static const Model model(kLargeCubic);
  for (auto _ : state) {
    AngleTable table;
    build_angle_table(table, model.crystal);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_BuildAngleTableLargeCubic)->Unit(benchmark::kMillisecond);

// The crystal of a workload template.
CrystalModel workload_crystal(const char* name) {
  std::ifstream in(std::string(PELORIN_WORKLOADS) + "/" + name);
  RunSettings settings;
  CrystalModel crystal;
  std::string error;
  if (!load_model(in, name, settings, crystal, error)) throw std::runtime_error(error);
  return crystal;
}

// The 118-family cubic table, built as the program builds it and with every
// candidate compared (the reference the skipping build must equal).
void BM_BuildAngleTable118(benchmark::State& state) {
  static const CrystalModel crystal = workload_crystal("w7_cubic118_s2.pln");
  for (auto _ : state) {
    AngleTable table;
    build_angle_table(table, crystal);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_BuildAngleTable118)->Unit(benchmark::kMillisecond);

void BM_DistinctAngleRowsComparingAll118(benchmark::State& state) {
  static const CrystalModel crystal = workload_crystal("w7_cubic118_s2.pln");
  for (auto _ : state) benchmark::DoNotOptimize(distinct_angle_rows(crystal, true));
}
BENCHMARK(BM_DistinctAngleRowsComparingAll118)->Unit(benchmark::kMillisecond);

// The header of a workload template: everything before its pattern data.
std::string workload_header(const char* name) {
  std::ifstream in(std::string(PELORIN_WORKLOADS) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.substr(0, all.find("_PatternData"));
}

// Strategy 3 on 24-vector patterns of the monoclinic 60-family crystal (the L3
// workload), by lane width: 0 one vector at a time, 1 SSE2, 2 AVX2.
void BM_OrientationVotesL3(benchmark::State& state) {
  static const Model model(workload_header("l3_monoclinic_s3.pln"));
  const auto lanes = static_cast<VoteLanes>(state.range(0));
  if (lanes == VoteLanes::kAvx2 && widest_vote_lanes() != VoteLanes::kAvx2) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  Pattern pattern;
  Solution solution;
  CandidateContext candidates(pattern, model.reflections, model.settings.cosP2, solution);
  IndexingScratch scratch;
  scratch.voteExponent = vote_exponent(model.reflections);
  scratch.voteLanes = lanes;
  Indexer ix{model.settings, model.crystal, model.angles, scratch, candidates};
  std::vector<Pattern> patterns;
  for (std::uint64_t seed = 1; seed <= 16; ++seed)
    patterns.push_back(sample_pattern(model, 24, seed));
  size_t next = 0;
  for (auto _ : state) {
    pattern = patterns[next];
    next = (next + 1) % patterns.size();
    solution.count = 0;
    index_by_orientation_votes(ix);
    benchmark::DoNotOptimize(scratch.votes);
  }
}
BENCHMARK(BM_OrientationVotesL3)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The Laue forward model: the spots of one orientation of silicon (F centring
// only: every direction with its even or all orders) on a 2018 x 2016 detector,
// directions up to index N (argument).
void BM_PredictSpots(benchmark::State& state) {
  ReflectionConditions centring;
  for (const char* t : {"x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "x+1/2,y+1/2,z"}) {
    SpaceGroupOperation op;
    std::string error;
    parse_operation(t, op, error);
    centring.add(op);
  }
  const double a = 5.4309;
  const SpotPredictor predictor(
      coprime_directions(lattice_from_basis({{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}),
                         static_cast<int>(state.range(0)), centring),
      DetectorGeometry({69.1965, 1051.35, 1117.58, 0.2865, -0.214, 0.0734, 2018, 2016}),
      EnergyBand{5, 22});
  SimRandom random(3);
  std::vector<Mat3d> orientations(64);
  for (Mat3d& g : orientations) {
    double r[3][3];
    random_rotation(random, r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[i][j] = r[i][j];
  }
  std::vector<PredictedSpot> spots;
  std::size_t next = 0, made = 0;
  for (auto _ : state) {
    predictor.predict(orientations[next], spots);
    next = (next + 1) % orientations.size();
    made += spots.size();
    benchmark::DoNotOptimize(spots.data());
  }
  state.counters["directions"] = static_cast<double>(predictor.directions().size());
  state.counters["spots"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PredictSpots)->Arg(6)->Arg(13)->Unit(benchmark::kMicrosecond);

// The IPF picture of a 1000 x 1000 map (the default cubic crystal, 400 square grains of
// random orientation): each point's colour, the map, its key beside it, the PNG bytes.
void BM_IpfPictureOfA1000By1000Map(benchmark::State& state) {
  constexpr int kSide = 1000, kGrain = 50;
  ExportInput input;
  load_model_text("", input.settings, input.crystal);
  SimRandom random(3);
  std::vector<std::array<double, 3>> grain;
  for (int g = 0; g < (kSide / kGrain) * (kSide / kGrain); ++g) {
    double m[3][3], phi1, Phi, phi2;
    random_rotation(random, m);
    bunge_degrees(m, phi1, Phi, phi2);
    grain.push_back({phi1, Phi, phi2});
  }
  MapLayout layout;
  layout.columns = layout.rows = kSide;
  for (int k = 0; k < kSide * kSide; ++k) {
    const int g = (k / kSide / kGrain) * (kSide / kGrain) + (k % kSide) / kGrain;
    ExportRow row;
    row.solved = true;
    row.angles = grain[static_cast<std::size_t>(g)];
    input.rows.push_back(row);
    layout.pattern.push_back(k);
  }
  IpfKey key;
  std::string error;
  make_ipf_key(input.crystal, key, error);
  for (auto _ : state) {
    const Image picture =
        side_by_side({map_image(layout, ipf_map_colours(input, layout, key, 2), 1),
                      key_image(key, input.crystal, "IPF Z  m-3m")});
    std::ostringstream png;
    write_png(picture, png);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_IpfPictureOfA1000By1000Map)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
