/*
 * Guards a stretch of checked image work, an attempt, against changes around it: cvars, thread,
 * resource lifecycle and device lifetime. One shared PolicyState holds the active attempt, the
 * renderer thread and a running owner shutdown under policyMutex, with atomic counters beside
 * them. renderImageOperation_t wraps an allocation or upload: its constructor asks for permission,
 * and its destructor reports to the load observation and files a receipt with the attempt. The
 * first failure stays with the attempt and makes its later checks answer false. Cvars are read
 * before the mutex is taken.
 */
#include "renderer/images/policy/ImagePolicy.h"

#include <algorithm>
#include <atomic>
#include <new>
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

// The order matters: ReadPolicy passes the values by position when it builds renderImagePolicy_t.
const char *const policyCvarNames[8] = {
    "image_downSize",     "image_downSizeLimit",     "image_downSizeSpecular",         "image_downSizeSpecularLimit",
    "image_downSizeBump", "image_downSizeBumpLimit", "image_usePrecompressedTextures", "image_ignoreHighQuality"};

kaCVar *FindPolicyCvar(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
}

} // namespace

// Built on first use, so code that runs during static initialisation can already call it.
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

// The caller must hold policyMutex. Only the first failure is kept, so the text names the cause
// rather than something that followed from it.
void FailLocked(Attempt &attempt, const char *message, int nativeCode) {
	if (attempt.Failed()) {
		return;
	}
	// A failure without a message gets a general one, so the stored error text is not blank.
	if (message == nullptr || message[0] == '\0') {
		message = "Image policy work failed";
	}
	// A native code of 0 means there is none; 5 appends " (native 5)". snprintf cuts a text that
	// is too long and still terminates it.
	if (nativeCode != 0) {
		std::snprintf(attempt.error, sizeof(attempt.error), "%s (native %d)", message, nativeCode);
	} else {
		std::snprintf(attempt.error, sizeof(attempt.error), "%s", message);
	}
}

void Fail(const char *message, int nativeCode) {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// Without an active attempt there is nothing to fail, and the message is dropped.
	if (state.active != nullptr) {
		FailLocked(*state.active, message, nativeCode);
	}
}

// Returns false so that a failing caller can set the text and return in one statement.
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
		// A missing cvar reads as 0. A negative one turns into a huge unsigned value, so -1
		// becomes 4294967295 and ValidPolicy refuses it.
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

// A lease with a zero part equals nothing, not even itself. Testing a alone is enough, since b
// must then have the same values.
bool SameLease(const renderImageRecoveryLease_t &a, const renderImageRecoveryLease_t &b) {
	return a.ownerEpoch != 0 && a.ownerLease != 0 && a.preparation != 0 && a.ownerEpoch == b.ownerEpoch &&
	       a.ownerLease == b.ownerLease && a.preparation == b.preparation;
}

// Collects its outside readings first, then judges them under the lock. Each test runs in turn,
// but FailLocked keeps the first message; an attempt that failed earlier also returns false, with
// its original error.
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
			// Both the cvar object and its text must be unchanged. One that was absent when
			// recorded and exists now counts as a change, and so does the reverse.
			dependenciesSame = current == attempt.dependencyCvars[i] &&
			                   (current == nullptr || attempt.dependencyValues[i] == current->GetString());
		}
	}

	std::lock_guard<std::mutex> lock(state.policyMutex);
	// An attempt without a start epoch fails as well, because 0 is also the value of an epoch that
	// has ended for good.
	if (attempt.startEpoch == 0 || state.resourceMutationEpoch.load() != attempt.startEpoch) {
		FailLocked(attempt, "Resource lifecycle or unowned content changed during checked work");
		// The prepared content was made for the earlier state, so recovery is marked invalid too;
		// Complete of an owner shutdown clears the mark.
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
	// newLifetimeHandle is compared with the presentation's failure count, so an interruption is
	// noticed even if the generation stayed the same.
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
	// Values already set are kept, so a test can supply its own identity or an epoch that is out
	// of date.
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
	// Leaves the state alone if another attempt has become the active one.
	if (state.active == &attempt) {
		state.active = nullptr;
	}
}

// The caller must hold policyMutex. Until a thread has been bound, no thread counts as the
// renderer thread.
bool OnRendererThreadLocked(const PolicyState &state) {
	return state.rendererThreadBound && state.rendererThread == std::this_thread::get_id();
}

} // namespace velmor::imagePolicy

using namespace velmor::imagePolicy;

namespace {

std::atomic<uint64_t> operationSequence{0};

// Generated, scratch and persistent images rebuild themselves; only plain ones carry file content.
bool PlainImage(const kaImage &image) {
	return image.generatorFunction == nullptr && !image.isScratch && !image.opts.persistent;
}

} // namespace

bool R_ImagePolicyBindRendererThread() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// Refused during an owner shutdown, even on the thread already bound.
	if (state.fullOwnerShutdown != nullptr) {
		return false;
	}
	if (!state.rendererThreadBound) {
		state.rendererThreadBound = true;
		state.rendererThread = std::this_thread::get_id();
		return true;
	}
	if (state.rendererThread == std::this_thread::get_id()) {
		return true;
	}
	// The binding never moves to a second thread. A call from one also fails the running attempt,
	// whose work relies on a single thread.
	if (state.active != nullptr) {
		FailLocked(*state.active, "Renderer initialization changed threads");
	}
	return false;
}

bool R_ImagePolicyRendererThread() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	return OnRendererThreadLocked(state);
}

bool R_ImagePolicyActive() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	return state.active != nullptr;
}

uint64_t R_ImagePolicyNewResourceIdentity() {
	std::atomic<uint64_t> &counter = State().resourceIdentityCounter;
	uint64_t last = counter.load();
	do {
		// The counter stops at its maximum instead of wrapping, so no identity is given out twice.
		// 0 tells the caller there is none, and a consumed load then stays inactive.
		if (last == UINT64_MAX) {
			return 0;
		}
	} while (!counter.compare_exchange_weak(last, last + 1));
	return last + 1;
}

void R_ImagePolicyResourceDestroyed() {
	// Touches only the atomic, so no lock is needed. A running attempt finds out at its next
	// check, when the epoch differs from its start epoch.
	AdvanceEpoch(State().resourceMutationEpoch);
}

void R_ImagePolicyLifecycleChanged() {
	AdvanceEpoch(State().resourceMutationEpoch);
}

uint64_t R_ImagePolicyMutationEpoch() {
	return State().resourceMutationEpoch.load();
}

bool R_ImagePolicyContentMutation() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	const bool onThread = OnRendererThreadLocked(state);
	// During an owner shutdown only the renderer thread may still change content.
	if (state.fullOwnerShutdown != nullptr && !onThread) {
		return false;
	}
	Attempt *attempt = state.active;
	// With no attempt running, the change is allowed and advances the epoch, so anything compared
	// with an earlier value sees it.
	if (attempt == nullptr) {
		AdvanceEpoch(state.resourceMutationEpoch);
		return true;
	}
	// Preparation may only read, so the change is refused and the attempt fails. The epoch
	// advances as well.
	if (attempt->preparation) {
		AdvanceEpoch(state.resourceMutationEpoch);
		FailLocked(*attempt, "Resource mutation during read-only recovery preparation");
		return false;
	}
	if (!onThread) {
		AdvanceEpoch(state.resourceMutationEpoch);
		FailLocked(*attempt, "Content mutation crossed the renderer thread");
		return false;
	}
	// A permitted change by the attempt itself does not advance the epoch; otherwise the attempt
	// would fail its own comparison at the next check.
	if (state.resourceMutationEpoch.load() != attempt->startEpoch) {
		FailLocked(*attempt, "Resource lifecycle changed before content mutation");
		if (attempt->executesPrepared) {
			state.recoveryInvalidated = true;
		}
	}
	return !attempt->Failed();
}

bool R_ImagePolicyOperationAllowed() {
	PolicyState &state = State();
	// With no attempt running there is nothing to compare the cvars with: every image a level or a
	// material names asks this, and it cost eight cvar lookups by name each time.
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		if (state.fullOwnerShutdown != nullptr) {
			return false;
		}
		if (state.active == nullptr) {
			return true;
		}
	}
	// Read before the lock: cvar lookups take the cvar system's own.
	const velmor::imagePolicy::renderImagePolicy_t cvars = ReadPolicy();
	// The lock was released while the cvars were read, so a shutdown may have begun or the attempt
	// ended. Both are tested again before the attempt is used.
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.fullOwnerShutdown != nullptr) {
		return false;
	}
	Attempt *attempt = state.active;
	if (attempt == nullptr) {
		return true;
	}
	// The first matching reason is recorded. The policy comparison comes last, and the answer is
	// also false if the attempt had failed before this call.
	if (attempt->preparation) {
		FailLocked(*attempt, "Native resource operation during recovery preparation");
	} else if (!OnRendererThreadLocked(state)) {
		FailLocked(*attempt, "Image policy work crossed the renderer thread");
	} else if (state.resourceMutationEpoch.load() != attempt->startEpoch) {
		FailLocked(*attempt, "Resource lifecycle changed before image work");
	} else if (!SamePolicy(cvars, attempt->request.policy)) {
		FailLocked(*attempt, "Image policy changed before backend resource work");
	}
	return !attempt->Failed();
}

void R_ImagePolicyObserveError(const char *message, int nativeCode) {
	// The consumed loads are told even when no attempt is active; Fail alone would then have no
	// effect.
	R_ConsumedPolicyObserveError();
	Fail(message, nativeCode);
}

bool R_ImagePolicyShouldReload(const kaImage *image) {
	if (image == nullptr) {
		return false;
	}
	{
		PolicyState &state = State();
		std::lock_guard<std::mutex> lock(state.policyMutex);
		if (state.active != nullptr) {
			// During an attempt its proofs decide: an image that has none is reloaded, and one
			// that has follows its own flag.
			const auto proof = state.active->proofs.find(image);
			return proof == state.active->proofs.end() || proof->second.reload;
		}
	}
	// Outside an attempt, an image is reloaded if it is on the device, rebuilds itself or is
	// referenced.
	return image->IsLoaded() || image->generatorFunction != nullptr || image->opts.persistent || image->isScratch ||
	       image->referencedOutsideLevelLoad || image->levelLoadReferenced;
}

bool R_ImagePolicyUsesPreparedContent() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	return state.active != nullptr && state.active->executesPrepared;
}

/*
==============================================================
	Receipts of device operations
==============================================================
*/

renderImageOperation_t::renderImageOperation_t(kaImage *target, bool isUpload, int lvl, int sd, int w, int h)
    : image(target), upload(isUpload), allowed(R_ImagePolicyOperationAllowed()), level(lvl), side(sd), width(w),
      height(h) {
	// Runs whether or not the operation was allowed, so a refused one also drops the record of an
	// image that is not being loaded.
	imageConsumedLoad_t::BeforeOperation(image);
	// Asked for plain images only. The call can advance the mutation epoch, so it is more than a
	// question.
	if (image != nullptr && PlainImage(*image) && !R_ImagePolicyContentMutation()) {
		allowed = false;
	}
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// The identity is kept rather than a pointer, so the destructor can tell if another attempt
	// has taken over. Before the device reload begins it is not set, and no receipt is filed.
	if (state.active != nullptr && state.active->deviceReloadBegun) {
		attempt = state.active->identity;
	}
}

renderImageOperation_t::~renderImageOperation_t() {
	// The load observation is told first and in every case, even without an attempt. Succeeded has
	// to be called before the scope ends for the operation to count.
	imageConsumedLoad_t::Operation(image, upload, succeeded, level, side, width, height, sequence);
	if (attempt == 0) {
		return;
	}
	renderDisplayPresentation_t presentation{};
	R_GetDisplayPresentation(&presentation);

	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	Attempt *current = state.active;
	if (current == nullptr || current->identity != attempt) {
		return;
	}
	if (!allowed) {
		FailLocked(*current, upload ? "Backend image upload was refused" : "Backend image allocation was refused");
		return;
	}
	// An operation that did not complete leaves no receipt; its image then fails verification.
	if (!succeeded || image == nullptr) {
		return;
	}
	// The reload must run on a newer device: an attempt started at generation 4 accepts receipts
	// from 5 on.
	if (presentation.generation <= current->startPresentation.generation) {
		FailLocked(*current, "Image operation used the old device lifetime");
		return;
	}
	ImageProof *proof = nullptr;
	// Adding a proof can run out of memory, and an exception leaving a destructor would end the
	// program, so it becomes a failure of the attempt.
	try {
		const auto found = current->proofs.find(image);
		if (found != current->proofs.end()) {
			// An image that already has a proof is not held to the limit; only a new entry is.
			proof = &found->second;
		} else if (static_cast<int>(current->proofs.size()) >= MAX_CHECKED_IMAGES) {
			FailLocked(*current, "Image policy inventory exceeded its budget during reload");
			return;
		} else {
			proof = &current->proofs[image];
		}
	} catch (const std::bad_alloc &) {
		FailLocked(*current, "Image receipt storage allocation failed");
		return;
	}
	const uint64_t instance = image->instanceIdentity;
	// Proofs are keyed by address, so a new image created where an old one was destroyed would
	// find the old proof. The instance identity tells them apart.
	if (instance == 0 || (proof->instance != 0 && proof->instance != instance)) {
		state.recoveryInvalidated = true;
		FailLocked(*current, "Image instance changed during resource operation");
		return;
	}
	proof->instance = instance;

	velmor::imagePolicy::renderImagePolicyResult_t &receipt = current->receipt;
	// An allocation restarts the proof: the masks are cleared, because uploads into earlier
	// storage say nothing about this one. The device and storage generations noted here are what
	// later uploads must match.
	if (!upload) {
		proof->allocated = true;
		proof->defaulted = image->defaulted;
		proof->lifetime = presentation.generation;
		proof->allocationGeneration = image->storageGeneration;
		for (uint32_t &mask : proof->uploadMasks) {
			mask = 0;
		}
		// Fails instead of letting the count wrap to 0.
		if (receipt.allocationReceipts == UINT32_MAX) {
			FailLocked(*current, "Image allocation receipt overflow");
			return;
		}
		receipt.allocationReceipts++;
		return;
	}
	// An upload counts only after an allocation in the same device lifetime and into the same
	// storage.
	if (!proof->allocated || proof->lifetime != presentation.generation ||
	    proof->allocationGeneration != image->storageGeneration) {
		FailLocked(*current, "Image upload has no matching allocation");
		return;
	}
	if (receipt.uploadReceipts == UINT32_MAX) {
		FailLocked(*current, "Image upload receipt overflow");
		return;
	}
	receipt.uploadReceipts++;
	const int levels = image->opts.numLevels;
	// An upload with another size or level is still counted above but sets no bit, so that level
	// stays unproven. For a 256 by 256 image, level 3 must be 32 by 32 and sets bit 3, value 8.
	if (level >= 0 && level < levels && level <= 30 && side >= 0 && side <= 5 &&
	    width == std::max(1, image->opts.width >> level) && height == std::max(1, image->opts.height >> level)) {
		proof->uploadMasks[side] |= 1u << level;
	}
}

void renderImageOperation_t::Succeeded(uint64_t seq) {
	succeeded = true;
	sequence = seq;
}

uint64_t renderImageOperation_t::NextSequence() {
	// Incremented before it is returned, so the first number handed out is 1.
	return ++operationSequence;
}

/*
==============================================================
	The owner shutdown
==============================================================
*/

renderImageOwnerShutdown_t::renderImageOwnerShutdown_t() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// Checked work in progress is failed, and this shutdown does not take ownership, so its
	// Complete will return false.
	if (state.active != nullptr) {
		FailLocked(*state.active, "Full renderer shutdown interrupted checked image work");
		return;
	}
	// One shutdown at a time: a nested one owns nothing and its destructor changes nothing.
	if (state.fullOwnerShutdown != nullptr) {
		return;
	}
	if (!state.rendererThreadBound) {
		state.rendererThreadBound = true;
		state.rendererThread = std::this_thread::get_id();
	}
	if (OnRendererThreadLocked(state)) {
		owns = true;
		// Remembered so that Complete can tell whether the image manager was replaced in the
		// meantime.
		imageManager = globalImages;
		// From here until the destructor runs, R_ImagePolicyOperationAllowed and
		// R_ImagePolicyBindRendererThread answer false.
		state.fullOwnerShutdown = this;
	}
}

renderImageOwnerShutdown_t::~renderImageOwnerShutdown_t() {
	if (!owns) {
		return;
	}
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// Whatever a shutdown that did not complete left behind cannot be trusted by a recovery.
	if (!completed) {
		state.recoveryInvalidated = true;
	}
	if (state.fullOwnerShutdown == this) {
		state.fullOwnerShutdown = nullptr;
	}
}

bool renderImageOwnerShutdown_t::Complete() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// Only the owner may complete, once, on the renderer thread, and the image manager must be the
	// same one and empty. On refusal nothing is changed, so the call can be repeated after the
	// images are gone.
	if (!owns || completed || state.active != nullptr || !OnRendererThreadLocked(state) ||
	    globalImages != imageManager || (imageManager != nullptr && !imageManager->IsEmpty())) {
		return false;
	}
	state.preparedRecovery.reset();
	state.recovery.reset();
	state.recoveryEpoch = 0;
	// With the old recovery data dropped there is nothing left for the mark to apply to. The epoch
	// then advances, so work that noted the earlier value no longer matches.
	state.recoveryInvalidated = false;
	AdvanceEpoch(state.resourceMutationEpoch);
	completed = true;
	return true;
}
