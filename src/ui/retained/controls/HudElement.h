#pragma once

// The element of "tz-hud": draws the captured legacy HUD, each quad either a material picture or
// artwork of the HUD artwork catalog tiled and clipped exactly to the quad. Unchanged quads keep
// their meshes and geometry; a colour change only re-colours; artwork that repeats or moves by
// whole pixels shares compiled shapes through a small window cache; solid rectangles of artwork
// become one coloured quad.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/vector/VectorPath.h"

namespace velmor::ui {

struct Node;
struct RuntimeStatistics;

using HudQuad = std::array<VectorPoint, 4>;

class HudElement : public Rml::Element {
public:
	static constexpr int MAX_PRIMITIVES = 32768;
	// What one preparation may tessellate in all: a captured frame of a hostile GUI script could
	// otherwise ask for billions of vertices.
	static constexpr uint64_t MAX_COMPILED_VERTICES = 4194304;
	static constexpr uint64_t MAX_TILES = 256;
	static constexpr size_t MAX_WINDOWS = 64;
	static constexpr size_t BATCH_VERTICES = 131072;
	static constexpr uint32_t STATIC_AFTER = 3;
	static constexpr const char *LIMITS = "HUD presentation exceeds its limits";
	static constexpr const char *NON_FINITE = "Non-finite HUD presentation";
	static constexpr const char *MISSING_ARTWORK = "Missing HUD artwork: ";
	static constexpr const char *NO_MATERIAL = "HUD picture has no material";
	static constexpr const char *MISSING_IMAGE = "Missing HUD image: ";
	static constexpr const char *TILE_LIMIT = "HUD artwork tile limit: ";
	static constexpr const char *NO_RENDER_MANAGER = "HUD render manager unavailable";

	// Shared by every entry and window slot that uses it; never changed once built.
	struct Compiled {
		std::vector<VectorMesh> meshes;
		std::vector<PathBlend> blends;
	};

	struct Entry {
		Entry() = default;
		Entry(const Entry &) = delete;
		Entry(Entry &&) = default;
		Entry &operator=(const Entry &) = delete;
		Entry &operator=(Entry &&) = default;

		HudPrimitive primitive; // as last built; the first flag byte is carried, not read
		int32_t width = 0;
		int32_t height = 0;
		std::shared_ptr<const Compiled> compiled;
		VectorPoint offset; // added to every compiled vertex; the window origin for cached shapes
		std::vector<Rml::Geometry> geometries; // of entries drawn on their own
		Rml::Texture texture;                  // a picture's material
		bool cached = false;
		uint32_t stable = 0; // preparations without change, up to 255
		bool dirty = true;   // changed since the last batch
	};

	struct WindowKey {
		std::string artwork;
		float st[4] = {0.0f, 0.0f, 0.0f, 0.0f};
		int64_t phaseX = 0, phaseY = 0; // quarter pixels
		int64_t deltas[6] = {};         // corners 1-3 less corner 0, 1/64 pixel
		int32_t width = 0, height = 0;

		bool operator<(const WindowKey &other) const;
	};

	struct CachedWindow {
		std::shared_ptr<const Compiled> compiled;
		uint64_t lastUse = 0;
	};

	// A path's box in artwork units, grown by its stroke, and the stroke's on-screen minimum.
	struct PathExtent {
		double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
		double pixelPad = 0.0;
		bool valid = false;

		static PathExtent Of(const VectorPath &path);
		bool Touches(const VectorTransform &transform, const VectorPixelBounds &bounds) const;
	};

	static constexpr uint64_t RUN = ~uint64_t(0);

	struct BatchedDraw {
		BatchedDraw() = default;
		BatchedDraw(const BatchedDraw &) = delete;
		BatchedDraw(BatchedDraw &&) = default;
		BatchedDraw &operator=(const BatchedDraw &) = delete;
		BatchedDraw &operator=(BatchedDraw &&) = default;

		uint64_t first = RUN; // the entry of a single-entry draw
		uint64_t runFirst = 0, runLast = 0;
		std::vector<Rml::Geometry> geometries;
		std::vector<bool> multiply;
	};

	explicit HudElement(const Rml::String &tag);
	~HudElement() override;

	// Builds the entries for the primitive list in a width × height viewport. changed tells
	// whether anything that affects drawing changed. On failure nothing is drawn until a later
	// preparation succeeds.
	bool Prepare(const std::vector<HudPrimitive> &primitives, const Node *root, int width, int height,
	             RuntimeStatistics &statistics, std::string &error, bool &changed);
	void OnRender() override;

	// Tiles the artwork of node over the pixel quad as the primitive's texture rectangle selects,
	// tessellating the paths that can show within bounds and clipping them to the quad.
	bool CompileWindow(const HudPrimitive &primitive, const Node &node, const HudQuad &quad,
	                   const VectorPixelBounds &bounds, Compiled &compiled, std::string &error);
	const std::vector<PathExtent> &Extents(const Node &node);
	// Rebuilds the draw list, keeping the geometry of runs whose entries did not change.
	void Batch();

	std::vector<Entry> entries;
	std::map<WindowKey, CachedWindow> windows;
	uint64_t clock = 0;
	std::vector<BatchedDraw> draws;
	bool batched = false;
	std::map<std::string, const Node *> nodes;
	std::map<std::string, std::optional<VectorColour>> solids;
	std::map<const Node *, std::vector<PathExtent>> extents;
	RuntimeStatistics *statistics = nullptr;
	// Paths tessellated since the element was made; a frame's statistics count only their frame.
	uint64_t pathsCompiledTotal = 0;
	Rml::Texture multiplyTexture;
	bool prepared = false;

private:
	bool BuildArtwork(const HudPrimitive &primitive, const Node &node, const HudQuad &quad, int width,
	                  int height, Entry &entry, std::shared_ptr<Compiled> &compiled, std::string &error);
	const std::optional<VectorColour> &Solid(const std::string &name, const Node &node);
	const Rml::Texture &MultiplyTexture(Rml::RenderManager &manager);

	// Vertices tessellated by the running preparation.
	uint64_t compiledVertices = 0;
};

// Whole pixels around the quad, one pixel of margin, inside the viewport.
VectorPixelBounds QuadBounds(const HudQuad &quad, int width, int height);

// Cuts the mesh to the quad, given in either winding: triangles inside keep their shared vertices,
// those wholly beyond one edge go, the rest are cut against each edge in turn, colours
// interpolated at the cuts, and fanned.
void ClipToQuad(const HudQuad &quad, VectorMesh &mesh);

// One mesh in RmlUi vertices, moved by offset and coloured by the primitive's tint and opacity
// with the blend baked in for the host's materials.
void Append(const HudPrimitive &primitive, const VectorMesh &mesh, PathBlend blend, const VectorPoint &offset,
            Rml::Mesh &out);

} // namespace velmor::ui
