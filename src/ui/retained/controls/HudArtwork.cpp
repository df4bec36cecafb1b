// HUD artwork laid out as tiles over a primitive's quad, tessellated where it can show and clipped
// exactly to the quad.

#include <cmath>
#include <vector>

#include "ui/retained/controls/HudElement.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

namespace {

// The sign tells which side of the line v lies on. With from (0,0) and to (10,0), the point (5,3)
// gives 30 and (5,-3) gives -30.
double Cross(const VectorPoint &from, const VectorPoint &to, const VectorPoint &v) {
	return (to.x - from.x) * (v.y - from.y) - (to.y - from.y) * (v.x - from.x);
}

struct Clipper {
	const HudQuad &quad;
	// 1 or -1, taken from the quad's winding, so that Side is not negative inside whichever way
	// the corners run.
	double orientation;

	double Side(int edge, const VectorPoint &v) const {
		return orientation * Cross(quad[edge], quad[(edge + 1) % 4], v);
	}
	unsigned Mask(const VectorPoint &v) const {
		unsigned mask = 0;
		for (int k = 0; k < 4; k++) {
			// Bit k marks a point strictly beyond edge k. A point on the edge counts as inside, as
			// it does in the cutting loop below.
			mask |= Side(k, v) < 0.0 ? 1u << k : 0u;
		}
		return mask;
	}
};

VectorVertex Between(const VectorVertex &a, const VectorVertex &b, double t) {
	// Colour moves with the same t as position, so a gradient across a triangle is unchanged by
	// the cut.
	const auto mix = [t](double p, double q) { return p + (q - p) * t; };
	return {{mix(a.position.x, b.position.x), mix(a.position.y, b.position.y)},
	        {mix(a.colour.r, b.colour.r), mix(a.colour.g, b.colour.g), mix(a.colour.b, b.colour.b),
	         mix(a.colour.a, b.colour.a)}};
}

} // namespace

// Cuts each triangle against the quad's four edges in turn, which needs a convex quad. A mesh with
// no vertex outside is left untouched, shared vertices and all.
void ClipToQuad(const HudQuad &quad, VectorMesh &mesh) {
	const double o = Cross(quad[0], quad[1], quad[2]) < 0.0 ? -1.0 : 1.0;
	const Clipper clipper{quad, o};
	std::vector<unsigned> masks(mesh.vertices.size());
	bool outside = false;
	for (size_t i = 0; i < mesh.vertices.size(); i++) {
		masks[i] = clipper.Mask(mesh.vertices[i].position);
		outside = outside || masks[i] != 0;
	}
	if (!outside) {
		return;
	}
	VectorMesh clipped;
	// Old vertex index to new, -1 until copied, so that uncut triangles go on sharing vertices.
	std::vector<int32_t> remap(mesh.vertices.size(), -1);
	std::vector<VectorVertex> polygon, next;
	for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
		const int32_t corner[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
		const unsigned m0 = masks[size_t(corner[0])], m1 = masks[size_t(corner[1])], m2 = masks[size_t(corner[2])];
		// All three corners lie beyond one same edge, so nothing shows. Corners beyond different
		// edges may still span the quad, and such a triangle goes on to be cut.
		if ((m0 & m1 & m2) != 0) {
			continue;
		}
		if ((m0 | m1 | m2) == 0) {
			for (const int32_t index : corner) {
				if (remap[size_t(index)] < 0) {
					remap[size_t(index)] = static_cast<int32_t>(clipped.vertices.size());
					clipped.vertices.push_back(mesh.vertices[size_t(index)]);
				}
				clipped.indices.push_back(remap[size_t(index)]);
			}
			continue;
		}
		polygon = {mesh.vertices[size_t(corner[0])], mesh.vertices[size_t(corner[1])],
		           mesh.vertices[size_t(corner[2])]};
		for (int edge = 0; edge < 4 && polygon.size() >= 3; edge++) {
			next.clear();
			for (size_t i = 0; i < polygon.size(); i++) {
				const VectorVertex &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
				const double d0 = clipper.Side(edge, a.position), d1 = clipper.Side(edge, b.position);
				if (d0 >= 0.0) {
					next.push_back(a);
				}
				if ((d0 >= 0.0) != (d1 >= 0.0)) {
					// The signs differ here, so the divisor is not zero. Distances 3 and -1 give t
					// = 0.75, three quarters of the way from a to b.
					next.push_back(Between(a, b, d0 / (d0 - d1)));
				}
			}
			polygon.swap(next);
		}
		if (polygon.size() < 3) {
			continue;
		}
		const auto base = static_cast<int32_t>(clipped.vertices.size());
		clipped.vertices.insert(clipped.vertices.end(), polygon.begin(), polygon.end());
		// The cut piece is convex, so a fan from its first vertex covers it: five corners give
		// three triangles.
		for (int32_t j = 2; j < static_cast<int32_t>(polygon.size()); j++) {
			clipped.indices.insert(clipped.indices.end(), {base, base + j - 1, base + j});
		}
	}
	mesh = std::move(clipped);
}

bool HudElement::CompileWindow(const HudPrimitive &primitive, const Node &node, const HudQuad &quad,
                               const VectorPixelBounds &bounds, Compiled &compiled, std::string &error) {
	double s0 = primitive.st[0], t0 = primitive.st[1], s1 = primitive.st[2], t1 = primitive.st[3];
	int64_t columnFirst = 0, columnEnd = 1, rowFirst = 0, rowEnd = 1;
	// A window with no span would divide by zero below; one whole tile is shown instead.
	if (s1 - s0 == 0.0 || t1 - t0 == 0.0) {
		s0 = t0 = 0.0;
		s1 = t1 = 1.0;
	} else {
		// A window from 0.5 to 2.25 covers columns 0, 1 and 2. A reversed window covers the same
		// tiles and is mirrored by the negative span in a to d.
		columnFirst = static_cast<int64_t>(std::floor(std::min(s0, s1)));
		columnEnd = static_cast<int64_t>(std::ceil(std::max(s0, s1)));
		rowFirst = static_cast<int64_t>(std::floor(std::min(t0, t1)));
		rowEnd = static_cast<int64_t>(std::ceil(std::max(t0, t1)));
	}
	if ((columnEnd - columnFirst) * (rowEnd - rowFirst) > int64_t(MAX_TILES)) {
		error = std::string(TILE_LIMIT) + primitive.artwork.c_str();
		return false;
	}
	const std::vector<PathExtent> &pathExtents = Extents(node);
	// Pixels per artwork unit along the quad's two sides from corner 0: a side 64 pixels wide
	// showing one tile gives 0.5. Corner 2 takes no part in the mapping, only in the clip.
	const double a = (quad[1].x - quad[0].x) / (s1 - s0) / 128.0;
	const double b = (quad[1].y - quad[0].y) / (s1 - s0) / 128.0;
	const double c = (quad[3].x - quad[0].x) / (t1 - t0) / 128.0;
	const double d = (quad[3].y - quad[0].y) / (t1 - t0) / 128.0;
	VectorOptions options;
	options.width = 128.0;
	options.height = 128.0;
	options.tolerance = 0.15;
	options.vertexBudget = 262144;
	options.antialias = true;
	options.pixelBounds = bounds;
	for (int64_t row = rowFirst; row < rowEnd; row++) {
		for (int64_t column = columnFirst; column < columnEnd; column++) {
			// Where the tile starts, in artwork units from corner 0. With s0 = 0.5, column 0 gives
			// u = -64, and the clip removes the half before the quad.
			const double u = (static_cast<double>(column) - s0) * 128.0, v = (static_cast<double>(row) - t0) * 128.0;
			options.transform = {a, b, c, d, a * u + quad[0].x + c * v, b * u + quad[0].y + d * v};
			for (size_t p = 0; p < node.paths.size(); p++) {
				if (!pathExtents[p].Touches(options.transform, bounds)) {
					continue;
				}
				VectorMesh mesh;
				if (!TessellatePath(node.paths[p], options, mesh, error)) {
					return false;
				}
				if (statistics != nullptr) {
					statistics->pathsCompiled++;
				}
				pathsCompiledTotal++;
				// Every tessellation counts, even an empty one, so that a flood of them is bounded too.
				compiledVertices += std::max<uint64_t>(mesh.vertices.size(), 1);
				if (compiledVertices > MAX_COMPILED_VERTICES) {
					error = LIMITS;
					return false;
				}
				ClipToQuad(quad, mesh);
				// Pushed even when the clip left nothing, because meshes and blends are read by
				// the same index. Their order is the paint order.
				compiled.meshes.push_back(std::move(mesh));
				compiled.blends.push_back(node.paths[p].blend);
			}
		}
	}
	return true;
}

} // namespace velmor::ui
