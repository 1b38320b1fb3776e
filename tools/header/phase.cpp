// Reading the phase from a CIF file or from a space group and cell, through gemmi.
#include "header/phase.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>
#include <initializer_list>

namespace pelorin::header {

namespace {

// Cell metric agreement with the space group's operations, relative to the
// longest edge squared: CIF cells carry four or five significant digits.
constexpr double kMetricTolerance = 1e-4;

const std::string* first_value(gemmi::cif::Block& block, std::initializer_list<const char*> tags) {
  for (const char* tag : tags)
    if (const std::string* value = block.find_value(tag))
      if (!gemmi::cif::is_null(*value)) return value;
  return nullptr;
}

constexpr long kSpaceGroupCount = 230;

// A space-group number 1 to 230 as written; 0 for any other text.
long number_value(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' || value < 1 || value > kSpaceGroupCount ? 0 : value;
}

const char* const kNameTags[] = {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M"};
const char* const kNumberTags[] = {"_space_group_IT_number", "_symmetry_Int_Tables_number"};

// Notes on a space-group name or number in the block that names another group
// than the one used (found from `used`, the item that decided it), or that names
// no group this tool knows: that is no contradiction, only a name not recognised.
void note_contradictions(gemmi::cif::Block& block, const gemmi::UnitCell& cell,
                         const gemmi::SpaceGroup& sg, const std::string& used,
                         std::vector<std::string>& notes) {
  const std::string group = std::string(sg.xhm()) + " (No. " + std::to_string(sg.number) + ")";
  const std::string usedGroup = group + ", from the " + used + ", was used";
  if (const std::string* name = first_value(block, {kNameTags[0], kNameTags[1]})) {
    const std::string text = gemmi::cif::as_string(*name);
    const gemmi::SpaceGroup* named = gemmi::find_spacegroup_by_name(text, cell.alpha, cell.gamma);
    if (!named)
      notes.push_back("the space-group name '" + text + "' is not recognised; " + usedGroup);
    else if (named->number != sg.number)
      notes.push_back("the space-group name '" + text + "' (No. " + std::to_string(named->number) +
                      ") contradicts the " + used + ", which give " + group + "; " + group +
                      " was used");
  }
  if (const std::string* number = first_value(block, {kNumberTags[0], kNumberTags[1]})) {
    const std::string text = gemmi::cif::as_string(*number);
    const long value = number_value(text);
    if (value == 0)
      notes.push_back("the space-group number '" + text + "' is not recognised; " + usedGroup);
    else if (value != sg.number)
      notes.push_back("the space-group number " + text + " contradicts the " + used +
                      ", which give " + group + "; " + group + " was used");
  }
}

// The space group of a CIF block: its listed operations are the most reliable
// (they fix the setting and origin), then the Hall symbol, the Hermann-Mauguin
// symbol and the number. A name or number that contradicts the group used
// gets a note.
const gemmi::SpaceGroup* cif_space_group(gemmi::cif::Block& block, const gemmi::UnitCell& cell,
                                         const std::string& where,
                                         std::vector<std::string>& notes) {
  for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
    const gemmi::cif::Column column = block.find_values(tag);
    if (!column || column.length() == 0) continue;
    std::vector<gemmi::Op> ops;
    for (const std::string& item : column) {
      try {
        ops.push_back(gemmi::parse_triplet(gemmi::cif::as_string(item)));
      } catch (const std::exception&) {
        throw InputError(where + ": cannot read the symmetry operation '" +
                         gemmi::cif::as_string(item) + "'");
      }
    }
    const gemmi::SpaceGroup* sg =
        gemmi::find_spacegroup_by_ops(gemmi::split_centering_vectors(ops));
    if (!sg) throw InputError(where + ": its symmetry operations form no known space group");
    note_contradictions(block, cell, *sg, "symmetry operations", notes);
    return sg;
  }
  if (const std::string* hall =
          first_value(block, {"_space_group_name_Hall", "_symmetry_space_group_name_Hall"})) {
    const std::string text = gemmi::cif::as_string(*hall);
    const gemmi::SpaceGroup* sg = nullptr;
    try {
      sg = gemmi::find_spacegroup_by_ops(gemmi::symops_from_hall(text.c_str()));
    } catch (const std::exception&) {
    }
    if (!sg) throw InputError(where + ": unknown Hall symbol '" + text + "'");
    note_contradictions(block, cell, *sg, "Hall symbol '" + text + "'", notes);
    return sg;
  }
  // gemmi's name lookup takes numbers too.
  const std::string* name = first_value(block, {kNameTags[0], kNameTags[1]});
  const char* what = ": unknown space group '";
  if (!name) {
    name = first_value(block, {kNumberTags[0], kNumberTags[1]});
    what = ": unknown space group number '";
  }
  if (name) {
    const std::string text = gemmi::cif::as_string(*name);
    if (const gemmi::SpaceGroup* sg =
            gemmi::find_spacegroup_by_name(text, cell.alpha, cell.gamma)) {
      const std::string* number = first_value(block, {kNumberTags[0], kNumberTags[1]});
      const std::string numberText = number ? gemmi::cif::as_string(*number) : "";
      const long value = number_value(numberText);
      if (number && number != name && value == 0)
        notes.push_back("the space-group number '" + numberText + "' is not recognised; " +
                        sg->xhm() + " (No. " + std::to_string(sg->number) + "), from the name '" +
                        text + "', was used");
      else if (number && number != name && value != sg->number)
        notes.push_back("the space-group number " + numberText + " contradicts the name '" + text +
                        "' (No. " + std::to_string(sg->number) + "); the name was used");
      return sg;
    }
    throw InputError(where + what + text + "'");
  }
  throw InputError(where + ": no symmetry (no space group name, number or operations)");
}

void check_cell(gemmi::UnitCell& cell, const gemmi::SpaceGroup& sg, const std::string& where) {
  const double longest = std::max({cell.a, cell.b, cell.c});
  if (!cell.is_compatible_with_spacegroup(&sg, kMetricTolerance * longest * longest))
    throw InputError(where + ": the cell contradicts the " + sg.crystal_system_str() +
                     " lattice of space group " + sg.xhm());
}

void set_cell(gemmi::UnitCell& cell, const double v[6], const std::string& where) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(v[i]))
      throw InputError(where + ": the cell holds a value that is not a number");
  if (v[0] <= 0 || v[1] <= 0 || v[2] <= 0)
    throw InputError(where + ": the cell lengths must be positive");
  if (v[3] <= 0 || v[3] >= 180 || v[4] <= 0 || v[4] >= 180 || v[5] <= 0 || v[5] >= 180)
    throw InputError(where + ": the cell angles must lie between 0 and 180 degrees");
  cell.set(v[0], v[1], v[2], v[3], v[4], v[5]);
  if (!(cell.volume > 0))
    throw InputError(where + ": the cell angles do not form a cell (no volume)");
}

}  // namespace

Phase phase_from_cif(const std::string& path, const std::string& blockName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw InputError("cannot open the CIF file " + path);
  gemmi::cif::Document doc;
  try {
    doc = gemmi::cif::read_file(path);
  } catch (const std::exception& e) {
    throw InputError("cannot read the CIF file " + path + ": " + e.what());
  }
  std::string names;  // every block, for the messages
  for (const gemmi::cif::Block& b : doc.blocks) names += (names.empty() ? "" : ", ") + b.name;
  gemmi::cif::Block* block = nullptr;
  if (!blockName.empty()) {
    for (gemmi::cif::Block& b : doc.blocks)
      if (b.name == blockName) block = &b;
    if (!block)
      throw InputError(path + " holds no block " + blockName + " (its blocks: " + names + ")");
    if (!block->find_value("_cell_length_a"))
      throw InputError(path + ", block " + blockName +
                       ": no unit cell (_cell_length_a and the others)");
  } else {
    for (gemmi::cif::Block& b : doc.blocks)
      if (b.find_value("_cell_length_a")) {
        block = &b;
        break;
      }
  }
  if (!block) throw InputError(path + ": no unit cell (_cell_length_a and the others)");
  const std::string where = path + ", block " + block->name;

  Phase phase;
  if (blockName.empty() && doc.blocks.size() > 1)
    phase.notes.push_back(path + " holds the blocks " + names + "; block " + block->name +
                          " was used (--block NAME picks another)");
  phase.source =
      "CIF file " + std::filesystem::path(path).filename().string() + ", block " + block->name;
  double v[6];
  const char* cellTags[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                             "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  for (int i = 0; i < 6; ++i) {
    const std::string* value = block->find_value(cellTags[i]);
    // Absent angles are right angles, as CIF dictionaries default them.
    if (!value || gemmi::cif::is_null(*value)) {
      if (i < 3) throw InputError(where + ": no " + cellTags[i]);
      v[i] = 90.0;
      continue;
    }
    v[i] = gemmi::cif::as_number(*value);
    if (std::isnan(v[i])) throw InputError(where + ": " + cellTags[i] + " is not a number");
  }
  set_cell(phase.cell, v, where);
  phase.spaceGroup = cif_space_group(*block, phase.cell, where, phase.notes);
  check_cell(phase.cell, *phase.spaceGroup, where);

  try {
    phase.structure = gemmi::make_small_structure_from_block(*block);
  } catch (const std::exception& e) {
    throw InputError(where + ": cannot read the atom sites: " + e.what());
  }
  phase.structure.cell = phase.cell;
  phase.structure.cell.set_cell_images_from_spacegroup(phase.spaceGroup);
  for (const auto& site : phase.structure.sites) {
    if (site.element == gemmi::El::X)
      throw InputError(where + ": atom site " + site.label + " has no known element");
    if (!std::isfinite(site.fract.x) || !std::isfinite(site.fract.y) ||
        !std::isfinite(site.fract.z))
      throw InputError(where + ": atom site " + site.label + " has no position");
    if (!std::isfinite(site.occ) || site.occ < 0)
      throw InputError(where + ": atom site " + site.label + " has an invalid occupancy");
  }
  // CIF occupancies are chemical; the structure-factor sum runs over every
  // image of a site, so a site on a special position is divided by its images.
  phase.structure.change_occupancies_to_crystallographic();
  phase.hasAtoms = !phase.structure.sites.empty();
  return phase;
}

Phase phase_from_cell(const std::string& spaceGroup, const std::vector<double>& cell) {
  Phase phase;
  phase.source = "space group and cell given on the command line";
  if (cell.size() != 1 && cell.size() != 3 && cell.size() != 6)
    throw InputError(
        "--cell takes one length (cubic), three lengths a b c (right angles) or six values a b c "
        "alpha beta gamma");
  const bool lengths = cell.size() >= 3;
  const bool angles = cell.size() == 6;
  const double v[6] = {cell[0],
                       lengths ? cell[1] : cell[0],
                       lengths ? cell[2] : cell[0],
                       angles ? cell[3] : 90.0,
                       angles ? cell[4] : 90.0,
                       angles ? cell[5] : 90.0};
  set_cell(phase.cell, v, "--cell");
  phase.spaceGroup = gemmi::find_spacegroup_by_name(spaceGroup, v[3], v[5]);
  if (!phase.spaceGroup) throw InputError("unknown space group '" + spaceGroup + "'");
  const gemmi::CrystalSystem system = phase.spaceGroup->crystal_system();
  if (cell.size() == 1 && system != gemmi::CrystalSystem::Cubic)
    throw InputError(std::string("one cell length is enough only for a cubic space group; ") +
                     phase.spaceGroup->xhm() + " is " + phase.spaceGroup->crystal_system_str() +
                     ": give --cell a b c alpha beta gamma");
  // Right angles alone: a monoclinic cell given so would be a special case,
  // more likely a slip than meant.
  if (cell.size() == 3 && system != gemmi::CrystalSystem::Cubic &&
      system != gemmi::CrystalSystem::Tetragonal && system != gemmi::CrystalSystem::Orthorhombic)
    throw InputError(
        std::string("three cell lengths are enough only for a cubic, tetragonal or orthorhombic "
                    "space group; ") +
        phase.spaceGroup->xhm() + " is " + phase.spaceGroup->crystal_system_str() +
        ": give --cell a b c alpha beta gamma");
  check_cell(phase.cell, *phase.spaceGroup, "--cell");
  return phase;
}

}  // namespace pelorin::header
