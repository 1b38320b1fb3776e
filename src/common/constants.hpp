// Single-precision constants shared by the whole program.
#pragma once

namespace pelorin {

constexpr float kPi = 3.14159274f;      // 40490FDB: pi in single precision
constexpr float kTwoPi = 6.2831855f;    // 40C90FDB
constexpr float kNullLength = 2.0e-7f;  // 3456BF95: below this a vector has no direction
constexpr int kMaxVectors = 32;         // measured vectors per pattern
constexpr int kMaxLaueVectors = 1024;   // vectors of a Laue pattern (indexed: kMaxVectors)
constexpr int kMaxGrains = 16;          // grains per Laue pattern
constexpr int kMaxLaueIndex = 20;       // of the reflections explaining Laue vectors (cubic)
constexpr int kDefaultLaueIndex = 12;   // the same, when the header names none
constexpr int kMaxFamilies = 128;       // families of reflecting planes
constexpr int kMaxSymmetry = 60;        // symmetry operations
constexpr int kMaxBasis = 6;            // basis vectors

inline float degrees_to_radians(float deg) { return deg * kPi / 180.0f; }
inline float radians_to_degrees(float rad) { return rad * 180.0f / kPi; }

}  // namespace pelorin
