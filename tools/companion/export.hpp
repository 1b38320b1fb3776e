// Exporting a result file with its crystal and pattern labels: CSV, TSL .ang, HKL .ctf.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_settings.hpp"
#include "crystal/crystal_model.hpp"
#include "output/euler.hpp"  // quaternion_from_matrix

namespace pelorin {

// One pattern: its result line and the header line of the pattern in the .pln.
struct ExportRow {
  std::int64_t pattern = 0;
  std::string label;  // the pattern's header line, blanks at the ends removed
  bool solved = false;
  std::array<std::string, 3> angleText;  // Bunge angles as the result file shows them
  std::array<double, 3> angles{};        // the same, degrees
  std::string fitText;
  double fit = 0.0;
  int used = 0;
  int available = 0;
  int grain = 0;  // Laue mode: the grain (from 1) of the line; 0 for an unsolved pattern
  // Laue mode with a grain file: the orientation in double precision (the unit
  // quaternion of quaternion_from_matrix).
  bool exact = false;
  std::array<double, 4> quaternion{};
};

struct ExportInput {
  std::string plnName;
  std::string resultName;
  RunSettings settings;
  CrystalModel crystal;
  // The space group a comment of the header records (pelorin-header's "# Space
  // group NAME (No. N), Laue class L, ..."): its number and Laue class symbol;
  // 0 and empty when the header records none.
  int recordedSpaceGroup = 0;
  std::string recordedLaueClass;
  // A row per pattern; in Laue mode its first grain's (the map shows that one).
  std::vector<ExportRow> rows;
  // Laue mode: a row per result line, each grain of a pattern and every
  // unsolved pattern, in the file's order.
  std::vector<ExportRow> grainRows;
  std::string grainName;  // the grain file the orientations came from, if any
};

// Reads the header and the pattern labels of a .pln (with the program's own
// readers, so the patterns are those a run indexes), the space group its
// comments record (when the stream can be read twice), and the lines of its
// result file. False with a message when the header is not valid or the result
// file does not belong to the .pln (line count, pattern numbers or vector counts
// differ, or a line is malformed). A .pln in Laue mode has a line per grain, or
// the unsolved line, for each pattern.
bool read_export_input(std::istream& pln, const std::string& plnName, std::istream& result,
                       const std::string& resultName, ExportInput& input, std::string& error);

// Laue mode: the orientations of the grain file beside the result file, one
// line per grain row in order, into the grain rows. False with a message when
// the file is not a grain file, or its patterns, grains or orientations do not
// fit the result lines (each within the rounding of their Euler angles).
bool read_grain_orientations(std::istream& grains, const std::string& grainName, ExportInput& input,
                             std::string& error);

// Where each pattern lies on the map, and the phase written into .ang and .ctf.
struct MapOptions {
  int columns = 0;           // --grid
  double step = 0.0;         // --step
  bool xyFromLabel = false;  // --xy-from-label
  std::string phaseName;     // --phase-name
  int symmetry = -1;         // --symmetry: TSL symmetry code or HKL Laue group
  bool haveLattice = false;  // --lattice a,b,c,alpha,beta,gamma
  std::array<double, 6> lattice{};
  int spaceGroup = 0;  // the .ctf phase line's space-group number (1 to 230)
  // The format's crystal frame: its axes (rows) in the crystal frame of the .pln,
  // so that the written orientation is frame g. Unused while turnFrame is false.
  bool turnFrame = false;
  std::array<std::array<double, 3>, 3> frame{};
};

// What the crystal of a .pln says of its phase.
struct CrystalPhase {
  bool haveLattice = false;         // the basis is a, b, c or a1, a2, a3 = -(a1 + a2), c
  std::array<double, 6> lattice{};  // a, b, c in the basis' units; alpha, beta, gamma in degrees
  std::array<std::array<double, 3>, 3> axes{};  // a, b, c in the crystal frame
  int laueGroup = 0;           // HKL Laue group 1 (-1) to 11 (m-3m); 0 when the rotations name none
  int uniqueAxis = -1;         // monoclinic: the two-fold axis along a (0), b (1) or c (2)
  bool twoFoldAlongA = false;  // a two-fold axis lies along a (-3m: -3m1, not -31m)
};

// The lattice of the basis and the Laue class of the rotations: the class from the
// number of rotations and the largest n of their n-fold axes.
CrystalPhase crystal_phase(const CrystalModel& crystal);

// The Hermann-Mauguin symbol of an HKL Laue group ("m-3m"); "" for none.
const char* laue_symbol(int laueGroup);

// The TSL symmetry code of an HKL Laue group (monoclinic: by the unique axis,
// c when it is not known); 0 for none.
int tsl_symmetry_code(int laueGroup, int uniqueAxis);

// Fills the symmetry code, lattice and space group of `options` from the crystal
// where they were not given, and refuses given values that contradict it: a code
// that is not one of the format's, another Laue class (or, monoclinic, another
// unique axis), or a lattice of another shape (length ratios beyond
// kLatticeRatioTolerance, angles beyond kLatticeAngleTolerance degrees; the
// basis' own length unit is free). The space group is the one the header records
// when it is of the crystal's Laue class, else the class's primitive symmorphic
// group of the full Laue point group (default_space_group); `note` (else empty)
// says when a recorded group was passed over.
constexpr double kLatticeRatioTolerance = 0.005;
constexpr double kLatticeAngleTolerance = 0.5;
bool resolve_phase(const ExportInput& input, const std::string& format, MapOptions& options,
                   std::string& error, std::string& note);

// P-1, P2/m, Pmmm, P4/m, P4/mmm, P-3, P-3m1 (P-31m when no two-fold axis lies
// along a), P6/m, P6/mmm, Pm-3, Pm-3m for HKL Laue groups 1 to 11; 0 for none.
int default_space_group(int laueGroup, bool twoFoldAlongA);

// The crystal frame the format's software gives the lattice (as the readers of the
// open-source texture toolbox MTEX read each format): .ang, x along a and z along
// c* for triclinic, trigonal and hexagonal lattices; .ctf, and .ang for monoclinic
// ones, x along a* and z along c; for orthogonal lattices both are x, y, z along a,
// b, c. Its axes are built from the basis vectors of the .pln, so any right-handed
// basis a, b, c (or a1, a2, a3 = -(a1 + a2), c) is carried into the format's frame:
// the turn M (rows: the format's axes in the .pln's frame) takes the basis to the
// format's standard setting of the same lattice. Where M is the identity within
// kStandardBasisTolerance (a along x, b in the x-y plane for .ang), nothing is
// turned and the result file's angles are written as they are. False with a
// message for a left-handed basis and for a basis that is not a lattice's a, b, c:
// the format's frame cannot be told for them. Needs the symmetry code of
// resolve_phase.
constexpr double kStandardBasisTolerance = 1e-4;
bool crystal_frame(const ExportInput& input, const std::string& format, MapOptions& options,
                   std::string& error);

// The map: columns x rows points, rows by y, then x. Each point holds a pattern
// (its index into ExportInput's rows) or none (-1, written as not indexed).
struct MapLayout {
  std::vector<std::int64_t> pattern;
  std::vector<std::array<double, 2>> xy;
  int columns = 0, rows = 0;
  double xStep = 0.0, yStep = 0.0;
};

// Positions from a row-major grid or from the first two numbers of each label.
// Labels: the steps are the smallest gaps between distinct values (or --step),
// columns and rows span the values. False with a message when the grid does not
// fit the pattern count, a label holds fewer than two numbers, lies between grid
// positions or shares its position with another, or the labels span more than
// kMaxPointsPerPattern points per pattern.
constexpr std::int64_t kMaxPointsPerPattern = 10;
bool map_layout(const ExportInput& input, const MapOptions& options, MapLayout& layout,
                std::string& error);

void write_csv(std::ostream& out, const ExportInput& input);
void write_ang(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout);
// Every line ends in CR-LF, as in the format's reference files: readers that
// strip one character per line misread LF-only lines.
void write_ctf(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout);

// The whole tool: arguments as after the program name; messages go to err.
// 0 on success, 2 for bad input or usage (no output file is left), 1 when the
// output cannot be written.
int run_export(const std::vector<std::string>& args, std::ostream& err);

}  // namespace pelorin
