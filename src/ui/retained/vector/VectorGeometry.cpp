/*
 * Turns an element's vector paths into triangle meshes, for the screen and for pointer tests, and
 * tessellates again only when no cached mesh fits. Render goes from cheap to costly: Replay, a
 * linear mask handed to the back end, a compilation whose key matches, then TessellatePath over
 * the paths. The front compilation goes on to BuildGeometries, LoadMaterials and Draw, and the
 * state of that draw is recorded for later frames. Pointer queries keep their own meshes and key
 * through PrepareHitGeometry. While a batch is set, Render records a request and returns without
 * drawing. Configure and CopyArtworkFrom replace the paths and so drop both sets of caches.
 */
#include "ui/retained/vector/VectorGeometry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/DirectShapes.h"
#include "ui/retained/vector/HitTest.h"
#include "ui/retained/vector/VectorCompileBatch.h"

namespace velmor::ui {

namespace {

// One pointer shared by all geometries and not owned here, so the batch must live until the
// deferral is ended.
VectorCompileBatch *deferredCompilations = nullptr;

// In output pixels: positions closer than this count as the same.
constexpr double SNAP = 1.0 / 1024.0;
// Pixel bounds grow to multiples of this, so small changes of clip or position leave the key
// alone.
constexpr double TILE = 256.0;
// Equals the largest bound raster::Validate accepts, and keeps the casts to int32_t in range.
constexpr double BOUND_LIMIT = 1000000.0;
constexpr size_t MOVING_CACHE = 8;
constexpr double FLOAT_LIMIT = 1e30;
// How far the border box's fourth corner may stray from a parallelogram and still take the pointer.
constexpr double HIT_PARALLELOGRAM = 0.05;

// What a frame's element and render manager give the key: the layout-to-output transform.
struct Projection {
	double ratio = 0.0;
	double width = 0.0;
	double height = 0.0;
	Rml::Vector2f offset;
	VectorOptions options;
};

// Maps (x, y, z, w) through the matrix, in doubles.
std::array<double, 4> Apply(const Rml::Matrix4f &m, double x, double y, double z, double w) {
	std::array<double, 4> out{};
	for (int row = 0; row < 4; row++) {
		out[static_cast<size_t>(row)] = m(row, 0) * x + m(row, 1) * y + m(row, 2) * z + m(row, 3) * w;
	}
	return out;
}

// The element's box under matrix, as options; false for a missing context, an empty box or a
// projective transform.
bool Project(Rml::Element &element, const Rml::Matrix4f &matrix, double tolerance, Projection &out) {
	Rml::Context *context = element.GetContext();
	if (context == nullptr) {
		return false;
	}
	out.ratio = context->GetDensityIndependentPixelRatio();
	const Rml::Vector2f size = element.GetBox().GetSize(Rml::BoxArea::Border);
	out.width = size.x;
	out.height = size.y;
	// Negated comparisons, so that a NaN fails too.
	if (!(out.ratio > 0.0) || !(out.width > 0.0) || !(out.height > 0.0)) {
		return false;
	}
	out.offset = element.GetAbsoluteOffset(Rml::BoxArea::Border);
	const auto o = Apply(matrix, out.offset.x, out.offset.y, 0.0, 1.0);
	// Directions are mapped with w = 0, which leaves the translation out. At ratio 2 under an
	// identity matrix one dp along x becomes (2, 0), so a is 2.
	const auto x = Apply(matrix, out.ratio, 0.0, 0.0, 0.0);
	const auto y = Apply(matrix, 0.0, out.ratio, 0.0, 0.0);
	// If a step along x or y changed w, the scale would vary over the box and six affine numbers
	// could not describe it.
	if (!(o[3] > 0.0) || !(std::fabs(x[3]) <= 1e-6) || !(std::fabs(y[3]) <= 1e-6)) {
		return false;
	}
	VectorOptions &options = out.options;
	options.width = out.width / out.ratio;
	options.height = out.height / out.ratio;
	options.transform = {x[0] / o[3], x[1] / o[3], y[0] / o[3], y[1] / o[3], o[0] / o[3], o[1] / o[3]};
	options.tolerance = tolerance;
	options.vertexBudget = VECTOR_VERTEX_BUDGET;
	options.antialias = true;
	options.pixelBounds.reset();
	return true;
}

// The comparison is false for NaN as well as for both infinities.
bool Finite(const VectorTransform &t) {
	for (double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
		if (!(std::fabs(v) <= std::numeric_limits<double>::max())) {
			return false;
		}
	}
	return true;
}

double SnapToInteger(double v) {
	const double r = std::round(v);
	return std::fabs(v - r) <= SNAP ? r : v;
}

double ClampBound(double v) {
	return std::min(std::max(v, -BOUND_LIMIT), BOUND_LIMIT);
}

// Rounded outward to whole tiles.
std::array<double, 4> Tiles(double left, double top, double right, double bottom) {
	// A span from 10 to 300 becomes 0 to 512, and a left edge of -5 becomes -256.
	return {ClampBound(std::floor(left / TILE) * TILE), ClampBound(std::floor(top / TILE) * TILE),
	        ClampBound(std::ceil(right / TILE) * TILE), ClampBound(std::ceil(bottom / TILE) * TILE)};
}

// The layout size and linear part: key indices 0-5.
void SetShape(CompilationKey &key, const VectorOptions &options) {
	// Leaves translation and bounds (6-11) untouched; UpdateReplayProjection relies on that when
	// it starts from a cached key.
	const VectorTransform &t = options.transform;
	key[0] = options.width;
	key[1] = options.height;
	key[2] = t.a;
	key[3] = t.b;
	key[4] = t.c;
	key[5] = t.d;
}

Rml::Matrix4f CurrentTransform(const Rml::RenderState &state) {
	return state.has_transform ? state.transform : Rml::Matrix4f::Identity();
}

} // namespace

void DeferVectorCompilations(VectorCompileBatch *batch) {
	deferredCompilations = batch;
}

VectorCompileBatch *DeferredVectorCompilations() {
	return deferredCompilations;
}

namespace detail {

bool SameCompilation(const CompilationKey &wanted, const CompilationKey &cached) {
	// Layout size and pixel bounds must match exactly; only the transform has some play.
	for (size_t i : {0, 1, 8, 9, 10, 11}) {
		if (!(wanted[i] == cached[i])) {
			return false;
		}
	}
	if (wanted[2] == cached[2] && wanted[3] == cached[3] && wanted[4] == cached[4] && wanted[5] == cached[5]) {
		return std::fabs(wanted[6] - cached[6]) < SNAP && std::fabs(wanted[7] - cached[7]) < SNAP;
	}
	// A different linear part serves only where it puts the cached pixel rectangle's corners where
	// the cached one did.
	if (!(cached[8] < cached[10]) || !(cached[9] < cached[11])) {
		// Compilations built at a uniform scale end here, since their bounds are all zero: another
		// scale needs another compilation.
		return false;
	}
	const VectorTransform built{cached[2], cached[3], cached[4], cached[5], cached[6], cached[7]};
	const VectorTransform now{wanted[2], wanted[3], wanted[4], wanted[5], wanted[6], wanted[7]};
	VectorTransform inverse;
	if (!built.Inverse(inverse)) {
		return false;
	}
	for (double x : {cached[8], cached[10]}) {
		for (double y : {cached[9], cached[11]}) {
			// Takes a cached pixel back to layout and forward through the wanted transform. Both
			// maps are affine, so corners that stay put hold the whole rectangle. From scale 2 to
			// 2.000001 a corner at 512 moves 0.000256 pixel and passes; at 2.00001 it moves
			// 0.00256 and fails.
			const VectorPoint mapped = now.Apply(inverse.Apply({x, y}));
			if (!(std::fabs(mapped.x - x) <= SNAP) || !(std::fabs(mapped.y - y) <= SNAP)) {
				return false;
			}
		}
	}
	return true;
}

bool HitOptions(const std::array<Rml::Vector2f, 4> &quad, double w, double h, double ratio, VectorOptions &options) {
	if (!(ratio > 0.0) || !(ratio <= std::numeric_limits<double>::max()) || !(w > 0.0) || !(h > 0.0)) {
		return false;
	}
	const double q0x = quad[0].x, q0y = quad[0].y;
	// In a parallelogram the third corner is quad[1] + quad[3] - quad[0]; this is how far the real
	// one lies from it. The transform below uses the other three corners only.
	const double offX = double(quad[2].x) - (double(quad[1].x) + double(quad[3].x) - q0x);
	const double offY = double(quad[2].y) - (double(quad[1].y) + double(quad[3].y) - q0y);
	if (!(std::hypot(offX, offY) <= HIT_PARALLELOGRAM)) {
		return false;
	}
	options = VectorOptions();
	options.width = w / ratio;
	options.height = h / ratio;
	// Edge vectors per dp: a 200-pixel edge at ratio 2 is 100 dp long, which gives a = 2. The
	// translation is zero, so the meshes are relative to quad[0] and callers must subtract that
	// origin from a point.
	options.transform = {(double(quad[1].x) - q0x) / options.width, (double(quad[1].y) - q0y) / options.width,
	                     (double(quad[3].x) - q0x) / options.height, (double(quad[3].y) - q0y) / options.height,
	                     0.0, 0.0};
	options.tolerance = 0.025;
	options.vertexBudget = VECTOR_VERTEX_BUDGET;
	options.antialias = false;
	options.pixelBounds.reset();
	return true;
}

} // namespace detail

bool VectorGeometry::PrepareHitGeometry(const Rml::Element &element, Rml::Vector2f &origin) {
	Rml::Context *context = element.GetContext();
	if (host == nullptr || context == nullptr) {
		return false;
	}
	const Rml::Vector2f size = element.GetBox().GetSize(Rml::BoxArea::Border);
	std::array<Rml::Vector2f, 4> quad;
	VectorOptions options;
	if (!element.GetBorderBoxQuad(quad) ||
	    !detail::HitOptions(quad, size.x, size.y, context->GetDensityIndependentPixelRatio(), options)) {
		return false;
	}
	// Set before the cache is consulted, because the key leaves out the position: a moved element
	// reuses its meshes with a fresh origin.
	origin = quad[0];
	const VectorTransform &t = options.transform;
	const std::array<double, 6> key{options.width, options.height, t.a, t.b, t.c, t.d};
	if (hitValid && key == hitKey) {
		if (statistics != nullptr) {
			statistics->hitTestPreparedSecond++;
		}
		return hitResult;
	}
	// Stored before the work, with hitResult still false, so that the early return below leaves a
	// remembered failure. Otherwise a failing path would be tessellated and logged on every query.
	hitKey = key;
	hitValid = true;
	hitResult = false;
	hasHitArea = false;
	hitMeshes.clear();
	for (const VectorPath &path : paths) {
		// Additive and multiply paths light or darken what is below; they take no input.
		if (path.blend != PathBlend::Normal) {
			continue;
		}
		if (statistics != nullptr) {
			statistics->hitTestPreparedFirst++;
		}
		VectorMesh mesh;
		std::string error;
		if (!TessellatePath(path, options, mesh, error)) {
			host->Log(true, "Vector mask input " + element.GetId() + "/" + error);
			// One failing path takes the whole element out of pointer input; a partial set of
			// meshes is not kept.
			hitMeshes.clear();
			hasHitArea = false;
			return false;
		}
		const std::vector<VectorVertex> &v = mesh.vertices;
		// Stops at the first triangle that can be hit, and later meshes are stored without a scan.
		for (size_t i = 0; !hasHitArea && i + 2 < mesh.indices.size(); i += 3) {
			const auto i0 = static_cast<size_t>(mesh.indices[i]), i1 = static_cast<size_t>(mesh.indices[i + 1]),
			           i2 = static_cast<size_t>(mesh.indices[i + 2]);
			if (i0 >= v.size() || i1 >= v.size() || i2 >= v.size()) {
				continue;
			}
			const VectorPoint &p0 = v[i0].position, &p1 = v[i1].position, &p2 = v[i2].position;
			const double cross = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
			// cross is twice the triangle's area, so slivers without area do not count. One vertex
			// with some alpha is enough.
			hasHitArea = std::fabs(cross) > 1e-20 && (v[i0].colour.a > 0.0 || v[i1].colour.a > 0.0 || v[i2].colour.a > 0.0);
		}
		// Must follow the scan, since v refers to the vertices inside mesh.
		hitMeshes.push_back(std::move(mesh));
	}
	hitResult = true;
	return true;
}

bool VectorGeometry::HasHitArea(const Rml::Element &element) {
	Rml::Vector2f origin;
	return PrepareHitGeometry(element, origin) && hasHitArea;
}

bool VectorGeometry::HitTest(const Rml::Element &element, const Rml::Vector2f &point) {
	Rml::Vector2f origin;
	if (!PrepareHitGeometry(element, origin) || !hasHitArea) {
		return false;
	}
	// The meshes start at the border box's first corner, so the point is made relative to it.
	const VectorPoint local{double(point.x) - double(origin.x), double(point.y) - double(origin.y)};
	for (const VectorMesh &mesh : hitMeshes) {
		if (HitTestPaintedMesh(mesh, local)) {
			return true;
		}
	}
	return false;
}

// The old recordedKey, lastTranslation and lastScale may stay: Render reads them only behind
// keyRecorded or a non-empty list of compilations, and both are cleared here.
void VectorGeometry::ResetCaches() {
	generation++;
	linearMask.reset();
	compilations.clear();
	replayValid = false;
	keyRecorded = false;
	motionFrames = 0;
	hitMeshes.clear();
	hasHitArea = false;
	hitValid = false;
}

// Leaves linearMaskTarget, the textures and the token as they are, unlike CopyArtworkFrom.
void VectorGeometry::Configure(const std::vector<VectorPath> &configured, Host *owner, RuntimeStatistics *counters) {
	paths = configured;
	host = owner;
	statistics = counters;
	sharedPaths.reset();
	ResetCaches();
}

// Takes the paths and what they are drawn with, but not the compilations, which cannot be copied;
// this geometry tessellates for itself.
void VectorGeometry::CopyArtworkFrom(const VectorGeometry &other) {
	// Going on would clear this geometry's own caches, textures and token.
	if (&other == this) {
		return;
	}
	paths = other.paths;
	host = other.host;
	linearMaskTarget = other.linearMaskTarget;
	statistics = other.statistics;
	multiplyTexture = Rml::Texture();
	maskCoverageTexture = Rml::Texture();
	// Requests still pending for this geometry can no longer install.
	token.reset();
	sharedPaths.reset();
	ResetCaches();
}

// Runs for every draw that gets past Replay, cache hits included, so the counter adds up use
// rather than memory held. Four vertices and six indices add 4 * 48 + 6 * 4 = 216 bytes.
void VectorGeometry::CountBytes(const Compilation &compilation) {
	if (statistics == nullptr) {
		return;
	}
	for (const VectorMesh &mesh : compilation.meshes) {
		statistics->vectorBytes += mesh.vertices.size() * 6 * sizeof(double) + mesh.indices.size() * sizeof(int32_t);
	}
}

void VectorGeometry::Render(Rml::Element &element, bool paintOpacity) {
	Rml::RenderManager *manager = element.GetRenderManager();
	if (paths.empty() || host == nullptr || manager == nullptr || element.GetContext() == nullptr) {
		return;
	}
	VectorCompileBatch *batch = deferredCompilations;
	if (batch != nullptr) {
		// A geometry that has already drawn or holds a compilation needs no request.
		if (keyRecorded || replayValid || !compilations.empty()) {
			return;
		}
	} else if (statistics != nullptr) {
		statistics->vectorElements++;
	}
	Frame frame;
	frame.saved = manager->GetState();
	frame.viewport = manager->GetViewport();
	frame.paintOpacity = paintOpacity;
	const Rml::Matrix4f matrix = CurrentTransform(frame.saved);
	// Mask artwork gets the finer curve tolerance, in output pixels.
	const double tolerance = paintOpacity ? 0.15 : 0.025;
	Projection projection;
	Rml::Context *context = element.GetContext();
	const Rml::Vector2f size = element.GetBox().GetSize(Rml::BoxArea::Border);
	if (!(context->GetDensityIndependentPixelRatio() > 0.0f) || !(size.x > 0.0f) || !(size.y > 0.0f)) {
		return;
	}
	frame.opacity = 1.0;
	if (paintOpacity) {
		frame.opacity = std::min(std::max(static_cast<double>(element.GetComputedValues().opacity), 0.0), 1.0);
		// A fully transparent element draws nothing, but under a batch its request is still
		// recorded.
		if (batch == nullptr && frame.opacity <= 0.0) {
			return;
		}
	}
	const Rml::Vector2f offset = element.GetAbsoluteOffset(Rml::BoxArea::Border);
	frame.metrics = {context->GetDensityIndependentPixelRatio(), size.x, size.y, offset.x, offset.y,
	                 static_cast<float>(frame.opacity)};
	if (Replay(*manager, frame)) {
		return;
	}
	// Cleared ahead of the early returns below, so that none of them leaves an outdated draw
	// marked as valid.
	replayValid = false;
	if (!Project(element, matrix, tolerance, projection)) {
		return;
	}
	VectorOptions &options = projection.options;
	VectorTransform &t = options.transform;
	if (!Finite(t)) {
		host->Log(true, "Vector " + element.GetId() + ": non-finite output transform");
		return;
	}

	// Paths without anti-aliasing or strokes look the same at any rotation, so they are built once at
	// a uniform scale and placed by the draw's transform.
	bool uniform = paintOpacity;
	// Starts from paintOpacity, so mask artwork is built at its exact transform whatever its paths
	// are.
	for (const VectorPath &path : paths) {
		uniform = uniform && !path.antialias && path.stroke.paint.type == PaintType::None;
	}
	frame.scaleOnly = uniform;
	if (uniform) {
		const double m = t.MaximumScale();
		// A multiple of 1/64 just above m, so the mesh is drawn slightly reduced: m = 1 gives
		// 65/64 = 1.015625.
		double s = (std::round(64.0 * m) + 1.0) / 64.0;
		// While the scale changes, the cached scale k serves as long as it lies between s and 1.41
		// s. Built at 1.015625, a zoom to m = 1.1 needs s = 71/64, so it overshoots to 101/64 =
		// 1.578. At m = 1.3, s = 84/64 = 1.3125 and 1.578 is kept. With m steady this is skipped
		// and s is the plain value.
		if (scaleOnly && !compilations.empty() && std::fabs(m - lastScale) > 1e-4 * m) {
			const double k = compilations.front().key[2];
			if (s <= k && k <= std::sqrt(2.0) * s) {
				s = k;
			} else if (m > lastScale) {
				// A growing scale overshoots so that a zoom does not recompile every frame.
				s = (std::round(64.0 * m * std::sqrt(2.0)) + 1.0) / 64.0;
			}
		}
		lastScale = m;
		// Carries what the mesh lacks: rotation, shear, position and the step from s back to the
		// real scale. A plain scale of 1 built at 1.015625 is drawn at about 0.985.
		Rml::Matrix4f projectionMatrix = Rml::Matrix4f::Identity();
		projectionMatrix(0, 0) = static_cast<float>(t.a / s);
		projectionMatrix(1, 0) = static_cast<float>(t.b / s);
		projectionMatrix(0, 1) = static_cast<float>(t.c / s);
		projectionMatrix(1, 1) = static_cast<float>(t.d / s);
		projectionMatrix(0, 3) = static_cast<float>(t.e);
		projectionMatrix(1, 3) = static_cast<float>(t.f);
		replayProjection = projectionMatrix;
		// The key now sees only the scale, so turning or moving the element does not change it.
		t = {s, 0.0, 0.0, s, 0.0, 0.0};
	} else {
		replayProjection = Rml::Matrix4f::Identity();
		t.e = SnapToInteger(t.e);
		t.f = SnapToInteger(t.f);
	}

	// The clip rectangle in output pixels.
	const double vw = frame.viewport.x;
	const double vh = frame.viewport.y;
	const Rml::Rectanglei &scissor = frame.saved.scissor_region;
	const bool scissored = frame.saved.scissor_enabled && scissor.Valid();
	double left = 0.0, top = 0.0, right = vw, bottom = vh;
	if (scissored) {
		// Each far edge is clamped to no less than its near edge, so a scissor outside the
		// viewport comes out empty: 900 to 1000 in a width of 800 becomes 800 to 800, and nothing
		// is drawn.
		left = std::min(std::max(static_cast<double>(scissor.Left()), 0.0), vw);
		top = std::min(std::max(static_cast<double>(scissor.Top()), 0.0), vh);
		right = std::min(std::max(static_cast<double>(scissor.Right()), left), vw);
		bottom = std::min(std::max(static_cast<double>(scissor.Bottom()), top), vh);
	}
	if (!(right > left) || !(bottom > top)) {
		return;
	}

	// A mask that is one linear ramp is handed to the back end instead of being tessellated.
	if (!paintOpacity && linearMaskTarget != nullptr && paths.size() == 1 && keyRecorded) {
		// The hand-over begins when the linear part differs from the recorded one and goes on
		// while linearMask is set. The first draw, and a mask that keeps its linear part from then
		// on, use tessellated meshes.
		const bool unchanged = recordedKey[2] == t.a && recordedKey[3] == t.b && recordedKey[4] == t.c &&
		                       recordedKey[5] == t.d;
		if (linearMask != nullptr || !unchanged) {
			LinearMask resolved;
			resolved.middle = 0.5;
			if (ResolveLinearMask(paths.front(), options, resolved)) {
				// Created once and then overwritten in place, because the back end holds the same
				// object.
				if (linearMask == nullptr) {
					linearMask = std::make_shared<LinearMask>();
					linearMask->middle = 0.5;
				}
				*linearMask = resolved;
				if (linearMaskTarget->SubmitLinearMask(resolved, linearMask)) {
					SetShape(recordedKey, options);
					lastTranslation = {t.e, t.f};
					compilations.clear();
					return;
				}
			}
		}
	}
	// From here the mask is drawn from meshes; a linearMask left behind would send
	// UpdateReplayProjection down the wrong branch.
	linearMask.reset();
	// Compares the full translation, since the key holds just the fraction: a move from 10.25 to
	// 11.25 leaves 0.25 in both keys. Must come before lastTranslation is overwritten.
	const bool shifted = keyRecorded && recordedKey[0] == options.width && recordedKey[1] == options.height &&
	                     recordedKey[2] == t.a && recordedKey[3] == t.b && recordedKey[4] == t.c &&
	                     recordedKey[5] == t.d && (t.e != lastTranslation[0] || t.f != lastTranslation[1]);
	lastTranslation = {t.e, t.f};

	// Whole pixels go to the draw offset and the fraction to the key: 12.25 splits into 12 and
	// 0.25. A whole-pixel move can then reuse the mesh while the tiled bounds hold.
	frame.floorTranslation = {std::floor(t.e), std::floor(t.f)};
	// Far beyond any viewport, and past what the core's float translation holds.
	if (!(std::fabs(frame.floorTranslation[0]) <= FLOAT_LIMIT) || !(std::fabs(frame.floorTranslation[1]) <= FLOAT_LIMIT)) {
		return;
	}
	t.e -= frame.floorTranslation[0];
	t.f -= frame.floorTranslation[1];
	const double fx = frame.floorTranslation[0];
	const double fy = frame.floorTranslation[1];
	// The clip is moved into the mesh's own pixels. A viewport 800 wide seen from x = 12 spans -12
	// to 788, tiled to -256 to 1024; from x = 20 the tiles are the same.
	std::array<double, 4> bounds = Tiles(left - fx, top - fy, right - fx, bottom - fy);
	if (shifted && !scissored) {
		// A moving element keeps one compilation while it slides over the screen: its own bounds
		// join the viewport's when that stays within four viewports.
		double minX = std::numeric_limits<double>::infinity(), minY = minX;
		double maxX = -minX, maxY = -minX;
		for (double x : {0.0, options.width}) {
			for (double y : {0.0, options.height}) {
				const VectorPoint p = t.Apply({x, y});
				minX = std::min(minX, p.x);
				minY = std::min(minY, p.y);
				maxX = std::max(maxX, p.x);
				maxY = std::max(maxY, p.y);
			}
		}
		const std::array<double, 4> own = Tiles(minX, minY, maxX, maxY);
		const bool inside = own[0] >= bounds[0] && own[1] >= bounds[1] && own[2] <= bounds[2] && own[3] <= bounds[3];
		if (!inside) {
			const std::array<double, 4> joined{std::min(own[0], bounds[0]), std::min(own[1], bounds[1]),
			                                   std::max(own[2], bounds[2]), std::max(own[3], bounds[3])};
			const double area = (joined[2] - joined[0]) * (joined[3] - joined[1]);
			// For 800 by 600 the limit is 1,920,000 square pixels: 1280 by 1024 is joined, while
			// 2048 by 1024 is not and keeps the clip's bounds.
			if (area <= 4.0 * std::max(vw * vh, 1.0)) {
				bounds = joined;
			}
		}
	}
	CompilationKey key{options.width, options.height, t.a, t.b, t.c, t.d, t.e, t.f, 0.0, 0.0, 0.0, 0.0};
	if (!uniform) {
		options.pixelBounds = VectorPixelBounds{static_cast<int32_t>(bounds[0]), static_cast<int32_t>(bounds[1]),
		                                        static_cast<int32_t>(bounds[2]), static_cast<int32_t>(bounds[3])};
		key[8] = bounds[0];
		key[9] = bounds[1];
		key[10] = bounds[2];
		key[11] = bounds[3];
	}
	if (batch == nullptr && frame.opacity <= 0.0) {
		return;
	}
	// The request carries the key a first drawing pass would compute for this state. keyRecorded
	// stays false, so that pass takes the exact key and not the motion grid.
	if (batch != nullptr) {
		lastScale = 0.0;
		lastTranslation = {0.0, 0.0};
		batch->Record(*this, options, key, element.GetId());
		return;
	}

	// A moving element is rasterised on a quarter-pixel grid, half a pixel after eight moving
	// passes; the residual is added back when drawing.
	bool moving = false;
	if (!keyRecorded || detail::SameCompilation(key, recordedKey)) {
		recordedKey = key;
		keyRecorded = true;
		motionFrames = 0;
	} else {
		// A new size, linear part or bounds is not plain motion, so it is built at its exact
		// position.
		bool otherChanged = false;
		for (size_t i = 0; i < key.size(); i++) {
			otherChanged = otherChanged || (i != 6 && i != 7 && !(key[i] == recordedKey[i]));
		}
		// Stored before snapping, so that the next frame is compared with the true position.
		recordedKey = key;
		if (otherChanged) {
			motionFrames = 0;
		} else {
			moving = true;
			motionFrames = std::min(motionFrames + 1, 8);
			// A fraction of 0.8 snaps to 0.75 with residual 0.05 on the quarter grid, and to 0.5
			// with residual 0.3 on the half grid. The half grid has 2 * 2 = 4 positions, so with
			// steady bounds they all fit in the cache.
			const double step = motionFrames == 8 ? 2.0 : 4.0;
			for (size_t axis = 0; axis < 2; axis++) {
				const double old = key[6 + axis];
				const double snapped = std::floor(old * step) / step;
				key[6 + axis] = snapped;
				frame.residual[axis] = old - snapped;
			}
			// TessellatePath reads the options and not the key, so both must hold the snapped
			// position.
			t.e = key[6];
			t.f = key[7];
		}
	}

	auto found = std::find_if(compilations.begin(), compilations.end(),
	                          [&](const Compilation &c) { return detail::SameCompilation(key, c.key); });
	// Once the element stops moving, the positions kept for motion are dropped below.
	const size_t keep = moving ? MOVING_CACHE : 1;
	if (found != compilations.end()) {
		if (statistics != nullptr) {
			statistics->cacheHits++;
		}
		// Moves the hit to the front and keeps the order of the rest: A, B, C with C found becomes
		// C, A, B.
		std::rotate(compilations.begin(), found, found + 1);
	} else {
		Compilation compilation;
		compilation.key = key;
		const bool timing = statistics != nullptr && statistics->collectTimings != 0;
		for (const VectorPath &path : paths) {
			const auto start = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
			VectorMesh mesh;
			std::string error;
			const bool built = TessellatePath(path, options, mesh, error);
			if (statistics != nullptr) {
				statistics->pathsCompiled++;
				if (timing) {
					statistics->vectorCompileMs +=
					    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
				}
			}
			if (!built) {
				// A failing path is left out and the others still draw. The compilation is cached
				// either way, so the error is not logged again while its key serves.
				host->Log(true, "Vector " + element.GetId() + "/" + error);
			} else if (!mesh.indices.empty()) {
				// Pushed together, so that meshes and blends keep matching indices.
				compilation.meshes.push_back(std::move(mesh));
				compilation.blends.push_back(path.blend);
			}
		}
		compilations.insert(compilations.begin(), std::move(compilation));
	}
	if (compilations.size() > keep) {
		compilations.erase(compilations.begin() + static_cast<std::ptrdiff_t>(keep), compilations.end());
	}
	CountBytes(compilations.front());
	BuildGeometries(*manager, compilations.front(), frame.opacity);
	LoadMaterials(*manager, compilations.front(), paintOpacity);
	replayMetrics = frame.metrics;
	replayTransform = matrix;
	// The values 0, 0, -1, -1 stand for no scissor.
	replayScissor = scissored ? std::array<int32_t, 4>{scissor.Left(), scissor.Top(), scissor.Right(), scissor.Bottom()}
	                          : std::array<int32_t, 4>{0, 0, -1, -1};
	replayViewport = {frame.viewport.x, frame.viewport.y};
	// With the key's fraction this gives back the full translation: 12.8 on the quarter grid has
	// 0.75 in the key and 12 + 0.05 here.
	drawOffset = {static_cast<float>(frame.floorTranslation[0] + frame.residual[0]),
	              static_cast<float>(frame.floorTranslation[1] + frame.residual[1])};
	replayPaintsOpacity = paintOpacity;
	scaleOnly = uniform;
	replayValid = true;
	Draw(*manager, frame);
}

bool VectorGeometry::UpdateReplayProjection(Rml::Element &element, const Rml::Matrix4f &matrix) {
	if (paths.empty()) {
		return true;
	}
	Projection projection;
	if (!Project(element, matrix, 0.15, projection)) {
		return false;
	}
	VectorOptions &options = projection.options;
	VectorTransform &t = options.transform;
	if (!Finite(t)) {
		return false;
	}
	t.e = SnapToInteger(t.e);
	t.f = SnapToInteger(t.f);
	if (linearMask != nullptr && paths.size() == 1) {
		// The back end holds the same mask and reads it at draw time.
		LinearMask resolved = *linearMask;
		// Resolved into a copy, so a failure leaves the mask the back end reads unchanged.
		if (!ResolveLinearMask(paths.front(), options, resolved)) {
			return false;
		}
		*linearMask = resolved;
		return true;
	}
	// Uniform-scale artwork is refused because its placement lives in replayProjection, which is
	// not updated here.
	if (!replayValid || compilations.empty() || scaleOnly) {
		return false;
	}
	const CompilationKey &front = compilations.front().key;
	// Starting from the front key makes the bounds equal, so only size and transform are tested.
	CompilationKey wanted = front;
	SetShape(wanted, options);
	// What remains must match the fraction the mesh was built at. With an offset of 12.05 and 0.75
	// in the key, a translation of 12.8 matches and 13.8 does not.
	wanted[6] = t.e - drawOffset[0];
	wanted[7] = t.f - drawOffset[1];
	return detail::SameCompilation(wanted, front);
}

} // namespace velmor::ui
