// Composition layers: a pushed layer only records its draws, and most composites finish without a
// host layer (nothing visible, a single mesh drawn at an opacity, quads that do not overlap faded
// in their colours, additive images under a coverage mask). The rest claim a host slot, composite
// it through the host and, where the content stays the same, keep it in the layer cache.

#include <algorithm>
#include <cmath>

#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui::detail {

namespace {

const char *const UNDERFLOW = "Retained composition layer underflow";
const char *const UNSUPPORTED_COMPOSITION = "Unsupported retained layer composition";
const char *const OTHER_VIEWPORT = "Retained mask snapshot belongs to a different viewport";

// The test against this is a strict greater-than, so a lone draw becomes worth caching from 1024
// vertices up.
constexpr size_t HEAVY_VERTICES = 1023;
// This limit is inclusive: 1024 vertices are 256 quads, which holds FadableQuads to at most 32640
// pairwise overlap tests.
constexpr size_t MAX_FADED_VERTICES = 1024;

// The negated test also makes a NaN width or height count as empty.
bool Empty(const Bounds &b) {
	return !(b.width > 0.0f && b.height > 0.0f);
}

const std::vector<Vertex> &VerticesOf(const Renderer::RecordedDraw &draw) {
	return draw.submission != nullptr ? draw.submission->vertices : draw.vertices;
}

const std::vector<int> &IndicesOf(const Renderer::RecordedDraw &draw) {
	return draw.submission != nullptr ? draw.submission->indices : draw.indices;
}

// The union of what the draws cover, widened to whole pixels and one more on each side, within
// the bounds.
Bounds ContentBounds(const std::vector<Renderer::RecordedDraw> &draws, const Bounds &within) {
	// The extremes start inverted, so if no draw adds a point, left stays above right and the
	// zero-sized result below is returned.
	double left = 1e30, top = 1e30, right = -1e30, bottom = -1e30;
	const auto add = [&](double x, double y) {
		left = std::min(left, x);
		top = std::min(top, y);
		right = std::max(right, x);
		bottom = std::max(bottom, y);
	};
	for (const Renderer::RecordedDraw &draw : draws) {
		if (draw.submission != nullptr) {
			const Bounds &b = draw.submission->bounds;
			if (b.width >= 0.0f && b.height >= 0.0f) {
				add(b.x, b.y);
				add(double(b.x) + b.width, double(b.y) + b.height);
			}
		} else if (draw.isLinearMask) {
			for (const VectorPoint &p : draw.linearMask.corners) {
				add(p.x, p.y);
			}
		} else {
			for (const Vertex &v : draw.vertices) {
				add(v.x, v.y);
			}
		}
	}
	if (!(left <= right && top <= bottom)) {
		return {within.x, within.y, 0.0f, 0.0f};
	}
	// Content from x = 10.2 to 20.5 inside 0 to 100 gives 9 to 22, a width of 13. Content wholly
	// outside the bounds can come out with a negative size, which Empty treats as nothing to draw.
	const double l = std::max(std::floor(left) - 1.0, double(within.x));
	const double t = std::max(std::floor(top) - 1.0, double(within.y));
	const double r = std::min(std::ceil(right) + 1.0, double(within.x) + within.width);
	const double b = std::min(std::ceil(bottom) + 1.0, double(within.y) + within.height);
	return {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r - l), static_cast<float>(b - t)};
}

// Quads that can be faded in their vertex colours: axis-aligned, each drawn by its two triangles
// in one of the two orders the core emits, none overlapping an earlier one.
bool FadableQuads(const std::vector<Vertex> &v, const std::vector<int> &indices) {
	if (v.size() < 4 || v.size() > MAX_FADED_VERTICES || v.size() % 4 != 0 || indices.size() != v.size() / 4 * 6) {
		return false;
	}
	const size_t quads = v.size() / 4;
	std::vector<std::array<float, 4>> boxes;
	boxes.reserve(quads);
	for (size_t k = 0; k < quads; k++) {
		// With the corners numbered around the quad, the two orders are 0,1,2,0,2,3 and
		// 0,3,1,1,3,2, which differ in the diagonal they share.
		const int b = static_cast<int>(4 * k);
		const int *i = &indices[6 * k];
		const bool first = i[0] == b && i[1] == b + 1 && i[2] == b + 2 && i[3] == b && i[4] == b + 2 && i[5] == b + 3;
		const bool second =
		    i[0] == b && i[1] == b + 3 && i[2] == b + 1 && i[3] == b + 1 && i[4] == b + 3 && i[5] == b + 2;
		if (!first && !second) {
			return false;
		}
		float left = v[b].x, right = v[b].x, top = v[b].y, bottom = v[b].y;
		for (int e = 0; e < 4; e++) {
			const Vertex &p = v[b + e];
			const Vertex &q = v[b + (e + 1) % 4];
			// Each edge must change exactly one coordinate. A slanted edge changes both and a
			// zero-length edge neither, and both make the two sides of this test equal.
			if ((p.x != q.x) == (p.y != q.y)) {
				return false;
			}
			left = std::min(left, p.x);
			right = std::max(right, p.x);
			top = std::min(top, p.y);
			bottom = std::max(bottom, p.y);
		}
		if (!(right > left && bottom > top)) {
			return false;
		}
		// Overlapping quads faded one by one would let the lower one show through: two opaque
		// quads at opacity 0.5 cover 0.75 where they cross, while a layer faded as a whole covers
		// 0.5. Quads that only share an edge overlap by 0 and pass.
		for (const std::array<float, 4> &o : boxes) {
			if (std::min(right, o[2]) - std::max(left, o[0]) > 0.0f && std::min(bottom, o[3]) - std::max(top, o[1]) > 0.0f) {
				return false;
			}
		}
		boxes.push_back({left, top, right, bottom});
	}
	return true;
}

// A recorded frame's step that replays the draw at the opacity.
Renderer::FrameCommand CommandOf(const Renderer::RecordedDraw &draw, float opacity) {
	// The cast assigns just the draw part of the command. What FrameCommand adds keeps its
	// defaults until the caller sets it, and Replay picks its branch from those members.
	Renderer::FrameCommand command;
	static_cast<Renderer::RecordedDraw &>(command) = draw;
	command.opacity = opacity;
	return command;
}

} // namespace

// Null stands both for the main target and for an unknown handle, so a caller that must tell them
// apart also has to test the handle against 0.
Renderer::Layer *Renderer::FindLayer(uint64_t handle) {
	if (handle == 0) {
		return nullptr;
	}
	for (Layer &layer : layers) {
		if (layer.handle == handle) {
			return &layer;
		}
	}
	return nullptr;
}

// No host slot is claimed here. That waits for Materialize, so a layer that is composited directly
// or popped unused never takes one from the shared lease table.
Rml::LayerHandle Renderer::PushLayer() {
	// 0 is the main target and never issued.
	lastLayerHandle = lastLayerHandle == ~uint64_t(0) ? 1 : lastLayerHandle + 1;
	Layer layer;
	layer.handle = lastLayerHandle;
	layers.push_back(std::move(layer));
	statistics->peakLayerDepth = std::max<uint64_t>(statistics->peakLayerDepth, layers.size());
	return lastLayerHandle;
}

void Renderer::PopLayer() {
	if (layers.empty()) {
		host.Log(true, UNDERFLOW);
		failure = true;
		return;
	}
	const Layer top = std::move(layers.back());
	layers.pop_back();
	// A held slot now belongs to a layer cache entry. Releasing it here would free content that
	// the entry still points to.
	if (!top.cacheHeld) {
		ReleaseSlot(top.slot);
	}
	if (top.pending) {
		return;
	}
	// Drawing goes back to the enclosing layer, or to the main target after the outermost one.
	// Once the frame has failed, only the outermost pop touches the host.
	if (!failure) {
		host.EndLayer(layers.empty() ? 0 : layers.back().slot);
	} else if (layers.empty()) {
		host.EndLayer(0);
	}
}

// Turns a pending layer into a host slot and draws its recorded content there. The slot must come
// first, because AllocateSlot begins the layer on the host. With keepRecording false, claiming the
// slot also ends the frame recording, even when the claim succeeds.
void Renderer::Materialize(Layer &layer, bool keepRecording) {
	if (!layer.pending) {
		return;
	}
	// Cleared before the claim, so a layer that got no slot is not tried again. Its draws are
	// dropped below in either case.
	layer.pending = false;
	layer.slot = AllocateSlot(keepRecording);
	if (layer.slot != 0) {
		statistics->layersMaterialised++;
		for (const RecordedDraw &draw : layer.draws) {
			DrawRecorded(draw);
		}
	}
	layer.draws.clear();
	layer.draws.shrink_to_fit();
}

// The vertices are counted before the limits are tested, and passing either limit ends the
// recording of the whole frame, since a record with a step left out could not reproduce it.
void Renderer::AppendCommand(FrameCommand &&command) {
	recordedVertexTotal += VerticesOf(command).size();
	if (recordedFrame.size() >= MAX_RECORDED_COMMANDS || recordedVertexTotal > MAX_RECORDED_VERTICES) {
		StopRecording();
		return;
	}
	recordedFrame.push_back(std::move(command));
}

// Returns true once the filters include a backdrop effect, even if the host draws nothing, so that
// CompositeLayers stops there. Several effects merge into one: the largest blur and streak, the
// smallest saturation and the last glitch. Blurs of 4 and 10 with saturations of 0.8 and 1.2 give
// 10 and 0.8.
bool Renderer::CompositeBackdrop(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blendMode,
                                 Rml::Span<const Rml::CompiledFilterHandle> filters) {
	float blur = 0.0f, saturation = 1.0f, streak = 0.0f;
	std::shared_ptr<const std::array<float, 3>> glitch;
	bool effects = false;
	for (const Rml::CompiledFilterHandle handle : filters) {
		const Filter *filter = reinterpret_cast<const Filter *>(handle);
		if (filter == nullptr || !filter->effect) {
			continue;
		}
		effects = true;
		blur = std::max(blur, filter->blur);
		saturation = std::min(saturation, filter->saturation);
		streak = std::max(streak, filter->streak);
		if (filter->glitch != nullptr) {
			glitch = filter->glitch;
		}
	}
	if (!effects) {
		return false;
	}
	const Bounds bounds = ClipBounds();
	Layer *target = FindLayer(destination);
	// What the host renders replaces the slot's image, so a destination that already shows
	// something keeps it and takes the fallback.
	bool hadContent = true;
	if (target != nullptr) {
		hadContent = !target->pending || !target->draws.empty();
		target->backdropBlur = blur;
		target->backdropSaturation = saturation;
		target->backdropStreak = streak;
		target->backdropGlitch = glitch;
		target->backdropBounds = bounds;
		// The merged values stay on the layer because the replay command is made later, when
		// CompositeLayers composites this layer onto the main target. Recording survives the slot
		// claim only if the effect is the first thing in the layer.
		target->backdropReplayable = recording && source == 0 && blendMode == Rml::BlendMode::Blend && !hadContent;
		Materialize(*target, target->backdropReplayable);
	}
	if (failure || source != 0 || target == nullptr || hadContent || blendMode != Rml::BlendMode::Blend ||
	    Empty(bounds)) {
		statistics->backdropFallbacks++;
		return true;
	}
	bool done = false;
	// A positive streak wins over a glitch, and softening is used when there is neither.
	if (glitch != nullptr && streak <= 0.0f) {
		const std::array<float, 3> &g = *glitch;
		if (!(g[0] > 0.0f) && !(g[1] > 0.0f)) {
			return true;
		}
		done = host.GlitchBackdrop(target->slot, g[0], g[1], g[2], bounds);
	} else if (streak > 0.0f) {
		done = host.StreakBackdrop(target->slot, streak, bounds);
	} else {
		done = host.SoftenBackdrop(target->slot, blur, saturation, bounds);
	}
	if (done) {
		statistics->backdropComposites++;
	} else {
		statistics->backdropFallbacks++;
	}
	return true;
}

// Returns true when the composite is finished, and false when it still needs another route. On the
// way it narrows the caller's bounds to the content, so after a false return the cache lookup and
// the slot composites work with the smaller rectangle.
bool Renderer::CompositeDirect(Layer &source, Layer *destination, const std::vector<Filter *> &masks, float opacity,
                               Bounds &bounds, const std::shared_ptr<float> &liveOpacity) {
	const Bounds content = ContentBounds(source.draws, bounds);
	if (Empty(content) || opacity == 0.0f) {
		statistics->compositesWithoutLayer++;
		return true;
	}
	bounds = content;
	if (destination == nullptr && masks.empty() && source.draws.size() == 1) {
		const RecordedDraw &draw = source.draws[0];
		if (draw.texture == 0 && draw.mesh != 0 && !draw.isLinearMask) {
			host.EndLayer(0);
			const auto start = HostDrawStart();
			// If the host declines, nothing is recorded or counted, and the false return at the
			// end leaves the layer to the other routes.
			const bool drawn = host.DrawMeshOpacity(draw.mesh, draw.revision, opacity);
			HostDrawEnd(start);
			if (drawn) {
				if (recording) {
					FrameCommand command = CommandOf(draw, opacity);
					command.meshOpacity = true;
					command.liveOpacity = liveOpacity;
					AppendCommand(std::move(command));
				}
				statistics->draws++;
				statistics->verticesDrawn += VerticesOf(draw).size();
				statistics->indicesDrawn += IndicesOf(draw).size();
				statistics->compositesWithoutLayer++;
				statistics->layerComposites++;
				return true;
			}
		} else if (draw.texture != 0 && FadableQuads(VerticesOf(draw), IndicesOf(draw))) {
			// The colours are premultiplied, so all four channels scale.
			std::vector<Vertex> faded = VerticesOf(draw);
			for (Vertex &v : faded) {
				v.r *= opacity;
				v.g *= opacity;
				v.b *= opacity;
				v.a *= opacity;
			}
			host.EndLayer(0);
			// The count before the draw shows whether DrawNow added a command. Without the
			// comparison, back() could be the command of an earlier draw, or the record could be
			// empty.
			const size_t commands = recordedFrame.size();
			DrawNow(faded, IndicesOf(draw), draw.texture, 0, 0, nullptr, draw.sampling);
			if (recording && liveOpacity != nullptr && recordedFrame.size() > commands) {
				FrameCommand &command = recordedFrame.back();
				command.liveOpacity = liveOpacity;
				command.baseColours.clear();
				// The unfaded colours are kept because Replay multiplies them by the live opacity.
				// Starting from faded ones would apply it twice: 0.5 on 0.5 would show 0.25.
				for (const Vertex &v : VerticesOf(draw)) {
					command.baseColours.push_back({v.r, v.g, v.b, v.a});
				}
			}
			statistics->compositesWithoutLayer++;
			statistics->layerComposites++;
			return true;
		}
	}
	if (masks.size() == 1 && !source.draws.empty()) {
		return CompositeAdditiveUnderMask(source, destination, *masks[0], opacity, bounds);
	}
	return false;
}

// Draws the mask's own triangles with each image's texture, so neither a layer nor a mask slot is
// needed. This works because scaling a sum equals summing the scaled parts, and additive images
// only add. All checks come before the first host call, so a false return leaves the target
// untouched.
bool Renderer::CompositeAdditiveUnderMask(Layer &source, Layer *destination, const Filter &mask, float opacity,
                                          const Bounds &bounds) {
	if (mask.maskDraws == nullptr || mask.maskDraws->size() != 1) {
		return false;
	}
	const RecordedDraw &coverage = (*mask.maskDraws)[0];
	if (coverage.submission == nullptr || coverage.submission->key.texture != COVERAGE_TEXTURE) {
		return false;
	}
	const std::vector<Vertex> &maskVertices = coverage.submission->vertices;
	const std::vector<int> &maskIndices = coverage.submission->indices;
	// The output takes the mask's shape and is not cut to the bounds here, so each mask vertex has
	// to lie inside them already.
	for (const Vertex &m : maskVertices) {
		if (!(m.x >= bounds.x && m.x <= bounds.x + bounds.width && m.y >= bounds.y && m.y <= bounds.y + bounds.height)) {
			return false;
		}
	}
	const float low = -0.00001f, high = 1.00001f;
	std::vector<RecordedDraw> made;
	made.reserve(source.draws.size());
	for (const RecordedDraw &draw : source.draws) {
		const std::vector<Vertex> &q = VerticesOf(draw);
		const std::vector<int> &qi = IndicesOf(draw);
		if (draw.isLinearMask || additiveTextures.count(draw.texture) == 0 || q.size() != 4 ||
		    qi != std::vector<int>{0, 1, 2, 0, 2, 3}) {
			return false;
		}
		// The edges from corner 0 to corners 1 and 3 span the image. The determinant is the signed
		// area, which is divided by below, so it must not be near zero. Corner 2 must complete the
		// parallelogram, or one linear mapping would not fit both triangles.
		const float e1x = q[1].x - q[0].x, e1y = q[1].y - q[0].y;
		const float e2x = q[3].x - q[0].x, e2y = q[3].y - q[0].y;
		const float determinant = e1x * e2y - e2x * e1y;
		if (!(std::fabs(determinant) >= 1e-6f) || !(std::fabs(q[2].x - (q[1].x + q[3].x - q[0].x)) <= 0.001f) ||
		    !(std::fabs(q[2].y - (q[1].y + q[3].y - q[0].y)) <= 0.001f)) {
			return false;
		}
		// Only the colour of corner 0 is carried over, so a quad with a gradient cannot take this
		// route.
		for (int k = 1; k < 4; k++) {
			if (q[k].r != q[0].r || q[k].g != q[0].g || q[k].b != q[0].b || q[k].a != q[0].a) {
				return false;
			}
		}
		RecordedDraw out;
		out.vertices.reserve(maskVertices.size());
		for (const Vertex &m : maskVertices) {
			const float dx = m.x - q[0].x, dy = m.y - q[0].y;
			// Solves m = q0 + s * e1 + t * e2. For a quad from (0,0) to (10,5) the determinant is
			// 50, and the mask vertex (5,5) gives s = 25 / 50 = 0.5 and t = 50 / 50 = 1: halfway
			// along the first edge and at the end of the second.
			const float s = (e2y * dx - e2x * dy) / determinant;
			const float t = (e1x * dy - e1y * dx) / determinant;
			// A mask vertex beyond the image would sample outside the quad's texture coordinates,
			// where the layer itself shows nothing.
			if (!(s >= low && s <= high && t >= low && t <= high)) {
				return false;
			}
			Vertex v = m;
			v.u = q[0].u + s * (q[1].u - q[0].u) + t * (q[3].u - q[0].u);
			v.v = q[0].v + s * (q[1].v - q[0].v) + t * (q[3].v - q[0].v);
			const float scale = opacity * m.a;
			v.r = q[0].r * scale;
			v.g = q[0].g * scale;
			v.b = q[0].b * scale;
			v.a = q[0].a * scale;
			out.vertices.push_back(v);
		}
		out.indices = maskIndices;
		out.texture = draw.texture;
		out.sampling = draw.sampling;
		made.push_back(std::move(out));
	}
	if (destination != nullptr) {
		// The destination is materialised only after every draw has passed, so a rejected attempt
		// costs it no slot.
		Materialize(*destination, false);
		if (failure) {
			return true;
		}
	}
	host.EndLayer(destination != nullptr ? destination->slot : 0);
	for (const RecordedDraw &draw : made) {
		DrawNow(draw.vertices, draw.indices, draw.texture, 0, 0, nullptr, draw.sampling);
	}
	statistics->maskApplications++;
	statistics->layerComposites++;
	statistics->directMasks++;
	return true;
}

// Keeps the source unmasked in a cached slot and applies the mask while drawing it to the main
// target, so the mask can change each frame while the source is reused. The key therefore covers
// the source draws alone. True is also returned when claiming a slot fails, because the frame has
// then failed as well.
bool Renderer::CompositeCachedSource(Layer &source, const Filter &mask, float opacity, const Bounds &bounds) {
	if (!host.CanCacheLayers() || !host.CanCompositeMaskedLayer() || mask.maskDraws == nullptr ||
	    mask.maskDraws->size() != 1) {
		return false;
	}
	const size_t limit = LayerCacheLimit();
	if (limit == 0) {
		return false;
	}
	const RecordedDraw &maskDraw = (*mask.maskDraws)[0];
	const uint64_t frame = host.RenderFrame();
	if (!maskDraw.isLinearMask) {
		// Whole-pixel axis-aligned quads of one alpha each, prepared this frame.
		const Geometry::Submission *s = maskDraw.submission.get();
		if (s == nullptr || s->key.texture != COVERAGE_TEXTURE || s->frame < frame || s->vertices.empty() ||
		    s->vertices.size() % 4 != 0 || s->indices.size() != s->vertices.size() / 4 * 6) {
			return false;
		}
		for (size_t k = 0; k < s->vertices.size() / 4; k++) {
			const int b = static_cast<int>(4 * k);
			const int *i = &s->indices[6 * k];
			if (i[0] != b || i[1] != b + 1 || i[2] != b + 2 || i[3] != b || i[4] != b + 2 || i[5] != b + 3) {
				return false;
			}
			const Vertex *p = &s->vertices[b];
			// Corner 0 must be top left and corner 2 bottom right: (2,3), (8,3), (8,9), (2,9)
			// passes, while the same quad started from another corner does not.
			if (p[1].x != p[2].x || p[1].y != p[0].y || p[3].x != p[0].x || p[3].y != p[2].y || !(p[0].x < p[2].x) ||
			    !(p[0].y < p[2].y)) {
				return false;
			}
			for (int c = 0; c < 4; c++) {
				if (p[c].x != std::floor(p[c].x) || p[c].y != std::floor(p[c].y) || p[c].a != p[0].a) {
					return false;
				}
			}
		}
	}
	std::vector<std::pair<uint64_t, uint64_t>> key;
	if (!AppendCacheKey(source.draws, false, key)) {
		return false;
	}
	CachedLayer *entry = nullptr;
	for (CachedLayer &cached : layerCache) {
		// The flag separates entries made here from those of CompositeLayers, which skips flagged
		// entries in its own lookup.
		if (cached.maskedSource && cached.key == key && cached.bounds == bounds) {
			entry = &cached;
			break;
		}
	}
	if (entry != nullptr) {
		statistics->cachedLayersUsed++;
	} else {
		// Asked before the source is materialised, so a refusal leaves it pending for the general
		// route.
		if (!CacheHasRoom(limit)) {
			return false;
		}
		Materialize(source, false);
		if (failure) {
			return true;
		}
		source.cacheHeld = true;
		CachedLayer made;
		made.key = std::move(key);
		made.bounds = bounds;
		made.slot = source.slot;
		made.maskedSource = true;
		InsertCache(std::move(made));
		// Taken only after the insertion, because InsertCache may evict entries first and then
		// appends the new one at the back.
		entry = &layerCache.back();
	}
	MarkCacheUsed(*entry);
	const uint32_t slot = entry->slot;
	// The masked draw goes to the main target, not to the slot just drawn.
	host.EndLayer(0);
	const auto start = HostDrawStart();
	if (maskDraw.isLinearMask) {
		// The drawn area is where mask and content meet: a mask from 0 to 50 over content from 30
		// to 100 draws 30 to 50. Rectangles that do not meet give a size of 0 instead of a
		// negative one.
		const float left = std::max(maskDraw.bounds.x, bounds.x);
		const float top = std::max(maskDraw.bounds.y, bounds.y);
		const float right = std::min(maskDraw.bounds.x + maskDraw.bounds.width, bounds.x + bounds.width);
		const float bottom = std::min(maskDraw.bounds.y + maskDraw.bounds.height, bounds.y + bounds.height);
		const Bounds drawing{left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
		host.DrawLinearMask(slot, maskDraw.linearMask, drawing, opacity);
		HostDrawEnd(start);
		if (recording) {
			// Replay draws the mask through this shared pointer, so a mask without one cannot be
			// recorded.
			if (maskDraw.sharedLinearMask != nullptr) {
				FrameCommand command = CommandOf(maskDraw, opacity);
				command.slot = slot;
				command.compositeBounds = drawing;
				AppendCommand(std::move(command));
			} else {
				StopRecording();
			}
		}
		statistics->draws++;
		statistics->verticesDrawn += 4;
		statistics->indicesDrawn += 6;
	} else {
		// No recorded command replays a composite through mask triangles, so the recording ends
		// here.
		StopRecording();
		host.CompositeMaskedLayer(slot, maskDraw.submission->vertices, maskDraw.submission->indices, opacity);
		HostDrawEnd(start);
		statistics->draws++;
		statistics->verticesDrawn += maskDraw.submission->vertices.size();
		statistics->indicesDrawn += maskDraw.submission->indices.size();
	}
	statistics->maskApplications++;
	statistics->layerComposites++;
	statistics->directMasks++;
	return true;
}

// Tries the routes in turn: backdrop effect, direct drawing, a cached result, a cached source
// under its mask, and last the general route through host slots. Each returns once it has handled
// the composite, and anything they leave untouched falls through to the next.
void Renderer::CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blendMode,
                               Rml::Span<const Rml::CompiledFilterHandle> filters) {
	if (failure) {
		return;
	}
	if (CompositeBackdrop(source, destination, blendMode, filters)) {
		return;
	}
	Layer *from = FindLayer(source);
	Layer *to = FindLayer(destination);
	if (from == nullptr || source == destination || (destination != 0 && to == nullptr) ||
	    blendMode != Rml::BlendMode::Blend) {
		host.Log(true, UNSUPPORTED_COMPOSITION);
		failure = true;
		return;
	}
	if (to != nullptr) {
		// Replay composites its slots onto the main target only, so a composite into another layer
		// cannot be recorded.
		StopRecording();
	}
	// Filters multiply their opacities; mask images are applied in their order.
	float opacity = 1.0f;
	std::shared_ptr<float> liveOpacity;
	bool imageless = false;
	std::vector<Filter *> masks;
	for (const Rml::CompiledFilterHandle handle : filters) {
		Filter *filter = reinterpret_cast<Filter *>(handle);
		if (filter == nullptr) {
			continue;
		}
		opacity *= filter->liveOpacity != nullptr ? *filter->liveOpacity : filter->opacity;
		if (filter->maskSlot != 0 || filter->maskDraws != nullptr) {
			// The generation rises on each change of size, so a mask saved before a resize is
			// refused even if the old size has returned since.
			if (filter->viewportGeneration != viewportGeneration) {
				host.Log(true, OTHER_VIEWPORT);
				failure = true;
				return;
			}
			masks.push_back(filter);
		}
	}
	// A live opacity is followed only when it is the sole filter, because a replayed command reads
	// one value and could not rebuild a product of several.
	if (filters.size() == 1 && filters[0] != 0) {
		const Filter &only = *reinterpret_cast<const Filter *>(filters[0]);
		if (only.liveOpacity != nullptr) {
			liveOpacity = only.liveOpacity;
			imageless = only.imageless;
		}
	}
	Bounds bounds = ClipBounds();
	if (from->pending && CompositeDirect(*from, to, masks, opacity, bounds, liveOpacity)) {
		return;
	}

	// The cache: heavy or animated pending content composited onto the main target.
	bool cacheable = false;
	size_t limit = 0;
	std::vector<std::pair<uint64_t, uint64_t>> key;
	const bool animated = liveOpacity != nullptr && imageless;
	if (from->pending && to == nullptr && host.CanCacheLayers()) {
		bool attempt = false;
		if (masks.empty()) {
			attempt = from->draws.size() > 1 || (from->draws.size() == 1 && VerticesOf(from->draws[0]).size() > HEAVY_VERTICES) ||
			          animated;
		} else {
			attempt = std::all_of(masks.begin(), masks.end(), [](const Filter *m) { return m->maskDraws != nullptr; });
		}
		limit = attempt ? LayerCacheLimit() : 0;
		if (limit > 0) {
			key.reserve(from->draws.size() + 1);
			// Each list is led by its draw count, which keeps different splits apart: draws A, B
			// under mask C and draw A under masks B, C would otherwise give the same key. Textured
			// draws are accepted only for animated content without masks.
			cacheable = AppendCacheKey(from->draws, animated && masks.empty(), key);
			for (size_t i = 0; cacheable && i < masks.size(); i++) {
				cacheable = AppendCacheKey(*masks[i]->maskDraws, false, key);
			}
		}
	}
	if (cacheable) {
		for (CachedLayer &entry : layerCache) {
			// The opacity is not part of the match, since slots are cached at full strength and
			// faded when composited. A fade can thus reuse one entry throughout.
			if (!entry.maskedSource && entry.key == key && entry.bounds == bounds) {
				MarkCacheUsed(entry);
				host.CompositeLayer(entry.slot, 0, opacity, bounds);
				if (recording) {
					FrameCommand command;
					command.slot = entry.slot;
					command.opacity = opacity;
					command.compositeBounds = bounds;
					command.liveOpacity = liveOpacity;
					AppendCommand(std::move(command));
				}
				statistics->cachedLayersUsed++;
				statistics->layerComposites++;
				statistics->maskApplications += masks.size();
				return;
			}
		}
	}
	if (from->pending && to == nullptr && masks.size() == 1 &&
	    CompositeCachedSource(*from, *masks[0], opacity, bounds)) {
		return;
	}
	const bool cache = cacheable && CacheHasRoom(limit);
	// A layer that already has a slot holds content the record lacks, unless a replayable backdrop
	// effect made it. In that case the command carries the effect's values and Replay renders it
	// afresh.
	if (recording && masks.empty() && to == nullptr && from->backdropReplayable) {
		FrameCommand command;
		command.backdrop = true;
		command.opacity = opacity;
		command.compositeBounds = bounds;
		command.liveOpacity = liveOpacity;
		command.blur = from->backdropBlur;
		command.saturation = from->backdropSaturation;
		command.streak = from->backdropStreak;
		command.glitch = from->backdropGlitch;
		command.backdropBounds = from->backdropBounds;
		AppendCommand(std::move(command));
	} else if (!from->pending) {
		StopRecording();
	}
	Materialize(*from, false);
	if (to != nullptr) {
		Materialize(*to, false);
	}
	if (failure || Empty(bounds)) {
		return;
	}
	const uint32_t toSlot = to != nullptr ? to->slot : 0;
	uint32_t composited = from->slot;
	if (masks.empty()) {
		if (cache) {
			from->cacheHeld = true;
		}
		host.CompositeLayer(from->slot, toSlot, opacity, bounds);
	} else {
		// The masks are applied to a copy, so the source layer keeps its own image. The copy is
		// made at opacity 1 and the real opacity is applied once at the end: 0.5 at both steps
		// would show 0.25.
		const uint32_t temporary = AllocateSlot(false);
		if (temporary == 0) {
			return;
		}
		host.CompositeLayer(from->slot, temporary, 1.0f, bounds);
		for (Filter *mask : masks) {
			// A mask kept as draws gets its slot on first use and keeps it in the filter, so later
			// composites with the same filter skip the drawing.
			if (mask->maskSlot == 0) {
				const uint32_t slot = AllocateSlot(false);
				if (slot == 0) {
					// No layer or cache entry owns the temporary slot yet, so it has to be given
					// back here.
					ReleaseSlot(temporary);
					return;
				}
				mask->maskSlot = slot;
				mask->viewportWidth = viewportWidth;
				mask->viewportHeight = viewportHeight;
				if (mask->maskDraws != nullptr) {
					for (const RecordedDraw &draw : *mask->maskDraws) {
						DrawRecorded(draw);
					}
				}
			}
			host.MaskLayer(mask->maskSlot, temporary, bounds);
			statistics->maskApplications++;
		}
		host.CompositeLayer(temporary, toSlot, opacity, bounds);
		composited = temporary;
	}
	// The cache takes over whichever slot holds the result. Without caching, a temporary slot is
	// freed at once, while the source's own slot is left for PopLayer.
	if (cache) {
		CachedLayer entry;
		entry.key = std::move(key);
		entry.bounds = bounds;
		entry.slot = composited;
		InsertCache(std::move(entry));
	} else if (composited != from->slot) {
		ReleaseSlot(composited);
	}
	statistics->layerComposites++;
}

// Turns the top layer's current content into a mask filter. A pending layer is saved as a copy of
// its draws, which costs no slot until a composite needs one. Returns 0 on failure; otherwise the
// caller owns the filter behind the handle.
Rml::CompiledFilterHandle Renderer::SaveLayerAsMaskImage() {
	if (failure || layers.empty()) {
		return 0;
	}
	Layer &top = layers.back();
	auto filter = std::make_unique<Filter>();
	filter->viewportWidth = viewportWidth;
	filter->viewportHeight = viewportHeight;
	filter->viewportGeneration = viewportGeneration;
	if (top.pending) {
		filter->maskDraws = std::make_shared<const std::vector<RecordedDraw>>(top.draws);
	} else {
		const uint32_t slot = AllocateSlot(false);
		if (slot == 0) {
			return 0;
		}
		host.CompositeLayer(top.slot, slot, 1.0f, ClipBounds());
		// Claiming the snapshot slot began a layer on the host, so the target is set back for
		// whatever the top layer draws next.
		host.EndLayer(top.slot);
		filter->maskSlot = slot;
	}
	statistics->maskSnapshots++;
	return reinterpret_cast<Rml::CompiledFilterHandle>(filter.release());
}

// Accepts the mask only as the first draw of a pending layer with no clip outline in force. A
// false return means nothing was added to the layer. The draw carries no vertices, so
// ContentBounds measures it by the mask's corners.
bool Renderer::SubmitLinearMask(const LinearMask &mask, std::shared_ptr<const LinearMask> shared) {
	if (failure || layers.empty() || !layers.back().pending || !layers.back().draws.empty() ||
	    (clipMaskEnabled && clipOutline.count != 0) || !host.CanDrawLinearMask()) {
		return false;
	}
	if (shared == nullptr) {
		StopRecording();
	}
	RecordedDraw draw;
	draw.isLinearMask = true;
	draw.linearMask = mask;
	draw.sharedLinearMask = std::move(shared);
	draw.bounds = ClipBounds();
	layers.back().draws.push_back(std::move(draw));
	return true;
}

} // namespace velmor::ui::detail
