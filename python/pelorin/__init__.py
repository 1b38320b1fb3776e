# Crystal orientations from measured scattering vectors (indexing), in process.
# The documentation is written in __init__.pyi; the compiled module carries it
# (help(), Jupyter's ?), and the names written here take it from there.

import csv as _csv
import inspect as _inspect
import math as _math
import re as _re

import numpy as _np

from . import _pelorin
from ._pelorin import (
    Crystal,
    DetectorCalibration,
    Grains,
    Indexer,
    Results,
    Settings,
    available_cores,
    euler_to_matrix,
    ipf_colors,
    misorientation,
    parse_header,
    pixels_to_angles,
    pixels_to_vectors,
    pole_figure_xy,
    read_calibration,
    read_header,
    read_patterns,
    read_results,
    vectors_to_pixels,
)
from .plotting import plot_map, plot_pole_figure

__doc__ = _pelorin.__doc__

__all__ = [
    "Crystal",
    "DetectorCalibration",
    "ExportTable",
    "Grains",
    "Indexer",
    "Results",
    "Settings",
    "available_cores",
    "euler_to_matrix",
    "ipf_colors",
    "misorientation",
    "parse_header",
    "pixels_to_angles",
    "pixels_to_vectors",
    "plot_map",
    "plot_pole_figure",
    "pole_figure_xy",
    "read_calibration",
    "read_header",
    "read_export",
    "read_patterns",
    "read_results",
    "vectors_to_pixels",
]

_EXPORT_COLUMNS = ["pattern", "label", "phi1", "Phi", "phi2", "q0", "q1", "q2", "q3",
                   "used", "available", "fit", "solved"]


class ExportTable:
    __slots__ = ("pattern", "grain", "label", "x", "y", "euler", "quaternions", "used",
                 "available", "fit", "solved", "comments")

    def __len__(self):
        return len(self.pattern)


# An item of a label that strtod reads whole: a decimal or hexadecimal number
# with its sign (an infinity or NaN is no position).
_DECIMAL = _re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
_HEXADECIMAL = _re.compile(r"[+-]?0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?\d+)?")


def _label_numbers(label):
    """The numbers of a label as pelorin-export --xy-from-label reads them: the
    items between blanks, tabs, commas, semicolons, colons and equals signs
    that read whole as a finite number."""
    numbers = []
    for item in _re.split(r"[ \t,;:=]", label):
        if _DECIMAL.fullmatch(item):
            value = float(item)
        elif _HEXADECIMAL.fullmatch(item):
            value = float.fromhex(item)
        else:
            continue
        if _math.isfinite(value):
            numbers.append(value)
    return numbers


def read_export(path):
    # Labels are one line of the .pln each, so a line that starts with '#' is a
    # comment line, never the continuation of a quoted label.
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        comments, body = [], []
        for line in f:
            (comments if line.startswith("#") else body).append(line)
    rows = list(_csv.reader(body))
    # Laue mode's CSV has a row per grain, with the grain column after pattern.
    laue = bool(rows) and rows[0] == _EXPORT_COLUMNS[:1] + ["grain"] + _EXPORT_COLUMNS[1:]
    grains = [row.pop(1) if len(row) > 1 else "" for row in rows] if laue else None
    if not rows or rows[0] != _EXPORT_COLUMNS:
        raise ValueError(f"{path}: not a CSV of pelorin-export (its column heads are "
                         f"{','.join(_EXPORT_COLUMNS)}, in Laue mode with grain after pattern)")

    def number(text, where):
        try:
            return float(text) if text != "" else _math.nan
        except ValueError:
            raise ValueError(f"{path}: {where} is not a number: {text!r}") from None

    t = ExportTable()
    values = []
    for k, row in enumerate(rows[1:], start=2):
        if len(row) != len(_EXPORT_COLUMNS):
            raise ValueError(f"{path}: row {k} holds {len(row)} fields, not {len(_EXPORT_COLUMNS)}")
        values.append([number(row[c], f"row {k}, {_EXPORT_COLUMNS[c]}")
                       for c in (0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)])
    table = _np.array(values, dtype=_np.float64).reshape(-1, 12)
    # pattern, used, available and solved are never empty.
    if _np.isnan(table[:, [0, 8, 9, 11]]).any():
        raise ValueError(f"{path}: a row without its pattern, used, available or solved field")
    t.pattern = table[:, 0].astype(_np.int64)
    t.grain = None
    if laue:
        t.grain = _np.array([number(g, f"row {k}, grain") for k, g in enumerate(grains[1:], start=2)],
                            dtype=_np.float64)
        t.grain = _np.nan_to_num(t.grain, nan=0.0).astype(_np.int32)
    t.label = [row[1] for row in rows[1:]]
    positions = [_label_numbers(label)[:2] for label in t.label]
    t.x = t.y = None
    if all(len(p) == 2 for p in positions):
        t.x, t.y = _np.array(positions, dtype=_np.float64).reshape(-1, 2).T.copy()
    t.euler = table[:, 1:4].copy()
    t.quaternions = table[:, 4:8].copy()
    t.used = table[:, 8].astype(_np.int32)
    t.available = table[:, 9].astype(_np.int32)
    t.fit = table[:, 10].copy()
    t.solved = table[:, 11] == 1
    t.comments = [line.rstrip("\r\n") for line in comments]
    return t


# The stub's docstrings for the names written here, and the signatures of the
# compiled classes' constructors for inspect.signature (help(), Jupyter's ?).
ExportTable.__doc__ = _pelorin._stub_docs["ExportTable"]
ExportTable.__len__.__doc__ = _pelorin._stub_docs["ExportTable.__len__"]
read_export.__doc__ = _pelorin._stub_docs["read_export"]
plot_map.__doc__ = _pelorin._stub_docs["plot_map"]
plot_pole_figure.__doc__ = _pelorin._stub_docs["plot_pole_figure"]
for _class in (Crystal, Indexer, Settings):
    _init = _inspect.signature(_class.__init__)
    _class.__signature__ = _init.replace(parameters=list(_init.parameters.values())[1:])
del _class, _init
