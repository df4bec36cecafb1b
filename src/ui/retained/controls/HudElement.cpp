/*
 * Turns a list of HUD primitives into clipped meshes in viewport pixels and keeps them from one
 * call to the next, so that an unchanged primitive costs only a comparison. Prepare must succeed
 * before OnRender draws anything; it compares each primitive with the entry at the same index and
 * rebuilds what differs. Artwork goes through BuildArtwork, which compiles it in place, covers the
 * quad with one colour, or shares a cached window, while a material becomes a textured quad. The
 * dirty, stable and batched marks set here tell Batch which uploads it can keep.
 */
#include "ui/retained/controls/HudElement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/DirectShapes.h"

namespace velmor::ui {

namespace {

constexpr double MAX_CORNER = 1000000.0;
// Keeps the tile numbers in CompileWindow small: at most 20000 columns by 20000 rows, a product
// that fits easily in 64 bits before it is held against MAX_TILES.
constexpr double MAX_ST = 10000.0;
constexpr double TOLERANCE = 0.15;
// This and TOLERANCE serve the solid cover in BuildArtwork. CompileWindow sets the same two values
// itself, so a change here does not reach it.
constexpr uint64_t VERTEX_BUDGET = 262144;

bool Within(float value, double limit) {
	return std::isfinite(value) && std::fabs(static_cast<double>(value)) <= limit;
}

bool Valid(const HudPrimitive &p) {
	for (const auto &corner : p.corners) {
		if (!Within(corner[0], MAX_CORNER) || !Within(corner[1], MAX_CORNER)) {
			return false;
		}
	}
	for (const float st : p.st) {
		if (!Within(st, MAX_ST)) {
			return false;
		}
	}
	// Colours need only be finite; Append and Byte bring them into range.
	for (const float c : p.color) {
		if (!std::isfinite(c)) {
			return false;
		}
	}
	return true;
}

// Bit for bit, so that a corner moved by any amount rebuilds.
bool SameFloats(const float *a, const float *b, size_t count) {
	// 0.0 and -0.0 count as different, which costs no more than a rebuild.
	return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// Colour is left out on purpose: it enters only in Append, so a new tint needs new geometries but
// not new meshes.
bool SameShape(const HudPrimitive &a, const HudPrimitive &b) {
	return a.generated == b.generated && a.artwork == b.artwork && a.material == b.material &&
	       SameFloats(&a.corners[0][0], &b.corners[0][0], 8) && SameFloats(a.st, b.st, 4);
}

// The legacy 640 × 480 screen to viewport pixels: the product in single precision, the division
// in double.
HudQuad PixelQuad(const HudPrimitive &p, int width, int height) {
	HudQuad quad;
	for (int k = 0; k < 4; k++) {
		// On a viewport 1920 wide, x = 320 becomes 614400 / 640 = 960.
		quad[k].x = static_cast<double>(p.corners[k][0] * static_cast<float>(width)) / 640.0;
		quad[k].y = static_cast<double>(p.corners[k][1] * static_cast<float>(height)) / 480.0;
	}
	return quad;
}

double Resolve(const PathCoordinate &c) {
	// Artwork units in the 128 by 128 box: a fraction of 0.5 with dp -4 gives 60.
	return c.fraction * 128.0 + c.dp;
}

int PointCount(PathOp op) {
	switch (op) {
	case PathOp::Move:
	case PathOp::Line:
		return 1;
	case PathOp::Quadratic:
		return 2;
	case PathOp::Cubic:
		return 3;
	default:
		return 0;
	}
}

bool UnitSquare(const VectorPath &path) {
	if (path.commands.size() != 5 || path.commands[4].op != PathOp::Close) {
		return false;
	}
	bool seen[4] = {false, false, false, false};
	for (size_t i = 0; i < 4; i++) {
		const PathCommand &command = path.commands[i];
		if (command.op != (i == 0 ? PathOp::Move : PathOp::Line)) {
			return false;
		}
		const double x = command.points[0].x.fraction + command.points[0].x.dp;
		const double y = command.points[0].y.fraction + command.points[0].y.dp;
		int corner = -1;
		if (x == 0.0 && y == 0.0) {
			corner = 0;
		} else if (x == 1.0 && y == 0.0) {
			corner = 1;
		} else if (x == 1.0 && y == 1.0) {
			corner = 2;
		} else if (x == 0.0 && y == 1.0) {
			corner = 3;
		}
		// A point off the corners, or a corner met twice, means the path is not taken for a full
		// square.
		if (corner < 0 || seen[corner]) {
			return false;
		}
		seen[corner] = true;
	}
	return true;
}

} // namespace

// Orders by name, then window, then the whole numbers. Each field has to take part, or two
// different windows would share one slot. NaN would break the order, but Prepare refuses it first.
bool HudElement::WindowKey::operator<(const WindowKey &o) const {
	const size_t common = std::min(artwork.size(), o.artwork.size());
	const int names = std::memcmp(artwork.data(), o.artwork.data(), common);
	if (names != 0) {
		return names < 0;
	}
	if (artwork.size() != o.artwork.size()) {
		return artwork.size() < o.artwork.size();
	}
	for (int i = 0; i < 4; i++) {
		if (st[i] < o.st[i]) {
			return true;
		}
		if (o.st[i] < st[i]) {
			return false;
		}
	}
	const int64_t mine[] = {phaseX, phaseY, deltas[0], deltas[1], deltas[2], deltas[3], deltas[4], deltas[5],
	                        width,  height};
	const int64_t theirs[] = {o.phaseX,    o.phaseY,    o.deltas[0], o.deltas[1], o.deltas[2],
	                          o.deltas[3], o.deltas[4], o.deltas[5], o.width,     o.height};
	return std::lexicographical_compare(std::begin(mine), std::end(mine), std::begin(theirs), std::end(theirs));
}

// Boxes the control points, which also encloses the curves between them. A path without points
// leaves the infinities in place, so it is not valid and Touches never skips it.
HudElement::PathExtent HudElement::PathExtent::Of(const VectorPath &path) {
	PathExtent extent;
	double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
	for (const PathCommand &command : path.commands) {
		for (int k = 0; k < PointCount(command.op); k++) {
			const double x = Resolve(command.points[k].x), y = Resolve(command.points[k].y);
			minX = std::min(minX, x);
			minY = std::min(minY, y);
			maxX = std::max(maxX, x);
			maxY = std::max(maxY, y);
		}
	}
	extent.valid = std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY);
	if (extent.valid && path.stroke.paint.type != PaintType::None) {
		// How far a stroke can reach, in half widths. A square cap's corner lies about 1.42 away,
		// under 1.5, and a miter reaches up to its limit: width 4 with limit 4 grows the box by 8.
		double factor = path.stroke.cap == StrokeCap::Square ? 1.5 : 1.0;
		if (path.stroke.join == StrokeJoin::Miter) {
			factor = std::max(factor, path.stroke.miterLimit);
		}
		const double grow = path.stroke.widthDp * 0.5 * factor;
		// A minimum width is in pixels and does not scale with the artwork, so it is kept apart
		// and added after the transform.
		extent.pixelPad = path.stroke.minimumPixels * 0.5 * factor;
		extent.valid = std::isfinite(grow) && std::isfinite(extent.pixelPad);
		minX -= grow;
		minY -= grow;
		maxX += grow;
		maxY += grow;
	}
	extent.minX = minX;
	extent.minY = minY;
	extent.maxX = maxX;
	extent.maxY = maxY;
	return extent;
}

bool HudElement::PathExtent::Touches(const VectorTransform &transform, const VectorPixelBounds &bounds) const {
	if (!valid) {
		return true;
	}
	// All four corners are transformed because a slanted quad turns the box. The test may keep a
	// path that does not show, which only costs work; a wrong skip would lose artwork.
	const VectorPoint corners[4] = {transform.Apply({minX, minY}), transform.Apply({maxX, minY}),
	                                transform.Apply({maxX, maxY}), transform.Apply({minX, maxY})};
	double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
	for (const VectorPoint &p : corners) {
		lowX = std::min(lowX, p.x);
		lowY = std::min(lowY, p.y);
		highX = std::max(highX, p.x);
		highY = std::max(highY, p.y);
	}
	const double pad = 2.0 + pixelPad;
	return !(highX < bounds.left - pad || lowX > bounds.right + pad || highY < bounds.top - pad ||
	         lowY > bounds.bottom + pad);
}

VectorPixelBounds QuadBounds(const HudQuad &quad, int width, int height) {
	double minX = quad[0].x, minY = quad[0].y, maxX = quad[0].x, maxY = quad[0].y;
	for (const VectorPoint &p : quad) {
		minX = std::min(minX, p.x);
		minY = std::min(minY, p.y);
		maxX = std::max(maxX, p.x);
		maxY = std::max(maxY, p.y);
	}
	const auto clamp = [](double v, int limit) {
		return static_cast<int32_t>(std::min(std::max(v, 0.0), static_cast<double>(limit)));
	};
	VectorPixelBounds bounds;
	// One pixel of margin on each side, then held to the viewport: x from 10.3 to 20.2 gives 9 to
	// 22. A quad wholly to the left gives 0 and 0.
	bounds.left = clamp(std::floor(minX) - 1.0, width);
	bounds.top = clamp(std::floor(minY) - 1.0, height);
	bounds.right = clamp(std::ceil(maxX) + 1.0, width);
	bounds.bottom = clamp(std::ceil(maxY) + 1.0, height);
	return bounds;
}

HudElement::HudElement(const Rml::String &tag) : Rml::Element(tag) {}

HudElement::~HudElement() = default;

const std::vector<HudElement::PathExtent> &HudElement::Extents(const Node &node) {
	// Kept by the node's address, so the node must stay alive and its paths unchanged while this
	// element uses it.
	const auto found = extents.find(&node);
	if (found != extents.end()) {
		return found->second;
	}
	std::vector<PathExtent> &made = extents[&node];
	made.reserve(node.paths.size());
	for (const VectorPath &path : node.paths) {
		made.push_back(PathExtent::Of(path));
	}
	return made;
}

const std::optional<VectorColour> &HudElement::Solid(const std::string &name, const Node &node) {
	const auto found = solids.find(name);
	if (found != solids.end()) {
		return found->second;
	}
	// Made before the tests, so that a refusal is remembered as well.
	std::optional<VectorColour> &decided = solids[name];
	if (node.paths.size() == 1) {
		const VectorPath &path = node.paths.front();
		if (path.fill.type == PaintType::Solid && path.stroke.paint.type == PaintType::None &&
		    path.blend == PathBlend::Normal && path.antialias && UnitSquare(path)) {
			decided = path.fill.colour;
		}
	}
	return decided;
}

// On success the meshes are either in compiled or, for a cached window, in entry.compiled with
// compiled reset. Artwork that is not generated is compiled at its exact place and only where the
// viewport shows it.
bool HudElement::BuildArtwork(const HudPrimitive &primitive, const Node &node, const HudQuad &quad, int width,
                              int height, Entry &entry, std::shared_ptr<Compiled> &compiled, std::string &error) {
	const std::string name = primitive.artwork.c_str();
	if (!primitive.generated) {
		return CompileWindow(primitive, node, quad, QuadBounds(quad, width, height), *compiled, error);
	}
	if (const std::optional<VectorColour> &solid = Solid(name, node)) {
		VectorOptions options;
		options.width = 0.0;
		options.height = 0.0;
		options.tolerance = TOLERANCE;
		options.vertexBudget = VERTEX_BUDGET;
		options.antialias = true;
		options.pixelBounds = QuadBounds(quad, width, height);
		VectorMesh mesh;
		if (CoverConvexPolygon(quad.data(), quad.size(), *solid, options, mesh, error)) {
			compiled->meshes.push_back(std::move(mesh));
			compiled->blends.push_back(PathBlend::Normal);
			return true;
		}
		// No cover and no error means the shape was declined, and the general route below takes
		// over.
		if (!error.empty()) {
			return false;
		}
	}
	const VectorPoint origin{std::floor(quad[0].x), std::floor(quad[0].y)};
	WindowKey key;
	key.artwork = name;
	std::copy(std::begin(primitive.st), std::end(primitive.st), key.st);
	// The position within a pixel is rounded to quarters and the other corners to 1/64 pixel, so
	// that nearly equal placements share a window. A corner at x = 10.3 has origin 10 and phase 1,
	// and is drawn at 10.25.
	key.phaseX = std::lround((quad[0].x - origin.x) * 4.0);
	key.phaseY = std::lround((quad[0].y - origin.y) * 4.0);
	for (int k = 1; k < 4; k++) {
		key.deltas[2 * (k - 1)] = std::llround((quad[k].x - quad[0].x) * 64.0);
		key.deltas[2 * (k - 1) + 1] = std::llround((quad[k].y - quad[0].y) * 64.0);
	}
	key.width = width;
	key.height = height;
	auto slot = windows.find(key);
	if (slot == windows.end()) {
		const double px = static_cast<double>(key.phaseX) / 4.0, py = static_cast<double>(key.phaseY) / 4.0;
		// Built from the rounded key, not from the real corners, so the result does not depend on
		// which primitive came first.
		HudQuad local;
		local[0] = {px, py};
		for (int k = 1; k < 4; k++) {
			local[k] = {static_cast<double>(key.deltas[2 * (k - 1)]) / 64.0 + px,
			            static_cast<double>(key.deltas[2 * (k - 1) + 1]) / 64.0 + py};
		}
		auto window = std::make_shared<Compiled>();
		// The window will be reused elsewhere on the screen, so it must not be cut to what is
		// visible here.
		const VectorPixelBounds everywhere{-1000000, -1000000, 1000000, 1000000};
		if (!CompileWindow(primitive, node, local, everywhere, *window, error)) {
			return false;
		}
		// Full: the slot used longest ago goes before the new one is added, so the map stays
		// within MAX_WINDOWS. Entries that share its meshes keep them alive.
		if (windows.size() > MAX_WINDOWS - 1) {
			auto oldest = windows.begin();
			for (auto it = windows.begin(); it != windows.end(); ++it) {
				if (it->second.lastUse < oldest->second.lastUse) {
					oldest = it;
				}
			}
			windows.erase(oldest);
		}
		slot = windows.emplace(key, CachedWindow{std::move(window), 0}).first;
	}
	// Only a rebuild comes through here, so an entry that stays unchanged does not renew its slot.
	clock++;
	slot->second.lastUse = clock;
	// Shared with the slot; the fresh one made for this entry goes unused.
	compiled.reset();
	entry.compiled = slot->second.compiled;
	entry.offset = origin;
	return true;
}

bool HudElement::Prepare(const std::vector<HudPrimitive> &primitives, const Node *root, int width, int height,
                         RuntimeStatistics &counters, std::string &error, bool &changed) {
	error.clear();
	changed = entries.size() != primitives.size();
	// The last call failed, perhaps after rebuilding some entries. This call may find those
	// unchanged, so the draw list has to be remade regardless.
	if (!prepared) {
		batched = false;
	}
	prepared = false;
	statistics = &counters;
	// The vertex limit covers all the compiling of one call, not each primitive separately.
	compiledVertices = 0;
	if (primitives.size() > size_t(MAX_PRIMITIVES) || width < 1 || height < 1) {
		error = LIMITS;
		return false;
	}
	Rml::RenderManager *manager = GetRenderManager();
	if (manager == nullptr) {
		error = NO_RENDER_MANAGER;
		return false;
	}
	// Filled once and holding pointers into the tree, so the tree must outlive their use, and a
	// root passed later is not read. For a repeated id the first node visited stays.
	if (nodes.empty() && root != nullptr) {
		std::vector<const Node *> stack{root};
		while (!stack.empty()) {
			const Node *node = stack.back();
			stack.pop_back();
			nodes.emplace(node->id, node);
			for (const Node &child : node->children) {
				stack.push_back(&child);
			}
		}
	}
	// Entries are matched by index: a primitive inserted at the front shifts the others, and each
	// one that no longer matches is rebuilt.
	entries.resize(primitives.size());
	if (primitives.empty()) {
		if (changed) {
			// The old draws hold indices of entries that are now gone.
			batched = false;
		}
		prepared = true;
		return true;
	}
	for (size_t i = 0; i < primitives.size(); i++) {
		const HudPrimitive &primitive = primitives[i];
		Entry &e = entries[i];
		if (!Valid(primitive)) {
			error = NON_FINITE;
			return false;
		}
		if (e.cached && e.width == width && e.height == height && SameShape(e.primitive, primitive)) {
			if (!SameFloats(e.primitive.color, primitive.color, 4)) {
				changed = true;
				// A new tint also restarts the count towards being steady, so a fading entry stays
				// out of the steady runs.
				e.stable = 0;
				e.dirty = true;
				e.geometries.clear();
				e.primitive = primitive;
			} else {
				// Stops at 255, so STATIC_AFTER must stay below that for an entry to become
				// steady.
				e.stable = std::min<uint32_t>(e.stable + 1, 255);
			}
			continue;
		}
		changed = true;
		e.dirty = true;
		e.stable = 0;
		e.geometries.clear();
		e.compiled.reset();
		e.texture = Rml::Texture();
		// Set again only at the end, so an entry whose build fails is tried afresh on the next
		// call.
		e.cached = false;
		e.offset = {0.0, 0.0};
		auto compiled = std::make_shared<Compiled>();
		const HudQuad quad = PixelQuad(primitive, width, height);
		if (primitive.artwork.Length() > 0) {
			const std::string name = primitive.artwork.c_str();
			const auto found = nodes.find(name);
			if (found == nodes.end() || found->second->paths.empty()) {
				error = std::string(MISSING_ARTWORK) + name;
				return false;
			}
			if (!BuildArtwork(primitive, *found->second, quad, width, height, e, compiled, error)) {
				return false;
			}
		} else {
			if (primitive.material.Length() == 0) {
				error = NO_MATERIAL;
				return false;
			}
			e.texture = manager->LoadTexture(std::string("material:") + primitive.material.c_str(), "");
			if (!e.texture || e.texture.GetDimensions().x <= 0 || e.texture.GetDimensions().y <= 0) {
				e.texture = Rml::Texture();
				error = std::string(MISSING_IMAGE) + primitive.material.c_str();
				return false;
			}
			VectorMesh mesh;
			for (const VectorPoint &corner : quad) {
				// White, so that the primitive's colour alone tints the image.
				mesh.vertices.push_back({corner, VectorColour{1.0, 1.0, 1.0, 1.0}});
			}
			mesh.indices = {0, 1, 2, 0, 2, 3};
			compiled->meshes.push_back(std::move(mesh));
			compiled->blends.push_back(PathBlend::Normal);
		}
		// Null when BuildArtwork has already given the entry a shared window, which must not be
		// overwritten.
		if (compiled != nullptr) {
			e.compiled = std::move(compiled);
		}
		e.primitive = primitive;
		e.cached = true;
		e.width = width;
		e.height = height;
	}
	if (changed) {
		batched = false;
	}
	prepared = true;
	return true;
}

} // namespace velmor::ui
