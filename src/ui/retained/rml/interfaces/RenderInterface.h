#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// What the core draws through. The first eight operations are the minimum a back end provides; the
// clip masks, transforms, layers, filters and shaders may be left out, in which case nothing is
// drawn for them. The order of the operations is the back ends' contract: keep it.
class RenderInterface {
public:
	RenderInterface() = default;
	RenderInterface(const RenderInterface &) = delete;
	RenderInterface &operator=(const RenderInterface &) = delete;
	virtual ~RenderInterface();

	virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) = 0;
	virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
	virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
	// 0 when the texture cannot be loaded; dimensions is set on success.
	virtual TextureHandle LoadTexture(Vector2i &texture_dimensions, const String &source) = 0;
	// Premultiplied RGBA rows of source_dimensions.
	virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
	virtual void ReleaseTexture(TextureHandle texture) = 0;
	virtual void EnableScissorRegion(bool enable) = 0;
	virtual void SetScissorRegion(Rectanglei region) = 0;

	virtual void EnableClipMask(bool enable);
	virtual void RenderToClipMask(ClipMaskOperation operation, CompiledGeometryHandle geometry, Vector2f translation);
	// Null restores the identity.
	virtual void SetTransform(const Matrix4f *transform);
	virtual LayerHandle PushLayer();
	virtual void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
	                             Span<const CompiledFilterHandle> filters);
	virtual void PopLayer();
	virtual TextureHandle SaveLayerAsTexture();
	virtual CompiledFilterHandle SaveLayerAsMaskImage();
	virtual CompiledFilterHandle CompileFilter(const String &name, const Dictionary &parameters);
	virtual void ReleaseFilter(CompiledFilterHandle filter);
	virtual CompiledShaderHandle CompileShader(const String &name, const Dictionary &parameters);
	virtual void RenderShader(CompiledShaderHandle shader, CompiledGeometryHandle geometry, Vector2f translation,
	                          TextureHandle texture);
	virtual void ReleaseShader(CompiledShaderHandle shader);
};

} // namespace velmor::rml
