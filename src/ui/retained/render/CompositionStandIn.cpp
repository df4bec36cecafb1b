// Stand-ins for what the renderer does not build yet, answering as a renderer without layers or
// recording, so that filtered content shows plainly instead of not at all:
// - a pushed layer is a placeholder on the stack that is never pending, so its draws go straight
//   to the current target; composites do nothing and a pop takes the placeholder off again;
// - no mask image is saved (0) and no linear mask is taken (the caller draws it as geometry);
// - composites ignore the filters they are given;
// - nothing switches recording on, so no frame is ever replayed.

#include "ui/retained/render/Renderer.h"

namespace velmor::ui::detail {

Rml::LayerHandle Renderer::PushLayer() {
	// 0 is the main target and never issued.
	lastLayerHandle = lastLayerHandle == ~uint64_t(0) ? 1 : lastLayerHandle + 1;
	Layer layer;
	layer.handle = lastLayerHandle;
	layer.pending = false;
	layers.push_back(std::move(layer));
	return lastLayerHandle;
}

void Renderer::CompositeLayers(Rml::LayerHandle, Rml::LayerHandle, Rml::BlendMode, Rml::Span<const Rml::CompiledFilterHandle>) {}

void Renderer::PopLayer() {
	if (!layers.empty()) {
		layers.pop_back();
	}
}

Rml::CompiledFilterHandle Renderer::SaveLayerAsMaskImage() {
	return 0;
}

bool Renderer::SubmitLinearMask(const LinearMask &, std::shared_ptr<const LinearMask>) {
	return false;
}

// No slot is ever claimed yet; a slot this renderer holds is simply freed.
void Renderer::ReleaseSlot(uint32_t slot) {
	if (slot == 0 || slot >= COMPOSITION_LEASES || leases == nullptr || (*leases)[slot].renderer != this) {
		return;
	}
	(*leases)[slot] = CompositionLease();
}

} // namespace velmor::ui::detail
