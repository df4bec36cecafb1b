/*
 * Guards the renderer's lifecycle with state shared across the file: the owning thread, a flag for
 * a running full shutdown, the last failure text and the checkpoint record. Binding a thread and
 * constructing a shutdown holder both consult that state. While a holder has the role, new binds
 * are refused, until Complete or the destructor gives it up.
 */
#include "renderer/materials/RendererImagePolicy.h"

#include <thread>

#include "renderer/materials/ImageManager.h"

namespace {

bool rendererThreadBound = false;
std::thread::id rendererThread;
bool fullShutdownActive = false;
kaStr lastFailure;
renderImagePolicyCheckpoints_s checkpoints = {false, 0, nullptr, nullptr, nullptr, 0, kaStr(), 0};

// A null sentence passes and leaves detail untouched; the text is copied only when the caller
// supplied a buffer with room.
bool Checkpoint(const char *failure, char *detail, int detailSize) {
	if (failure == nullptr) {
		return true;
	}
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, failure, detailSize);
	}
	return false;
}

bool OnRendererThread() {
	// Until the first bind, every thread counts as the renderer's.
	return !rendererThreadBound || rendererThread == std::this_thread::get_id();
}

} // namespace

bool R_ImagePolicyBindRendererThread() {
	// Tested before the thread, so a bind refused during a shutdown leaves lastFailure as it was.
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
	return checkpoints.active;
}

int R_ImagePolicyOperationAllowed() {
	return checkpoints.operationAllowed;
}

void R_ImagePolicyObserveError(const char *what, int) {
	checkpoints.observedErrors++;
	checkpoints.lastObservedError = what != nullptr ? what : "";
}

bool R_ImagePolicyBeforeTeardown(char *detail, int detailSize) {
	return Checkpoint(checkpoints.failBeforeTeardown, detail, detailSize);
}

void R_ImagePolicyBeginDeviceReload() {
	checkpoints.deviceReloadsBegun++;
}

bool R_ImagePolicyAfterDeviceReload(char *detail, int detailSize) {
	return Checkpoint(checkpoints.failAfterDeviceReload, detail, detailSize);
}

bool R_ImagePolicyFinish(char *detail, int detailSize) {
	return Checkpoint(checkpoints.failFinish, detail, detailSize);
}

renderImagePolicyCheckpoints_s &R_ImagePolicyCheckpointsForTest() {
	return checkpoints;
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
	// Cleared first, so the destructor does nothing after an explicit Complete.
	held = false;
	fullShutdownActive = false;
	return globalImages == nullptr || globalImages->IsEmpty();
}
