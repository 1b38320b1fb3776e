// The fatal messages and the error type that carries them.
#include "common/fatal_error.hpp"

#include "common/constants.hpp"
#include "common/layout.hpp"

namespace pelorin {

std::string error_message(int k) {
  static const char* const kMessages[] = {
      "Vectors of the crystal basis are coplanar.",
      "One of the reflections has Miller indices (0 0 0).",
      "Error reading _LatticeBasis",
      "Error reading _NumberOfFamiliesOfReflectingPlanes",
      "Error reading _FamiliesOfReflectingPlanes",
      "Error reading _NumberOfSymmetryOperations",
      "Error reading _SymmetryOperations",
      "Error reading _IndexingStrategy",
      "Error reading _ParametersOfStrategy",
      "Error reading _NumberOfPatterns",
      "Error reading _PrintComputationTime",
      "_IndexingStrategy must be 1, 2, 3 or 4",
      "Parameter p_1 must be in the range [0.1,10.0]deg",
      "Parameter p_2 must be in the range [0.1,10.0]deg",
      "_NumberOfPatterns must be larger than 0",
      "Number of scattering vectors cannot be smaller than 3",
      "Number of scattering vectors cannot exceed",
      "Error reading _PatternData",
      "_NumberOfFamiliesOfReflectingPlanes cannot be smaller than 1",
      "Error reading _NumberOfBasisVectors",
      "Error reading _PrintStatistics",
      "_NumberOfBasisVectors cannot exceed 6",
      "_NumberOfSymmetryOperations must be in the range [1,60]",
      "Error reading _CompletePairMatching",
      "_CompletePairMatching must be 0 or 1",
      "Error reading _MaximumVectorsPerPattern",
      "_MaximumVectorsPerPattern must be in the range [33,1024]",
      "Error reading _GrainsPerPattern",
      "_GrainsPerPattern must be in the range [1,16]",
      "Error reading _GrainSearch",
      ("_GrainSearch: vectors [3,32], tolerance [0.01,2]deg, index [1,20], "
       "limit [1e-30,0.1], minimum [3,1024]"),
  };
  constexpr int kCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  if (k < 1 || k > kCount) return std::string();
  std::string text = kMessages[k - 1];
  if (k == static_cast<int>(Message::kTooManyVectors))
    text += fmt_int(kMaxVectors, 3);  // completed with the pattern capacity
  return text;
}

}  // namespace pelorin
