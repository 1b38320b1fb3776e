# Pictures of Pelorin's results on matplotlib Axes; documented in __init__.pyi.
# matplotlib is imported when a helper draws, so that the module works without it.
# The colours and pole positions come from the compiled module (ipf_colors,
# pole_figure_xy), the code of pelorin-map.

import numpy as _np

from ._pelorin import ipf_colors, pole_figure_xy

__all__ = ["plot_map", "plot_pole_figure"]


def _label_xy(labels):
    """The first two numbers of each label (x, y), as pelorin-export --xy-from-label."""
    from . import _label_numbers

    xy = []
    for k, label in enumerate(labels):
        numbers = _label_numbers(label)
        if len(numbers) < 2:
            raise ValueError(f"the label of row {k} ({label!r}) does not hold two numbers for its "
                             "map position; give columns=")
        xy.append(numbers[:2])
    return _np.array(xy, dtype=_np.float64).reshape(-1, 2)


def _smallest_step(values):
    gaps = _np.diff(_np.unique(values))
    return float(gaps.min()) if gaps.size else 0.0


def _map_cells(table, columns):
    """Column and row of each row of the table, the map's size and its extent."""
    n = len(table.pattern)
    if columns is not None:
        if int(columns) < 1:
            raise ValueError(f"columns: {columns} is not a positive number of columns")
        columns = int(columns)
        i = _np.arange(n)
        rows = -(-n // columns)
        return i % columns, i // columns, columns, rows, (-0.5, columns - 0.5, -0.5, rows - 0.5)
    x, y = getattr(table, "x", None), getattr(table, "y", None)
    xy = _np.column_stack([x, y]) if x is not None and y is not None else _label_xy(table.label)
    dx, dy = _smallest_step(xy[:, 0]), _smallest_step(xy[:, 1])
    dx, dy = dx or dy or 1.0, dy or dx or 1.0
    x0, y0 = xy[:, 0].min(), xy[:, 1].min()
    col = _np.rint((xy[:, 0] - x0) / dx).astype(int)
    row = _np.rint((xy[:, 1] - y0) / dy).astype(int)
    nx, ny = int(col.max()) + 1, int(row.max()) + 1
    extent = (x0 - dx / 2, x0 + (nx - 0.5) * dx, y0 - dy / 2, y0 + (ny - 0.5) * dy)
    return col, row, nx, ny, extent


def _first_grains(table):
    """The table, in Laue mode only its rows of first grains and unsolved patterns."""
    grain = getattr(table, "grain", None)
    if grain is None:
        return table
    keep = grain <= 1

    class _Rows:
        pass

    rows = _Rows()
    for name in ("pattern", "euler", "used", "available", "fit", "solved"):
        setattr(rows, name, getattr(table, name)[keep])
    rows.label = [l for l, k in zip(table.label, keep) if k]
    for name in ("x", "y"):
        value = getattr(table, name, None)
        setattr(rows, name, None if value is None else value[keep])
    return rows


def plot_map(ax, table, crystal=None, *, value="ipf", direction="z", columns=None, **kwargs):
    import matplotlib

    rows = _first_grains(table)
    col, row, nx, ny, extent = _map_cells(rows, columns)
    options = {"origin": "lower", "extent": extent, "interpolation": "nearest"}
    if value == "ipf":
        image = _np.zeros((ny, nx, 3))
        colours = ipf_colors(rows.euler, crystal, direction)
        image[row, col] = _np.nan_to_num(colours, nan=0.0)
    elif value in ("fit", "used"):
        image = _np.full((ny, nx), _np.nan)
        with _np.errstate(invalid="ignore", divide="ignore"):
            v = rows.fit if value == "fit" else rows.used / rows.available
        image[row, col] = _np.where(rows.solved, v, _np.nan)
        cmap = matplotlib.colormaps["viridis"].copy()
        cmap.set_bad("black")
        options["cmap"] = cmap
    else:
        raise ValueError(f"value: {value!r} is not 'ipf', 'fit' or 'used'")
    options.update(kwargs)
    shown = ax.imshow(image, **options)
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_aspect("equal")
    return shown


def plot_pole_figure(ax, table, crystal=None, family=(1, 0, 0), *, direction="z", color="ipf",
                     **kwargs):
    import matplotlib.patches

    if hasattr(table, "euler"):
        orientations = table.euler[table.solved]
    else:
        orientations = _np.asarray(table, dtype=_np.float64)
    xy = pole_figure_xy(orientations, family, crystal)
    points = xy.reshape(-1, 2)
    options = {"s": 6, "linewidths": 0}
    if isinstance(color, str) and color == "ipf":
        options["c"] = _np.repeat(ipf_colors(orientations, crystal, direction), xy.shape[1], axis=0)
    else:
        options["color"] = color
    options.update(kwargs)
    shown = ax.scatter(points[:, 0], points[:, 1], **options)
    ax.add_patch(matplotlib.patches.Circle((0, 0), 1.0, fill=False, color="black", linewidth=0.8))
    ax.plot([1.0, 1.06], [0, 0], color="black", linewidth=0.8)
    ax.plot([0, 0], [1.0, 1.06], color="black", linewidth=0.8)
    ax.text(1.09, 0, "X", va="center")
    ax.text(0, 1.09, "Y", ha="center")
    # A combining overline over each digit of a negative index.
    indices = "".join("".join(d + "\u0305" for d in str(-int(i))) if int(i) < 0 else str(int(i))
                      for i in family)
    ax.set_title("{" + indices + "}")
    ax.set_xlim(-1.15, 1.2)
    ax.set_ylim(-1.15, 1.2)
    ax.set_aspect("equal")
    ax.set_axis_off()
    return shown


# Shown as pelorin's own (help(pelorin), the API's listing).
for _f in (plot_map, plot_pole_figure):
    _f.__module__ = "pelorin"
