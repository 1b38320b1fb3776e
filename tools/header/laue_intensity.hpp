// Laue spot intensities of a phase: |F|^2 of each direction's first allowed harmonic.
#pragma once

#include <string>
#include <vector>

#include "companion/simulate.hpp"
#include "companion/simulate_detector.hpp"
#include "companion/simulate_laue.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin::header {

// Weights the reflections by the relative |F|^2 of their direction's first
// allowed harmonic (as pelorin-header --laue takes it, |F|^2 at least 0.001 of
// the strongest) and lengthens g by its order, for the phase of laue.cif (block
// laue.block, radiation laue.radiation), whose cell must be the lattice of the
// crystal's basis; drops the directions that reflect in no order up to 6.
// False with the reason.
bool weigh_by_structure(const CrystalModel& crystal, const LaueSimulation& laue,
                        std::vector<LaueReflection>& reflections, std::string& error);

// The phase of the CIF file `cif` (block laue.block) for patterns on a
// detector: the template's directions up to maxIndex (as header_directions
// gives them) in the lattice of the basis scaled to the cell of the file
// (whose shape must be the basis'), each with the orders that the space group
// allows and that can reflect up to the band's top energy (sin theta at most
// 1); with atoms, of those the orders whose |F|^2 (radiation laue.radiation)
// reaches 0.001 of the strongest and does not vanish, weighted by it. False
// with the reason.
bool detector_phase(const CrystalModel& crystal, const LaueSimulation& laue, const std::string& cif,
                    int maxIndex, DetectorPhase& phase, std::string& error);

}  // namespace pelorin::header
