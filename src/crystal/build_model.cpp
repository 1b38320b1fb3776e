// Reciprocal basis, family normals and family members of the crystal.
#include "crystal/build_model.hpp"

#include <algorithm>
#include <cmath>

#include "common/fatal_error.hpp"
#include "common/normalize.hpp"
#include "crystal/svd.hpp"

namespace pelorin {

namespace {
constexpr float kRelativeRankTolerance = 1.0e-6f;  // 358637BD
}

void build_crystal_model(CrystalModel& crystal, const RunSettings& settings, Console& console) {
  // The tolerance scales with the basis; every slot counts, used or not.
  float largest = 0.0f;
  for (const Vec3& b : crystal.basis)
    largest = std::max({largest, std::fabs(b.x), std::fabs(b.y), std::fabs(b.z)});
  const float tolerance = largest * kRelativeRankTolerance;

  const int n = std::max(crystal.basisCount, 0);
  const bool deficient =
      pseudo_inverse(crystal.basis.data(), n, tolerance, crystal.reciprocalBasis.data(),
                     [&console] { console.pause("no convergence in svdcmp"); });
  if (deficient) fail(Message::kCoplanarBasis);

  for (int k = 0; k < crystal.familyCount; ++k) {
    const auto& h = crystal.millerIndices[static_cast<size_t>(k)];
    Vec3 r{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < n; ++j) {
      const float hj = static_cast<float>(h[static_cast<size_t>(j)]);
      const Vec3& x = crystal.reciprocalBasis[static_cast<size_t>(j)];
      r = {r.x + x.x * hj, r.y + x.y * hj, r.z + x.z * hj};
    }
    Vec3 u;
    if (!normalize_vector(r, u)) fail(Message::kZeroMillerIndices);
    expand_family(crystal, settings, k, u);
  }
}

void expand_family(CrystalModel& crystal, const RunSettings& settings, int k, const Vec3& u) {
  auto& members = crystal.memberNormal[static_cast<size_t>(k)];
  for (int s = 0; s < crystal.symmetryCount; ++s)
    members[static_cast<size_t>(s)] = mul(crystal.symmetry[static_cast<size_t>(s)], u);
  crystal.memberCount[static_cast<size_t>(k)] =
      remove_duplicate_members(members.data(), crystal.symmetryCount, settings.p2);
}

int remove_duplicate_members(Vec3* w, int length, float p2) {
  const float threshold = std::cos(p2 / 2.0f);
  for (int i = 0; i < length; ++i) {
    int j = i + 1;
    while (j < length) {
      if (std::fabs(dot(w[i], w[j])) > threshold) {
        std::copy(w + j + 1, w + length, w + j);
        --length;
      } else {
        ++j;
      }
    }
  }
  return length;
}

}  // namespace pelorin
