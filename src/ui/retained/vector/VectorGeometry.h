#pragma once

// The vector paths of one retained element, drawn through the core's render manager. Each frame
// either replays the last draw, draws a cached compilation that still serves the element's
// on-screen transform, or tessellates the paths again. Compilations are keyed by twelve numbers;
// up to eight are kept while the element only moves, one otherwise. Built into the retained
// library (it draws through the core), unlike the rest of this folder.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/vector/VectorPath.h"

namespace velmor::ui {

class Host;
class LinearMaskInterface;
class VectorCompileBatch;
struct RuntimeStatistics;

// 0-1 layout width and height (dp); 2-5 the linear part a, b, c, d of the layout-to-output
// transform; 6-7 the sub-pixel output translation; 8-11 the pixel bounds left, top, right, bottom
// (all zero for a compilation built at a uniform scale).
using CompilationKey = std::array<double, 12>;

// Tessellations beyond this many vertices per path are refused by the rasteriser.
constexpr uint64_t VECTOR_VERTEX_BUDGET = 262144;

class VectorGeometry {
public:
	// One cached tessellation; moved, never copied.
	struct Compilation {
		CompilationKey key{};
		std::vector<VectorMesh> meshes; // one per path that produced triangles, in path order
		std::vector<PathBlend> blends;  // the blend of each mesh's path
		std::vector<Rml::Geometry> geometries;
		std::vector<bool> multiplyFlags; // one per geometry: drawn with the multiply texture
		double opacity = -1.0;           // what the geometries were built for; -1 when not built

		Compilation() = default;
		Compilation(Compilation &&) noexcept = default;
		Compilation &operator=(Compilation &&) noexcept = default;
		Compilation(const Compilation &) = delete;
		Compilation &operator=(const Compilation &) = delete;
	};

	VectorGeometry() = default;
	VectorGeometry(const VectorGeometry &) = delete;
	VectorGeometry &operator=(const VectorGeometry &) = delete;
	~VectorGeometry() = default;

	// Builds or reuses the pointer meshes of the normal-blend paths for the element's size and
	// linear transform (no anti-aliasing); origin is then the border box's first corner in pixels.
	// A path that fails is logged once and the failure kept until the size or transform changes.
	bool PrepareHitGeometry(const Rml::Element &element, Rml::Vector2f &origin);
	// Whether some painted triangle can take the pointer.
	bool HasHitArea(const Rml::Element &element);
	// Whether the point (context pixels) lies on a painted part of the meshes.
	bool HitTest(const Rml::Element &element, const Rml::Vector2f &point);

	void Configure(const std::vector<VectorPath> &paths, Host *host, RuntimeStatistics *statistics);
	void CopyArtworkFrom(const VectorGeometry &other);
	// One frame of drawing; paintOpacity applies the element's opacity (artwork, not mask artwork).
	void Render(Rml::Element &element, bool paintOpacity);
	// Whether the recorded draw stays valid when the element is drawn under matrix.
	bool UpdateReplayProjection(Rml::Element &element, const Rml::Matrix4f &matrix);

	std::shared_ptr<VectorGeometry *> token;
	std::shared_ptr<const std::vector<VectorPath>> sharedPaths;
	uint64_t generation = 0;
	std::vector<VectorMesh> hitMeshes;
	std::array<double, 6> hitKey{};
	bool hitValid = false;
	bool hitResult = false;
	bool hasHitArea = false;
	std::vector<VectorPath> paths;
	std::vector<Compilation> compilations; // most recently used first
	int32_t motionFrames = 0;              // consecutive passes that changed only the translation
	Rml::Texture multiplyTexture;
	Rml::Texture maskCoverageTexture;
	Host *host = nullptr;
	LinearMaskInterface *linearMaskTarget = nullptr;
	RuntimeStatistics *statistics = nullptr;
	CompilationKey recordedKey{};
	std::array<double, 2> lastTranslation{};
	double lastScale = 0.0;
	bool keyRecorded = false;
	// dp ratio, border-box width and height, absolute border offset x and y, opacity.
	std::array<float, 6> replayMetrics{};
	Rml::Matrix4f replayTransform = Rml::Matrix4f::Identity();
	Rml::Matrix4f replayProjection = Rml::Matrix4f::Identity();
	std::array<int32_t, 4> replayScissor{};
	std::array<int32_t, 2> replayViewport{};
	std::array<float, 2> drawOffset{};
	bool replayValid = false;
	bool replayPaintsOpacity = false;
	bool scaleOnly = false;
	bool maskCoverage = false;
	std::shared_ptr<LinearMask> linearMask;

private:
	// What Render hands the drawing half for one frame.
	struct Frame {
		std::array<float, 6> metrics{};
		double opacity = 1.0;
		bool paintOpacity = true;
		bool scaleOnly = false;
		std::array<double, 2> floorTranslation{};
		std::array<double, 2> residual{};
		Rml::RenderState saved;
		Rml::Vector2i viewport;
	};
	void ResetCaches();
	bool Replay(Rml::RenderManager &manager, const Frame &frame);
	void BuildGeometries(Rml::RenderManager &manager, Compilation &compilation, double opacity);
	void LoadMaterials(Rml::RenderManager &manager, const Compilation &compilation, bool paintOpacity);
	void Draw(Rml::RenderManager &manager, const Frame &frame);
	void CountBytes(const Compilation &compilation);
};

// While a batch is set, Render records compilation requests into it instead of drawing; null ends
// the deferral. Main thread only.
void DeferVectorCompilations(VectorCompileBatch *batch);
VectorCompileBatch *DeferredVectorCompilations();

namespace detail {
// Whether a cached compilation serves the wanted key (exposed for tests).
bool SameCompilation(const CompilationKey &wanted, const CompilationKey &cached);
// The pointer meshes' options for a border box of w × h pixels whose corners (top-left, top-right,
// bottom-right, bottom-left) lie at quad: false unless the quad is a parallelogram within 0.05
// pixel (exposed for tests).
bool HitOptions(const std::array<Rml::Vector2f, 4> &quad, double w, double h, double ratio, VectorOptions &options);
} // namespace detail

} // namespace velmor::ui
