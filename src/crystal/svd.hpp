// Singular value decomposition (Golub-Reinsch) and the pseudo-inverse of a basis matrix.
#pragma once

#include <functional>

#include "common/vec3.hpp"

namespace pelorin {

// sqrt(x^2 + y^2) without destructive overflow or underflow, single precision.
float stable_hypot(float x, float y);

// Decomposes a (m rows, n columns, column-major, leading dimension lda >= max(m,1))
// as U diag(w) V^T. On return a holds U (m x n), w the n singular values (unsorted,
// non-negative) and v (n x n, column-major, leading dimension ldv) the matrix V.
// Works for m < n as well. n is at most 8. When the 30th QR sweep for one singular
// value is about to start, on_no_convergence is called once (the caller pauses);
// the sweep is then carried out and the decomposition goes on.
void svdcmp(float* a, int m, int n, int lda, float* w, float* v, int ldv,
            const std::function<void()>& on_no_convergence);

// Pseudo-inverse of the m x 3 matrix whose row i is rows[i] (0 <= m <= 6).
// Returns true when A is rank-deficient (a singular value at or below tolerance);
// otherwise writes X = V diag(1/w) U^T, 3 x m, as its m columns into columns[0..m-1]
// and returns false.
bool pseudo_inverse(const Vec3* rows, int m, float tolerance, Vec3* columns,
                    const std::function<void()>& on_no_convergence);

}  // namespace pelorin
