// Systematic absences of a space group, held as its operations that carry a
// translation: h is absent when some operation (R, t) has h R = h and h . t
// not a whole number (the structure factor then equals itself times
// exp(2 pi i h . t)). The same record gives the harmonics of a Laue direction:
// the orders n of a coprime h that are not absent are the multiples of one step.
//
// Operations are written as coordinate triplets ("-x+1/2,y+1/2,-z"): the
// image of a point (x, y, z) in fractions of the cell, R the integer matrix of
// the coefficients (a row per triplet item) and t the constant parts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Translations are held in 24ths of the cell: every space group's are whole
// multiples of that.
constexpr int kTranslationDenominator = 24;

struct SpaceGroupOperation {
  std::array<std::array<int, 3>, 3> rotation{};  // [row][column]: x' = R x + t
  std::array<int, 3> translation{};              // 24ths, 0 to 23
};

// Reads a coordinate triplet: three comma-separated sums of terms in x, y, z
// with whole coefficients ("x-y", "-2z") and constants that are whole
// multiples of 1/24 ("1/2", "+3/4", "1"), in any order and letter case, blanks
// allowed. R must have determinant 1 or -1. False with the reason.
bool parse_operation(std::string_view text, SpaceGroupOperation& op, std::string& error);

// The triplet of an operation, terms in x, y, z order and the translation
// last as a reduced fraction: "-x+1/2,y+1/2,-z". parse_operation reads it back.
std::string operation_triplet(const SpaceGroupOperation& op);

struct ReflectionConditions {
  // Operations with a translation that is not a lattice vector, each (R, t)
  // once; none: every reflection allowed.
  std::vector<SpaceGroupOperation> operations;

  // Adds an operation; those whose translation is a lattice vector, and those
  // already held, make no absence and are left out.
  void add(const SpaceGroupOperation& op);
  bool absent(const std::array<int, 3>& hkl) const;
  // For a coprime hkl, the least order n whose n hkl is not absent: the
  // allowed orders are exactly its multiples.
  int harmonic_step(const std::array<int, 3>& hkl) const;
};

}  // namespace pelorin
