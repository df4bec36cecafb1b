/*
 * Draws the UI core's compiled meshes as stretch pics on a 640 x 480 virtual screen. Meshes and
 * materials wait in maps under handles from one shared counter that starts at 1, which leaves 0 to
 * mean no texture or a failed load. Scissor and transform are state: what was set last applies to
 * each later RenderGeometry call, which works on a copy of the stored mesh.
 */
#include "support/RmlGuiModelBackend.h"

#include <string>

#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"

namespace rmlTest {

namespace Rml = velmor::rml;

namespace {
// The GUI model's virtual screen.
const float virtualWidth = 640.0f, virtualHeight = 480.0f;
} // namespace

Rml::CompiledGeometryHandle RmlGuiModelBackend::CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                                Rml::Span<const int> indices) {
	Compiled compiled;
	compiled.verts.resize(vertices.size());
	for (size_t i = 0; i < vertices.size(); i++) {
		kaDrawVert &v = compiled.verts[i];
		v.Clear();
		v.xyz.Set(vertices[i].position.x, vertices[i].position.y, 0.0f);
		v.st.Set(vertices[i].tex_coord.x, vertices[i].tex_coord.y);
		const Rml::ColourbPremultiplied c = vertices[i].colour;
		v.color[0] = c.red;
		v.color[1] = c.green;
		v.color[2] = c.blue;
		v.color[3] = c.alpha;
	}
	compiled.indexes.assign(indices.begin(), indices.end());
	const uintptr_t handle = next++;
	geometry.emplace(handle, std::move(compiled));
	return handle;
}

// An unknown handle, an absent render system or a null material drops the draw before it is
// counted in draws.
void RmlGuiModelBackend::RenderGeometry(Rml::CompiledGeometryHandle handle, Rml::Vector2f translation,
                                        Rml::TextureHandle texture) {
	auto found = geometry.find(handle);
	if (found == geometry.end() || renderSystem == nullptr) {
		return;
	}
	const kaMaterial *material = nullptr;
	if (texture != 0) {
		// A non-zero handle that is not in the map leaves the material null; it does not fall back
		// to the untextured one.
		auto t = textures.find(texture);
		material = t != textures.end() ? t->second : nullptr;
	} else {
		material = declManager->FindMaterial("_rml/untextured");
	}
	if (material == nullptr) {
		return;
	}
	// In a 1280 x 960 context both factors are 0.5: a vertex at (200,100) moved by (40,20) lands
	// at (120,60).
	const float sx = virtualWidth / float(size.x), sy = virtualHeight / float(size.y);
	// The stored vertices stay in context pixels, so the same handle can be drawn again with
	// another translation.
	std::vector<kaDrawVert> verts = found->second.verts;
	for (kaDrawVert &v : verts) {
		float x = v.xyz.x + translation.x, y = v.xyz.y + translation.y;
		if (transformed) {
			const Rml::Matrix4f &m = transform;
			// z is taken as 0, so the matrix's third column drops out; w is the perspective
			// divisor.
			const float w = m(3, 0) * x + m(3, 1) * y + m(3, 3);
			const float tx = (m(0, 0) * x + m(0, 1) * y + m(0, 3)) / w;
			const float ty = (m(1, 0) * x + m(1, 1) * y + m(1, 3)) / w;
			x = tx;
			y = ty;
		}
		v.xyz.Set(x * sx, y * sy, 0.0f);
	}
	const std::vector<int> &indexes = found->second.indexes;
	draws++;
	if (!scissorEnabled) {
		renderSystem->SetColor4(1, 1, 1, 1);
		renderSystem->DrawStretchPic(verts.data(), indexes.data(), int(verts.size()), int(indexes.size()), material,
		                             false, 0, 0, virtualWidth, virtualHeight);
		return;
	}
	// The GUI model's clipped path keeps no vertex colours: each run of triangles of one colour is
	// drawn in it as the surface colour.
	const float minX = float(scissor.Left()) * sx, minY = float(scissor.Top()) * sy;
	const float maxX = float(scissor.Right()) * sx, maxY = float(scissor.Bottom()) * sy;
	size_t begin = 0;
	// Each run passes all vertices and only a window of the indexes. Triangles coloured red, red,
	// blue give two draws, of 6 and 3 indexes; a triangle's colour is read from its first corner.
	while (begin + 2 < indexes.size()) {
		const unsigned char *c = verts[size_t(indexes[begin])].color;
		size_t end = begin + 3;
		while (end + 2 < indexes.size() && std::equal(c, c + 4, verts[size_t(indexes[end])].color)) {
			end += 3;
		}
		renderSystem->SetColor4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
		renderSystem->DrawStretchPic(verts.data(), indexes.data() + begin, int(verts.size()), int(end - begin), material,
		                             true, minX, minY, maxX, maxY);
		begin = end;
	}
	// Puts back white, or the last run's colour would stay set for whatever is drawn next.
	renderSystem->SetColor4(1, 1, 1, 1);
}

void RmlGuiModelBackend::ReleaseGeometry(Rml::CompiledGeometryHandle handle) {
	geometry.erase(handle);
}

Rml::TextureHandle RmlGuiModelBackend::LoadTexture(Rml::Vector2i &dimensions, const Rml::String &source) {
	const kaMaterial *material = declManager->FindMaterial(("_rml/" + source).c_str(), false);
	if (material == nullptr) {
		return 0;
	}
	// The core is told 1 x 1 for each loaded material, whatever its image size.
	dimensions = {1, 1};
	const uintptr_t handle = next++;
	textures[handle] = material;
	return handle;
}

Rml::TextureHandle RmlGuiModelBackend::GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) {
	refused++;
	return 0;
}

void RmlGuiModelBackend::ReleaseTexture(Rml::TextureHandle texture) {
	textures.erase(texture);
}

// Null turns the transform off. The matrix is copied, so the caller's need not outlive the call.
void RmlGuiModelBackend::SetTransform(const Rml::Matrix4f *matrix) {
	transformed = matrix != nullptr;
	transform = matrix != nullptr ? *matrix : Rml::Matrix4f::Identity();
}

} // namespace rmlTest
