#pragma once

#include <vector>

#include "lib/geometry/DrawVert.h"
#include "ui/retained/vector/VectorPath.h"

// The kind of mouse pointer: 1 the text I-beam; 0, and every other value, the arrow.
typedef int pointerCursor_t;
const pointerCursor_t POINTER_CURSOR_ARROW = 0;
const pointerCursor_t POINTER_CURSOR_TEXT = 1;

/*
==============================================================
	UI_DrawPointerCursor: the mouse pointer of a kind, its hot spot at pixel
	(x, y) of an area width x height pixels that the 640x480 2-D screen
	covers, one art unit being `scale` pixels: vector art (a soft shadow, a
	black outline and shaded grey layers) drawn in one call. The dedicated
	server's build has the same entry point drawing nothing.
==============================================================
*/
void UI_DrawPointerCursor(pointerCursor_t kind, float x, float y, float width, float height, float scale);

// The art and its cached meshes, open to the tests.
namespace pointerCursor {

// Pixels, y downwards; the hot spot is (0, 0).
struct CursorPoint {
	float x;
	float y;
};

// One closed polygon filled with a vertical grey gradient.
struct CursorLayer {
	std::vector<CursorPoint> points;
	float topGrey;
	float bottomGrey;
	float gradientTop;
	float gradientBottom;
	float alpha;
};

struct CursorArt {
	std::vector<CursorPoint> outline;
	std::vector<CursorLayer> layers;
};

struct CursorMesh {
	float scale = 0.0f; // 0: not built
	std::vector<kaDrawVert> verts;
	std::vector<int> indexes;
};

const CursorArt &Art(pointerCursor_t kind);
// The kind's cached mesh, rebuilt when asked for another scale.
CursorMesh &Mesh(pointerCursor_t kind, float scale);
// A closed path through the points moved by (dx, dy), with the path defaults otherwise.
velmor::ui::VectorPath Polygon(const std::vector<CursorPoint> &points, float dx, float dy);
// Tessellates the path at the scale and appends it to the mesh; a failure is a debug line and
// leaves the mesh as it was.
void Append(const velmor::ui::VectorPath &path, float scale, CursorMesh &mesh);

} // namespace pointerCursor
