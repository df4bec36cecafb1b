/*
 * Gives a host the behaviour of one without the optional drawing abilities: texture and material
 * handles are 0, attempted effects return false, and releases do nothing. Frame replay and timing
 * collection are the exceptions, on unless a host overrides them. The one piece of state kept here
 * is the composition lease table, built on first request.
 */
#include "ui/retained/runtime/Host.h"

namespace velmor::ui {

Host::~Host() = default;

uint64_t Host::GenerateTexture(std::span<const std::byte>, int, int) {
	return 0;
}

void Host::ReleaseGeneratedTexture(uint64_t) {}

bool Host::RenderModelScene(uint64_t, const ModelScene &, int, int, double, std::string &, std::string &error) {
	error = "Model previews are unavailable on this host";
	return false;
}

void Host::ReleaseModelScene(uint64_t) {}

// Drops the key and revision and submits the whole geometry again on each call. Nothing is
// retained under a key, which is why DrawMeshOpacity below has no mesh to redraw and answers
// false.
void Host::DrawMesh(uint64_t, uint64_t, const std::vector<Vertex> &vertices, const std::vector<int> &indices,
                    uint64_t texture) {
	Draw(vertices, indices, texture);
}

bool Host::DrawMeshOpacity(uint64_t, uint64_t, float) {
	return false;
}

bool Host::CanDrawMeshOpacity(uint64_t, uint64_t) const {
	return false;
}

void Host::ReleaseMesh(uint64_t) {}

bool Host::TrimLayer(uint32_t) {
	return false;
}

bool Host::CanCacheLayers() const {
	return false;
}

bool Host::CanReplayFrames() const {
	return true;
}

bool Host::CollectTimings() const {
	return true;
}

bool Host::CanCompositeMaskedLayer() const {
	return false;
}

// Draws nothing and has no result to say so; the query above is what tells a caller not to rely on
// it.
void Host::CompositeMaskedLayer(uint32_t, const std::vector<Vertex> &, const std::vector<int> &, float) {}

bool Host::CanDrawLinearMask() const {
	return false;
}

void Host::DrawLinearMask(uint32_t, const LinearMask &, const Bounds &, float) {}

bool Host::LayoutLegacyText(const std::string &, const std::string &, float, float, float, int, bool,
                            std::vector<HudPrimitive> &) {
	return false;
}

uint64_t Host::MultiplyMaterial() {
	return 0;
}

bool Host::SoftenBackdrop(uint32_t, float, float, const Bounds &) {
	return false;
}

bool Host::CanSoftenBackdropDirect(float, float, const Bounds &) const {
	return false;
}

bool Host::SoftenBackdropDirect(float, float, const Bounds &) {
	return false;
}

bool Host::StreakBackdrop(uint32_t, float, const Bounds &) {
	return false;
}

bool Host::GlitchBackdrop(uint32_t, float, float, float, const Bounds &) {
	return false;
}

bool Host::CanGlitchBackdropDirect(const Bounds &) const {
	return false;
}

bool Host::GlitchBackdropDirect(float, float, float, const Bounds &) {
	return false;
}

// Later calls return the same table, so leases already claimed survive another view's
// initialisation.
CompositionLeaseTable &Host::CreateLeases() {
	if (leases == nullptr) {
		leases = std::make_unique<CompositionLeaseTable>();
	}
	return *leases;
}

} // namespace velmor::ui
