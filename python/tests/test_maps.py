# Pictures from Python: ipf_colors and pole_figure_xy give pelorin-map's colours and
# places, and the matplotlib helpers draw a map and a pole figure of read_export's table.
import os
import shutil
import subprocess

import numpy as np
import pytest

import pelorin
from conftest import SOURCE


def tools():
    export, picture = os.environ.get("PELORIN_EXPORT"), os.environ.get("PELORIN_MAP")
    if not export or not picture:
        pytest.skip("PELORIN_EXPORT and PELORIN_MAP (the tools) are not given")
    return export, picture


@pytest.fixture
def example(tmp_path):
    """The shipped map example with its result, exported to CSV."""
    for name, source in (("map.pln", "examples/map.pln"),
                         ("map_pln.res", "examples/expected/map_pln.res")):
        shutil.copy(SOURCE / source, tmp_path / name)
    export, _ = tools()
    run = subprocess.run([export, str(tmp_path / "map.pln")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return tmp_path


def test_plot_map_shows_the_colours_of_pelorin_map(example):
    plt = pytest.importorskip("matplotlib.pyplot")
    image = pytest.importorskip("matplotlib.image")
    _, picture = tools()
    run = subprocess.run([picture, str(example / "map.pln"), "--xy-from-label", "--scale", "1",
                          "-o", str(example / "ipf.png")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr

    crystal, _ = pelorin.read_header(example / "map.pln")
    table = pelorin.read_export(example / "map.csv")
    fig, ax = plt.subplots()
    shown = pelorin.plot_map(ax, table, crystal)
    drawn = np.asarray(shown.get_array())
    assert drawn.shape == (24, 32, 3)
    # The tool's picture: the map 8 pixels in, its first row at the bottom.
    png = image.imread(example / "ipf.png")[8:8 + 24, 8:8 + 32, :3][::-1]
    np.testing.assert_allclose(png, np.round(drawn * 255) / 255, atol=1e-6)
    # Angles or matrices give the same colours.
    np.testing.assert_allclose(pelorin.ipf_colors(pelorin.euler_to_matrix(table.euler), crystal),
                               pelorin.ipf_colors(table.euler, crystal), atol=1e-12)

    fit = pelorin.plot_map(ax, table, value="fit")
    np.testing.assert_allclose(np.ma.filled(fit.get_array(), np.nan)[0, :3], table.fit[:3])
    points = pelorin.plot_pole_figure(ax, table, crystal, (1, 1, 1))
    assert points.get_offsets().shape == (4 * len(table), 2)
    plt.close(fig)


def test_equivalent_orientations_share_a_colour(rng):
    crystal = pelorin.Crystal()
    g = pelorin.euler_to_matrix(rng.uniform([0, 0, 0], [360, 180, 360], size=(50, 3)))
    colours = pelorin.ipf_colors(g)
    for s in crystal.symmetry:
        np.testing.assert_allclose(pelorin.ipf_colors(s @ g, crystal), colours, atol=1e-5)
    # The crystal direction along sample z of the identity is 001: red.
    np.testing.assert_allclose(pelorin.ipf_colors([[0, 0, 0]]), [[1, 0, 0]], atol=1e-12)
    np.testing.assert_allclose(pelorin.ipf_colors(g, direction=(0, 0, 2)), colours)
    assert np.isnan(pelorin.ipf_colors([[np.nan, 0, 0]])).all()
    with pytest.raises(ValueError, match="direction"):
        pelorin.ipf_colors(g, direction="w")
    with pytest.raises(ValueError, match="Laue class"):
        pelorin.ipf_colors(g, pelorin.Crystal(symmetry=[[0, 0, 1, 0], [0, 0, 1, 90]]))


def test_pole_figure_points_and_a_map_from_labels():
    # The identity's {100} poles: the centre and the rim on x and y.
    xy = pelorin.pole_figure_xy([[0, 0, 0], [np.nan, 0, 0]], (1, 0, 0))
    assert xy.shape == (2, 3, 2)
    np.testing.assert_allclose(sorted(map(tuple, np.round(np.abs(xy[0]), 6))),
                               [(0, 0), (0, 1), (1, 0)])
    assert np.isnan(xy[1]).all()
    with pytest.raises(ValueError, match="Miller indices"):
        pelorin.pole_figure_xy([[0, 0, 0]], (0, 0, 0))

    plt = pytest.importorskip("matplotlib.pyplot")

    class Table:  # two solved points and an unsolved one at x = 0, 1, 2
        pattern = np.array([1, 2, 3])
        label = ["x=0 y=5", "x=1 y=5", "x=2 y=5"]
        euler = np.array([[0, 0, 0], [0, 45, 0], [np.nan] * 3])
        fit = np.array([0.1, 0.2, np.nan])
        used = np.array([8, 8, 0])
        available = np.array([8, 8, 2])
        solved = np.array([True, True, False])

    fig, ax = plt.subplots()
    drawn = np.asarray(pelorin.plot_map(ax, Table()).get_array())
    np.testing.assert_allclose(drawn[0], [[1, 0, 0], [0, 1, 0], [0, 0, 0]], atol=1e-12)
    assert np.asarray(pelorin.plot_map(ax, Table(), columns=2).get_array()).shape == (2, 2, 3)
    Table.label = ["A", "B", "C"]
    with pytest.raises(ValueError, match="does not hold two numbers"):
        pelorin.plot_map(ax, Table())
    plt.close(fig)
