#pragma once

// The render back end of the retained views: the one place where the core's geometry becomes host
// draws in viewport pixels, with colours, textures and clipping resolved. Each compiled geometry
// keeps its last prepared (translated, transformed, clipped) form and reuses it while the draw's
// key stays the same, so a static page prepares nothing after its first frame and a host can keep
// uploaded meshes by identity and revision.
//
// Composition layers (Layers.cpp) record their draws and claim host slots (LayerSlots.cpp) only
// when a composite cannot be drawn straight; composited layers that stay unchanged are kept in a
// small cache of slots. Filters compile to records that may share a vector element's live values
// (Filters.cpp), and clip masks are kept as geometry (ClipMasks.cpp). Every host-level step of a
// rendered frame is recorded, and an unchanged frame is replayed straight to the host with its live
// opacities, sampling windows and backdrop effects read anew (FrameReplay.cpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/render/Clip.h"
#include "ui/retained/rml/interfaces/RenderInterface.h"
#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

struct RuntimeStatistics;

// An image's sampling rectangle, for exactly the one draw that follows.
class ImageSamplingInterface {
public:
	virtual ~ImageSamplingInterface();
	virtual void SetImageSampling(std::shared_ptr<const std::array<double, 4>> rectangle) = 0;
};

// A gradient mask the host draws instead of geometry; false when the caller draws it itself.
class LinearMaskInterface {
public:
	virtual ~LinearMaskInterface();
	virtual bool SubmitLinearMask(const LinearMask &mask, std::shared_ptr<const LinearMask> shared) = 0;
};

namespace detail {

class Renderer : public Rml::RenderInterface, public ImageSamplingInterface, public LinearMaskInterface {
public:
	// Texture sentinels: multiply blending over what lies below, and untextured coverage held in the
	// vertex alpha.
	static constexpr Rml::TextureHandle MULTIPLY_TEXTURE = ~Rml::TextureHandle(0);
	static constexpr Rml::TextureHandle COVERAGE_TEXTURE = ~Rml::TextureHandle(0) - 1;
	static constexpr size_t MAX_GEOMETRY_VERTICES = 262144;
	static constexpr int MAX_GENERATED_SIDE = 4096;
	// Beyond these a frame is not recorded.
	static constexpr size_t MAX_RECORDED_COMMANDS = 4096;
	static constexpr uint64_t MAX_RECORDED_VERTICES = 1048576;

	// What a draw was prepared for; a prepared form is reused while this stays equal.
	struct SubmissionKey {
		Rml::Vector2f translation;
		bool transformed = false;
		Rml::Matrix4f transform; // only when transformed
		bool clipped = false;
		std::array<float, 4> clip{}; // left, top, right, bottom; only when clipped
		ClipPolygon outline;         // only when clipped by an enabled clip mask
		Rml::TextureHandle texture = 0;
		uint64_t multiplyMaterial = 0;
	};

	// The compiled geometry behind a core geometry handle (the handle is its address).
	struct Geometry {
		// One prepared form, shared with the recorded draws and frames that use it.
		struct Submission {
			SubmissionKey key;
			uint64_t frame = 0; // the host's render frame when prepared
			std::vector<Vertex> vertices;
			std::vector<int> indices;
			uint64_t texture = 0; // as the host gets it
			Bounds bounds{1e30f, 1e30f, -2e30f, -2e30f};
			bool drawable = false;
			bool unclipped = false;
			bool coverageConverted = false;
		};

		std::vector<Rml::Vertex> vertices;
		std::vector<int> indices;
		uint64_t identity = 0;
		uint64_t revision = 0;
		std::shared_ptr<Submission> submission;
	};

	// What one image draw samples: the rectangle, and the quad's origin vertex and edges.
	struct ImageSampling {
		std::shared_ptr<const std::array<double, 4>> rectangle;
		Vertex origin;
		std::array<float, 2> edge1{};
		std::array<float, 2> edge2{};
		float determinant = 1.0f;
	};

	// A draw kept for later: inside a pending layer, or as a command of a recorded frame.
	struct RecordedDraw {
		std::vector<Vertex> vertices; // own copies, used only without a submission
		std::vector<int> indices;
		uint64_t texture = 0;
		uint64_t mesh = 0;
		uint64_t revision = 0;
		std::shared_ptr<const Geometry::Submission> submission;
		ImageSampling sampling;
		std::shared_ptr<float> liveOpacity;
		LinearMask linearMask;
		bool isLinearMask = false;
		std::shared_ptr<const LinearMask> sharedLinearMask;
		Bounds bounds;
	};

	// One host-level step of a recorded frame.
	struct FrameCommand : RecordedDraw {
		std::vector<std::array<float, 2>> localCoordinates; // (s, t) in the sampled quad, per vertex
		std::vector<std::array<float, 4>> baseColours;
		uint32_t slot = 0;
		float opacity = 1.0f;
		Bounds compositeBounds;
		bool backdrop = false;
		bool meshOpacity = false;
		float blur = 0.0f;
		float saturation = 1.0f;
		float streak = 0.0f;
		Bounds backdropBounds;
		std::shared_ptr<const std::array<float, 3>> glitch;
	};

	// One entry of the layer stack.
	struct Layer {
		uint64_t handle = 0;
		uint32_t slot = 0; // 0 while pending
		bool pending = true;
		bool cacheHeld = false;
		std::vector<RecordedDraw> draws;
		bool backdropReplayable = false;
		float backdropBlur = 0.0f;
		float backdropSaturation = 1.0f;
		float backdropStreak = 0.0f;
		std::shared_ptr<const std::array<float, 3>> backdropGlitch;
		Bounds backdropBounds;
	};

	// The record behind a compiled filter handle (the handle is its address).
	struct Filter {
		float opacity = 1.0f;
		uint32_t maskSlot = 0;
		int32_t viewportWidth = 0; // of a mask image
		int32_t viewportHeight = 0;
		uint64_t viewportGeneration = 0;
		float blur = 0.0f;
		float saturation = 1.0f;
		float streak = 0.0f;
		bool effect = false; // drawn as a backdrop effect
		std::shared_ptr<const std::array<float, 3>> glitch; // dither, strength, phase
		std::shared_ptr<const std::vector<RecordedDraw>> maskDraws;
		std::shared_ptr<float> liveOpacity;
		bool imageless = false;
	};

	// A composited layer kept in a host slot for later frames.
	struct CachedLayer {
		std::vector<std::pair<uint64_t, uint64_t>> key;
		Bounds bounds;
		uint32_t slot = 0;
		uint64_t lastUse = 0;
		bool maskedSource = false;
	};

	Renderer(Host &host, RuntimeStatistics &statistics);
	// Makes no host call: what the host holds for this renderer was released before.
	~Renderer() override;

	Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
	                                            Rml::Span<const int> indices) override;
	void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
	                    Rml::TextureHandle texture) override;
	void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
	Rml::TextureHandle LoadTexture(Rml::Vector2i &dimensions, const Rml::String &source) override;
	Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i dimensions) override;
	void ReleaseTexture(Rml::TextureHandle texture) override;
	void EnableScissorRegion(bool enable) override;
	void SetScissorRegion(Rml::Rectanglei region) override;
	void EnableClipMask(bool enable) override;
	void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry,
	                      Rml::Vector2f translation) override;
	void SetTransform(const Rml::Matrix4f *transform) override;
	Rml::LayerHandle PushLayer() override;
	void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blendMode,
	                     Rml::Span<const Rml::CompiledFilterHandle> filters) override;
	void PopLayer() override;
	Rml::CompiledFilterHandle SaveLayerAsMaskImage() override;
	Rml::CompiledFilterHandle CompileFilter(const Rml::String &name, const Rml::Dictionary &parameters) override;
	void ReleaseFilter(Rml::CompiledFilterHandle filter) override;

	bool SubmitLinearMask(const LinearMask &mask, std::shared_ptr<const LinearMask> shared) override;
	void SetImageSampling(std::shared_ptr<const std::array<double, 4>> rectangle) override;

	// Prepares the submission in viewport space for the key (translation, transform, clip,
	// texture); a vertex that cannot be placed leaves it not drawable.
	void Prepare(const Geometry &geometry, Geometry::Submission &submission, const SubmissionKey &key);
	// One prepared mesh to the current host target, recorded when the frame is being recorded.
	void DrawNow(const std::vector<Vertex> &vertices, const std::vector<int> &indices, uint64_t texture, uint64_t mesh,
	             uint64_t revision, const std::shared_ptr<Geometry::Submission> &submission,
	             const ImageSampling &sampling);
	// A kept draw into the current host target.
	void DrawRecorded(const RecordedDraw &draw);
	// Repairs a frame that left layers on the stack: back to the main target, layers dropped.
	void EndFrame();
	// Drops the recorded frame commands and stops recording.
	void DropRecording();
	// Clears the lease entries of this renderer's own layers and drops the layers.
	void ReleaseLayers(CompositionLeaseTable *table);
	// Gives a host slot this renderer holds back to the lease table; a slot another renderer holds,
	// 0 and numbers past the table are ignored.
	void ReleaseSlot(uint32_t slot);
	// FrameReplay.cpp. The frame start: a new viewport size drops the cache and the recording, and
	// the frame has no failure yet.
	void BeginFrame(int32_t width, int32_t height);
	// Whether the recorded frame can be replayed on the host as it is now; when a command cannot,
	// both flags are cleared.
	bool ReplayAllowed();
	// Replays the recorded frame to the host; false, having drawn nothing of it, when the replay had
	// to be abandoned and the frame must be rendered with recording on.
	bool Replay();
	// Renders the frame through render, recording it when asked, and keeps the recording for replay
	// when nothing of it stopped the recording.
	void RenderFrame(bool record, const std::function<void()> &render);
	// Claims a free host slot at the viewport size and makes it the host's current target; 0 when
	// none can be had, which also sets the failure flag.
	uint32_t AllocateSlot(bool keepRecording);
	// How many layers the cache may keep now (0..8), within the memory other renderers' cached
	// layers leave.
	size_t LayerCacheLimit() const;
	// Drops the least recently used cache entry and its slot.
	void EvictLayerCache();
	// Drops every cache entry and its slot.
	void EmptyLayerCache();
	// The viewport size of the frame about to be drawn: a new size drops what the cache and the
	// recording hold, and mask images saved before stop matching.
	void SetViewportSize(int32_t width, int32_t height);
	// The convex outline of the points, counter-clockwise with y up; false, leaving the outline
	// unchanged, when it has fewer than 3 or more than 16 points.
	static bool ConvexOutline(std::vector<Rml::Vector2f> points, ClipPolygon &outline);
	// Replaces a by the outline of a ∩ b; no outline when they do not overlap.
	static void Intersect(ClipPolygon &a, const ClipPolygon &b);
	// The clip rectangle within the render target, handed to host layer operations.
	Bounds ClipBounds() const;

	// The members, in this order, are read and written by the runtime's frame step as well.
	std::shared_ptr<const std::array<double, 4>> imageSampling;
	std::vector<FrameCommand> recordedFrame;
	bool replayable = false;
	bool recording = false;
	uint64_t recordedVertexTotal = 0;
	uint64_t savedTrackedBytes = 0;
	std::set<uint64_t> additiveTextures;
	std::set<uint64_t> generatedTextures;
	std::vector<CachedLayer> layerCache;
	uint64_t layerCacheUses = 0;
	Host &host;
	RuntimeStatistics *statistics = nullptr;
	bool scissorEnabled = false;
	bool transformSet = false;
	bool clipMaskEnabled = false;
	std::array<int32_t, 4> scissor{}; // left, top, right, bottom
	std::array<float, 4> clipBounds{};
	ClipPolygon clipOutline;
	Rml::Matrix4f transform = Rml::Matrix4f::Identity();
	int32_t viewportWidth = 0;
	int32_t viewportHeight = 0;
	uint64_t viewportGeneration = 0;
	std::vector<Layer> layers;
	uint64_t lastLayerHandle = 0;
	// The host's lease table while the renderer's slot is in use; null otherwise.
	CompositionLeaseTable *leases = nullptr;
	// Set by a failed composition step; the runtime clears it at the start of every frame.
	bool failure = false;

private:
	// True while a draw with these values would be prepared exactly as the key's submission was.
	bool KeyHolds(const SubmissionKey &key, Rml::Vector2f translation, bool clipped, const std::array<float, 4> &clip,
	              Rml::TextureHandle texture, uint64_t multiplyMaterial) const;
	// Clears both recording flags: something of this frame cannot be replayed faithfully.
	void StopRecording();
	// A host draw is timed between these when timings are collected; otherwise the start is the
	// clock's epoch and the end adds nothing.
	std::chrono::steady_clock::time_point HostDrawStart() const;
	void HostDrawEnd(std::chrono::steady_clock::time_point start);

	// Layers.cpp.
	Layer *FindLayer(uint64_t handle);
	void Materialize(Layer &layer, bool keepRecording);
	bool CompositeBackdrop(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blendMode,
	                       Rml::Span<const Rml::CompiledFilterHandle> filters);
	bool CompositeDirect(Layer &source, Layer *destination, const std::vector<Filter *> &masks, float opacity,
	                     Bounds &bounds, const std::shared_ptr<float> &liveOpacity);
	bool CompositeAdditiveUnderMask(Layer &source, Layer *destination, const Filter &mask, float opacity,
	                                const Bounds &bounds);
	bool CompositeCachedSource(Layer &source, const Filter &mask, float opacity, const Bounds &bounds);
	void AppendCommand(FrameCommand &&command);

	// LayerSlots.cpp: the cache key of recorded draws, appended to key; false when the draws cannot
	// be cached.
	bool AppendCacheKey(const std::vector<RecordedDraw> &draws, bool allowTextured,
	                    std::vector<std::pair<uint64_t, uint64_t>> &key) const;
	// Whether a new entry may go in: room under the limit (LayerCacheLimit's), or an entry unused
	// since before the previous frame.
	bool CacheHasRoom(size_t limit) const;
	void MarkCacheUsed(CachedLayer &entry);
	void InsertCache(CachedLayer entry);

	// FrameReplay.cpp: the texture coordinates of a sampled command's vertex in the window read now;
	// false when they are not finite.
	static bool SampledCoordinates(const FrameCommand &command, size_t vertex, float &u, float &v);
	// Vertices drawn by a replayed draw command when they differ from the recorded ones.
	std::vector<Vertex> replayVertices;
	std::vector<uint32_t> replaySlots;
};

} // namespace detail
} // namespace velmor::ui
