// Complete pair matching: the answer does not depend on the order or the sign
// of the measured vectors, for crystals of every Laue class and every strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "companion/load_model.hpp"
#include "companion/simulate.hpp"
#include "crystal/misorientation.hpp"
#include "indexing/strategies.hpp"
#include "tables/angle_table.hpp"
#include "tables/reflection_table.hpp"

namespace pelorin {
namespace {

// Everything the strategies read, for one crystal.
struct Tables {
  explicit Tables(const std::string& header) {
    EXPECT_TRUE(load_model_text(header, settings, crystal)) << header;
    build_reflection_table(reflections, crystal, settings);
    build_angle_table(angles, crystal);
    if (settings.completePairMatching != 0) mark_pair_assignments(angles, crystal);
    scratch.voteExponent = vote_exponent(reflections);
    candidates = std::make_unique<CandidateContext>(pattern, reflections, settings.cosP2, solution);
    ix = std::make_unique<Indexer>(Indexer{settings, crystal, angles, scratch, *candidates});
  }
  Solution index(const Pattern& p) {
    pattern = p;
    solution = Solution{};
    index_pattern(*ix);
    return solution;
  }
  RunSettings settings;
  CrystalModel crystal;
  ReflectionTable reflections;
  AngleTable angles;
  IndexingScratch scratch;
  Pattern pattern;
  Solution solution;
  std::unique_ptr<CandidateContext> candidates;
  std::unique_ptr<Indexer> ix;
};

struct LaueClass {
  const char* name;
  const char* basis;       // _LatticeBasis lines, with {a} {b} {c} {beta} to fill in
  const char* operations;  // _SymmetryOperations lines
};

// One crystal per Laue class (proper rotations only), the cell's free
// parameters drawn at random.
const LaueClass kLaueClasses[] = {
    {"triclinic", "1 0 0\n{x} {b} 0\n{y} {z} {c}\n", "0 0 1 0\n"},
    {"monoclinic", "1 0 0\n0 {b} 0\n{x} 0 {c}\n", "0 0 1 0\n0 1 0 180\n"},
    {"orthorhombic", "1 0 0\n0 {b} 0\n0 0 {c}\n", "0 0 1 0\n1 0 0 180\n0 1 0 180\n0 0 1 180\n"},
    {"tetragonal 4/m", "1 0 0\n0 1 0\n0 0 {c}\n", "0 0 1 0\n0 0 1 90\n0 0 1 180\n0 0 1 270\n"},
    {"tetragonal 4/mmm", "1 0 0\n0 1 0\n0 0 {c}\n",
     "0 0 1 0\n0 0 1 90\n0 0 1 180\n0 0 1 270\n1 0 0 180\n0 1 0 180\n1 1 0 180\n1 -1 0 180\n"},
    {"trigonal -3", "1 0 0\n-0.5 0.8660254 0\n0 0 {c}\n", "0 0 1 0\n0 0 1 120\n0 0 1 240\n"},
    {"trigonal -3m", "1 0 0\n-0.5 0.8660254 0\n0 0 {c}\n",
     "0 0 1 0\n0 0 1 120\n0 0 1 240\n1 0 0 180\n-0.5 0.8660254 0 180\n0.5 0.8660254 0 180\n"},
    {"hexagonal 6/m", "1 0 0\n-0.5 0.8660254 0\n0 0 {c}\n",
     "0 0 1 0\n0 0 1 60\n0 0 1 120\n0 0 1 180\n0 0 1 240\n0 0 1 300\n"},
    {"hexagonal 6/mmm", "1 0 0\n-0.5 0.8660254 0\n0 0 {c}\n",
     "0 0 1 0\n0 0 1 60\n0 0 1 120\n0 0 1 180\n0 0 1 240\n0 0 1 300\n1 0 0 180\n"
     "0.5 0.8660254 0 180\n-0.5 0.8660254 0 180\n0 1 0 180\n0.8660254 0.5 0 180\n"
     "-0.8660254 0.5 0 180\n"},
    {"cubic m-3", "1 0 0\n0 1 0\n0 0 1\n",
     "0 0 1 0\n1 0 0 180\n0 1 0 180\n0 0 1 180\n1 1 1 120\n1 1 1 240\n-1 1 1 120\n"
     "-1 1 1 240\n1 -1 1 120\n1 -1 1 240\n1 1 -1 120\n1 1 -1 240\n"},
    {"cubic m-3m", "1 0 0\n0 1 0\n0 0 1\n", nullptr},  // the default 24 rotations
};

std::string replaced(std::string s, const std::string& key, double value) {
  std::ostringstream v;
  v << value;
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key))
    s.replace(at, key.size(), v.str());
  return s;
}

// The class's crystal with a random cell and eight random low-index families.
std::string random_header(const LaueClass& laue, std::mt19937& rng, bool complete, int strategy) {
  std::uniform_real_distribution<double> length(0.8, 2.0), shear(-0.4, 0.4);
  std::string basis = laue.basis;
  basis = replaced(basis, "{b}", length(rng));
  basis = replaced(basis, "{c}", length(rng));
  basis = replaced(basis, "{x}", shear(rng));
  basis = replaced(basis, "{y}", shear(rng));
  basis = replaced(basis, "{z}", shear(rng));
  std::uniform_int_distribution<int> index(-2, 2);
  std::ostringstream families;
  for (int f = 0; f < 8;) {
    const int h = index(rng), k = index(rng), l = index(rng);
    if (std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l)) != 1) continue;
    families << h << ' ' << k << ' ' << l << '\n';
    ++f;
  }
  std::ostringstream header;
  header << "_LatticeBasis\n"
         << basis << "_NumberOfFamiliesOfReflectingPlanes\n8\n"
         << "_FamiliesOfReflectingPlanes\n"
         << families.str();
  if (laue.operations != nullptr) {
    const std::string ops = laue.operations;
    header << "_NumberOfSymmetryOperations\n"
           << std::count(ops.begin(), ops.end(), '\n') << "\n_SymmetryOperations\n"
           << ops;
  }
  header << "_IndexingStrategy\n"
         << strategy << "\n_CompletePairMatching\n"
         << (complete ? 1 : 0) << "\n";
  return header.str();
}

// The pattern with its vectors permuted and some negated (the same planes).
Pattern reordered(const Pattern& p, std::mt19937& rng) {
  std::vector<int> order(static_cast<size_t>(p.vectorCount));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::bernoulli_distribution flip(0.5);
  Pattern q = p;
  for (int i = 0; i < p.vectorCount; ++i) {
    Vec3 v = p.vectors[static_cast<size_t>(order[static_cast<size_t>(i)])];
    if (flip(rng)) v = {-v.x, -v.y, -v.z};
    q.vectors[static_cast<size_t>(i)] = v;
  }
  return q;
}

struct Differences {
  int compared = 0;
  int differ = 0;  // used count, fit or orientation differ from the pattern as given
};

// Whether two answers of one pattern are the same: rounding moves a refined
// orientation by up to about 0.1 degree where few vectors fix it; different
// orientations with fits equal to rounding are ties (pseudo-symmetry of the
// chosen families), which the order of the candidates breaks.
bool same_answer(const Solution& a, const Solution& b, const CrystalModel& crystal, float& angle) {
  angle =
      misorientation_angle(a.rotation, b.rotation, crystal.symmetry.data(), crystal.symmetryCount);
  const float fitDifference = std::fabs(a.fit - b.fit);
  return a.count == b.count && a.matchedCount == b.matchedCount && fitDifference < 2e-4f &&
         (angle < 0.0035f || fitDifference < 1e-5f);
}

// Each pattern as given and in three other orders and signs.
Differences compare_reorderings(Tables& run, const std::vector<Pattern>& patterns,
                                std::mt19937& rng, const std::string& what, bool expectSame) {
  Differences d;
  for (size_t n = 0; n < patterns.size(); ++n) {
    const Solution given = run.index(patterns[n]);
    for (int t = 0; t < 3; ++t) {
      const Solution other = run.index(reordered(patterns[n], rng));
      ++d.compared;
      float angle = 0.0f;
      const bool same = same_answer(other, given, run.crystal, angle);
      d.differ += same ? 0 : 1;
      if (expectSame) {
        EXPECT_TRUE(same) << what << ", pattern " << n + 1 << ", reordering " << t + 1 << ": used "
                          << other.matchedCount << " against " << given.matchedCount << ", fit "
                          << other.fit << " against " << given.fit << ", "
                          << angle * 180 / 3.14159265 << " degrees apart";
      }
    }
  }
  return d;
}

TEST(CompletePairMatching, AnswerDoesNotDependOnOrderOrSignOfTheVectors) {
  std::mt19937 rng(2026);
  Differences listed;  // the default matching, for contrast
  for (const LaueClass& laue : kLaueClasses) {
    const std::mt19937 cell = rng;
    rng.discard(50);
    for (int strategy = 1; strategy <= 4; ++strategy) {
      std::mt19937 crystalRng = cell;
      Tables complete(random_header(laue, crystalRng, true, strategy));
      crystalRng = cell;
      Tables asListed(random_header(laue, crystalRng, false, strategy));
      ASSERT_EQ(complete.angles.assignments.size(), complete.angles.row.size());
      ASSERT_TRUE(asListed.angles.assignments.empty());

      // Few vectors, where a single pair decides, and more with an outlier.
      SimRandom random(static_cast<std::uint64_t>(strategy) * 977 + 5);
      const auto directions = distinct_directions(complete.crystal);
      std::vector<Pattern> patterns;
      for (int n = 0; n < 6; ++n) {
        SimulationOptions options;
        options.minVectors = n < 3 ? 3 : 6;
        options.maxVectors = n < 3 ? 4 : 9;
        options.sigmaDegrees = 0.3;
        options.outliers = n < 3 ? 0 : 1;
        const SimulatedPattern s = simulate_pattern(directions, options, random);
        Pattern p;
        p.vectorCount = static_cast<int>(s.vectors.size());
        std::copy(s.vectors.begin(), s.vectors.end(), p.vectors.begin());
        patterns.push_back(p);
      }
      const std::string what = std::string(laue.name) + ", strategy " + std::to_string(strategy);
      std::mt19937 orderRng(7);
      compare_reorderings(complete, patterns, orderRng, what, true);
      orderRng.seed(7);
      const Differences d = compare_reorderings(asListed, patterns, orderRng, what, false);
      listed.compared += d.compared;
      listed.differ += d.differ;
    }
  }
  // The check has teeth: the default matching does depend on order and sign.
  EXPECT_GT(listed.differ, 0) << "of " << listed.compared;
}

// The source frame of each assignment is the pair frame of the measured pair
// as the assignment puts it onto the row's (a, b), bit for bit: (v, w) as
// listed, (-v, -w) negated, (w, v) swapped, (-w, -v) swapped and negated.
TEST(CompletePairMatching, AssignedFrameIsTheFrameOfTheAssignedPair) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n = 0; n < 1000; ++n) {
    Vec3 v{u(rng), u(rng), u(rng)}, w{u(rng), u(rng), u(rng)};
    v = {v.x / norm(v), v.y / norm(v), v.z / norm(v)};
    w = {w.x / norm(w), w.y / norm(w), w.z / norm(w)};
    const Vec3 nv{-v.x, -v.y, -v.z}, nw{-w.x, -w.y, -w.z};
    const Vec3 sources[4][2] = {{v, w}, {nv, nw}, {w, v}, {nw, nv}};
    Mat3 frame;
    ASSERT_TRUE(pair_frame(v, w, frame));
    for (int which = 0; which < 4; ++which) {
      Mat3 want;
      ASSERT_TRUE(pair_frame(sources[which][0], sources[which][1], want));
      const Mat3 got = assigned_frame(frame, which);
      for (int k = 0; k < 9; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.m[k]), std::bit_cast<std::uint32_t>(want.m[k]))
            << "assignment " << which << ", entry " << k << ", pair " << n;
    }
  }
}

// The triclinic crystal of the tests below, without strategy and p1, p2.
const char* const kTriclinic =
    "_LatticeBasis\n1 0 0\n-0.013515 0.986174 0\n0.226647 -0.364076 1.7298\n"
    "_NumberOfFamiliesOfReflectingPlanes\n8\n_FamiliesOfReflectingPlanes\n"
    "0 1 2\n1 -2 0\n2 1 -1\n0 -1 0\n1 -1 -2\n-2 -1 -2\n-2 0 -1\n-1 2 1\n"
    "_NumberOfSymmetryOperations\n1\n_SymmetryOperations\n0 0 1 0\n_CompletePairMatching\n1\n";
// Four vectors seen in it, the last one an outlier.
const Vec3 kTriclinicVectors[4] = {{-0.352451414f, -0.130216956f, 0.926726282f},
                                   {0.737027347f, -0.64000386f, -0.217222705f},
                                   {0.721850514f, 0.447565824f, -0.527841508f},
                                   {0.800758421f, 0.374213785f, 0.467707187f}};

// With the setting, the window of a measured pair is every row whose angle
// lies within p1 of the pair's (above theta - p1, not above theta + p1): it
// may be empty, and it holds the table's first and last rows when they are
// that close (the ordinary window never does). Random pairs, a pair at the
// first row's angle and a vector with its opposite (the last rows).
TEST(CompletePairMatching, WindowHoldsExactlyTheRowsWithinP1) {
  Tables run(std::string(kTriclinic) + "_IndexingStrategy\n2\n_ParametersOfStrategy\n0.5 1\n");
  const AngleTable& table = run.angles;
  const AngleRow& row0 = table.row.front();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int empty = 0;
  for (int n = 0; n < 50; ++n) {
    Pattern p;
    p.vectorCount = 6;
    for (int i = 0; i < 6; ++i) {
      const Vec3 r{u(rng), u(rng), u(rng)};
      p.vectors[static_cast<size_t>(i)] = {r.x / norm(r), r.y / norm(r), r.z / norm(r)};
    }
    if (n == 0) {
      p.vectors[0] = row_direction(run.crystal, row0.family1, row0.member1);
      p.vectors[1] = row_direction(run.crystal, row0.family2, row0.member2);
      const Vec3 v = p.vectors[2];
      p.vectors[3] = {-v.x, -v.y, -v.z};
    }
    run.pattern = p;
    prepare_measured_pairs(*run.ix);
    for (int i = 0; i < 5; ++i) {
      for (int j = i + 1; j < 6; ++j) {
        const double theta = measured_pair_angle(p, i, j);
        const double p1 = run.settings.p1;
        int first = 0;
        while (first < table.count() && !(table.row[static_cast<size_t>(first)].angle > theta - p1))
          ++first;
        int last = first - 1;
        while (last + 1 < table.count() &&
               table.row[static_cast<size_t>(last + 1)].angle <= theta + p1)
          ++last;
        const AngleWindow w =
            run.scratch.pair[static_cast<size_t>(i)][static_cast<size_t>(j)].window;
        EXPECT_TRUE(w.first == first && w.last == last)
            << "pattern " << n << ", pair " << i << " " << j << ": rows " << w.first << " to "
            << w.last << " instead of " << first << " to " << last;
        empty += last < first ? 1 : 0;
      }
    }
    if (n == 0) {
      EXPECT_EQ(run.scratch.pair[0][1].window.first, 0) << "the first row";
      EXPECT_EQ(run.scratch.pair[2][3].window.last, table.count() - 1) << "the last row";
    }
  }
  EXPECT_GT(empty, 0) << "some windows are empty";
}

// Strategy 4: a vector and its opposite (within the parallel limit of
// antiparallel) are not matched, so the side they form names no family, and
// a triple holding that side casts no vote: all three vectors keep no votes
// and are admitted the lowest families.
TEST(CompletePairMatching, OppositeVectorsNameNoFamilyInTripleVotes) {
  Tables run(std::string(kTriclinic) + "_IndexingStrategy\n4\n_ParametersOfStrategy\n1 2\n");
  const Vec3 v = kTriclinicVectors[0];
  Pattern p;
  p.vectorCount = 3;
  p.vectors[0] = v;
  p.vectors[1] = kTriclinicVectors[1];
  p.vectors[2] = {-v.x, -v.y, -v.z};
  run.index(p);
  const int admitted = admitted_families(run.crystal.familyCount);
  for (int i = 0; i < 3; ++i) {
    for (int f = 0; f < run.crystal.familyCount; ++f) {
      // Admission leaves -1 on the families it admitted.
      const float vote = run.scratch.votes[static_cast<size_t>(i)][static_cast<size_t>(f)];
      EXPECT_EQ(vote, f < admitted ? -1.0f : 0.0f) << "vector " << i << ", family " << f + 1;
    }
  }
}

// A direction measured twice, or with both signs, or twice within half a
// degree: every candidate built from a pair holding it matches that direction
// twice, so many families tie in the orientation votes of strategy 3 and the
// votes must not round differently in different orders. The triclinic
// crystal, its four vectors and the fifth, in all 120 orders.
TEST(CompletePairMatching, RepeatedDirectionGivesOneAnswerInEveryOrder) {
  const std::string crystal = std::string(kTriclinic) + "_ParametersOfStrategy\n2 3\n";
  const Vec3* four = kTriclinicVectors;
  const struct {
    const char* what;
    Vec3 fifth;
  } kCases[] = {
      {"a copy of the first", four[0]},
      {"the first negated", {0.352451414f, 0.130216956f, -0.926726282f}},
      {"half a degree from the first", {-0.352438003f, -0.121570349f, 0.927905262f}},
  };
  for (const auto& c : kCases) {
    for (int strategy = 1; strategy <= 4; ++strategy) {
      Tables run(crystal + "_IndexingStrategy\n" + std::to_string(strategy) + "\n");
      std::vector<Vec3> vectors(four, four + 4);
      vectors.push_back(c.fifth);
      Pattern given;
      given.vectorCount = 5;
      std::copy(vectors.begin(), vectors.end(), given.vectors.begin());
      const Solution first = run.index(given);
      EXPECT_EQ(first.matchedCount, 4) << c.what << ", strategy " << strategy;
      std::vector<int> order = {0, 1, 2, 3, 4};
      int differ = 0;
      while (std::next_permutation(order.begin(), order.end())) {
        Pattern p = given;
        for (int i = 0; i < 5; ++i)
          p.vectors[static_cast<size_t>(i)] =
              vectors[static_cast<size_t>(order[static_cast<size_t>(i)])];
        const Solution other = run.index(p);
        float angle = 0.0f;
        if (same_answer(other, first, run.crystal, angle)) continue;
        if (++differ == 1)
          ADD_FAILURE() << c.what << ", strategy " << strategy << ", order " << order[0] << order[1]
                        << order[2] << order[3] << order[4] << ": used " << other.matchedCount
                        << ", fit " << other.fit << ", " << angle * 180 / 3.14159265
                        << " degrees from the given order";
      }
      EXPECT_EQ(differ, 0) << c.what << ", strategy " << strategy << ": orders with another answer";
    }
  }
}

}  // namespace
}  // namespace pelorin
