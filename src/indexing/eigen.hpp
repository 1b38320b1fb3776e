// Symmetric eigenproblem in single precision: Householder tridiagonalisation and the
// QL method with implicit shifts (EISPACK tred2/tql2).
#pragma once

namespace pelorin {

// Matrices are column-major with row dimension nm, indices counted from 0 here:
// element (i, j) at i + nm j. Only the lower triangle of a is read; a is unchanged.
// d gets the diagonal, e the subdiagonal in e[1..n-1] (e[0] = 0), z the orthogonal
// matrix of the reduction.
void householder_tridiagonalize(int nm, int n, const float* a, float* d, float* e, float* z);

// d: diagonal in, eigenvalues out in ascending order; e: subdiagonal in e[1..n-1]
// (destroyed); z: the matrix of the reduction in, unit eigenvectors (columns) out.
// ierr = 0 on success, otherwise the number (counted from 1) of the eigenvalue that
// did not converge within 30 iterations; d and z are then incomplete and unsorted.
void tridiagonal_ql_eigen(int nm, int n, float* d, float* e, float* z, int& ierr);

// The most problems symmetric_eigen_lanes solves at once on this processor:
// 8 where it has AVX2, else 4.
int eigen_lane_width();

// Up to `width` symmetric 4 x 4 problems at once (width 4, or 8 where
// eigen_lane_width() allows it), each worked exactly as the two steps above
// work it alone (the same operations in the same order, so the same bits),
// side by side in vector lanes where the machine has them. a[p]: matrix p
// (column-major, lower triangle read); out d[p], z[p], ierr[p] as
// tridiagonal_ql_eigen leaves them. count: 1 to width.
void symmetric_eigen_lanes(const float (*a)[16], int count, float (*d)[4], float (*z)[16],
                           int* ierr, int width);

}  // namespace pelorin
