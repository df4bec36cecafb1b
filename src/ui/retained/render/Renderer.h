#pragma once

// Stand-in for the render back end of a retained view until the runtime's renderer is built: it
// compiles no geometry, loads no texture and draws nothing, but it keeps the slot's statistics, the
// host and the lease table the real one is bound to.

#include <array>
#include <memory>

#include "ui/retained/RmlNamespace.h"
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
	Renderer(Host &host, RuntimeStatistics &statistics);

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

	void SetImageSampling(std::shared_ptr<const std::array<double, 4>> rectangle) override;
	bool SubmitLinearMask(const LinearMask &mask, std::shared_ptr<const LinearMask> shared) override;

	// The end of a frame; nothing is pending in the stand-in.
	void EndFrame();
	// Drops the recorded frame commands.
	void DropRecording();
	// Clears the lease entries of this renderer's own layers and drops the layers (it has none).
	void ReleaseLayers(CompositionLeaseTable *leases);

	// The lease table while the renderer's slot is in use; null otherwise.
	CompositionLeaseTable *leases = nullptr;

private:
	[[maybe_unused]] Host &host;
	[[maybe_unused]] RuntimeStatistics &statistics;
};

} // namespace detail
} // namespace velmor::ui
