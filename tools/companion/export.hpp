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
};

struct ExportInput {
  std::string plnName;
  std::string resultName;
  RunSettings settings;
  CrystalModel crystal;
  std::vector<ExportRow> rows;
};

// Reads the header and the pattern labels of a .pln (with the program's own
// readers, so the patterns are those a run indexes) and the lines of its
// result file. False with a message when the header is not valid or the result
// file does not belong to the .pln (line count, pattern numbers or vector counts
// differ, or a line is malformed).
bool read_export_input(std::istream& pln, const std::string& plnName, std::istream& result,
                       const std::string& resultName, ExportInput& input, std::string& error);

// Unit quaternion (q0, q1, q2, q3), scalar first with q0 >= 0, of the orientation
// matrix g (sample -> crystal): g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x, so that
// v_crystal = q* v_sample q (the convention with P = -1 of Rowenhorst et al. 2015).
// Computed by Shepperd's method from the largest of the four squared terms.
std::array<double, 4> quaternion_from_matrix(const double g[3][3]);

// Where each pattern lies on the map, and the phase written into .ang and .ctf.
struct MapOptions {
  int columns = 0;           // --grid
  double step = 0.0;         // --step
  bool xyFromLabel = false;  // --xy-from-label
  std::string phaseName;     // --phase-name
  int symmetry = -1;         // --symmetry: TSL symmetry code or HKL Laue group
  bool haveLattice = false;  // --lattice a,b,c,alpha,beta,gamma
  std::array<double, 6> lattice{};
};

struct MapLayout {
  std::vector<std::array<double, 2>> xy;  // per row of ExportInput
  int columns = 0, rows = 0;
  double xStep = 0.0, yStep = 0.0;
};

// Positions from a row-major grid or from the first two numbers of each label.
// False with a message when the grid does not fit the pattern count or a label
// holds fewer than two numbers.
bool map_layout(const ExportInput& input, const MapOptions& options, MapLayout& layout,
                std::string& error);

void write_csv(std::ostream& out, const ExportInput& input);
void write_ang(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout);
void write_ctf(std::ostream& out, const ExportInput& input, const MapOptions& options,
               const MapLayout& layout);

// The whole tool: arguments as after the program name; messages go to err.
// 0 on success, 2 for bad input or usage (no output file is left), 1 when the
// output cannot be written.
int run_export(const std::vector<std::string>& args, std::ostream& err);

}  // namespace pelorin
