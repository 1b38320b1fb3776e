# Euler angles, matrices and quaternions against scipy's independent rotations,
# on random orientations recovered from noiseless synthetic patterns.
import numpy as np
import pytest
from scipy.spatial.transform import Rotation

import pelorin

# Unit normals of the default cubic families' members (crystal frame).
DIRECTIONS = np.array([[1, 1, 1], [1, -1, 1], [-1, -1, 1], [-1, 1, 1],
                       [0, 0, 1], [0, 1, 0], [1, 0, 0],
                       [0, 1, 1], [1, 0, 1], [1, 1, 0], [0, -1, 1], [1, -1, 0], [-1, 0, 1],
                       [1, 1, 3], [3, 1, 1], [1, 3, 1], [-1, 1, 3]], dtype=float)
DIRECTIONS /= np.linalg.norm(DIRECTIONS, axis=1, keepdims=True)


def bunge_g(euler):
    """Orientation matrices g (sample -> crystal) of Bunge angles, through scipy.

    Bunge's g = Z(phi2) X(Phi) Z(phi1) with passive rotations is the transpose of
    scipy's intrinsic 'ZXZ' rotation of (phi1, Phi, phi2), that is its inverse.
    """
    return Rotation.from_euler("ZXZ", euler, degrees=True).inv().as_matrix()


@pytest.fixture(scope="module")
def found():
    rng = np.random.default_rng(7)
    truth = Rotation.random(200, random_state=rng)
    g = truth.as_matrix()  # taken as sample -> crystal
    patterns = []
    for k in range(len(g)):
        chosen = DIRECTIONS[rng.choice(len(DIRECTIONS), 8, replace=False)]
        patterns.append(chosen @ g[k])  # rows: g^T v, crystal -> sample
    results = pelorin.Indexer(threads=2).index(patterns)
    return g, results


def test_noiseless_patterns_are_all_solved_with_every_vector(found):
    _, r = found
    assert r.solved.all()
    assert (r.used == 8).all() and (r.available == 8).all()
    assert np.nanmax(r.fit) < 0.05


def test_matrices_are_the_truth_up_to_symmetry(found):
    g, r = found
    crystal = pelorin.Crystal()
    ops = crystal.symmetry
    for k in range(len(g)):
        # The reported matrix is S g for one of the crystal's operations.
        errors = [np.abs(s @ g[k] - r.matrices[k]).max() for s in ops]
        assert min(errors) < 1e-4
    # The angle comes from an arccosine of the trace: near zero it resolves
    # only a few hundredths of a degree from single-precision matrices.
    assert np.nanmax(pelorin.misorientation(r.matrices, g, crystal)) < 0.1


def test_euler_angles_follow_bunge_like_scipy(found):
    _, r = found
    # scipy's intrinsic ZXZ of (phi1, Phi, phi2) is the crystal -> sample rotation.
    assert np.abs(bunge_g(r.euler) - r.matrices).max() < 2e-5
    # The same as extrinsic 'zxz' of the reversed angles.
    extrinsic = Rotation.from_euler("zxz", r.euler[:, ::-1], degrees=True).inv().as_matrix()
    assert np.abs(extrinsic - r.matrices).max() < 2e-5
    # And scipy reads the angles back (away from the degenerate Phi = 0).
    back = Rotation.from_matrix(r.matrices).inv().as_euler("ZXZ", degrees=True) % 360
    assert np.abs(back - r.euler).max() < 1e-3
    assert np.abs(pelorin.euler_to_matrix(r.euler) - r.matrices).max() < 2e-5


def test_euler_ranges_and_reduced_orientation(found):
    _, r = found
    assert ((r.euler[:, [0, 2]] >= 0) & (r.euler[:, [0, 2]] <= 360)).all()
    assert ((r.euler[:, 1] >= 0) & (r.euler[:, 1] <= 180)).all()
    # The reported equivalent has the smallest rotation angle (largest trace).
    crystal = pelorin.Crystal()
    traces = np.einsum("sij,nji->ns", crystal.symmetry, r.matrices)
    assert (np.trace(r.matrices, axis1=1, axis2=2) >= traces.max(axis=1) - 1e-5).all()


def test_quaternions_are_scalar_first_in_the_passive_convention(found):
    _, r = found
    q = r.quaternions
    assert np.abs(np.linalg.norm(q, axis=1) - 1).max() < 1e-12
    assert (q[:, 0] >= 0).all()
    # v_crystal = q* v_sample q: as scipy's (scalar last) rotation, q turns
    # crystal into sample directions, g^T; it is the quaternion of scipy's
    # intrinsic ZXZ rotation of the Bunge angles.
    g_t = Rotation.from_quat(q[:, [1, 2, 3, 0]]).as_matrix()
    # The single-precision matrices are orthonormal to a few 1e-6 only.
    assert np.abs(np.einsum("nij,nkj->nik", r.matrices, r.matrices) - np.eye(3)).max() < 3e-6
    assert np.abs(g_t - r.matrices.transpose(0, 2, 1)).max() < 3e-6
    scipy_q = Rotation.from_euler("ZXZ", r.euler, degrees=True).as_quat()[:, [3, 0, 1, 2]]
    scipy_q *= np.sign(scipy_q[:, :1])
    assert np.abs(scipy_q - q).max() < 2e-5  # angles and matrix agree to single precision
    # The closed form for Bunge angles.
    phi1, Phi, phi2 = np.radians(r.euler).T
    closed = np.stack([np.cos(Phi / 2) * np.cos((phi1 + phi2) / 2),
                       np.sin(Phi / 2) * np.cos((phi1 - phi2) / 2),
                       np.sin(Phi / 2) * np.sin((phi1 - phi2) / 2),
                       np.cos(Phi / 2) * np.sin((phi1 + phi2) / 2)], axis=1)
    closed *= np.sign(closed[:, :1])
    assert np.abs(closed - q).max() < 2e-5


def test_quaternions_of_rotations_by_180_degrees():
    # The branches of the conversion where q0 is small: half turns about several axes.
    axes = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0, 1, 1], [1, 0, 1]], float)
    truth = Rotation.from_rotvec(np.pi * axes / np.linalg.norm(axes, axis=1, keepdims=True))
    # Identity only: no reduction by symmetry, so each family is one direction.
    families = [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [1, 0, 1], [0, 1, 1], [1, 1, 2]]
    crystal = pelorin.Crystal(families=families, symmetry=[[0, 0, 1, 0]])
    normals = np.array(families, float) / np.linalg.norm(families, axis=1, keepdims=True)
    patterns = [normals @ g for g in truth.as_matrix()]
    r = pelorin.Indexer(crystal, threads=1).index(patterns)
    assert r.solved.all()
    g_t = Rotation.from_quat(r.quaternions[:, [1, 2, 3, 0]]).as_matrix()
    assert np.abs(g_t - r.matrices.transpose(0, 2, 1)).max() < 1e-6


def test_misorientation_matches_scipy_without_symmetry_and_vanishes_under_it(rng):
    a = Rotation.random(50, random_state=rng)
    b = Rotation.random(50, random_state=rng)
    identity = pelorin.Crystal(symmetry=[[0, 0, 1, 0]])
    angles = pelorin.misorientation(a.as_matrix(), b.as_matrix(), identity)
    assert np.abs(angles - np.degrees((a * b.inv()).magnitude())).max() < 1e-6
    cubic = pelorin.Crystal()
    for s in cubic.symmetry:
        # Single-precision operations: zero to the arccosine's resolution.
        assert pelorin.misorientation(a.as_matrix(), s @ a.as_matrix(), cubic).max() < 0.05
    # Euler input: the same as its matrices; one orientation against many broadcasts.
    euler = Rotation.from_matrix(a.as_matrix()).inv().as_euler("ZXZ", degrees=True)
    assert np.abs(pelorin.misorientation(euler, a.as_matrix()[:1], cubic)
                  - pelorin.misorientation(a.as_matrix(), a.as_matrix()[:1], cubic)).max() < 1e-3
    assert np.isnan(pelorin.misorientation(np.full((1, 3), np.nan), euler, cubic)).all()
