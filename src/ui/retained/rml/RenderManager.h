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

// The resources made through one render interface. The core keeps one per interface and releases
// each resource through the interface it was made with.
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

	void ReleaseAllTextures();
	void ReleaseAllCompiledGeometry();

private:
	SharedPtr<detail::RenderResources> resources;
};

} // namespace velmor::rml
