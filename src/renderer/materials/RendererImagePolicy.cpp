#include "renderer/materials/RendererImagePolicy.h"

#include <thread>

#include "renderer/materials/ImageManager.h"

namespace {

bool rendererThreadBound = false;
std::thread::id rendererThread;
bool fullShutdownActive = false;
kaStr lastFailure;

bool OnRendererThread() {
	return !rendererThreadBound || rendererThread == std::this_thread::get_id();
}

} // namespace

bool R_ImagePolicyBindRendererThread() {
	if (fullShutdownActive) {
		return false;
	}
	if (!OnRendererThread()) {
		lastFailure = "Renderer initialization changed threads";
		return false;
	}
	rendererThreadBound = true;
	rendererThread = std::this_thread::get_id();
	return true;
}

bool R_ImagePolicyActive() {
	// No checked image operation exists before the image manager lands.
	return false;
}

const kaStr &R_ImagePolicyLastFailure() {
	return lastFailure;
}

renderImageOwnerShutdown_t::renderImageOwnerShutdown_t() {
	if (R_ImagePolicyActive()) {
		lastFailure = "Full renderer shutdown interrupted checked image work";
		return;
	}
	if (fullShutdownActive || !OnRendererThread()) {
		return;
	}
	fullShutdownActive = true;
	held = true;
}

renderImageOwnerShutdown_t::~renderImageOwnerShutdown_t() {
	Complete();
}

bool renderImageOwnerShutdown_t::Complete() {
	if (!held) {
		return false;
	}
	held = false;
	fullShutdownActive = false;
	return globalImages == nullptr || globalImages->IsEmpty();
}
