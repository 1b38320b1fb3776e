// Tests of the input file header: defaults, free-format reading of every section, echo lines,
// numbered fatal messages and the scan failure.
#include "input/header_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "crystal/symmetry.hpp"
#include "support/files.hpp"

namespace pelorin {
namespace {

constexpr int kLeadingEmptyLines = 16;
constexpr float kRotationTolerance = 1e-7f;  // elements of axis-angle rotations

std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

using testing_support::split_lines;

// One header read from memory, as run control does it: defaults first, then the reader.
struct HeaderRun {
  int status = 0;                  // 0 returned normally, 1 after a fatal error
  std::vector<std::string> lines;  // console lines after the 16 leading empty lines
  std::string output;              // the whole console output
  std::string nextLine;            // the line the input stands at after a normal return
  RunSettings settings;
  CrystalModel crystal;
};

std::unique_ptr<HeaderRun> run_header(const std::string& text,
                                      const std::string& name = "test.pln") {
  auto run = std::make_unique<HeaderRun>();
  std::istringstream file(text);
  std::istringstream keyboard("");  // closed input: the pause returns at once
  std::ostringstream out;
  Console console(out, keyboard);
  FreeFormatReader reader(file);
  set_defaults(run->settings, run->crystal);
  try {
    read_input_file(name, reader, console, run->settings, run->crystal);
    if (!reader.read_line(run->nextLine)) run->nextLine = "<end of input>";
  } catch (const FatalError& error) {
    show_fatal_error(console, error);  // as the job shows it
    run->status = 1;
  }
  run->output = out.str();
  run->lines = split_lines(run->output);
  bool leading = run->lines.size() >= kLeadingEmptyLines;
  for (int k = 0; leading && k < kLeadingEmptyLines; ++k) leading = run->lines[k].empty();
  EXPECT_TRUE(leading) << "the console output does not begin with 16 empty lines:\n" << run->output;
  if (leading) run->lines.erase(run->lines.begin(), run->lines.begin() + kLeadingEmptyLines);
  return run;
}

std::string params_echo(const std::string& p1, const std::string& p2) {
  return " Parameters p_1 & p_2 of strategy : " + sp(1) + p1 + p2;
}
std::string patterns_echo(const std::string& value) {
  return " Number of patterns : " + sp(26) + value;
}

void expect_fatal(const HeaderRun& run, const std::string& message, const std::string& context) {
  EXPECT_EQ(run.status, 1) << context;
  // An empty line, the message, an empty line, then the pause prompt.
  ASSERT_EQ(run.lines.size(), 4u) << context << "\n" << run.output;
  EXPECT_EQ(run.lines[0], "") << context;
  EXPECT_EQ(run.lines[1], " Error: " + message) << context;
  EXPECT_EQ(run.lines[2], "") << context;
}

void expect_scan_failure(const HeaderRun& run, const std::string& line,
                         const std::string& context) {
  EXPECT_EQ(run.status, 1) << context;
  // The message line, then the pause prompt.
  ASSERT_EQ(run.lines.size(), 2u) << context << "\n" << run.output;
  EXPECT_EQ(run.lines[0], line) << context;
}

void expect_same_matrix(const Mat3& actual, const Mat3& expected, float tolerance,
                        const std::string& context) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << context << " element " << i << j;
}

TEST(HeaderReader, PatternDataAloneKeepsEveryDefaultAndShowsOnlyTheEmptyLines) {
  const auto run = run_header("_PatternData\n");
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->output, std::string(kLeadingEmptyLines, '\n'));
  EXPECT_EQ(run->nextLine, "<end of input>");

  const RunSettings& s = run->settings;
  EXPECT_EQ(s.indexingStrategy, 2);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.p1), 0x3C8EFA35u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.p2), 0x3D0EFA35u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.cosP2), 0x3F7FD814u);
  EXPECT_EQ(s.numberOfPatterns, 2147483647);
  EXPECT_EQ(s.printComputationTime, 0);
  EXPECT_EQ(s.printStatistics, 0);

  const CrystalModel& c = run->crystal;
  EXPECT_EQ(c.basisCount, 3);
  const float basis[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.basis[i][k], basis[i][k]) << "basis " << i + 1;
  EXPECT_EQ(c.familyCount, 4);
  const int families[4][3] = {{1, 1, 1}, {0, 0, 2}, {0, 2, 2}, {1, 1, 3}};
  for (int f = 0; f < 128; ++f)
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(c.millerIndices[f][j], f < 4 && j < 3 ? families[f][j] : 0)
          << "family " << f + 1 << " index " << j + 1;
  EXPECT_EQ(c.symmetryCount, 24);
  Mat3 cubic[24];
  default_cubic_rotations(cubic);
  for (int k = 0; k < 60; ++k)
    for (int e = 0; e < 9; ++e)
      EXPECT_EQ(c.symmetry[k].m[e], k < 24 ? cubic[k].m[e] : 0.0f) << "operation " << k + 1;
}

// Every keyword's echo, column-exact; each header is "<section>_PatternData\n".
TEST(HeaderReader, EchoesEachSectionExactly) {
  const std::string families_read = " Families of reflecting planes" + sp(23) + "read ";
  const std::string symmetry_read = " Symmetry operations" + sp(33) + "read ";
  struct Case {
    std::string section;
    std::vector<std::string> echo;
  };
  const Case cases[] = {
      {"_NumberOfBasisVectors\n3\n", {" Number of basis vectors : " + sp(8) + "     3"}},
      // Empty values and a slash keep the stored components.
      {"_LatticeBasis\n0.5 -2 0.25\n/\n,3/\n",
       {" Basis vector 1 :      0.500000    -2.000000     0.250000",
        " Basis vector 2 :      0.000000     1.000000     0.000000",
        " Basis vector 3 :      0.000000     3.000000     1.000000"}},
      {"_NumberOfFamiliesOfReflectingPlanes\n5\n",
       {" Number of families of reflecting planes : " + sp(8) + "     5"}},
      {"_NumberOfFamiliesOfReflectingPlanes\n200\n",
       {" Number of families of reflecting planes : " + sp(8) + "   128"}},
      {"_FamiliesOfReflectingPlanes\n1 1 1\n0 0 2\n0 2 2\n1 1 3\n", {families_read}},
      {"_NumberOfSymmetryOperations\n1\n_SymmetryOperations\n1 0 0 0\n",
       {" Number of symmetry operations : " + sp(18) + "     1", symmetry_read}},
      {"_IndexingStrategy\n3\n", {" Indexing strategy : " + sp(30) + "     3"}},
      {"_ParametersOfStrategy\n0.1 10.0\n", {params_echo("    0.1000", "   10.0000")}},
      {"_ParametersOfStrategy\n10.0 0.1\n", {params_echo("   10.0000", "    0.1000")}},
      {"_NumberOfPatterns\n25\n", {patterns_echo("       25")}},
      {"_NumberOfPatterns\n1234567890\n", {patterns_echo("*********")}},
      {"_PrintComputationTime\n1\n", {" Print computation time : " + sp(25) + "     1"}},
      {"_PrintStatistics\n-7\n", {" Print statistics : " + sp(31) + "    -7"}},
      {"_CompletePairMatching\n1\n", {" Complete pair matching : " + sp(25) + "     1"}},
      {"_MaximumVectorsPerPattern\n300\n", {" Maximum vectors per pattern : " + sp(20) + "   300"}},
      {"_GrainsPerPattern\n4\n", {" Grains per pattern : " + sp(29) + "     4"}},
      {"_GrainSearch\n20 0.1 20 1e-12 10\n",
       {" Grain search :     20    0.1000    20    1.0E-12    10"}},
      {"_GrainSearch\n,,,,12\n", {" Grain search :     16    0.1500    12    1.0E-09    12"}},
  };
  for (const Case& c : cases) {
    const auto run = run_header(c.section + "_PatternData\n");
    EXPECT_EQ(run->status, 0) << c.section;
    EXPECT_EQ(run->lines, c.echo) << c.section;
  }
}

TEST(HeaderReader, EchoLinesEndInTheirFixedColumns) {
  const auto run = run_header(
      "_NumberOfBasisVectors\n3\n_LatticeBasis\n1 0 0\n0 1 0\n0 0 1\n"
      "_NumberOfFamiliesOfReflectingPlanes\n1\n_FamiliesOfReflectingPlanes\n1 1 1\n"
      "_NumberOfSymmetryOperations\n1\n_SymmetryOperations\n0 0 1 0\n"
      "_IndexingStrategy\n1\n_ParametersOfStrategy\n1 2\n_NumberOfPatterns\n5\n"
      "_PrintComputationTime\n1\n_PrintStatistics\n1\n_PatternData\n");
  ASSERT_EQ(run->status, 0);
  ASSERT_EQ(run->lines.size(), 13u) << run->output;
  for (const std::string& line : run->lines) {
    const bool countOfBasis = line.starts_with(" Number of basis vectors");
    const bool readLine = line.ends_with("read ");
    EXPECT_EQ(line.size(), countOfBasis ? 41u : readLine ? 58u : 57u) << "'" << line << "'";
  }
}

// The worked examples of the reading rules, each through a whole header.
TEST(HeaderReader, ReadsSectionsUnderTheFreeFormatRules) {
  const char* const P = "_ParametersOfStrategy";
  const char* const N = "_NumberOfPatterns";
  const std::string p_read = "Error reading _ParametersOfStrategy";
  const std::string n_read = "Error reading _NumberOfPatterns";
  // p_1 and p_2 as echoed, each in fix(10.4).
  const auto p = [](const char* p1, const char* p2) {
    return params_echo(sp(10 - static_cast<int>(std::string(p1).size())) + p1,
                       sp(10 - static_cast<int>(std::string(p2).size())) + p2);
  };
  struct Case {
    const char* keyword;
    const char* data;
    std::string shows;  // the echo line (it begins with a blank), or the failure message
    bool fileEndsAfterData = false;
  };
  const Case cases[] = {
      {P, "1.5 2.5", p("1.5000", "2.5000")},
      {P, "1.5,2.5", p("1.5000", "2.5000")},
      {P, "1.5 ,  2.5", p("1.5000", "2.5000")},
      {P, "1.5\n2.5", p("1.5000", "2.5000")},
      {P, "\n   \n1.5 2.5", p("1.5000", "2.5000")},
      {P, "1.5 2.5 9.9 junk", p("1.5000", "2.5000")},
      {P, "2*1.5", p("1.5000", "1.5000")},
      {P, ",2.5", p("1.0000", "2.5000")},
      {P, "1.5,,", p("1.5000", "2.0000")},
      {P, "1.5 / 3.5", p("1.5000", "2.0000")},
      {P, "/", p("1.0000", "2.0000")},
      {P, "2* 3.5", p("1.0000", "2.0000")},
      {P, "1.5D0 2.5d0", p("1.5000", "2.5000")},
      {P, "1.5\t2.5", p("1.5000", "2.5000")},
      {P, ".5 5.", p("0.5000", "5.0000")},
      {P, "15E-1 +2.5e+0", p("1.5000", "2.5000")},
      {P, "1.5", p_read, true},
      {P, "abc 2.5", p_read},
      {P, "NaN 2", p_read},
      {P, "1e39 2", p_read},
      {P, "1.5;2.5", p_read},
      {P, "1.5+3 2", p_read},
      {P, "1.5,\n2.5", p("1.5000", "2.5000")},
      {P, "0*1.5 2.5", p_read},
      {P, "1e-50 2.5", "Parameter p_1 must be in the range [0.1,10.0]deg"},
      {N, "3", patterns_echo("        3")},
      {N, "+3 junk", patterns_echo("        3")},
      {N, "3,4", patterns_echo("        3")},
      {N, "3.0", n_read},
      {N, "99999999999", n_read},
      {N, "1e2", n_read},
      {N, "2*7", patterns_echo("        7")},
  };
  for (const Case& c : cases) {
    std::string header = std::string(c.keyword) + "\n" + c.data + "\n";
    if (!c.fileEndsAfterData) header += "_PatternData\n";
    const std::string context = std::string(c.keyword) + " with data '" + c.data + "'";
    const auto run = run_header(header);
    if (c.shows.starts_with(" ")) {
      EXPECT_EQ(run->status, 0) << context;
      EXPECT_EQ(run->lines, std::vector<std::string>{c.shows}) << context;
    } else {
      expect_fatal(*run, c.shows, context);
    }
  }
}

TEST(HeaderReader, RejectsBadValuesWithTheirNumberedMessage) {
  const char* const kGrainSearchRange =
      "_GrainSearch: vectors [3,32], tolerance [0.01,2]deg, index [1,20], limit [1e-30,0.1], "
      "minimum [3,1024]";
  struct Case {
    const char* header;  // "_PatternData" follows
    const char* message;
  };
  const Case cases[] = {
      {"_NumberOfBasisVectors\nx\n", "Error reading _NumberOfBasisVectors"},
      {"_NumberOfBasisVectors\n7\n", "_NumberOfBasisVectors cannot exceed 6"},
      {"_LatticeBasis\n1 x 0\n", "Error reading _LatticeBasis"},
      {"_NumberOfFamiliesOfReflectingPlanes\nx\n",
       "Error reading _NumberOfFamiliesOfReflectingPlanes"},
      {"_NumberOfFamiliesOfReflectingPlanes\n0\n",
       "_NumberOfFamiliesOfReflectingPlanes cannot be smaller than 1"},
      {"_NumberOfFamiliesOfReflectingPlanes\n-3\n",
       "_NumberOfFamiliesOfReflectingPlanes cannot be smaller than 1"},
      {"_FamiliesOfReflectingPlanes\n1 1 1\n0 0 2.0\n",
       "Error reading _FamiliesOfReflectingPlanes"},
      {"_NumberOfSymmetryOperations\nx\n", "Error reading _NumberOfSymmetryOperations"},
      {"_NumberOfSymmetryOperations\n0\n",
       "_NumberOfSymmetryOperations must be in the range [1,60]"},
      {"_NumberOfSymmetryOperations\n61\n",
       "_NumberOfSymmetryOperations must be in the range [1,60]"},
      {"_SymmetryOperations\n0 0 1 x\n", "Error reading _SymmetryOperations"},
      {"_IndexingStrategy\nx\n", "Error reading _IndexingStrategy"},
      {"_IndexingStrategy\n0\n", "_IndexingStrategy must be 1, 2, 3 or 4"},
      {"_IndexingStrategy\n5\n", "_IndexingStrategy must be 1, 2, 3 or 4"},
      // A comment line inside a data section is data.
      {"_IndexingStrategy\n# one\n1\n", "Error reading _IndexingStrategy"},
      {"_ParametersOfStrategy\n0.09 2\n", "Parameter p_1 must be in the range [0.1,10.0]deg"},
      {"_ParametersOfStrategy\n10.5 2\n", "Parameter p_1 must be in the range [0.1,10.0]deg"},
      {"_ParametersOfStrategy\n1 0.09\n", "Parameter p_2 must be in the range [0.1,10.0]deg"},
      {"_ParametersOfStrategy\n1 10.5\n", "Parameter p_2 must be in the range [0.1,10.0]deg"},
      {"_ParametersOfStrategy\n0.05 20\n", "Parameter p_1 must be in the range [0.1,10.0]deg"},
      // Both values are read before either is checked.
      {"_ParametersOfStrategy\n0.05 x\n", "Error reading _ParametersOfStrategy"},
      {"_NumberOfPatterns\n0\n", "_NumberOfPatterns must be larger than 0"},
      {"_PrintComputationTime\nx\n", "Error reading _PrintComputationTime"},
      {"_PrintStatistics\nx\n", "Error reading _PrintStatistics"},
      {"_CompletePairMatching\nx\n", "Error reading _CompletePairMatching"},
      {"_CompletePairMatching\n2\n", "_CompletePairMatching must be 0 or 1"},
      {"_CompletePairMatching\n-1\n", "_CompletePairMatching must be 0 or 1"},
      {"_MaximumVectorsPerPattern\nx\n", "Error reading _MaximumVectorsPerPattern"},
      {"_MaximumVectorsPerPattern\n32\n",
       "_MaximumVectorsPerPattern must be in the range [33,1024]"},
      {"_MaximumVectorsPerPattern\n1025\n",
       "_MaximumVectorsPerPattern must be in the range [33,1024]"},
      {"_GrainsPerPattern\n17\n", "_GrainsPerPattern must be in the range [1,16]"},
      {"_GrainSearch\n16 0.15 7 x 8\n", "Error reading _GrainSearch"},
      {"_GrainSearch\n33 0.15 7 1e-9 8\n", kGrainSearchRange},
      {"_GrainSearch\n16 0.005 7 1e-9 8\n", kGrainSearchRange},
      {"_GrainSearch\n16 0.15 7.5 1e-9 8\n", kGrainSearchRange},
      {"_GrainSearch\n16 0.15 21 1e-9 8\n", kGrainSearchRange},
      {"_GrainSearch\n16 0.15 7 0.5 8\n", kGrainSearchRange},
      {"_GrainSearch\n16 0.15 7 1e-9 2\n", kGrainSearchRange},
  };
  for (const Case& c : cases) {
    expect_fatal(*run_header(std::string(c.header) + "_PatternData\n"), c.message, c.header);
  }
}

TEST(HeaderReader, ScanFailsOnLinesThatAreNoKeyword) {
  const std::string failure = " Error reading test.pln.";
  const char* const headers[] = {
      "",                                      // empty file
      "# only a comment\nplain line\n",        // no _PatternData
      "_indexingstrategy\n1\n_PatternData\n",  // other letter case
      "_INDEXINGSTRATEGY\n1\n_PatternData\n",
      "_IndexingStrategy:\n1\n_PatternData\n",  // trailing colon
      "_Unknown\n_PatternData\n",
      "_patterndata\n",
  };
  for (const char* header : headers) expect_scan_failure(*run_header(header), failure, header);
  // The name is shown without its surrounding blanks.
  expect_scan_failure(*run_header("", "  my file.pln  "), " Error reading my file.pln.",
                      "name with blanks");
}

TEST(HeaderReader, FindsKeywordLinesWhateverSurroundsTheKeyword) {
  const std::string strategy3 = " Indexing strategy : " + sp(30) + "     3";
  const char* const headers[] = {
      "_IndexingStrategy 1\n3\n_PatternData\n",  // a value on the keyword line is not read
      "_IndexingStrategy,1\n3\n_PatternData\n",
      "   _IndexingStrategy\n3\n_PatternData\n",   // indented by blanks
      "\t_IndexingStrategy\n3\n_PatternData\n",    // indented by a tab
      "'_IndexingStrategy  '\n3\n_PatternData\n",  // quoted, trailing blanks removed
      ("# comment\n   # indented comment\nplain text\n12 13\n-1\n\n_IndexingStrategy\n3\n"
       "_PatternData\n"),
      "_IndexingStrategy\r\n3\r\n_PatternData\r\n",
  };
  for (const char* header : headers) {
    const auto run = run_header(header);
    EXPECT_EQ(run->status, 0) << header;
    EXPECT_EQ(run->lines, std::vector<std::string>{strategy3}) << header;
    EXPECT_EQ(run->settings.indexingStrategy, 3) << header;
  }
}

TEST(HeaderReader, LineOpenedByASlashOrCommaNeitherRepeatsASectionNorHangs) {
  for (const char* line : {"/", ",_IndexingStrategy", "/_IndexingStrategy"}) {
    const auto run =
        run_header("_IndexingStrategy\n3\n" + std::string(line) + "\n4\n_PatternData\n");
    // Passing the line over and the scan failure are both acceptable; reading the
    // strategy section a second time is not.
    ASSERT_FALSE(run->lines.empty()) << line;
    EXPECT_EQ(run->lines[0], " Indexing strategy : " + sp(30) + "     3") << line;
    EXPECT_EQ(run->settings.indexingStrategy, 3) << line;
    if (run->status == 0) {
      EXPECT_EQ(run->lines.size(), 1u) << line;
    } else {
      ASSERT_GE(run->lines.size(), 2u) << line;
      EXPECT_EQ(run->lines[1], " Error reading test.pln.") << line;
    }
  }
}

TEST(HeaderReader, FamilyCountIsCappedAndLaterFamilyLinesArePassedOver) {
  std::string header = "_NumberOfFamiliesOfReflectingPlanes\n200\n_FamiliesOfReflectingPlanes\n";
  for (int f = 1; f <= 128; ++f) header += std::to_string(f) + " 0 1\n";
  header += "-1 2 3\n+4 5 6\n_PatternData\n";
  const auto run = run_header(header);
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->crystal.familyCount, 128);
  EXPECT_EQ(run->crystal.millerIndices[127][0], 128);
  EXPECT_EQ(run->crystal.millerIndices[127][2], 1);
}

TEST(HeaderReader, DataSectionsReadAsManyGroupsAsTheCountInForce) {
  Mat3 cubic[24];
  default_cubic_rotations(cubic);

  // A symmetry count alone keeps the first default operations.
  const auto alone = run_header("_NumberOfSymmetryOperations\n4\n_PatternData\n");
  EXPECT_EQ(alone->status, 0);
  EXPECT_EQ(alone->crystal.symmetryCount, 4);
  for (int k = 0; k < 4; ++k)
    expect_same_matrix(alone->crystal.symmetry[k], cubic[k], 0.0f, "kept default");

  // Two groups are read; the next line is a keyword again. An empty value takes the
  // previous group's value; operations beyond the count keep their contents.
  const auto two = run_header(
      "_NumberOfSymmetryOperations\n2\n_SymmetryOperations\n0, 0, 1, 90\n,,,180\n"
      "_IndexingStrategy\n1\n_PatternData\n");
  EXPECT_EQ(two->status, 0);
  ASSERT_EQ(two->lines.size(), 3u) << two->output;
  EXPECT_EQ(two->crystal.symmetryCount, 2);
  expect_same_matrix(two->crystal.symmetry[0], cubic[1], kRotationTolerance, "z, 90 degrees");
  Mat3 z180 = identity();
  z180(0, 0) = z180(1, 1) = -1.0f;
  expect_same_matrix(two->crystal.symmetry[1], z180, kRotationTolerance, "z, 180 degrees");
  expect_same_matrix(two->crystal.symmetry[2], cubic[2], 0.0f, "untouched third operation");
  expect_same_matrix(two->crystal.symmetry[1],
                     rotation_from_axis_angle(180.0f * 3.14159274f / 180.0f, Vec3{0, 0, 1}), 0.0f,
                     "angle converted with the single-precision pi, multiplied first");

  // Families take as many indices as the basis count in force.
  const auto four = run_header(
      "_NumberOfBasisVectors\n4\n_NumberOfFamiliesOfReflectingPlanes\n2\n"
      "_FamiliesOfReflectingPlanes\n1 0 -1 0\n2\n1 -1\n0\n_PatternData\n");
  EXPECT_EQ(four->status, 0);
  const int expected[2][6] = {{1, 0, -1, 0, 0, 0}, {2, 1, -1, 0, 0, 0}};
  for (int f = 0; f < 2; ++f)
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(four->crystal.millerIndices[f][j], expected[f][j]) << f << "," << j;
}

TEST(HeaderReader, CrLfLineEndsReadLikeLineFeeds) {
  const std::string header =
      "# a file written elsewhere\n_NumberOfBasisVectors\n3\n_LatticeBasis\n1 0 0\n0 1 0\n"
      "0 0 2\n_IndexingStrategy\n4\n_ParametersOfStrategy\n1.5 2.5\n_NumberOfPatterns\n7\n"
      "_PrintStatistics\n1\n_IndexingStrategy\n1\n_PatternData trailing text\n1\n";
  std::string crlf;
  for (char c : header) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto lf = run_header(header);
  const auto cr = run_header(crlf);
  ASSERT_EQ(lf->status, 0);
  EXPECT_EQ(cr->status, 0);
  EXPECT_EQ(cr->output, lf->output);
  // Sections are echoed in file order, and a later section overrides an earlier one.
  const std::vector<std::string> echo = {
      " Number of basis vectors : " + sp(8) + "     3",
      " Basis vector 1 :      1.000000     0.000000     0.000000",
      " Basis vector 2 :      0.000000     1.000000     0.000000",
      " Basis vector 3 :      0.000000     0.000000     2.000000",
      " Indexing strategy : " + sp(30) + "     4",
      params_echo("    1.5000", "    2.5000"),
      patterns_echo("        7"),
      " Print statistics : " + sp(31) + "     1",
      " Indexing strategy : " + sp(30) + "     1",
  };
  EXPECT_EQ(lf->lines, echo);
  for (const auto* run : {lf.get(), cr.get()}) {
    EXPECT_EQ(run->nextLine, "1");  // the reader stops right after the _PatternData line
    EXPECT_EQ(run->settings.indexingStrategy, 1);
    EXPECT_EQ(run->settings.numberOfPatterns, 7);
    EXPECT_EQ(run->settings.printStatistics, 1);
    EXPECT_EQ(run->settings.p1, 1.5f * 3.14159274f / 180.0f);
    EXPECT_EQ(run->settings.p2, 2.5f * 3.14159274f / 180.0f);
    EXPECT_EQ(run->settings.cosP2, std::cos(run->settings.p2));
    EXPECT_EQ(run->crystal.basis[2].z, 2.0f);
  }
}

}  // namespace
}  // namespace pelorin
