"""Crystal orientations from measured scattering vectors (indexing), in process.

The indexer of the Pelorin program over numpy arrays. For the same crystal,
settings and vectors it gives the numbers of the program's result file (the file
rounds them to 2 and 3 decimals), on any number of threads with identical
results. help() on each name below (or ``name?`` in Jupyter) shows its
parameters; the type stub __init__.pyi holds the same text.

Conventions
-----------
* Orientation matrix g (N, 3, 3): maps sample-frame directions to crystal-frame
  directions, v_crystal = g @ v_sample. This is Bunge's g = Z(phi2) X(Phi) Z(phi1)
  with passive rotations about z, x, z.
* Euler angles (N, 3): Bunge (phi1, Phi, phi2) in degrees, phi1 and phi2 in
  [0, 360], Phi in [0, 180]. In scipy terms, g is the inverse (transpose) of
  ``Rotation.from_euler("ZXZ", euler, degrees=True)`` (intrinsic ZXZ), which is
  the same rotation as extrinsic ``"zxz"`` of the reversed angles.
* Quaternions (N, 4): unit quaternions (q0, q1, q2, q3), scalar first, q0 >= 0,
  in the passive convention of pelorin-export (P = -1 of Rowenhorst et al. 2015):
  v_crystal = q* v_sample q, g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x. In
  scipy terms (scalar last) ``Rotation.from_quat(q[:, [1, 2, 3, 0]])`` is g^T,
  the crystal -> sample rotation, and q is the quaternion of
  ``Rotation.from_euler("ZXZ", euler, degrees=True)`` up to its sign.
* The orientation reported for a pattern is the symmetry equivalent S g with the
  smallest rotation angle, as in the result file.
* Unsolved patterns (fewer than 3 vectors, or no orientation using at least 2
  of them): NaN in euler, matrices, quaternions and fit; used 0; solved False.
  The result file writes them as -1.00 angles, 0 used and fit 999.999.
* Results and Grains are indexed by pattern number, counted from 1 as in the
  result file: ``results[5]`` is pattern 5, ``results[1:11]`` patterns 1 to 10.
"""

import os
from typing import Any, Iterator, Sequence, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, os.PathLike[str]]
_Floats = npt.ArrayLike

class Crystal:
    """A crystal: basis vectors, families of reflecting planes, symmetry operations.

    Every argument left as None keeps the program's default: the identity basis,
    the families 111, 002, 022, 113 and the 24 rotations of the cube. Values are
    checked as the .pln header reader checks them, with its messages, and stored
    in single precision as it stores them.

    Parameters
    ----------
    basis : array_like of float, shape (n, 3), optional
        Basis vectors in a Cartesian frame, n from 3 to 6 (a redundant basis
        such as the four-index hexagonal one is allowed).
    families : array_like of int, shape (F, n), optional
        Miller indices, one index per basis vector, F from 1 to 128.
    symmetry : array_like of float, shape (S, 4), optional
        Symmetry operations as rotation axis x, y, z (any length) and angle in
        degrees, S from 1 to 60.

    Raises
    ------
    ValueError
        A wrong shape, a value that is not finite, a count out of range, a
        coplanar basis ("basis: Vectors of the crystal basis are coplanar.")
        or a family whose normal vanishes.
    TypeError
        A wrong dtype (basis and symmetry take float32 or float64, families
        integers).
    """

    def __init__(
        self,
        basis: _Floats | None = None,
        families: npt.ArrayLike | None = None,
        symmetry: _Floats | None = None,
    ) -> None: ...
    @property
    def basis(self) -> npt.NDArray[np.float64]:
        """(n, 3) float64: the basis vectors, the single-precision values stored."""
    @property
    def families(self) -> npt.NDArray[np.int64]:
        """(F, n) int64: the Miller indices of the families."""
    @property
    def symmetry(self) -> npt.NDArray[np.float64]:
        """(S, 3, 3) float64: the symmetry operations as matrices acting on
        crystal directions."""

class Settings:
    """Indexing settings: the strategy and its parameters, complete pair
    matching, and the values of Laue mode's grain search.

    Settings built here take the defaults and the checks of the .pln header
    reader, with two differences: complete pair matching is on, so that the
    answer does not depend on the order or the signs of the vectors, and
    Indexer.index_grains takes patterns of up to 1024 vectors. Settings read
    from a header (read_header, parse_header) hold exactly what the header
    says: without _CompletePairMatching it is off, as the program reads it.
    Every value is stored as the header stores it, reals in single precision.
    The repr lists every value as a call of this constructor.

    Parameters
    ----------
    strategy : int, default 2
        1 to 4 (1 and 4 vote on families from pairs or triples of vectors, 2
        tries every pair, 3 lets candidate rotations vote).
    p1 : float, optional
        Half-width in degrees of the window of interplanar angles, 0.1 to 10
        (default 1).
    p2 : float, optional
        Angular tolerance in degrees for a matching direction, 0.1 to 10
        (default 2).
    complete_pair_matching : bool, default True
        Match a pair of vectors to the interplanar angles in both orders and
        with either sign of each direction (the header's _CompletePairMatching
        1). False gives the numbers of the result file of a header without it;
        0 and 1 are taken as False and True.
    grains_per_pattern : int, optional
        G, 1 to 16 (default 1): the most grains index_grains reports per
        pattern (_GrainsPerPattern).
    indexed_vectors : int, optional
        S, 3 to 32 (default 16): the strongest vectors that propose
        orientations when the strongest 8 find no grain that is kept.
    grain_tolerance : float, optional
        T, 0.01 to 2 degrees (default 0.15): a vector this close to a
        reflection of a grain is explained by it.
    maximum_index : int, optional
        N, 1 to 20 (default 12): the largest index of the reflections that
        explain vectors for a cubic basis.
    significance : float, optional
        P, 1e-30 to 0.1 (default 1e-9): a grain is kept when the chance
        probability of its matches is below P.
    minimum_vectors : int, optional
        M, 3 to 1024 (default 8): the fewest vectors left for a further grain
        to be searched.
    maximum_vectors : int, optional
        V, 33 to 1024 (default 1024): the most vectors a pattern may hold in
        index_grains (_MaximumVectorsPerPattern).

    Notes
    -----
    S, T, N, P and M are the header's _GrainSearch; giving any of the last
    seven values turns laue_mode on, as the header's Laue keywords do. A value
    left as None keeps its default.

    Raises
    ------
    ValueError
        A value out of range, with the argument's name and the header reader's
        message, e.g. "maximum_index: _GrainSearch: vectors [3,32], ...
        (got 13)"; complete_pair_matching=2; NaN.
    TypeError
        A value of another type: a float or a bool where an int is meant, a
        bool or a str where a number is, anything but True, False, 0 or 1 for
        complete_pair_matching.
    """

    def __init__(
        self,
        strategy: int = 2,
        p1: float | None = None,
        p2: float | None = None,
        complete_pair_matching: bool = True,
        grains_per_pattern: int | None = None,
        indexed_vectors: int | None = None,
        grain_tolerance: float | None = None,
        maximum_index: int | None = None,
        significance: float | None = None,
        minimum_vectors: int | None = None,
        maximum_vectors: int | None = None,
    ) -> None: ...
    @property
    def strategy(self) -> int:
        """The indexing strategy, 1 to 4."""
    @property
    def p1(self) -> float:
        """p_1 in degrees, recomputed from the stored radians as the program
        echoes it."""
    @property
    def p2(self) -> float:
        """p_2 in degrees, recomputed from the stored radians."""
    @property
    def complete_pair_matching(self) -> bool:
        """Whether pairs match in both orders and with either sign."""
    @property
    def number_of_patterns(self) -> int | None:
        """_NumberOfPatterns of a header; None when it reads to the end of the
        data (and for settings built here)."""
    @property
    def laue_mode(self) -> bool:
        """Whether Laue mode is on: a header's _MaximumVectorsPerPattern,
        _GrainsPerPattern or _GrainSearch, or any of their values given here."""
    @property
    def grains_per_pattern(self) -> int:
        """G: the most grains index_grains reports per pattern."""
    @property
    def indexed_vectors(self) -> int:
        """S: the strongest vectors that propose orientations after the
        strongest 8."""
    @property
    def grain_tolerance(self) -> float:
        """T in degrees: a vector this close to a reflection is explained."""
    @property
    def maximum_index(self) -> int:
        """N: the largest index of the explaining reflections of a cubic basis."""
    @property
    def significance(self) -> float:
        """P: a grain is kept when the chance probability of its matches is
        below it."""
    @property
    def minimum_vectors(self) -> int:
        """M: the fewest vectors left for a further grain to be searched."""
    @property
    def maximum_vectors(self) -> int:
        """V: the most vectors a pattern may hold in index_grains: a header's
        _MaximumVectorsPerPattern (32 in Laue mode without it, as the program
        reads the patterns), else 1024."""
    @property
    def grain_search(self) -> tuple[int, float, int, float, int]:
        """(S, T, N, P, M), the header's _GrainSearch (default (16, 0.15, 12,
        1e-9, 8))."""

class Results:
    """The per-pattern arrays of one batch: a row per pattern (N rows).

    See the module's conventions. Indexing goes by pattern number, counted
    from 1 as in the result file, not by position: ``results[k]`` holds the
    rows of pattern k and ``results[a:b]`` those of the patterns a to b - 1
    (either end may be left out); both are Results again, with copies of the
    rows. A pattern number below 1, or one that no row holds, raises
    IndexError; a slice holds the rows within its range and takes no step.
    Iterating gives a Results per row, in order; len() counts the rows.
    """

    @property
    def pattern(self) -> npt.NDArray[np.int64]:
        """(N,) int64: the pattern numbers, counted from 1."""
    @property
    def euler(self) -> npt.NDArray[np.float64]:
        """(N, 3) float64: Bunge angles in degrees, the single-precision values
        the result file rounds to 2 decimals (from read_results: the rounded
        values). NaN when unsolved."""
    @property
    def matrices(self) -> npt.NDArray[np.float64]:
        """(N, 3, 3) float64: orientation matrices g, sample -> crystal (from
        index: the single-precision matrix the angles come from)."""
    @property
    def quaternions(self) -> npt.NDArray[np.float64]:
        """(N, 4) float64: unit quaternions of g, scalar first, q0 >= 0 (the
        passive convention of the module)."""
    @property
    def used(self) -> npt.NDArray[np.int32]:
        """(N,) int32: the measured vectors matched by the orientation."""
    @property
    def available(self) -> npt.NDArray[np.int32]:
        """(N,) int32: the measured vectors of the pattern (null vectors
        dropped)."""
    @property
    def fit(self) -> npt.NDArray[np.float64]:
        """(N,) float64: the fit angle in degrees (the file rounds it to 3
        decimals)."""
    @property
    def solved(self) -> npt.NDArray[np.bool_]:
        """(N,) bool: whether the pattern was solved."""
    def __len__(self) -> int:
        """The number of rows (patterns)."""
    def __getitem__(self, index: int | slice) -> Results:
        """The rows of pattern ``index`` (an int, counted from 1), or of the
        patterns ``a`` to ``b - 1`` (a slice ``a:b``), as Results.

        Raises
        ------
        IndexError
            A pattern number below 1 (a negative index does not count from
            the end), or one that no row holds.
        ValueError
            A slice with a step.
        TypeError
            An index that is neither an int nor a slice.
        """
    def __iter__(self) -> Iterator[Results]:
        """A Results per row, in order."""

class Grains:
    """Index_grains' answer: a row per grain found (G rows) and a row per vector
    of every pattern (M rows), as the program's result and spot files give them
    in Laue mode. A pattern without a grain has no grain row.

    Indexing goes by pattern number, counted from 1 as in the result file:
    ``grains[k]`` holds the grains and vectors of pattern k (no grain row when
    none was found) and ``grains[a:b]`` those of the patterns a to b - 1 (either
    end may be left out); both are Grains again, with copies of the rows. The
    patterns of the batch are ``patterns``; a pattern number outside it raises
    IndexError, and a slice keeps the part of it within its range and takes no
    step. Iterating gives a Grains per pattern of ``patterns``, in order;
    len() counts the grain rows.
    """

    @property
    def pattern(self) -> npt.NDArray[np.int64]:
        """(G,) int64: the pattern of each grain, counted from 1."""
    @property
    def grain(self) -> npt.NDArray[np.int32]:
        """(G,) int32: grain numbers within the pattern, from 1, in the order
        found."""
    @property
    def euler(self) -> npt.NDArray[np.float64]:
        """(G, 3) float64: Bunge angles in degrees (the result file rounds them
        to 2 decimals)."""
    @property
    def matrices(self) -> npt.NDArray[np.float64]:
        """(G, 3, 3) float64: orientation matrices g, sample -> crystal,
        reduced by the symmetry as the angles, in double precision (as the
        grain file gives them)."""
    @property
    def quaternions(self) -> npt.NDArray[np.float64]:
        """(G, 4) float64: the same as unit quaternions, scalar first, q0 >= 0,
        v_crystal = q* v_sample q: the grain file's numbers."""
    @property
    def used(self) -> npt.NDArray[np.int32]:
        """(G,) int32: the vectors the grain explains."""
    @property
    def available(self) -> npt.NDArray[np.int32]:
        """(G,) int32: the vectors of the pattern with a direction."""
    @property
    def fit(self) -> npt.NDArray[np.float64]:
        """(G,) float64: the root-mean-square angle in degrees between the
        explained vectors and their reflections, computed in double precision
        (the file rounds it to 4 decimals)."""
    @property
    def spot_pattern(self) -> npt.NDArray[np.int64]:
        """(M,) int64: the pattern of each vector."""
    @property
    def spot_vector(self) -> npt.NDArray[np.int32]:
        """(M,) int32: the number of the vector in its pattern, from 1."""
    @property
    def spot_grain(self) -> npt.NDArray[np.int32]:
        """(M,) int32: the grain that explains the vector, 0 for none."""
    @property
    def spot_hkl(self) -> npt.NDArray[np.int32]:
        """(M, n) int32: Miller indices of the reflection that explains the
        vector (one per basis vector; all 0 for an unexplained vector)."""
    @property
    def patterns(self) -> range:
        """The pattern numbers of the batch these rows belong to, with or
        without a grain (1 to N for a batch of N patterns)."""
    def __len__(self) -> int:
        """The number of grain rows (G)."""
    def __getitem__(self, index: int | slice) -> Grains:
        """The grains and vectors of pattern ``index`` (an int, counted from
        1), or of the patterns ``a`` to ``b - 1`` (a slice ``a:b``), as Grains.

        Raises
        ------
        IndexError
            A pattern number outside ``patterns`` (a negative index does not
            count from the end).
        ValueError
            A slice with a step.
        TypeError
            An index that is neither an int nor a slice.
        """
    def __iter__(self) -> Iterator[Grains]:
        """A Grains per pattern of ``patterns``, in order."""

class ExportTable:
    """The CSV of pelorin-export (N rows), from read_export.

    Attributes
    ----------
    pattern : ndarray of int64, shape (N,)
        Pattern numbers, counted from 1.
    grain : ndarray of int32, shape (N,), or None
        Grain numbers from 1 (0 for an unsolved pattern) of a CSV of Laue mode,
        whose N rows are one per grain; None for other CSVs.
    label : list of str
        The N pattern labels (each pattern's header line in the .pln).
    x, y : ndarray of float64, shape (N,), or None
        Map positions: the first two numbers of each label, as pelorin-export
        --xy-from-label reads them (items separated by blanks, tabs, commas,
        semicolons, colons or equals signs that read whole as a finite
        number, so "x=1.5 y=3" gives 1.5 and 3); None when a label holds fewer
        than two numbers.
    euler : ndarray of float64, shape (N, 3)
        Bunge angles in degrees as the result file gives them.
    quaternions : ndarray of float64, shape (N, 4)
        Unit quaternions of g, scalar first, q0 >= 0.
    used : ndarray of int32, shape (N,)
        Measured vectors matched by the orientation.
    available : ndarray of int32, shape (N,)
        Measured vectors of the pattern.
    fit : ndarray of float64, shape (N,)
        Fit angle in degrees.
    solved : ndarray of bool, shape (N,)
        Whether the pattern was solved.
    comments : list of str
        The '#' lines before the table (version, crystal, settings).

    Notes
    -----
    euler, quaternions and fit hold NaN for an unsolved pattern.
    """

    pattern: npt.NDArray[np.int64]
    grain: npt.NDArray[np.int32] | None
    label: list[str]
    x: npt.NDArray[np.float64] | None
    y: npt.NDArray[np.float64] | None
    euler: npt.NDArray[np.float64]
    quaternions: npt.NDArray[np.float64]
    used: npt.NDArray[np.int32]
    available: npt.NDArray[np.int32]
    fit: npt.NDArray[np.float64]
    solved: npt.NDArray[np.bool_]
    comments: list[str]
    def __len__(self) -> int:
        """The number of rows."""

class Indexer:
    """An indexer for one crystal and settings: builds the reference tables
    once, then indexes any number of batches.

    Parameters
    ----------
    crystal : Crystal, optional
        The crystal (default: the program's default cubic crystal).
    settings : Settings, optional
        The settings (default: ``Settings()``, with complete pair matching on).
    threads : int, optional
        Worker threads (default: every core this process may use).

    Raises
    ------
    ValueError
        The crystal cannot be built with these settings.
    """

    def __init__(
        self,
        crystal: Crystal | None = None,
        settings: Settings | None = None,
        threads: int | None = None,
    ) -> None: ...
    @property
    def crystal(self) -> Crystal:
        """The crystal the tables were built for."""
    @property
    def settings(self) -> Settings:
        """The settings the tables were built with."""
    @property
    def threads(self) -> int:
        """The worker threads of a batch when its call does not say."""
    def index(
        self,
        patterns: Sequence[_Floats] | npt.NDArray[np.floating],
        counts: npt.ArrayLike | None = None,
        threads: int | None = None,
    ) -> Results:
        """Index a batch of patterns.

        Every value is checked before anything is indexed: nothing is returned
        half-filled. The interpreter's lock is released while indexing, and
        Ctrl-C stops a long batch.

        Parameters
        ----------
        patterns : list of (V_i, 3) arrays, or ndarray of shape (N, Vmax, 3)
            A list of arrays, or a padded array whose row i holds counts[i]
            vectors (the rest is never read). An ndarray must be float32 or
            float64; float64 values are rounded to float32 first, as the
            program reads its file in single precision. Vectors are measured
            scattering vectors (plane normals, parallel to k_out - k_in, not
            diffracted-beam directions) in the sample frame, of any length;
            they are scaled to unit length as the program does, and vectors
            too short to have a direction (below 2e-7) are dropped. At most 32
            vectors per pattern; fewer than 3 leave it unsolved.
        counts : array_like of int, shape (N,), optional
            0 to min(Vmax, 32), only with a padded array (default: Vmax for
            every pattern).
        threads : int, optional
            Worker threads for this batch (default: the indexer's). The
            results are identical for every thread count.

        Returns
        -------
        Results
            A row per pattern, numbered from 1 in the order given.

        Raises
        ------
        ValueError
            A wrong shape, NaN or infinity, more than 32 vectors, counts out
            of range; the message names the argument and the pattern, e.g.
            "patterns[7][2] = (nan, 0.0, 1.0) is not finite in single
            precision".
        TypeError
            A wrong dtype or type.
        """
    def index_grains(
        self,
        patterns: Sequence[_Floats] | npt.NDArray[np.floating],
        counts: npt.ArrayLike | None = None,
        threads: int | None = None,
    ) -> Grains:
        """Laue mode: up to settings.grains_per_pattern grains per pattern.

        The grains are found one after another from the vectors that earlier
        grains left unexplained, by the program's search and with its numbers,
        with the settings' Laue values (a header's _GrainsPerPattern and
        _GrainSearch, the values given to Settings, or their defaults).

        Parameters
        ----------
        patterns, counts, threads
            As for index, but a pattern may hold up to settings.maximum_vectors
            vectors (1024 for settings built here), strongest first (as peak
            lists are sorted).

        Returns
        -------
        Grains
            A row per grain and a row per vector; its patterns are numbered
            from 1 in the order given.

        Raises
        ------
        ValueError, TypeError
            As for index, with the limit of settings.maximum_vectors.
        """

def read_header(path: _Path) -> tuple[Crystal, Settings]:
    """The crystal and settings of a .pln file's header, read by the program's
    reader.

    The settings hold exactly what the header says (complete pair matching
    off without _CompletePairMatching, as the program reads it).

    Parameters
    ----------
    path : str or os.PathLike
        The .pln file.

    Returns
    -------
    crystal : Crystal
    settings : Settings

    Raises
    ------
    ValueError
        An invalid header, with the program's message.
    FileNotFoundError, IsADirectoryError, OSError
        The file cannot be read.
    """

def parse_header(text: str, name: str = "<string>") -> tuple[Crystal, Settings]:
    """The crystal and settings of header text, as read_header reads a file.

    Parameters
    ----------
    text : str
        The keyword sections; _PatternData is optional.
    name : str, default "<string>"
        Stands for the file name in the "Error reading NAME." message.

    Returns
    -------
    crystal : Crystal
    settings : Settings

    Raises
    ------
    ValueError
        An invalid header, with the program's message.
    """

def read_patterns(path: _Path) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.int32]]:
    """The patterns of a .pln file that the program would index (up to
    _NumberOfPatterns or the end of the data).

    Pass both arrays to Indexer.index for the program's numbers (to
    Indexer.index_grains for a header in Laue mode, whose patterns give their
    first _MaximumVectorsPerPattern vectors, as the program reads them).

    Parameters
    ----------
    path : str or os.PathLike
        The .pln file.

    Returns
    -------
    vectors : ndarray of float32, shape (N, Vmax, 3)
        The vectors as written in the file (not yet scaled), zero padded.
    counts : ndarray of int32, shape (N,)
        The counts as written (a negative count reads as 0).

    Raises
    ------
    ValueError
        Names the pattern the program would stop at.
    FileNotFoundError, IsADirectoryError, OSError
        The file cannot be read.
    """

def read_export(path: _Path) -> ExportTable:
    """The CSV that pelorin-export writes, as arrays.

    Parameters
    ----------
    path : str or os.PathLike
        The CSV file.

    Returns
    -------
    ExportTable
        The numbers as arrays, the labels, their map positions when every
        label holds them, and the '#' lines.

    Raises
    ------
    ValueError
        A file that is not such a CSV.
    """

def read_results(path: _Path) -> Results:
    """A result file (*_pln.res) as Results.

    Angles and fit are as written (rounded); matrices and quaternions are
    computed from the rounded angles.

    Parameters
    ----------
    path : str or os.PathLike
        The result file.

    Returns
    -------
    Results

    Raises
    ------
    ValueError
        A line that is not a result line.
    FileNotFoundError, IsADirectoryError, OSError
        The file cannot be read.
    """

def misorientation(a: _Floats, b: _Floats, crystal: Crystal | None = None) -> npt.NDArray[np.float64]:
    """Misorientation angles in degrees between two sets of orientations under
    the crystal's symmetry: the smallest rotation angle of S g_a g_b^T over the
    operations S.

    Computed in double precision from the arccosine of the trace, which
    resolves angles near 0 to a few hundredths of a degree for
    single-precision input.

    Parameters
    ----------
    a, b : array_like of float, shape (N, 3) or (N, 3, 3)
        Bunge angles in degrees or matrices g; a set of one orientation is
        compared with every orientation of the other.
    crystal : Crystal, optional
        Its symmetry operations (default: the 24 rotations of the cube).

    Returns
    -------
    ndarray of float64, shape (N,)
        NaN where either orientation has NaN (unsolved).
    """

def euler_to_matrix(euler: _Floats) -> npt.NDArray[np.float64]:
    """Orientation matrices g of Bunge angles.

    Parameters
    ----------
    euler : array_like of float, shape (N, 3)
        Bunge angles in degrees.

    Returns
    -------
    ndarray of float64, shape (N, 3, 3)
    """

def available_cores() -> int:
    """The number of cores this process may run on (the default thread count)."""

# Laue detector: pixels of peak lists to scattering vectors and back, in the
# geometry of pelorin-peaks (see the manual's LAUE DETECTOR section).

_Calibration = Union["DetectorCalibration", _Path, Sequence[float]]

class DetectorCalibration:
    """The calibration of a flat detector above the sample (top reflection).

    Parameters
    ----------
    dd : float
        Distance in mm from the sample point to the detector plane along its
        normal.
    xcen, ycen : float
        The pixel where that normal meets the plane.
    xbet : float
        Degrees between the normal and the vertical (the normal leans
        downstream); between -90 and 90.
    xgam : float
        Degrees of a turn of the pixel axes about the normal.
    pixel_size : float
        mm, square pixels.
    frame : tuple of int, optional
        The frame size (nx, ny) in pixels; None when not known (then every
        pixel in front of the sample counts as on the detector).

    Raises
    ------
    ValueError
        A value that is not finite, dd or the pixel size not above 0, xbet not
        between -90 and 90, a frame size below 1.
    """

    def __init__(
        self,
        dd: float,
        xcen: float,
        ycen: float,
        xbet: float,
        xgam: float,
        pixel_size: float,
        frame: tuple[int, int] | None = None,
    ) -> None: ...
    @property
    def dd(self) -> float:
        """Distance from the sample point to the detector plane, mm."""
    @property
    def xcen(self) -> float:
        """X of the pixel where the plane's normal through the sample meets it."""
    @property
    def ycen(self) -> float:
        """Y of the pixel where the plane's normal through the sample meets it."""
    @property
    def xbet(self) -> float:
        """Angle between the plane's normal and the vertical, degrees."""
    @property
    def xgam(self) -> float:
        """Turn of the pixel axes about the plane's normal, degrees."""
    @property
    def pixel_size(self) -> float:
        """Pixel size, mm."""
    @property
    def frame(self) -> tuple[int, int] | None:
        """Frame size (nx, ny) in pixels, or None when not known."""

def read_calibration(path: _Path) -> DetectorCalibration:
    """The calibration of a .det file.

    Parameters
    ----------
    path : str or os.PathLike
        A file whose first line holds dd, xcen, ycen, xbet, xgam, the pixel
        size and optionally the frame size, separated by commas.

    Returns
    -------
    DetectorCalibration

    Raises
    ------
    FileNotFoundError
        No such file.
    ValueError
        The file is not such a calibration; the message names the file and
        the line.
    """

def pixels_to_vectors(
    x: _Floats, y: _Floats, calibration: _Calibration, tilt: float = 40.0, frame: str = "sample"
) -> npt.NDArray[np.float64]:
    """Unit scattering vectors (plane normals, parallel to k_out - k_in) of pixels.

    Parameters
    ----------
    x, y : array_like
        Pixel positions, of one shape (any), real or integer.
    calibration : DetectorCalibration, str, os.PathLike or sequence of float
        A calibration, the path of a .det file, or the numbers dd, xcen, ycen,
        xbet, xgam, pixel size (and the frame size nx, ny).
    tilt : float, optional
        The sample tilt in degrees about the lab y axis (default 40).
    frame : {"sample", "lab"}, optional
        The frame of the vectors: the sample frame (the lab frame turned by
        the tilt, the default) or the lab frame (x along the beam, z up),
        which goes with a tilt of 0 in a header.

    Returns
    -------
    numpy.ndarray
        float64, the shape of x with a last axis of 3. NaN pixels give NaN.
    """

def vectors_to_pixels(
    vectors: _Floats, calibration: _Calibration, tilt: float = 40.0, frame: str = "sample"
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The pixels where the beams diffracted by planes of given normals meet the detector.

    The inverse of pixels_to_vectors.

    Parameters
    ----------
    vectors : array_like
        Scattering vectors (plane normals, any length), shape (..., 3), in the
        frame named by `frame`.
    calibration : DetectorCalibration, str, os.PathLike or sequence of float
        As for pixels_to_vectors.
    tilt : float, optional
        The sample tilt in degrees (default 40).
    frame : {"sample", "lab"}, optional
        The frame of the vectors (default "sample").

    Returns
    -------
    x, y : numpy.ndarray
        float64, the shape of vectors without its last axis; NaN where no pixel
        is hit: a vector with no component against the beam (it reflects
        nothing; its opposite may), a beam that misses the detector plane, or,
        with a known frame size, one that falls outside the frame.
    """

def pixels_to_angles(
    x: _Floats, y: _Floats, calibration: _Calibration
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Scattering angles of pixels, as .cor files give them.

    Parameters
    ----------
    x, y : array_like
        Pixel positions, of one shape.
    calibration : DetectorCalibration, str, os.PathLike or sequence of float
        As for pixels_to_vectors.

    Returns
    -------
    two_theta, chi : numpy.ndarray
        Degrees: 2theta from the incident beam, and chi = atan(-u_x / u_z) of
        the diffracted beam u in the detector frame (x across the beam, y
        along it, z up).
    """

# Pictures: the colours and pole positions of pelorin-map, and matplotlib helpers
# (matplotlib is imported when they draw).

_Direction = Union[str, _Floats]

def ipf_colors(
    orientations: _Floats, crystal: Crystal | None = None, direction: _Direction = "z"
) -> npt.NDArray[np.float64]:
    """Inverse-pole-figure colours of orientations, as pelorin-map draws them.

    Parameters
    ----------
    orientations : array_like
        (N, 3) Bunge angles in degrees or (N, 3, 3) orientation matrices g
        (sample -> crystal).
    crystal : Crystal, optional
        The crystal whose Laue class (from its rotations) sets the colour key;
        default the cubic crystal.
    direction : {'x', 'y', 'z'} or array_like, optional
        The sample direction whose crystal direction is coloured (default 'z').

    Returns
    -------
    numpy.ndarray
        (N, 3) float64 red, green, blue from 0 to 1; NaN rows for orientations
        holding NaN (unsolved patterns).

    Raises
    ------
    ValueError
        A wrong shape or direction, or a crystal whose rotations are no Laue class.
    """

def pole_figure_xy(
    orientations: _Floats, family: Sequence[int], crystal: Crystal | None = None
) -> npt.NDArray[np.float64]:
    """Pole-figure points of a family of planes, as pelorin-map places them.

    Parameters
    ----------
    orientations : array_like
        (N, 3) Bunge angles in degrees or (N, 3, 3) orientation matrices g.
    family : sequence of int
        One Miller index per basis vector, e.g. (1, 1, 1).
    crystal : Crystal, optional
        The crystal (default the cubic crystal): its basis and rotations give the
        family's normals.

    Returns
    -------
    numpy.ndarray
        (N, M, 2) float64: for each orientation the M poles of the family (one
        per pair of opposite normals) in Lambert's equal-area projection of the
        upper hemisphere onto the unit disk, x to the right and y up; NaN for
        orientations holding NaN.
    """

def plot_map(
    ax: Any,
    table: ExportTable,
    crystal: Crystal | None = None,
    *,
    value: str = "ipf",
    direction: _Direction = "z",
    columns: int | None = None,
    **kwargs: Any,
) -> Any:
    """Draw a map of pelorin-export's table on a matplotlib Axes.

    Parameters
    ----------
    ax : matplotlib.axes.Axes
        Where to draw.
    table : ExportTable
        The table of read_export (in Laue mode each pattern's first grain is
        shown).
    crystal : Crystal, optional
        For value='ipf': the crystal whose Laue class sets the colour key
        (read_header of the .pln); default the cubic crystal.
    value : {'ipf', 'fit', 'used'}, optional
        Inverse-pole-figure colours (default), the fit angle in degrees, or the
        share of the vectors used, the last two in viridis.
    direction : {'x', 'y', 'z'} or array_like, optional
        The sample direction of the IPF colours (default 'z').
    columns : int, optional
        The patterns row by row, `columns` to a row. By default the positions
        are the table's x and y, else the first two numbers of each label (as
        pelorin-export --xy-from-label reads them).
    **kwargs
        Passed to ``ax.imshow``.

    Returns
    -------
    matplotlib.image.AxesImage
        The map, x to the right and y up; unsolved points and positions without
        a pattern are black. For 'fit' and 'used' ready for ``plt.colorbar``.

    Raises
    ------
    ValueError
        A label without two numbers (when no positions are given), or another
        value.

    Examples
    --------
    >>> crystal, _ = pelorin.read_header("map.pln")
    >>> pelorin.plot_map(plt.gca(), pelorin.read_export("map.csv"), crystal)
    """

def plot_pole_figure(
    ax: Any,
    table: ExportTable | _Floats,
    crystal: Crystal | None = None,
    family: Sequence[int] = (1, 0, 0),
    *,
    direction: _Direction = "z",
    color: Any = "ipf",
    **kwargs: Any,
) -> Any:
    """Draw a pole figure on a matplotlib Axes: the poles of a family of planes of
    every solved orientation, in the equal-area projection of the upper
    hemisphere.

    Parameters
    ----------
    ax : matplotlib.axes.Axes
        Where to draw.
    table : ExportTable or array_like
        The table of read_export (every solved row; in Laue mode every grain),
        or orientations as (N, 3) Bunge angles in degrees or (N, 3, 3) matrices.
    crystal : Crystal, optional
        The crystal (default the cubic crystal): its basis and rotations give
        the family's poles, its Laue class the colours.
    family : sequence of int, optional
        One Miller index per basis vector (default (1, 0, 0)).
    direction : {'x', 'y', 'z'} or array_like, optional
        The sample direction of the points' IPF colours (default 'z').
    color : 'ipf' or a matplotlib colour, optional
        Each orientation's IPF colour (default) or one colour for all points.
    **kwargs
        Passed to ``ax.scatter``.

    Returns
    -------
    matplotlib.collections.PathCollection
        The points. The circle is the equator, x to the right and y up (the
        map's axes), marked X and Y.
    """
