#include "renderer/images/policy/ImagePolicy.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/cvars/CVarSystem.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace velmor::imagePolicy {

namespace {

const char *const policyCvarNames[8] = {
    "image_downSize",     "image_downSizeLimit",     "image_downSizeSpecular",         "image_downSizeSpecularLimit",
    "image_downSizeBump", "image_downSizeBumpLimit", "image_usePrecompressedTextures", "image_ignoreHighQuality"};

kaCVar *FindPolicyCvar(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
}

} // namespace

PolicyState &State() {
	static PolicyState state;
	return state;
}

void AdvanceEpoch(std::atomic<uint64_t> &epoch) {
	uint64_t current = epoch.load();
	// 0 means invalidated for good; the largest value wraps into it.
	while (current != 0 && !epoch.compare_exchange_weak(current, current + 1)) {
	}
}

void FailLocked(Attempt &attempt, const char *message, int nativeCode) {
	if (attempt.Failed()) {
		return;
	}
	if (message == nullptr || message[0] == '\0') {
		message = "Image policy work failed";
	}
	if (nativeCode != 0) {
		std::snprintf(attempt.error, sizeof(attempt.error), "%s (native %d)", message, nativeCode);
	} else {
		std::snprintf(attempt.error, sizeof(attempt.error), "%s", message);
	}
}

void Fail(const char *message, int nativeCode) {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.active != nullptr) {
		FailLocked(*state.active, message, nativeCode);
	}
}

bool SetError(char *error, int size, const char *message) {
	if (error != nullptr && size > 0) {
		kaStr::Copynz(error, message != nullptr ? message : "", size);
	}
	return false;
}

renderImagePolicy_t ReadPolicy() {
	uint32_t values[8];
	for (int i = 0; i < 8; i++) {
		const kaCVar *cvar = FindPolicyCvar(policyCvarNames[i]);
		values[i] = cvar != nullptr ? static_cast<uint32_t>(cvar->GetInteger()) : 0;
	}
	return renderImagePolicy_t{values[0], values[1], values[2], values[3],
	                           values[4], values[5], values[6], values[7]};
}

bool ValidPolicy(const renderImagePolicy_t &policy) {
	return policy.downSize <= 1 && policy.downSizeSpecular <= 1 && policy.downSizeBump <= 1 &&
	       policy.ignoreHighQuality <= 1 && policy.downSizeLimit <= 32768 && policy.downSizeSpecularLimit <= 32768 &&
	       policy.downSizeBumpLimit <= 32768 && policy.usePrecompressedTextures <= 2;
}

bool SamePolicy(const renderImagePolicy_t &a, const renderImagePolicy_t &b) {
	return a.downSize == b.downSize && a.downSizeLimit == b.downSizeLimit && a.downSizeSpecular == b.downSizeSpecular &&
	       a.downSizeSpecularLimit == b.downSizeSpecularLimit && a.downSizeBump == b.downSizeBump &&
	       a.downSizeBumpLimit == b.downSizeBumpLimit && a.usePrecompressedTextures == b.usePrecompressedTextures &&
	       a.ignoreHighQuality == b.ignoreHighQuality;
}

bool SameLease(const renderImageRecoveryLease_t &a, const renderImageRecoveryLease_t &b) {
	return a.ownerEpoch != 0 && a.ownerLease != 0 && a.preparation != 0 && a.ownerEpoch == b.ownerEpoch &&
	       a.ownerLease == b.ownerLease && a.preparation == b.preparation;
}

bool Check(Attempt &attempt, char *error, int size, bool newLifetime) {
	PolicyState &state = State();
	const renderImagePolicy_t cvars = ReadPolicy();
	renderDisplayPresentation_t presentation{};
	R_GetDisplayPresentation(&presentation);
	// The dependencies' strings are compared outside the lock: cvar lookups take their own.
	bool dependenciesSame = true;
	if (attempt.retainsDependencies) {
		for (int i = 0; i < DEPENDENCY_COUNT && dependenciesSame; i++) {
			const kaCVar *current = FindPolicyCvar(dependencyNames[i]);
			dependenciesSame = current == attempt.dependencyCvars[i] &&
			                   (current == nullptr || attempt.dependencyValues[i] == current->GetString());
		}
	}

	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (attempt.startEpoch == 0 || state.resourceMutationEpoch.load() != attempt.startEpoch) {
		FailLocked(attempt, "Resource lifecycle or unowned content changed during checked work");
		if (attempt.executesPrepared) {
			state.recoveryInvalidated = true;
		}
	}
	if (!dependenciesSame) {
		FailLocked(attempt, "An inherited image-loader dependency changed during restart");
	}
	if (state.active != &attempt || !SamePolicy(cvars, attempt.request.policy)) {
		FailLocked(attempt, "Image policy changed during checked resource work");
	}
	if (newLifetime && (presentation.available != 1 || presentation.generation != attempt.newLifetimeGeneration ||
	                    presentation.failures != attempt.newLifetimeHandle)) {
		FailLocked(attempt, "Renderer lifetime or outcome changed during image policy work");
	}
	if (!attempt.Failed()) {
		return true;
	}
	return SetError(error, size, attempt.error);
}

bool BeginAttemptForTest(Attempt &attempt) {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.active != nullptr) {
		return false;
	}
	if (attempt.identity == 0) {
		attempt.identity = ++state.nextAttempt;
	}
	if (attempt.startEpoch == 0) {
		attempt.startEpoch = state.resourceMutationEpoch.load();
	}
	state.active = &attempt;
	return true;
}

void EndAttemptForTest(Attempt &attempt) {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.active == &attempt) {
		state.active = nullptr;
	}
}

} // namespace velmor::imagePolicy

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

