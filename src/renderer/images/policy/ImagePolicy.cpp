#include "renderer/images/policy/ImagePolicy.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"

namespace {

// The renderer's thread, written when it binds and read from any thread.
std::mutex threadMutex;
bool rendererThreadBound = false;
std::thread::id rendererThread;
std::atomic<bool> fullShutdownActive{false};
kaStr lastFailure;
renderImagePolicyCheckpoints_s checkpoints = {false, 0, nullptr, nullptr, nullptr, 0, kaStr(), 0, false};
std::atomic<uint64_t> lastIdentity{0};
std::atomic<uint64_t> mutationEpoch{0};
std::atomic<uint64_t> operationSequence{0};

bool Checkpoint(const char *failure, char *detail, int detailSize) {
	if (failure == nullptr) {
		return true;
	}
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, failure, detailSize);
	}
	return false;
}

// Any thread counts while none is bound.
bool OnRendererThread() {
	std::lock_guard<std::mutex> lock(threadMutex);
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
	std::lock_guard<std::mutex> lock(threadMutex);
	rendererThreadBound = true;
	rendererThread = std::this_thread::get_id();
	return true;
}

bool R_ImagePolicyActive() {
	return checkpoints.active;
}

bool R_ImagePolicyOperationAllowed() {
	if (fullShutdownActive) {
		return false;
	}
	if (!checkpoints.active) {
		return true;
	}
	return checkpoints.operationAllowed != 0 && OnRendererThread();
}

bool R_ImagePolicyContentMutation() {
	const bool rendererThreadCaller = OnRendererThread();
	if (fullShutdownActive && !rendererThreadCaller) {
		return false;
	}
	if (!checkpoints.active) {
		return true;
	}
	return rendererThreadCaller && !checkpoints.refuseContentMutation;
}

bool R_ImagePolicyShouldReload(const kaImage *image) {
	if (image == nullptr) {
		return false;
	}
	if (checkpoints.active) {
		return true; // a request's plan reloads what it does not list
	}
	return image->IsLoaded() || image->generatorFunction != nullptr || image->opts.persistent || image->isScratch ||
	       image->referencedOutsideLevelLoad || image->levelLoadReferenced;
}

bool R_ImagePolicyUsesPreparedContent() {
	return false;
}

int R_ImagePolicyBorrowPreparedContent(kaImage *, kaBinaryImage *, imagePortableContent_t *) {
	return 0;
}

void R_ImagePolicyObserveError(const char *what, int) {
	R_ConsumedPolicyObserveError();
	checkpoints.observedErrors++;
	checkpoints.lastObservedError = what != nullptr ? what : "";
}

uint64_t R_ImagePolicyNewResourceIdentity() {
	uint64_t last = lastIdentity.load();
	do {
		if (last == UINT64_MAX) {
			return 0;
		}
	} while (!lastIdentity.compare_exchange_weak(last, last + 1));
	return last + 1;
}

void R_ImagePolicyLifecycleChanged() {
	mutationEpoch++;
}

void R_ImagePolicyResourceDestroyed() {
	mutationEpoch++;
}

uint64_t R_ImagePolicyMutationEpoch() {
	return mutationEpoch.load();
}

bool R_ImagePolicyRendererThread() {
	std::lock_guard<std::mutex> lock(threadMutex);
	return rendererThreadBound && rendererThread == std::this_thread::get_id();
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

void R_ImagePolicySetNextIdentityForTest(uint64_t next) {
	lastIdentity = next - 1;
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
	owns = true;
}

renderImageOwnerShutdown_t::~renderImageOwnerShutdown_t() {
	if (owns) {
		fullShutdownActive = false;
	}
}

bool renderImageOwnerShutdown_t::Complete() {
	if (!owns || completed) {
		return false;
	}
	completed = true;
	fullShutdownActive = false;
	return globalImages == nullptr || globalImages->IsEmpty();
}

renderImageOperation_t::renderImageOperation_t(kaImage *target, bool isUpload, int lvl, int sd, int w, int h)
    : image(target), upload(isUpload), allowed(R_ImagePolicyOperationAllowed()), level(lvl), side(sd), width(w),
      height(h) {
	imageConsumedLoad_t::BeforeOperation(image);
}

renderImageOperation_t::~renderImageOperation_t() {
	imageConsumedLoad_t::Operation(image, upload, succeeded, level, side, width, height, sequence);
}

void renderImageOperation_t::Succeeded(uint64_t seq) {
	succeeded = true;
	sequence = seq;
}

uint64_t renderImageOperation_t::NextSequence() {
	return ++operationSequence;
}

