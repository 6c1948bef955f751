"""mesh(): every point of the map within the error of the mesh surface,
the tool's meshes, and the arguments it refuses."""

import re

import numpy
import pytest

import fractal_terrain


def surface_errors(heights, spacing, vertices, triangles):
    """The largest vertical distance from a grid point to the mesh, each
    point sampled in every triangle that holds it; and whether every point
    was in one."""
    size = heights.shape[0]
    largest = 0.0
    covered = numpy.zeros(heights.shape, dtype=bool)
    columns = numpy.rint(vertices[:, 0] / spacing).astype(int)
    rows = numpy.rint(vertices[:, 1] / spacing).astype(int)
    for a, b, c in triangles:
        xs, ys = columns[[a, b, c]], rows[[a, b, c]]
        x0, x1, y0, y1 = xs.min(), xs.max(), ys.min(), ys.max()
        gy, gx = numpy.mgrid[y0:y1 + 1, x0:x1 + 1]
        def edge(i, j):
            return (xs[j] - xs[i]) * (gy - ys[i]) - (ys[j] - ys[i]) * (gx - xs[i])
        w0, w1, w2 = edge(1, 2), edge(2, 0), edge(0, 1)
        area = w0 + w1 + w2
        assert (area > 0).all(), "not counter-clockwise seen from +z"
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        z = (w0 * vertices[a, 2] + w1 * vertices[b, 2] + w2 * vertices[c, 2]) / area
        off = numpy.abs(heights[y0:y1 + 1, x0:x1 + 1].astype(numpy.float64) - z)[inside]
        largest = max(largest, off.max(initial=0.0))
        covered[gy[inside], gx[inside]] = True
    assert size == heights.shape[1]
    return largest, covered.all()


@pytest.mark.parametrize("size, roughness, max_error", [(33, 10, 0.0), (65, 40, 2.5), (129, 5, 10.0), (33, 100, 0.25)])
def test_every_point_lies_within_the_error(size, roughness, max_error):
    heights = fractal_terrain.generate(size=size, roughness=roughness)
    vertices, triangles = fractal_terrain.mesh(heights, 30.0, max_error)
    assert vertices.dtype == numpy.float64 and vertices.shape[1] == 3
    assert triangles.dtype == numpy.uint32 and triangles.shape[1] == 3
    largest, covered = surface_errors(heights, 30.0, vertices, triangles)
    assert covered
    assert largest <= max_error
    # The heights are the map's at the kept points.
    rows, columns = (vertices[:, 1] / 30).astype(int), (vertices[:, 0] / 30).astype(int)
    assert (vertices[:, 2] == heights[rows, columns]).all()


def test_a_plane_needs_two_triangles_and_a_budget_is_kept():
    columns = numpy.arange(17, dtype=numpy.float32)
    plane = (5 + 0.5 * columns[None, :] - 0.25 * columns[:, None]).astype(numpy.float32)
    vertices, triangles = fractal_terrain.mesh(plane, 1.0, 0.0)
    assert len(vertices) == 4 and len(triangles) == 2

    heights = fractal_terrain.generate(size=129)
    for budget in (2, 50, 999):
        _, triangles = fractal_terrain.mesh(heights, 30.0, 0.0, max_triangles=budget)
        assert len(triangles) <= budget
    _, whole = fractal_terrain.mesh(heights, 30.0, 0.0)
    _, unlimited = fractal_terrain.mesh(heights, 30.0, 0.0, max_triangles=10 ** 9)
    assert len(unlimited) == len(whole)


@pytest.mark.parametrize("heights, spacing, max_error, max_triangles, error, words", [
    (numpy.zeros((33, 33), numpy.float64), 1.0, 1.0, None, TypeError, "float32"),
    (numpy.zeros((33, 32), numpy.float32), 1.0, 1.0, None, ValueError, "2^k + 1"),
    (numpy.zeros((34, 34), numpy.float32), 1.0, 1.0, None, ValueError, "34 points per side"),
    (numpy.zeros((33, 33), numpy.float32), 0.0, 1.0, None, ValueError, "spacing"),
    (numpy.zeros((33, 33), numpy.float32), 1.0, -1.0, None, ValueError, "0 or more"),
    (numpy.zeros((33, 33), numpy.float32), 1.0, float("nan"), None, ValueError, "0 or more"),
    (numpy.zeros((33, 33), numpy.float32), 1.0, 1.0, 1, ValueError, "at least 2 triangles"),
    (numpy.full((33, 33), numpy.nan, numpy.float32), 1.0, 1.0, None, ValueError, "finite"),
])
def test_refusals_say_what_is_needed(heights, spacing, max_error, max_triangles, error, words):
    with pytest.raises(error, match=re.escape(words)):
        fractal_terrain.mesh(heights, spacing, max_error, max_triangles=max_triangles)
