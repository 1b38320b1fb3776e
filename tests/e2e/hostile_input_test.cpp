// Hostile input: truncated and garbled files, huge lines, numbers and names.
// Every one ends with a message, a pause and its exit status; none crashes,
// hangs or reads out of bounds (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/normalize.hpp"
#include "run/program.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string console;
};

class Scratch {
 public:
  explicit Scratch(const std::string& name) : dir_("hostile-" + name) {}
  fs::path path(const std::string& name) const { return dir_ / name; }

  Outcome run(const std::string& content, const std::string& name = "in.pln") const {
    {
      std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
      f << content;
    }
    std::istringstream in;
    std::ostringstream out;
    const int status = pelorin::run_program({path(name).string()}, in, out);
    return {status, out.str()};
  }

 private:
  pelorin::testing_support::ScratchDir dir_;  // removed with its large files
};

const char* const kFullFile =
    "# every keyword, then two patterns\n"
    "_NumberOfBasisVectors\n3\n"
    "_LatticeBasis\n1 0 0\n0 1 0\n0 0 1\n"
    "_NumberOfFamiliesOfReflectingPlanes\n3\n"
    "_FamiliesOfReflectingPlanes\n1 1 1\n0 0 2\n0 2 2\n"
    "_NumberOfSymmetryOperations\n4\n"
    "_SymmetryOperations\n0 0 1 0\n0 0 1 90\n0 0 1 180\n0 0 1 270\n"
    "_IndexingStrategy\n2\n"
    "_ParametersOfStrategy\n1.0 2.0\n"
    "_NumberOfPatterns\n2\n"
    "_PrintComputationTime\n0\n"
    "_PrintStatistics\n1\n"
    "_PatternData\n"
    "Pattern 1\n4\n0.5773503 0.5773503 0.5773503\n0 0 1\n0 0.7071068 0.7071068\n"
    "0.5773503 -0.5773503 0.5773503\n"
    "Pattern 2\n3\n1 0 0\n0 1 0\n0.7071068 0.7071068 0\n";

bool ends_with_pause(const std::string& console) {
  const std::string prompt = " Press Enter to continue.\n";
  return console.size() >= prompt.size() &&
         console.compare(console.size() - prompt.size(), prompt.size(), prompt) == 0;
}

TEST(HostileInput, EveryTruncationEndsWithAMessage) {
  Scratch s("truncated");
  const std::string full = kFullFile;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const Outcome o = s.run(full.substr(0, cut));
    ASSERT_TRUE(o.status == 0 || o.status == 1) << "cut at " << cut;
    // A cut inside the header or a pattern's vectors is an error (1); a cut
    // between patterns ends the data normally (0).
    ASSERT_TRUE(ends_with_pause(o.console) || o.status == 0) << "cut at " << cut;
    if (o.status == 1) {
      ASSERT_NE(o.console.find(" Error"), std::string::npos) << "cut at " << cut;
    }
  }
  EXPECT_EQ(s.run(full).status, 0);
}

TEST(HostileInput, BinaryGarbage) {
  Scratch s("garbage");
  std::mt19937 rng(1);
  for (int trial = 0; trial < 200; ++trial) {
    std::string bytes(static_cast<size_t>(rng() % 4000), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // Half of them behind a valid header, so that the pattern reader gets them.
    if (trial % 2 == 1) bytes = "_PatternData\n" + bytes;
    const Outcome o = s.run(bytes);
    ASSERT_TRUE(o.status == 0 || o.status == 1) << "trial " << trial;
  }
}

TEST(HostileInput, HugeLinesNumbersAndRepeatCounts) {
  Scratch s("huge");
  struct Case {
    std::string content;
    int status;
    std::string shows;
  };
  const std::string digits(10000, '9');
  const Case cases[] = {
      // A 100 MB first line is passed over; the header then has no _PatternData.
      {std::string(100u << 20, 'x') + "\n", 1, " Error reading "},
      {"_NumberOfPatterns\n" + std::string(100u << 20, '7') + "\n_PatternData\n", 1,
       " Error: Error reading _NumberOfPatterns\n"},
      {"_ParametersOfStrategy\n2000000000*1.5\n_PrintStatistics\n1\n_PatternData\n", 0,
       " Parameters p_1 & p_2 of strategy :      1.5000    1.5000\n"},
      {"_ParametersOfStrategy\n" + digits + " 2\n_PatternData\n", 1,
       " Error: Error reading _ParametersOfStrategy\n"},
      {"_ParametersOfStrategy\n0." + std::string(10000, '0') + "1 2\n_PatternData\n", 1,
       " Error: Parameter p_1 must be in the range [0.1,10.0]deg\n"},
      {"_IndexingStrategy\n" + digits + "\n_PatternData\n", 1,
       " Error: Error reading _IndexingStrategy\n"},
      {"_PatternData\nPattern 1\n3\n" + digits + " 0 0\n", 1,
       " Error: Error reading _PatternData\n"},
      {"_PatternData\nPattern 1\n" + std::string(5000, '3') + "\n", 0,
       " Error: cannot read pattern no "},
      // A quoted item that the file ends inside of.
      {"# comment\n'_PatternDat", 1, " Error reading "},
      {"_IndexingStrategy\n\"3", 1, " Error: Error reading _IndexingStrategy\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = s.run(c.content);
    EXPECT_EQ(o.status, c.status) << c.content.substr(0, 60);
    EXPECT_NE(o.console.find(c.shows), std::string::npos) << c.content.substr(0, 60) << "\n"
                                                          << o.console.substr(0, 2000);
  }
}

TEST(HostileInput, LongFileNameIsCutAndRejected) {
  std::istringstream in;
  std::ostringstream out;
  const std::string name = std::string(5000, 'a') + ".pln";
  EXPECT_EQ(pelorin::run_program({name}, in, out), 1);
  EXPECT_NE(out.str().find(" Error: Extention of filename is not .pln.\n"), std::string::npos);
}

TEST(HostileInput, CrLfReadsLikeLf) {
  Scratch s("crlf");
  std::string crlf;
  for (char c : std::string(kFullFile)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Outcome lf = s.run(kFullFile, "a.pln");
  const std::string lfResult = [&] {
    std::ifstream f(s.path("a_pln.res"), std::ios::binary);
    std::ostringstream t;
    t << f.rdbuf();
    return t.str();
  }();
  const Outcome cr = s.run(crlf, "a.pln");
  std::ifstream f(s.path("a_pln.res"), std::ios::binary);
  std::ostringstream crResult;
  crResult << f.rdbuf();
  EXPECT_EQ(lf.status, 0);
  EXPECT_EQ(cr.status, 0);
  EXPECT_EQ(cr.console, lf.console);
  EXPECT_EQ(crResult.str(), lfResult);
}

// The same vector twice: its normalised self-dot is 1.00000012 in single
// precision, so the pair's angle must be clamped before the arccosine.
TEST(HostileInput, RepeatedVectorEndsNormallyInEveryStrategy) {
  const char* const kVector = "-0.0807931 -0.4204368 -0.9570206\n";
  pelorin::Vec3 u{};
  ASSERT_TRUE(pelorin::normalize_vector({-0.0807931f, -0.4204368f, -0.9570206f}, u));
  ASSERT_GT(pelorin::dot(u, u), 1.0f);
  Scratch s("repeated-vector");
  for (int strategy = 1; strategy <= 4; ++strategy) {
    const Outcome o =
        s.run("_IndexingStrategy\n" + std::to_string(strategy) + "\n_PatternData\nPattern 1\n4\n" +
              kVector + kVector + "0 0 1\n0.5773503 0.5773503 0.5773503\n");
    EXPECT_EQ(o.status, 0) << "strategy " << strategy << "\n" << o.console;
    std::ifstream f(s.path("in_pln.res"));
    std::string line, last;
    int lines = 0;
    for (; std::getline(f, line); last = line) ++lines;
    EXPECT_EQ(lines, 9) << "strategy " << strategy;
    EXPECT_EQ(last.substr(0, 11), "          1") << "strategy " << strategy;
  }
}

}  // namespace
