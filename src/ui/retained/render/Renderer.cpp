/*
 * Turns compiled triangle meshes into draws sent to the host. A mesh is checked once when
 * compiled. Each render call then works out the effective clip and compares the resulting key with
 * the one the mesh was last prepared for, and only a difference runs the vertex, colour and
 * clipping work again. The result either waits in the top layer while that layer is pending or
 * goes to the host at once, copied into the frame recording if one is running. Releasing a mesh or
 * a generated texture withdraws the recorded frame before the host is told, since recorded
 * commands may still refer to it.
 */
#include "ui/retained/render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

ImageSamplingInterface::~ImageSamplingInterface() = default;
LinearMaskInterface::~LinearMaskInterface() = default;

namespace detail {

namespace {

const char *const INVALID_GENERATED = "Invalid retained generated image dimensions or byte count";
const char *const GENERATED_UNAVAILABLE = "Retained generated image upload unavailable or budget exhausted";
const char *const UNBALANCED_LAYERS = "Unbalanced retained composition layers";

// An inside-out box: the left edge is 1e30 and the width -2e30, so the right edge lies at -1e30.
// Growing it by minimum and maximum therefore takes the first real box unchanged.
const Bounds NO_BOUNDS{1e30f, 1e30f, -2e30f, -2e30f};

// Entry i is i / 255: the core's premultiplied byte channels as the host's floats.
const std::array<float, 256> &ByteChannels() {
	// Built on first use and indexed directly by a colour byte, so 0 gives 0.0 and 255 gives
	// exactly 1.0.
	static const std::array<float, 256> table = [] {
		std::array<float, 256> t{};
		for (int i = 0; i < 256; i++) {
			t[i] = static_cast<float>(i) / 255.0f;
		}
		return t;
	}();
	return table;
}

// Identities name meshes to the host across every renderer of the process; the first is 1.
uint64_t NextGeometryIdentity() {
	static uint64_t counter = 0;
	// Incremented before it is returned, so 0 stays free; DrawNow takes a mesh of 0 to mean a draw
	// without an identity.
	return ++counter;
}

// CompileGeometry adds this and ReleaseGeometry subtracts it, so the result must not change during
// a mesh's life. It counts only the source arrays and the struct, not the prepared submission,
// which comes and goes.
uint64_t GeometryBytes(const Renderer::Geometry &geometry) {
	return geometry.vertices.size() * sizeof(Rml::Vertex) + geometry.indices.size() * sizeof(int) +
	       sizeof(Renderer::Geometry);
}

} // namespace

bool Renderer::KeyHolds(const SubmissionKey &key, Rml::Vector2f translation, bool clipped, const std::array<float, 4> &clip,
                        Rml::TextureHandle texture, uint64_t multiplyMaterial) const {
	// A NaN in the translation never compares equal, so such a draw is prepared again each time
	// instead of reusing a form.
	if (key.translation != translation || key.transformed != transformSet || key.clipped != clipped ||
	    key.texture != texture || key.multiplyMaterial != multiplyMaterial) {
		return false;
	}
	// The matrix is compared only while one is set, because the member keeps its old value after
	// the transform is switched off.
	if (transformSet && !(key.transform == transform)) {
		return false;
	}
	if (clipped) {
		// A disabled mask counts as 0 points. A form cut by a four-point outline thus stops
		// matching once the mask is off, even if the clip rectangle stays the same.
		const int32_t count = clipMaskEnabled ? clipOutline.count : 0;
		if (key.clip != clip || key.outline.count != count) {
			return false;
		}
		for (int32_t i = 0; i < count && i < ClipPolygon::MAX_POINTS; i++) {
			if (key.outline.points[i] != clipOutline.points[i]) {
				return false;
			}
		}
	}
	return true;
}

Renderer::Renderer(Host &owner, RuntimeStatistics &counters) : host(owner), statistics(&counters) {}

Renderer::~Renderer() = default;

void Renderer::StopRecording() {
	replayable = false;
	recording = false;
}

Rml::CompiledGeometryHandle Renderer::CompileGeometry(Rml::Span<const Rml::Vertex> vertices, Rml::Span<const int> indices) {
	// Only whole triangles are accepted, and the vertex limit also keeps the count well within an
	// int for the index check below. A refused mesh gets handle 0, which RenderGeometry and
	// ReleaseGeometry ignore.
	if (vertices.empty() || vertices.size() > MAX_GEOMETRY_VERTICES || indices.empty() || indices.size() % 3 != 0) {
		return 0;
	}
	const int count = static_cast<int>(vertices.size());
	// Prepare indexes the vertex array without checking, so a bad index has to be refused here.
	// With 4 vertices, only 0 to 3 pass.
	for (const int index : indices) {
		if (index < 0 || index >= count) {
			return 0;
		}
	}
	auto geometry = std::make_unique<Geometry>();
	geometry->vertices.assign(vertices.begin(), vertices.end());
	geometry->indices.assign(indices.begin(), indices.end());
	geometry->identity = NextGeometryIdentity();
	statistics->geometriesCompiled++;
	statistics->liveGeometries++;
	statistics->liveGeometryBytes += GeometryBytes(*geometry);
	// Ownership passes to the caller through the handle; ReleaseGeometry takes it back into a
	// unique_ptr.
	return reinterpret_cast<Rml::CompiledGeometryHandle>(geometry.release());
}

void Renderer::RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation, Rml::TextureHandle texture) {
	// The effective clip: the scissor, narrowed by the clip mask's bounds when one is enabled.
	bool clipped = false;
	std::array<float, 4> clip{};
	if (scissorEnabled) {
		clipped = true;
		clip = {static_cast<float>(scissor[0]), static_cast<float>(scissor[1]), static_cast<float>(scissor[2]),
		        static_cast<float>(scissor[3])};
		if (clipMaskEnabled) {
			// Intersects the two rectangles: the larger left and top, the smaller right and
			// bottom. A scissor of 0..100 and mask bounds of 40..200 leave 40..100; rectangles
			// that do not meet give left >= right, which is caught below.
			clip = {std::max(clip[0], clipBounds[0]), std::max(clip[1], clipBounds[1]), std::min(clip[2], clipBounds[2]),
			        std::min(clip[3], clipBounds[3])};
		}
	} else if (clipMaskEnabled) {
		clipped = true;
		clip = {std::max(-1e30f, clipBounds[0]), std::max(-1e30f, clipBounds[1]), std::min(1e30f, clipBounds[2]),
		        std::min(1e30f, clipBounds[3])};
	}
	// After a failed composition step nothing more is drawn until the flag is cleared.
	if (handle == 0 || failure) {
		return;
	}
	// Written so that a NaN edge counts as empty too.
	if (clipped && !(clip[0] < clip[2] && clip[1] < clip[3])) {
		return;
	}
	Geometry &geometry = *reinterpret_cast<Geometry *>(handle);

	// Inside a layer the host's multiply material would blend with the layer, not with what lies
	// below it, so there it is emulated.
	const uint64_t multiplyMaterial = texture == MULTIPLY_TEXTURE && layers.empty() ? host.MultiplyMaterial() : 0;

	// The expensive path runs on a mesh's first draw or when a value in the key has changed. A
	// mesh drawn at two places in one frame alternates between keys, so it is prepared for both
	// draws.
	if (geometry.submission == nullptr ||
	    !KeyHolds(geometry.submission->key, translation, clipped, clip, texture, multiplyMaterial)) {
		SubmissionKey key;
		key.translation = translation;
		key.transformed = transformSet;
		if (transformSet) {
			key.transform = transform;
		}
		key.clipped = clipped;
		if (clipped) {
			key.clip = clip;
			if (clipMaskEnabled) {
				key.outline = clipOutline;
			}
		}
		key.texture = texture;
		key.multiplyMaterial = multiplyMaterial;
		// Recorded draws keep the form they were made with.
		if (geometry.submission == nullptr || geometry.submission.use_count() != 1) {
			geometry.submission = std::make_shared<Geometry::Submission>();
		}
		Prepare(geometry, *geometry.submission, key);
		// The identity stays while the revision grows, which lets the host tell that the contents
		// of a mesh it knows have changed.
		geometry.revision++;
	}
	const std::shared_ptr<Geometry::Submission> &submission = geometry.submission;
	// Counted on each render call that uses the converted form, not only when the form is
	// prepared.
	if (submission->coverageConverted) {
		statistics->multiplyEmulatedDraws++;
	}
	// An empty form keeps its key, so a mesh that stays outside the clip is rejected here next
	// time without being prepared again.
	if (!submission->drawable) {
		return;
	}

	ImageSampling sampling;
	if (imageSampling != nullptr) {
		const std::vector<Vertex> &v = submission->vertices;
		bool applies = false;
		// Clipping may drop or add corners, so the quad's origin and edges can only be read from
		// an unclipped form with exactly four vertices.
		if (submission->unclipped && v.size() == 4) {
			const float e1x = v[1].x - v[0].x, e1y = v[1].y - v[0].y;
			const float e2x = v[3].x - v[0].x, e2y = v[3].y - v[0].y;
			const float determinant = e1x * e2y - e2x * e1y;
			// The quad must have area and be a parallelogram, v0 + v2 = v1 + v3 within 0.001
			// pixel, because two edges then describe every point in it. A perspective transform
			// usually breaks this.
			if (std::fabs(determinant) > 1e-6f && std::fabs(v[2].x - v[1].x - v[3].x + v[0].x) < 0.001f &&
			    std::fabs(v[0].y + v[2].y - v[1].y - v[3].y) < 0.001f) {
				applies = true;
				sampling.rectangle = imageSampling;
				sampling.origin = v[0];
				sampling.edge1 = {e1x, e1y};
				sampling.edge2 = {e2x, e2y};
				sampling.determinant = determinant;
			}
		}
		if (!applies) {
			// Without a usable quad the sampled window cannot be mapped to the vertices, so the
			// frame is still drawn but not kept for replay.
			StopRecording();
		}
	}

	// A pending layer has no host target yet. Its draws are kept in order and share the prepared
	// form instead of copying the vertices.
	if (!layers.empty() && layers.back().pending) {
		RecordedDraw draw;
		draw.texture = submission->texture;
		draw.mesh = geometry.identity;
		draw.revision = geometry.revision;
		draw.submission = submission;
		draw.sampling = std::move(sampling);
		layers.back().draws.push_back(std::move(draw));
		return;
	}
	DrawNow(submission->vertices, submission->indices, submission->texture, geometry.identity, geometry.revision,
	        submission, sampling);
}

void Renderer::Prepare(const Geometry &geometry, Geometry::Submission &submission, const SubmissionKey &key) {
	// The key is stored and the outputs are reset before anything can return early, so each early
	// return leaves a valid "draws nothing" result for this key.
	submission.key = key;
	submission.frame = host.RenderFrame();
	submission.vertices.clear();
	submission.indices.clear();
	submission.texture = 0;
	submission.bounds = NO_BOUNDS;
	submission.drawable = false;
	submission.unclipped = false;
	submission.coverageConverted = false;

	const std::array<float, 256> &channel = ByteChannels();
	const float *m = key.transform.data();
	std::vector<Vertex> &out = submission.vertices;
	out.resize(geometry.vertices.size());
	float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
	for (size_t i = 0; i < geometry.vertices.size(); i++) {
		const Rml::Vertex &source = geometry.vertices[i];
		float x = source.position.x + key.translation.x;
		float y = source.position.y + key.translation.y;
		if (key.transformed) {
			// Column-major: column c holds elements 4c .. 4c + 3.
			const double px = x, py = y;
			const double tx = m[0] * px + m[4] * py + m[12];
			const double ty = m[1] * px + m[5] * py + m[13];
			const double tw = m[3] * px + m[7] * py + m[15];
			// A w of zero or less puts the vertex on or behind the eye plane, where the division
			// gives no usable position. One such vertex drops the whole mesh.
			if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(tw) || !(tw > 0.0)) {
				out.clear();
				return;
			}
			// Perspective division: tx = 300 with w = 2 lands at x = 150. An affine matrix has w =
			// 1 and is unaffected.
			x = static_cast<float>(tx / tw);
			y = static_cast<float>(ty / tw);
		}
		if (!std::isfinite(x) || !std::isfinite(y)) {
			out.clear();
			return;
		}
		out[i] = {x,
		          y,
		          source.tex_coord.x,
		          source.tex_coord.y,
		          channel[source.colour.red],
		          channel[source.colour.green],
		          channel[source.colour.blue],
		          channel[source.colour.alpha]};
		left = std::min(left, x);
		top = std::min(top, y);
		right = std::max(right, x);
		bottom = std::max(bottom, y);
	}

	bool clipping = false;
	const bool outlined = key.clipped && key.outline.count >= 3;
	if (key.clipped) {
		const std::array<float, 4> &c = key.clip;
		// Boxes that only touch the clip edge are dropped too, since they cover no area inside it.
		if (right <= c[0] || left >= c[2] || bottom <= c[1] || top >= c[3]) {
			out.clear();
			return;
		}
		const bool inside = left >= c[0] && right <= c[2] && top >= c[1] && bottom <= c[3];
		if (!inside) {
			clipping = true;
		} else if (outlined) {
			const int32_t count = std::min(key.outline.count, ClipPolygon::MAX_POINTS);
			for (size_t i = 0; i < out.size() && !clipping; i++) {
				for (int32_t e = 0; e < count; e++) {
					// Edge e runs from the previous outline point to point e; adding count - 1
					// before the modulo wraps edge 0 round to the last point. The outline is
					// convex, so if all vertices are inside each edge, every triangle between them
					// is too and no cutting is needed.
					if (!InsideEdge(out[i].x, out[i].y, key.outline.points[(e + count - 1) % count], key.outline.points[e])) {
						clipping = true;
						break;
					}
				}
			}
		}
	}

	submission.texture = key.texture;
	if (key.texture == MULTIPLY_TEXTURE) {
		if (key.multiplyMaterial != 0) {
			submission.texture = key.multiplyMaterial;
		} else {
			// Multiplying by a colour darkens by its luminance: drawn as black at that coverage.
			for (Vertex &v : out) {
				// White has luminance 1 and becomes alpha 0, which changes nothing below; black
				// becomes alpha 1. Mid grey at 0.5 becomes black at half coverage, halving what
				// lies below. The source alpha is not used.
				const float alpha = std::clamp(1.0f - (0.2126f * v.r + 0.7152f * v.g + 0.0722f * v.b), 0.0f, 1.0f);
				v.r = v.g = v.b = 0.0f;
				v.a = alpha;
			}
			submission.texture = 0;
			submission.coverageConverted = true;
		}
	} else if (key.texture == COVERAGE_TEXTURE) {
		// Coverage is already in the vertex alpha, so the sentinel handle is replaced by 0, the
		// untextured draw, and does not reach the host.
		submission.texture = 0;
	}

	if (!clipping) {
		submission.indices = geometry.indices;
		submission.drawable = true;
		submission.unclipped = true;
	} else {
		std::vector<Vertex> corners;
		// The transformed vertices move to corners, leaving out empty to receive the cut polygons,
		// whose vertices are no longer shared between triangles.
		corners.swap(out);
		out.reserve(corners.size());
		submission.indices.reserve(geometry.indices.size());
		std::vector<Vertex> polygon, scratch;
		// Cutting a convex polygon by one straight edge adds at most one vertex, so a triangle cut
		// by four sides and the outline fits this capacity.
		polygon.reserve(3 + 4 + ClipPolygon::MAX_POINTS);
		scratch.reserve(polygon.capacity());
		const std::array<float, 4> &c = key.clip;
		const int32_t count = outlined ? std::min(key.outline.count, ClipPolygon::MAX_POINTS) : 0;
		for (size_t t = 0; t + 2 < geometry.indices.size(); t += 3) {
			polygon.assign({corners[geometry.indices[t]], corners[geometry.indices[t + 1]], corners[geometry.indices[t + 2]]});
			Clip(polygon, scratch, 0, c[0], true);
			Clip(polygon, scratch, 0, c[2], false);
			Clip(polygon, scratch, 1, c[1], true);
			Clip(polygon, scratch, 1, c[3], false);
			for (int32_t e = 0; e < count && polygon.size() >= 3; e++) {
				ClipEdge(polygon, scratch, key.outline.points[(e + count - 1) % count], key.outline.points[e]);
			}
			// Fewer than three points means that the triangle lies wholly outside.
			if (polygon.size() < 3) {
				continue;
			}
			const int first = static_cast<int>(out.size());
			out.insert(out.end(), polygon.begin(), polygon.end());
			// A fan around the polygon's first vertex, which works because the pieces are convex.
			// Five points starting at index 10 give 10-11-12, 10-12-13 and 10-13-14.
			for (int k = 1; k + 1 < static_cast<int>(polygon.size()); k++) {
				submission.indices.insert(submission.indices.end(), {first, first + k, first + k + 1});
			}
		}
		submission.drawable = !submission.indices.empty();
	}

	if (submission.drawable) {
		float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
		// Measured again after clipping, so the bounds cover only what is really drawn.
		for (const Vertex &v : out) {
			minX = std::min(minX, v.x);
			minY = std::min(minY, v.y);
			maxX = std::max(maxX, v.x);
			maxY = std::max(maxY, v.y);
		}
		submission.bounds = {minX, minY, maxX - minX, maxY - minY};
	}
}

void Renderer::ReleaseGeometry(Rml::CompiledGeometryHandle handle) {
	if (handle == 0) {
		return;
	}
	std::unique_ptr<Geometry> geometry(reinterpret_cast<Geometry *>(handle));
	// An earlier recorded frame is given up without a search, but a recording in progress goes on
	// unless one of its commands names this mesh.
	replayable = false;
	if (recording) {
		for (const FrameCommand &command : recordedFrame) {
			if (command.mesh == geometry->identity) {
				recording = false;
				break;
			}
		}
	}
	statistics->liveGeometries--;
	statistics->liveGeometryBytes -= GeometryBytes(*geometry);
	// Without a submission the mesh was never prepared and so never drawn under its identity; the
	// host then has nothing to release.
	if (geometry->submission != nullptr) {
		host.ReleaseMesh(geometry->identity);
	}
}

Rml::TextureHandle Renderer::LoadTexture(Rml::Vector2i &dimensions, const Rml::String &source) {
	// The two reserved names map to sentinel handles that RenderGeometry and Prepare interpret
	// themselves, so the host is not asked for a material. They still report a 1 by 1 size.
	if (source == "tz-blend-multiply") {
		dimensions = {1, 1};
		return MULTIPLY_TEXTURE;
	}
	if (source == "tz-mask-coverage") {
		dimensions = {1, 1};
		return COVERAGE_TEXTURE;
	}
	const uint64_t handle = host.LoadMaterial(source, dimensions.x, dimensions.y);
	if (handle != 0 && source.compare(0, 7, "tz-add/") == 0) {
		additiveTextures.insert(handle);
	}
	return handle;
}

Rml::TextureHandle Renderer::GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i dimensions) {
	const int width = dimensions.x, height = dimensions.y;
	// The sides are checked before they are multiplied, and four bytes are expected per pixel: a 2
	// by 3 image must have exactly 24.
	if (width < 1 || width > MAX_GENERATED_SIDE || height < 1 || height > MAX_GENERATED_SIDE ||
	    source.data() == nullptr || source.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
		host.Log(true, INVALID_GENERATED);
		return 0;
	}
	const uint64_t handle =
	    host.GenerateTexture(std::span<const std::byte>(reinterpret_cast<const std::byte *>(source.data()), source.size()),
	                         width, height);
	if (handle == 0) {
		host.Log(true, GENERATED_UNAVAILABLE);
		return 0;
	}
	// Remembered so that ReleaseTexture can tell these handles from host materials.
	generatedTextures.insert(handle);
	return handle;
}

void Renderer::ReleaseTexture(Rml::TextureHandle texture) {
	// Materials stay the host's: only what this renderer generated is released.
	if (generatedTextures.erase(texture) == 0) {
		return;
	}
	StopRecording();
	// A cached layer may show the texture.
	EmptyLayerCache();
	host.ReleaseGeneratedTexture(texture);
}

void Renderer::SetTransform(const Rml::Matrix4f *matrix) {
	if (matrix == nullptr) {
		transformSet = false;
		return;
	}
	transform = *matrix;
	// An identity prepares exactly as no transform does and shares its key; a NaN never compares equal.
	transformSet = !(transform == Rml::Matrix4f::Identity());
}

void Renderer::SetImageSampling(std::shared_ptr<const std::array<double, 4>> rectangle) {
	imageSampling = std::move(rectangle);
}

void Renderer::DrawNow(const std::vector<Vertex> &vertices, const std::vector<int> &indices, uint64_t texture,
                       uint64_t mesh, uint64_t revision, const std::shared_ptr<Geometry::Submission> &submission,
                       const ImageSampling &sampling) {
	if (recording) {
		// A draw into a layer's own host slot is not captured as a command here; it ends the
		// recording instead.
		if (!layers.empty() && layers.back().slot != 0) {
			StopRecording();
		} else {
			recordedVertexTotal += vertices.size();
			// The total already includes this draw. Exactly MAX_RECORDED_VERTICES is still kept
			// and one more stops the recording, as does a command beyond MAX_RECORDED_COMMANDS.
			if (recordedFrame.size() >= MAX_RECORDED_COMMANDS || recordedVertexTotal > MAX_RECORDED_VERTICES) {
				StopRecording();
			} else {
				FrameCommand command;
				command.texture = texture;
				command.sampling = sampling;
				if (sampling.rectangle != nullptr) {
					// The replay moves the sampled window through each vertex's place in the quad.
					command.vertices = vertices;
					command.indices = indices;
					command.localCoordinates.reserve(vertices.size());
					const float det = sampling.determinant;
					for (const Vertex &v : vertices) {
						const float dx = v.x - sampling.origin.x, dy = v.y - sampling.origin.y;
						// Solves offset = s * edge1 + t * edge2 by Cramer's rule. With edges (100,
						// 0) and (0, 50) the determinant is 5000, and the corner at offset (100,
						// 50) gives s = 5000 / 5000 = 1 and t = 1. The determinant was checked
						// against zero when the sampling was filled in.
						command.localCoordinates.push_back({(sampling.edge2[1] * dx - sampling.edge2[0] * dy) / det,
						                                    (sampling.edge1[0] * dy - sampling.edge1[1] * dx) / det});
					}
				} else {
					command.mesh = mesh;
					command.revision = revision;
					if (submission != nullptr) {
						// Sharing the form avoids a copy, and the extra reference makes
						// RenderGeometry prepare later changes in a new one.
						command.submission = submission;
					} else {
						command.vertices = vertices;
						command.indices = indices;
					}
				}
				recordedFrame.push_back(std::move(command));
			}
		}
	}

	statistics->draws++;
	statistics->verticesDrawn += vertices.size();
	statistics->indicesDrawn += indices.size();
	const auto start = HostDrawStart();
	// The base DrawMesh draws as Draw does, so a host without mesh caching loses nothing.
	if (mesh != 0) {
		host.DrawMesh(mesh, revision, vertices, indices, texture);
	} else {
		host.Draw(vertices, indices, texture);
	}
	HostDrawEnd(start);
}

std::chrono::steady_clock::time_point Renderer::HostDrawStart() const {
	return statistics->collectTimings != 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
}

void Renderer::HostDrawEnd(std::chrono::steady_clock::time_point start) {
	if (statistics->collectTimings == 0) {
		return;
	}
	const auto elapsed = std::chrono::steady_clock::now() - start;
	// Converted from nanoseconds, so 2500000 ns adds 2.5 ms.
	statistics->hostDrawMs +=
	    static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
}

void Renderer::DrawRecorded(const RecordedDraw &draw) {
	if (draw.isLinearMask) {
		host.DrawLinearMask(0, draw.linearMask, draw.bounds, 1.0f);
		statistics->draws++;
		// The host draws the mask itself; it is counted as one quad of two triangles.
		statistics->verticesDrawn += 4;
		statistics->indicesDrawn += 6;
		return;
	}
	const ImageSampling none;
	// Submission draws read the shared arrays; the draw's own copies are filled only when there is
	// no submission.
	if (draw.submission != nullptr) {
		DrawNow(draw.submission->vertices, draw.submission->indices, draw.texture, draw.mesh, draw.revision, nullptr, none);
	} else {
		DrawNow(draw.vertices, draw.indices, draw.texture, draw.mesh, draw.revision, nullptr, none);
	}
}

void Renderer::EndFrame() {
	if (layers.empty()) {
		return;
	}
	failure = true;
	host.Log(true, UNBALANCED_LAYERS);
	// The host leaves the layer target before the slots are given back, so none is released while
	// still being drawn into.
	host.EndLayer(0);
	for (const Layer &layer : layers) {
		// A cache-held slot belongs to its cache entry.
		if (!layer.cacheHeld) {
			ReleaseSlot(layer.slot);
		}
	}
	layers.clear();
}

void Renderer::DropRecording() {
	recordedFrame.clear();
	// Reset together with the commands, or the next recording would reach the vertex limit too
	// early.
	recordedVertexTotal = 0;
	StopRecording();
}

void Renderer::ReleaseLayers(CompositionLeaseTable *table) {
	if (table != nullptr) {
		for (const Layer &layer : layers) {
			// Pending layers have slot 0 and are skipped. The renderer check keeps a lease that
			// now belongs to another renderer untouched.
			if (layer.slot >= 1 && layer.slot < COMPOSITION_LEASES && (*table)[layer.slot].renderer == this) {
				(*table)[layer.slot].Free();
			}
		}
	}
	layers.clear();
}

} // namespace detail
} // namespace velmor::ui
