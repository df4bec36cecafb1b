// The drawing half of VectorGeometry::Render: the replay of an unchanged draw, the core geometry
// built from a compilation's meshes, the reserved materials, and the draw itself.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/VectorGeometry.h"

namespace velmor::ui {

namespace {

constexpr size_t SEPARATE_MESHES = 15;

// Clamps before scaling, so 1.2 gives 255 instead of wrapping in the byte; 0.5 gives 127.5 and
// rounds to 128.
Rml::byte Channel(double q) {
	return static_cast<Rml::byte>(std::lround(std::min(std::max(q, 0.0), 1.0) * 255.0));
}

// The vertex colour with the opacity and the blend baked in, premultiplied.
Rml::ColourbPremultiplied BlendColour(const VectorColour &c, PathBlend blend, double p) {
	// Colour channels are scaled by p but not by alpha, so c has to arrive premultiplied.
	switch (blend) {
	case PathBlend::Additive:
		// Premultiplied "over" with zero alpha adds.
		return {Channel(c.r * p), Channel(c.g * p), Channel(c.b * p), 0};
	case PathBlend::Multiply: {
		// Composited over white, for the multiply material.
		const double alpha = std::min(std::max(c.a * p, 0.0), 1.0);
		// Red at half alpha, (0.5, 0, 0, 0.5) with p 1, becomes (1, 0.5, 0.5). At alpha 0 the
		// result is white, which multiplies to no change.
		return {Channel(c.r * p + 1.0 - alpha), Channel(c.g * p + 1.0 - alpha), Channel(c.b * p + 1.0 - alpha),
		        Channel(alpha)};
	}
	case PathBlend::Normal:
	default:
		return {Channel(c.r * p), Channel(c.g * p), Channel(c.b * p), Channel(c.a * p)};
	}
}

} // namespace

// Draws the front compilation again as it stands, without rebuilding geometries or reloading
// materials, so it must refuse whenever the metrics, opacity mode, transform, scissor or viewport
// differ from the recorded ones. On false nothing has been drawn or counted.
bool VectorGeometry::Replay(Rml::RenderManager &manager, const Frame &frame) {
	if (!replayValid || compilations.empty() || !(frame.metrics == replayMetrics) ||
	    frame.paintOpacity != replayPaintsOpacity) {
		return false;
	}
	const Rml::RenderState &state = frame.saved;
	// A transform or scissor that is switched off may still hold old values, so each is replaced
	// by a fixed value before comparing.
	const Rml::Matrix4f transform = state.has_transform ? state.transform : Rml::Matrix4f::Identity();
	const bool scissored = state.scissor_enabled && state.scissor_region.Valid();
	const std::array<int32_t, 4> scissor =
	    scissored ? std::array<int32_t, 4>{state.scissor_region.Left(), state.scissor_region.Top(),
	                                       state.scissor_region.Right(), state.scissor_region.Bottom()}
	              : std::array<int32_t, 4>{0, 0, -1, -1};
	if (!(transform == replayTransform) || scissor != replayScissor ||
	    replayViewport != std::array<int32_t, 2>{frame.viewport.x, frame.viewport.y}) {
		return false;
	}
	if (statistics != nullptr) {
		statistics->cacheHits++;
	}
	CountBytes(compilations.front());
	Draw(manager, frame);
	return true;
}

// Opacity is baked into the vertex colours, so a new one rebuilds the geometries from the kept
// meshes without tessellating again; the same one returns at once.
void VectorGeometry::BuildGeometries(Rml::RenderManager &manager, Compilation &compilation, double opacity) {
	if (compilation.opacity == opacity) {
		return;
	}
	const bool timing = statistics != nullptr && statistics->collectTimings != 0;
	auto now = [timing] { return timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point(); };
	auto addTime = [&](std::chrono::steady_clock::time_point start) {
		if (timing) {
			statistics->vectorUploadMs +=
			    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		}
	};
	// Draw reads the two lists by one index, so they are cleared and grown together.
	compilation.geometries.clear();
	compilation.multiplyFlags.clear();
	compilation.opacity = opacity;
	Rml::Mesh batch;
	bool batchMultiply = false;
	auto flush = [&] {
		if (batch.vertices.empty()) {
			return;
		}
		const auto start = now();
		compilation.geometries.push_back(manager.MakeGeometry(std::move(batch)));
		compilation.multiplyFlags.push_back(batchMultiply);
		// The batch was moved from; a fresh one makes the emptiness test above and the next base
		// index reliable.
		batch = Rml::Mesh();
		if (statistics != nullptr) {
			statistics->uploads++;
		}
		addTime(start);
	};
	// Few meshes are drawn one geometry each; many are merged by multiply state so that a drawing of
	// many small paths costs few draw calls.
	const bool separate = compilation.meshes.size() <= SEPARATE_MESHES;
	for (size_t i = 0; i < compilation.meshes.size(); i++) {
		const VectorMesh &mesh = compilation.meshes[i];
		if (mesh.vertices.size() > VECTOR_VERTEX_BUDGET) {
			continue;
		}
		const PathBlend blend = i < compilation.blends.size() ? compilation.blends[i] : PathBlend::Normal;
		const bool multiply = blend == PathBlend::Multiply;
		// The batch must go out before batchMultiply changes. Only neighbours merge, which keeps
		// the painting order: 12 normal, 3 multiply and 5 normal meshes become three geometries if
		// they fit the budget.
		if (!batch.vertices.empty() &&
		    (separate || batchMultiply != multiply || batch.vertices.size() + mesh.vertices.size() > VECTOR_VERTEX_BUDGET)) {
			flush();
		}
		const auto start = now();
		batchMultiply = multiply;
		// Read before the vertices are added: with 4 already in the batch, this mesh's index 2
		// becomes 6.
		const int base = static_cast<int>(batch.vertices.size());
		batch.vertices.reserve(batch.vertices.size() + mesh.vertices.size());
		for (const VectorVertex &v : mesh.vertices) {
			batch.vertices.push_back({Rml::Vector2f(static_cast<float>(v.position.x), static_cast<float>(v.position.y)),
			                          BlendColour(v.colour, blend, opacity), Rml::Vector2f(0.0f, 0.0f)});
		}
		batch.indices.reserve(batch.indices.size() + mesh.indices.size());
		for (int32_t index : mesh.indices) {
			batch.indices.push_back(base + index);
		}
		addTime(start);
	}
	flush();
}

void VectorGeometry::LoadMaterials(Rml::RenderManager &manager, const Compilation &compilation, bool paintOpacity) {
	if (!multiplyTexture && std::find(compilation.blends.begin(), compilation.blends.end(), PathBlend::Multiply) !=
	                            compilation.blends.end()) {
		multiplyTexture = manager.LoadTexture("material:tz-blend-multiply", "");
		// A texture without width counts as not loaded. Resetting it makes Draw go without the
		// material and lets the next call try again.
		if (multiplyTexture.GetDimensions().x <= 0) {
			multiplyTexture = Rml::Texture();
		}
	}
	// Worked out afresh on each call, since paths and paintOpacity can change while the texture
	// stays loaded. More than one path, a stroke or another blend rules it out.
	maskCoverage = !paintOpacity && paths.size() == 1 && paths.front().antialias &&
	               paths.front().stroke.paint.type == PaintType::None && paths.front().blend == PathBlend::Normal;
	if (maskCoverage && !maskCoverageTexture) {
		maskCoverageTexture = manager.LoadTexture("material:tz-mask-coverage", "");
		if (maskCoverageTexture.GetDimensions().x <= 0) {
			maskCoverageTexture = Rml::Texture();
		}
	}
}

void VectorGeometry::Draw(Rml::RenderManager &manager, const Frame &frame) {
	// The transform is set on the shared manager; the saved state put back at the end keeps it
	// from reaching later draws.
	manager.SetTransform(scaleOnly ? &replayProjection : nullptr);
	const Compilation &front = compilations.front();
	const Rml::Vector2f at(drawOffset[0], drawOffset[1]);
	for (size_t i = 0; i < front.geometries.size(); i++) {
		if (front.multiplyFlags[i]) {
			// Without its material a multiply geometry is drawn untextured.
			front.geometries[i].Render(at, multiplyTexture);
		} else if (maskCoverage && maskCoverageTexture) {
			front.geometries[i].Render(at, maskCoverageTexture);
		} else {
			front.geometries[i].Render(at);
		}
	}
	manager.SetState(frame.saved);
}

} // namespace velmor::ui
