#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class RenderInterface;
class RenderManager;
class Texture;
namespace detail {
struct RenderResources;
}

// Geometry made through a render manager: compiled by its render interface when first drawn, and
// released when this goes, or earlier when the core releases that interface's compiled geometry
// (then it compiles again when next drawn).
class Geometry {
public:
	Geometry() = default;
	Geometry(Geometry &&other) noexcept;
	Geometry &operator=(Geometry &&other) noexcept;
	Geometry(const Geometry &) = delete;
	Geometry &operator=(const Geometry &) = delete;
	~Geometry();

	void Render(Vector2f translation) const;
	void Render(Vector2f translation, const Texture &texture) const;
	void Release();
	explicit operator bool() const;

private:
	friend class RenderManager;
	Geometry(SharedPtr<detail::RenderResources> resources, size_t index);
	SharedPtr<detail::RenderResources> resources;
	size_t index = 0;
};

// A texture of a render manager, loaded once per source; a reference, not an owner. The textures are
// released together, and load again when next used.
class Texture {
public:
	Texture() = default;
	// Loads the texture when it is not loaded; zero when it cannot be.
	Vector2i GetDimensions() const;
	explicit operator bool() const { return resources != nullptr; }
	bool operator==(const Texture &o) const { return resources == o.resources && index == o.index; }

private:
	friend class RenderManager;
	friend class Geometry;
	Texture(SharedPtr<detail::RenderResources> resources, size_t index);
	TextureHandle GetHandle() const;
	SharedPtr<detail::RenderResources> resources;
	size_t index = 0;
};

// A filter compiled by a render interface, released when this goes.
class CompiledFilter {
public:
	CompiledFilter() = default;
	CompiledFilter(CompiledFilter &&other) noexcept;
	CompiledFilter &operator=(CompiledFilter &&other) noexcept;
	CompiledFilter(const CompiledFilter &) = delete;
	CompiledFilter &operator=(const CompiledFilter &) = delete;
	~CompiledFilter();

	// 0 once released, or when the core has released its render interface's resources.
	CompiledFilterHandle GetHandle() const;
	void Release();
	explicit operator bool() const { return GetHandle() != 0; }

private:
	friend class RenderManager;
	CompiledFilter(SharedPtr<detail::RenderResources> resources, size_t index);
	SharedPtr<detail::RenderResources> resources;
	size_t index = 0;
};

// Geometry the font engine makes, with the texture it is drawn with.
struct TexturedMesh {
	Mesh mesh;
	Texture texture;
};
using TexturedMeshList = Vector<TexturedMesh>;

// One entry of a clip mask: geometry drawn into the mask at a translation, under the transform that
// was current when it was set (none when has_transform is false).
struct ClipMaskGeometry {
	ClipMaskOperation operation = ClipMaskOperation::Set;
	const Geometry *geometry = nullptr;
	Vector2f translation;
	Matrix4f transform = Matrix4f::Identity();
	bool has_transform = false;

	bool operator==(const ClipMaskGeometry &o) const {
		return operation == o.operation && geometry == o.geometry && translation == o.translation &&
		       has_transform == o.has_transform && (!has_transform || transform == o.transform);
	}
};
using ClipMaskList = Vector<ClipMaskGeometry>;

// What the render interface was last told: the scissor, the clip mask and the transform.
struct RenderState {
	bool scissor_enabled = false;
	Rectanglei scissor_region;
	ClipMaskList clip_mask_list;
	Matrix4f transform = Matrix4f::Identity();
	bool has_transform = false;
};

// The resources made through one render interface. The core keeps one per interface and releases
// each resource through the interface it was made with. The state calls reach the interface only
// when they change what it was last told, so a frame of unchanged elements repeats no state call.
class RenderManager {
public:
	explicit RenderManager(RenderInterface *render_interface);
	RenderManager(const RenderManager &) = delete;
	RenderManager &operator=(const RenderManager &) = delete;
	// Releases everything still made through the interface; resources held elsewhere stay valid
	// objects that draw nothing.
	~RenderManager();

	RenderInterface *GetRenderInterface() const;

	Geometry MakeGeometry(Mesh &&mesh);
	// source is joined to document_path through the system interface; one texture per joined source.
	Texture LoadTexture(const String &source, const String &document_path = String());
	CompiledFilter CompileFilter(const String &name, const Dictionary &parameters);

	// Each layer handle comes from the interface; 0 is the main target, below every pushed layer.
	LayerHandle PushLayer();
	// A warning, and nothing asked of the interface, when no layer is pushed.
	void PopLayer();
	void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
	                     Span<const CompiledFilterHandle> filters);
	// The top of the layer stack, and the one below it; 0 for the main target.
	LayerHandle GetTopLayer() const;
	LayerHandle GetNextLayer() const;
	// The top layer as a mask filter, released through the interface when the answer goes.
	CompiledFilter SaveLayerAsMaskImage();

	// Null is the identity.
	void SetTransform(const Matrix4f *transform);
	void SetScissorRegion(Rectanglei region);
	void DisableScissorRegion();
	// Set starts a new mask; the other operations add to the current one. The transform current at
	// this call is the geometry's.
	void SetClipMask(ClipMaskOperation operation, const Geometry *geometry, Vector2f translation);
	void SetClipMask(ClipMaskList clip_mask_list);
	void DisableClipMask();
	const RenderState &GetState() const { return state; }
	// The size of the target the context draws into, set by the context before each frame.
	void SetViewport(Vector2i dimensions) { viewport = dimensions; }
	Vector2i GetViewport() const { return viewport; }
	void SetState(const RenderState &next);
	// Back to no scissor, no clip mask and no transform.
	void ResetState();

	void ReleaseTextures();
	void ReleaseCompiledGeometry();
	// Releases every texture, compiled geometry and filter made through the interface.
	void Shutdown();

private:
	void ApplyClipMask();

	SharedPtr<detail::RenderResources> resources;
	RenderState state;
	Vector<LayerHandle> layers;
	Vector2i viewport;
};

} // namespace velmor::rml
