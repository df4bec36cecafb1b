/*
 * Draws the mouse pointer from polygons held as constant art. Mesh turns the shadow, outline and
 * layers of a kind into triangles through Polygon and Append, and keeps one result for each of the
 * two shapes. UI_DrawPointerCursor copies that mesh, moves it to the pointer's pixel, maps it to
 * the 640x480 screen and draws it. Moving the pointer therefore needs no new tessellation, while a
 * change of scale does.
 */
#include "ui/PointerCursor.h"

#include <cmath>
#include <string>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/system/RenderSystem.h"

namespace pointerCursor {

namespace {

CursorArt MakeArrow() {
	CursorArt art;
	// The first point is the tip and lies on the hot spot (0, 0), so moving the points would shift
	// where the arrow points.
	art.outline = {{0, 0}, {12, 12}, {7.2f, 12}, {9.6f, 16.8f}, {7, 18.1f}, {4.6f, 13.3f}, {0, 17.9f}};
	// Layers are painted in this order: the full inner shape first, then the parts that lie over
	// it.
	art.layers = {
	    {{{1, 2.414f}, {1, 15.486f}, {4.874f, 11.612f}, {7.447f, 16.758f}, {8.258f, 16.353f}, {5.582f, 11}, {9.586f, 11}},
	     0.745f, 0.439f, 0, 17, 1},
	    {{{1, 2.414f}, {9.586f, 11}, {5.582f, 11}}, 0.98f, 0.769f, 0, 12, 1},
	    {{{4.874f, 11.612f}, {7.447f, 16.758f}, {8.258f, 16.353f}, {5.582f, 11}}, 0.471f, 0.275f, 11, 17, 1},
	    {{{1.25f, 3.05f}, {1.6f, 3}, {9.1f, 10.5f}, {8.6f, 10.5f}}, 1, 0.922f, 0, 12, 0.9f},
	};
	return art;
}

CursorArt MakeText() {
	CursorArt art;
	// The I-beam is symmetric about (0, 0), from -9 to 9 in y, so its hot spot is its middle and
	// not a corner as with the arrow.
	art.outline = {{-3.4f, -9},    {3.4f, -9},     {4.2f, -8.2f},  {4.2f, -6.4f},  {2.65f, -6.4f},
	               {1.65f, -5.4f}, {1.65f, 5.4f},  {2.65f, 6.4f},  {4.2f, 6.4f},   {4.2f, 8.2f},
	               {3.4f, 9},      {-3.4f, 9},     {-4.2f, 8.2f},  {-4.2f, 6.4f},  {-2.65f, 6.4f},
	               {-1.65f, 5.4f}, {-1.65f, -5.4f}, {-2.65f, -6.4f}, {-4.2f, -6.4f}, {-4.2f, -8.2f}};
	// The first layer fills the whole beam; the second darkens its left half, ending at x = 0.
	art.layers = {
	    {{{-3.027f, -8.1f}, {-3.3f, -7.827f}, {-3.3f, -7.3f}, {-2.277f, -7.3f}, {-0.75f, -5.773f},
	      {-0.75f, 5.773f}, {-2.277f, 7.3f}, {-3.3f, 7.3f}, {-3.3f, 7.827f}, {-3.027f, 8.1f},
	      {3.027f, 8.1f}, {3.3f, 7.827f}, {3.3f, 7.3f}, {2.277f, 7.3f}, {0.75f, 5.773f},
	      {0.75f, -5.773f}, {2.277f, -7.3f}, {3.3f, -7.3f}, {3.3f, -7.827f}, {3.027f, -8.1f}},
	     0.98f, 0.706f, -9, 9, 1},
	    {{{-3.3f, -7.827f}, {-3.3f, -7.3f}, {-2.277f, -7.3f}, {-0.75f, -5.773f}, {-0.75f, 5.773f},
	      {-2.277f, 7.3f}, {-3.3f, 7.3f}, {-3.3f, 7.827f}, {-3.027f, 8.1f}, {0, 8.1f}, {0, -8.1f},
	      {-3.027f, -8.1f}},
	     0.769f, 0.463f, -9, 9, 1},
	};
	return art;
}

velmor::ui::VectorColour Colour(double r, double g, double b, double a) { return {r, g, b, a}; }

// Clamps to 0..1 and rounds to the nearest byte: the shadow's alpha 0.05 gives 12.75 + 0.5, cut to
// 13.
unsigned char ColourByte(double c) {
	if (c < 0.0) {
		return 0;
	}
	if (c > 1.0) {
		return 255;
	}
	return static_cast<unsigned char>(c * 255.0 + 0.5);
}

} // namespace

const CursorArt &Art(pointerCursor_t kind) {
	static const CursorArt arrow = MakeArrow();
	static const CursorArt text = MakeText();
	return kind == POINTER_CURSOR_TEXT ? text : arrow;
}

velmor::ui::VectorPath Polygon(const std::vector<CursorPoint> &points, float dx, float dy) {
	velmor::ui::VectorPath path;
	// One command for each point and one for the closing.
	path.commands.reserve(points.size() + 1);
	for (size_t i = 0; i < points.size(); i++) {
		velmor::ui::PathCommand command;
		command.op = i == 0 ? velmor::ui::PathOp::Move : velmor::ui::PathOp::Line;
		command.points[0].x.dp = static_cast<double>(points[i].x + dx);
		command.points[0].y.dp = static_cast<double>(points[i].y + dy);
		path.commands.push_back(command);
	}
	velmor::ui::PathCommand close;
	close.op = velmor::ui::PathOp::Close;
	path.commands.push_back(close);
	return path;
}

void Append(const velmor::ui::VectorPath &path, float scale, CursorMesh &mesh) {
	velmor::ui::VectorOptions options;
	options.width = 32.0;
	options.height = 32.0;
	// Scales without moving, so the vertices come out in pixels relative to the hot spot; the
	// position is added at draw time.
	options.transform = {scale, 0.0, 0.0, scale, 0.0, 0.0};
	options.tolerance = 0.15;
	options.vertexBudget = 262144;
	options.antialias = true;
	velmor::ui::VectorMesh vectorMesh;
	std::string error;
	if (!velmor::ui::TessellatePath(path, options, vectorMesh, error)) {
		if (common != nullptr) {
			common->DPrintf("pointer cursor: %s\n", error.c_str());
		}
		return;
	}
	// Taken before the new vertices go in. The tessellator's indices count from its own first
	// vertex, so with 40 vertices already in the mesh index 3 becomes 43.
	const int base = static_cast<int>(mesh.verts.size());
	for (const velmor::ui::VectorVertex &v : vectorMesh.vertices) {
		kaDrawVert dv;
		dv.xyz = kaVec3(static_cast<float>(v.position.x), static_cast<float>(v.position.y), 0.0f);
		dv.color[0] = ColourByte(v.colour.r);
		dv.color[1] = ColourByte(v.colour.g);
		dv.color[2] = ColourByte(v.colour.b);
		dv.color[3] = ColourByte(v.colour.a);
		dv.normal = kaVec3(0.0f, 0.0f, 1.0f);
		dv.auxBytes[0] = dv.auxBytes[1] = dv.auxBytes[2] = dv.auxBytes[3] = 0xFF;
		dv.tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		dv.tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
		dv.st = kaVec2(0.0f, 0.0f);
		mesh.verts.push_back(dv);
	}
	for (int32_t index : vectorMesh.indices) {
		mesh.indexes.push_back(base + index);
	}
}

CursorMesh &Mesh(pointerCursor_t kind, float scale) {
	static CursorMesh arrowMesh;
	static CursorMesh textMesh;
	CursorMesh &mesh = kind == POINTER_CURSOR_TEXT ? textMesh : arrowMesh;
	// A new mesh has scale 0, which no scale accepted by UI_DrawPointerCursor equals, so the first
	// draw builds it.
	if (mesh.scale == scale) {
		return mesh;
	}
	mesh.verts.clear();
	mesh.verts.shrink_to_fit();
	mesh.indexes.clear();
	mesh.indexes.shrink_to_fit();
	// Set before the paths are added: one that fails to tessellate is left out, and not tried
	// again until the scale changes.
	mesh.scale = scale;
	const CursorArt &art = Art(kind);
	// A soft shadow of nine faint copies: eight round the centre one, down and to the right.
	for (int k = 0; k < 9; k++) {
		// Steps of 45 degrees on a circle of radius 0.7 round (0.8, 1.2): k = 2 gives the offset
		// (0.8, 1.9), and k = 8 the centre itself. The offsets are art units, so the shadow grows
		// with the scale.
		const double theta = k * 2.0 * M_PI * 0.125;
		const double r = k < 8 ? 0.7 : 0.0;
		velmor::ui::VectorPath path = Polygon(art.outline, static_cast<float>(0.8 + r * std::cos(theta)),
		                                      static_cast<float>(1.2 + r * std::sin(theta)));
		path.fill.type = velmor::ui::PaintType::Solid;
		path.fill.colour = Colour(0, 0, 0, 0.05);
		Append(path, scale, mesh);
	}
	// Comes after the shadow and before the layers, which are inset and leave its black showing as
	// a border.
	velmor::ui::VectorPath outline = Polygon(art.outline, 0.0f, 0.0f);
	outline.fill.type = velmor::ui::PaintType::Solid;
	outline.fill.colour = Colour(0, 0, 0, 1);
	Append(outline, scale, mesh);
	for (const CursorLayer &layer : art.layers) {
		velmor::ui::VectorPath path = Polygon(layer.points, 0.0f, 0.0f);
		path.fill.type = velmor::ui::PaintType::Linear;
		path.fill.from.y.dp = layer.gradientTop;
		path.fill.to.y.dp = layer.gradientBottom;
		path.fill.stops = {{0.0, Colour(layer.topGrey, layer.topGrey, layer.topGrey, layer.alpha)},
		                   {1.0, Colour(layer.bottomGrey, layer.bottomGrey, layer.bottomGrey, layer.alpha)}};
		Append(path, scale, mesh);
	}
	return mesh;
}

} // namespace pointerCursor

void UI_DrawPointerCursor(pointerCursor_t kind, float x, float y, float width, float height, float scale) {
	// The negated comparisons also refuse NaN, which would pass a plain "<= 0" test.
	if (!(width > 0.0f) || !(height > 0.0f) || !(scale > 0.0f) || !std::isfinite(x) || !std::isfinite(y) ||
	    !std::isfinite(width) || !std::isfinite(height) || !std::isfinite(scale)) {
		return;
	}
	if (renderSystem == nullptr || declManager == nullptr) {
		return;
	}
	const kaMaterial *material = declManager->FindMaterial("_retainedSolid", true);
	const pointerCursor::CursorMesh &mesh = pointerCursor::Mesh(kind, scale);
	if (material == nullptr || mesh.verts.empty() || mesh.indexes.empty()) {
		return;
	}
	// Kept between calls and only ever enlarged; the draw call passes the mesh's own counts, so
	// vertices left from a larger mesh are not drawn.
	static std::vector<kaDrawVert> vertexes;
	if (vertexes.size() < mesh.verts.size()) {
		vertexes.resize(mesh.verts.size());
	}
	// Whole pixels, so the pointer does not shimmer as it moves.
	const float px = std::floor(x + 0.5f);
	const float py = std::floor(y + 0.5f);
	// Pixels to virtual units: in an area of 1920x1080 the hot spot at pixel (960, 540) lands on
	// (320, 240).
	const float sx = 640.0f / width;
	const float sy = 480.0f / height;
	for (size_t i = 0; i < mesh.verts.size(); i++) {
		kaDrawVert &v = vertexes[i];
		// Works on a copy, because the cached mesh must stay relative to the hot spot for the next
		// call.
		v = mesh.verts[i];
		v.xyz = kaVec3((v.xyz.x + px) * sx, (v.xyz.y + py) * sy, 0.0f);
	}
	renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
	renderSystem->DrawStretchPic(vertexes.data(), mesh.indexes.data(), static_cast<int>(mesh.verts.size()),
	                             static_cast<int>(mesh.indexes.size()), material, false, 0.0f, 0.0f, 640.0f, 480.0f);
}
