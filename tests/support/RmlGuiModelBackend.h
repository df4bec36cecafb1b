#pragma once

// A render interface for the retained UI core that draws through the engine's GUI model: geometry
// is kept as kaDrawVert arrays, drawn with DrawStretchPic on the 640 x 480 virtual screen (context
// pixels scaled to it), clipped to the scissor by the GUI model. Textures are the materials
// "_rml/<source>", untextured geometry "_rml/untextured"; both blend premultiplied colours
// (GL_ONE, GL_ONE_MINUS_SRC_ALPHA) with vertexColor. Layers, clip masks and filters are refused.

#include <map>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "ui/retained/rml/interfaces/RenderInterface.h"

class kaMaterial;

namespace rmlTest {

class RmlGuiModelBackend : public velmor::rml::RenderInterface {
public:
	explicit RmlGuiModelBackend(velmor::rml::Vector2i contextSize) : size(contextSize) {}

	velmor::rml::CompiledGeometryHandle CompileGeometry(velmor::rml::Span<const velmor::rml::Vertex> vertices,
	                                                    velmor::rml::Span<const int> indices) override;
	void RenderGeometry(velmor::rml::CompiledGeometryHandle geometry, velmor::rml::Vector2f translation,
	                    velmor::rml::TextureHandle texture) override;
	void ReleaseGeometry(velmor::rml::CompiledGeometryHandle geometry) override;
	velmor::rml::TextureHandle LoadTexture(velmor::rml::Vector2i &dimensions, const velmor::rml::String &source) override;
	velmor::rml::TextureHandle GenerateTexture(velmor::rml::Span<const velmor::rml::byte> source,
	                                           velmor::rml::Vector2i dimensions) override;
	void ReleaseTexture(velmor::rml::TextureHandle texture) override;
	void EnableScissorRegion(bool enable) override { scissorEnabled = enable; }
	void SetScissorRegion(velmor::rml::Rectanglei region) override { scissor = region; }
	void SetTransform(const velmor::rml::Matrix4f *transform) override;
	velmor::rml::LayerHandle PushLayer() override {
		refused++;
		return 0;
	}
	void EnableClipMask(bool enable) override { refused += enable ? 1 : 0; }

	// Calls this back end does not draw.
	int refused = 0;
	int draws = 0;

private:
	struct Compiled {
		std::vector<kaDrawVert> verts;
		std::vector<int> indexes;
	};

	velmor::rml::Vector2i size;
	std::map<uintptr_t, Compiled> geometry;
	std::map<uintptr_t, const kaMaterial *> textures;
	uintptr_t next = 1;
	bool scissorEnabled = false;
	velmor::rml::Rectanglei scissor;
	bool transformed = false;
	velmor::rml::Matrix4f transform = velmor::rml::Matrix4f::Identity();
};

} // namespace rmlTest
