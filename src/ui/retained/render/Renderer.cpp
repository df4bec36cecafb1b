#include "ui/retained/render/Renderer.h"

namespace velmor::ui {

ImageSamplingInterface::~ImageSamplingInterface() = default;
LinearMaskInterface::~LinearMaskInterface() = default;

namespace detail {

Renderer::Renderer(Host &owner, RuntimeStatistics &counters) : host(owner), statistics(counters) {}

Rml::CompiledGeometryHandle Renderer::CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) {
	return 0;
}

void Renderer::RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) {}

void Renderer::ReleaseGeometry(Rml::CompiledGeometryHandle) {}

Rml::TextureHandle Renderer::LoadTexture(Rml::Vector2i &, const Rml::String &) {
	return 0;
}

Rml::TextureHandle Renderer::GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) {
	return 0;
}

void Renderer::ReleaseTexture(Rml::TextureHandle) {}

void Renderer::EnableScissorRegion(bool) {}

void Renderer::SetScissorRegion(Rml::Rectanglei) {}

void Renderer::SetImageSampling(std::shared_ptr<const std::array<double, 4>>) {}

bool Renderer::SubmitLinearMask(const LinearMask &, std::shared_ptr<const LinearMask>) {
	return false;
}

void Renderer::EndFrame() {}

void Renderer::DropRecording() {}

void Renderer::ReleaseLayers(CompositionLeaseTable *) {}

} // namespace detail
} // namespace velmor::ui
