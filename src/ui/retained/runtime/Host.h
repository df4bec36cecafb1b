#pragma once

// The one way the retained views reach the engine. The engine implements it once and hands it to
// every view; the thirteen pure operations are what a host must supply, and the others describe a
// host without the capability, so the runtime falls back to plainer drawing.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/ModelScene.h"
#include "ui/retained/vector/VectorPath.h" // LinearMask, drawn by the host over a layer

namespace velmor::ui {

namespace detail {
class Renderer;
}

// The vertex of every host drawing call: position in viewport pixels, texture coordinates, and the
// colour's four channels in 0..1.
struct Vertex {
	float x = 0.0f;
	float y = 0.0f;
	float u = 0.0f;
	float v = 0.0f;
	float r = 1.0f;
	float g = 1.0f;
	float b = 1.0f;
	float a = 1.0f;

	bool operator==(const Vertex &) const = default;
};

// A rectangle in frame pixels.
struct Bounds {
	float x = 0.0f;
	float y = 0.0f;
	float width = 0.0f;
	float height = 0.0f;

	bool operator==(const Bounds &) const = default;
};

// A font family's metrics at one pixel size, as the host resolves them.
struct FontMetrics {
	float ascent = 0.0f;
	float descent = 0.0f;
	float lineSpacing = 0.0f;
	float xHeight = 0.0f;
};

// One glyph's placement and texture; the empty glyph has all numbers 0 and no material.
struct Glyph {
	float advance = 0.0f;
	float offsetX = 0.0f;
	float offsetY = 0.0f;
	float width = 0.0f;
	float height = 0.0f;
	float u0 = 0.0f;
	float v0 = 0.0f;
	float u1 = 0.0f;
	float v1 = 0.0f;
	std::string material;
};

// One entry of a host's composition lease table: the renderer that holds the layer slot, the size
// the slot was last begun with (0 x 0 never used, 1 x 1 trimmed), the render frame it was last
// claimed, trimmed or composited from in, and whether a layer cache keeps its content.
struct CompositionLease {
	detail::Renderer *renderer = nullptr;
	int32_t width = 0;
	int32_t height = 0;
	uint64_t frame = 0;
	bool cached = false;

	// Frees the entry; its size and stamp stay for the next claim.
	void Free() {
		renderer = nullptr;
		cached = false;
	}
};

// Index 0 is never leased; 1 to 48 are the host's composition layers.
constexpr size_t COMPOSITION_LEASES = 49;
using CompositionLeaseTable = std::array<CompositionLease, COMPOSITION_LEASES>;

class Host {
public:
	Host() = default;
	Host(const Host &) = delete;
	Host &operator=(const Host &) = delete;
	virtual ~Host();

	virtual bool ReadFile(const std::string &path, std::string &content) = 0;
	virtual std::string Translate(const std::string &text) = 0;
	// kind 2 text, 1 boolean, anything else a number; false when there is no such variable.
	virtual bool ReadCVar(const std::string &name, uint64_t kind, std::variant<double, bool, std::string> &value) = 0;
	virtual void Log(bool serious, const std::string &message) = 0;
	// 0 when missing.
	virtual uint64_t LoadMaterial(const std::string &name, int &width, int &height) = 0;
	// width x height RGBA pixels, 4 bytes each.
	virtual uint64_t GenerateTexture(std::span<const std::byte> pixels, int width, int height);
	virtual void ReleaseGeneratedTexture(uint64_t texture);
	virtual bool RenderModelScene(uint64_t lease, const ModelScene &scene, int width, int height, double time,
	                              std::string &imageSource, std::string &error);
	virtual void ReleaseModelScene(uint64_t lease);
	virtual void Draw(const std::vector<Vertex> &vertices, const std::vector<int> &indices, uint64_t texture) = 0;
	virtual void DrawMesh(uint64_t key, uint64_t revision, const std::vector<Vertex> &vertices,
	                      const std::vector<int> &indices, uint64_t texture);
	virtual bool DrawMeshOpacity(uint64_t key, uint64_t revision, float opacity);
	virtual bool CanDrawMeshOpacity(uint64_t key, uint64_t revision) const;
	virtual void ReleaseMesh(uint64_t key);
	virtual uint64_t RenderFrame() const = 0;
	virtual bool BeginLayer(uint32_t slot, int width, int height) = 0;
	virtual bool TrimLayer(uint32_t slot);
	virtual bool CanCacheLayers() const;
	virtual bool CanReplayFrames() const;
	virtual bool CollectTimings() const;
	virtual void CompositeLayer(uint32_t source, uint32_t destination, float opacity, const Bounds &bounds) = 0;
	virtual bool CanCompositeMaskedLayer() const;
	virtual void CompositeMaskedLayer(uint32_t slot, const std::vector<Vertex> &vertices,
	                                  const std::vector<int> &indices, float opacity);
	virtual bool CanDrawLinearMask() const;
	virtual void DrawLinearMask(uint32_t slot, const LinearMask &mask, const Bounds &bounds, float opacity);
	virtual void MaskLayer(uint32_t maskSlot, uint32_t slot, const Bounds &bounds) = 0;
	virtual void EndLayer(uint32_t slot) = 0;
	virtual FontMetrics GetFontMetrics(const std::string &family, int size) = 0;
	virtual Glyph GetGlyph(const std::string &family, int size, uint32_t codepoint) = 0;
	// Lays text out as the engine's own GUIs draw it with their bitmap fonts, in a box of width x
	// height legacy units at the text scale: alignment 0 left, 1 centre, 2 right; window selects the
	// GUI window's layout, otherwise the simple one. One glyph quad each, corners in box units;
	// false when nothing can be laid out (the default: the host has no legacy fonts).
	virtual bool LayoutLegacyText(const std::string &text, const std::string &family, float scale, float width,
	                              float height, int alignment, bool window, std::vector<HudPrimitive> &out);
	virtual uint64_t MultiplyMaterial();
	virtual bool SoftenBackdrop(uint32_t slot, float blur, float saturation, const Bounds &bounds);
	virtual bool CanSoftenBackdropDirect(float blur, float saturation, const Bounds &bounds) const;
	virtual bool SoftenBackdropDirect(float blur, float saturation, const Bounds &bounds);
	virtual bool StreakBackdrop(uint32_t slot, float value, const Bounds &bounds);
	virtual bool GlitchBackdrop(uint32_t slot, float dither, float strength, float phase, const Bounds &bounds);
	virtual bool CanGlitchBackdropDirect(const Bounds &bounds) const;
	virtual bool GlitchBackdropDirect(float dither, float strength, float phase, const Bounds &bounds);

	// The composition lease table, null until the first view initialises on this host; it stays
	// until the host is destroyed.
	CompositionLeaseTable *Leases() const { return leases.get(); }
	CompositionLeaseTable &CreateLeases();

private:
	std::unique_ptr<CompositionLeaseTable> leases;
};

} // namespace velmor::ui
