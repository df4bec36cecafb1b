/*
 * Carries out a checked video restart under a changed image policy and publishes a receipt only
 * when the reload has been proven. R_TryImagePolicyRestart claims the one active attempt, and
 * RunAttempt runs the preflight and then the full video restart. That restart calls back through
 * the hooks in order: before teardown, device reload begun, after reload, finish. The hooks find
 * the attempt through State() and pass while none is active. Failures collect in the attempt's
 * error slot, where the first one stays. policyMutex is taken afresh for each short access, so
 * helpers that lock it must not be called while it is held.
 */
#include <GL/glew.h>

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/WindowLayer.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/display/VideoRestart.h"

using namespace velmor::imagePolicy;

namespace {

// The running attempt, for the video restart's hooks: null outside a checked restart. A caller off
// the renderer thread is refused (false, recorded in the attempt).
bool EnterHook(Attempt *&attempt, char *error, int size) {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	attempt = state.active;
	// True with a null attempt means an ordinary video restart, which the hooks let through. A
	// refusal leaves attempt non-null, so a hook's "return attempt == nullptr" gives the right
	// answer in both cases.
	if (attempt != nullptr && !OnRendererThreadLocked(state)) {
		FailLocked(*attempt, "Image policy work crossed the renderer thread");
		return SetError(error, size, attempt->error);
	}
	return true;
}

// Records message in the attempt and hands back the slot's first error.
bool Refuse(Attempt &attempt, const char *message, char *error, int size) {
	{
		// The lock ends with this block, and std::mutex is not recursive, so code already holding
		// policyMutex has to use FailLocked and SetError directly.
		std::lock_guard<std::mutex> lock(State().policyMutex);
		FailLocked(attempt, message);
	}
	return SetError(error, size, attempt.error);
}

// Turns the attempt's error slot into a return value, for use after calls that record their own
// failure. An empty slot gives true and leaves error untouched.
bool Recorded(Attempt &attempt, char *error, int size) {
	std::lock_guard<std::mutex> lock(State().policyMutex);
	return attempt.Failed() ? SetError(error, size, attempt.error) : true;
}

// May return null, which callers test before reading the declaration's state.
const kaMaterial *MaterialAt(int index) {
	const kaDecl *decl = declManager->DeclByIndex(DECL_MATERIAL, index, false);
	return static_cast<const kaMaterial *>(decl);
}

// Every parsed material's referenced images, each verified in the new lifetime.
bool VerifyParsedMaterials(Attempt &attempt, const char *budgetMessage, char *error, int size) {
	if (declManager == nullptr) {
		return true;
	}
	const int count = declManager->GetNumDecls(DECL_MATERIAL);
	if (count > MAX_CHECKED_MATERIALS) {
		return Refuse(attempt, budgetMessage, error, size);
	}
	for (int i = 0; i < count; i++) {
		const kaMaterial *material = MaterialAt(i);
		// Materials in another state are passed over here; the defaulted ones are judged against
		// the baseline in VerifyFinalMaterials.
		if (material != nullptr && material->GetState() == DECL_STATE_PARSED &&
		    !VerifyMaterialImages(attempt, material, true)) {
			return Recorded(attempt, error, size);
		}
	}
	return Recorded(attempt, error, size);
}

// The baseline's default materials by material, so that checking every defaulted one stays linear.
std::unordered_map<const kaMaterial *, const DefaultMaterialProof *> BaselineDefaults(const Attempt &attempt) {
	// The map points into the baseline's vector, so it must not outlive that baseline or a change
	// to its defaults.
	std::unordered_map<const kaMaterial *, const DefaultMaterialProof *> defaults;
	if (attempt.baseline != nullptr) {
		defaults.reserve(attempt.baseline->defaults.size());
		for (const DefaultMaterialProof &proof : attempt.baseline->defaults) {
			defaults.emplace(proof.material, &proof);
		}
	}
	return defaults;
}

// An equal address is not enough, since a new material could occupy it. The resource identity,
// declaration index and name must agree as well.
bool DefaultKnownToBaseline(const std::unordered_map<const kaMaterial *, const DefaultMaterialProof *> &defaults,
                            const kaMaterial &material) {
	const auto found = defaults.find(&material);
	if (found == defaults.end()) {
		return false;
	}
	const DefaultMaterialProof &proof = *found->second;
	return proof.instance == material.resourceIdentity && proof.index == material.Index() &&
	       proof.name == material.GetName();
}

bool VerifyFinalImages(Attempt &attempt, char *error, int size) {
	if (globalImages == nullptr) {
		return true;
	}
	const int count = globalImages->NumImages();
	if (count > MAX_CHECKED_IMAGES) {
		return Refuse(attempt, "Final image inventory exceeds the checked budget", error, size);
	}
	// The whole registry is checked for null and repeated entries before anything is verified, so
	// the counting loop below can dereference each image and counts none twice.
	std::unordered_set<const kaImage *> present;
	present.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		if (image == nullptr || !present.insert(image).second) {
			return Refuse(attempt, "Final image inventory contains a missing or duplicate image", error, size);
		}
	}
	uint32_t verified = 0;
	uint32_t plainFiles = 0;
	uint32_t defaulted = 0;
	for (int i = 0; i < count; i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		bool reload = false;
		{
			std::lock_guard<std::mutex> lock(State().policyMutex);
			// A proof can ask for a reload although the image is proven. Such an image goes to
			// VerifyImage even when it is not loaded.
			const auto proof = attempt.proofs.find(image);
			reload = proof != attempt.proofs.end() && proof->second.reload;
		}
		// Unloaded images with no reload request are neither verified nor counted. With 10
		// registered images, 3 of them in that state, the receipt says 7 verified.
		if (!image->IsLoaded() && !reload) {
			continue;
		}
		if (!VerifyImage(attempt, image)) {
			return Recorded(attempt, error, size);
		}
		verified++;
		// Counts images with no generator function that are neither scratch nor persistent. This
		// is a subset of verified, as is the defaulted count, and the two may overlap.
		if (image->generatorFunction == nullptr && !image->isScratch && !image->opts.persistent) {
			plainFiles++;
		}
		if (image->defaulted) {
			defaulted++;
		}
	}
	if (attempt.baseline != nullptr) {
		for (const BaselineImage &original : attempt.baseline->images) {
			// The order of the tests matters: the baseline pointer is dereferenced only once it is
			// known to be registered still. The identity then tells the original image from a new
			// one at the same address. Images that were not resident beforehand may disappear.
			if (original.resident &&
			    (present.count(original.image) == 0 || original.image->instanceIdentity != original.instance)) {
				return Refuse(attempt, "An original resident image disappeared during reload", error, size);
			}
		}
	}
	// The three counts are stored together after the last check, so a refused verification leaves
	// none of them in the receipt.
	std::lock_guard<std::mutex> lock(State().policyMutex);
	attempt.receipt.imagesVerified = verified;
	attempt.receipt.plainFileImagesVerified = plainFiles;
	attempt.receipt.defaultedImages = defaulted;
	return true;
}

bool VerifyFinalMaterials(Attempt &attempt, char *error, int size) {
	if (declManager == nullptr) {
		return true;
	}
	const int count = declManager->GetNumDecls(DECL_MATERIAL);
	if (count > MAX_CHECKED_MATERIALS) {
		return Refuse(attempt, "Final material inventory exceeds the checked budget", error, size);
	}
	uint32_t defaultsChecked = 0;
	const auto defaults = BaselineDefaults(attempt);
	for (int i = 0; i < count; i++) {
		const kaMaterial *material = MaterialAt(i);
		if (material == nullptr || material->GetState() != DECL_STATE_DEFAULTED) {
			continue;
		}
		// A material that was already a default before the restart may stay one; a default the
		// baseline does not know refuses the restart.
		if (!DefaultKnownToBaseline(defaults, *material)) {
			return Refuse(attempt, "A newly referenced material defaulted during reload", error, size);
		}
		defaultsChecked++;
	}
	// R_ImagePolicyFinish has already run this pass before waiting for the GL; here it is repeated
	// on the state the receipt will describe.
	if (!VerifyParsedMaterials(attempt, "Final material inventory exceeds the checked budget", error, size)) {
		return false;
	}
	if (attempt.baseline != nullptr) {
		for (const MaterialSource &source : attempt.baseline->sources) {
			if (!SourceMatches(source)) {
				return Refuse(attempt, "A retained material changed after resource rebuild", error, size);
			}
		}
	}
	std::lock_guard<std::mutex> lock(State().policyMutex);
	attempt.receipt.defaultedMaterialsChecked = defaultsChecked;
	return true;
}

bool ReparseMaterials(Attempt &attempt, char *error, int size) {
	if (attempt.baseline == nullptr) {
		return true;
	}
	// All sources are compared before the first reparse, so a changed declaration is refused while
	// no material has been touched yet.
	for (const MaterialSource &source : attempt.baseline->sources) {
		if (!SourceMatches(source)) {
			return Refuse(attempt, "Retained material source changed before reparse", error, size);
		}
	}
	for (const MaterialSource &source : attempt.baseline->sources) {
		if (!source.reparse) {
			continue;
		}
		// The registry's material itself is reparsed: its declaration and identity stay.
		kaMaterial *material = const_cast<kaMaterial *>(source.material);
		material->Invalidate();
		material->EnsureNotPurged();
		// The identity is tested again because the reparse ran engine code. Check gets no error
		// buffer: Refuse fills it afterwards, and if Check recorded a cause, that earlier text is
		// the one reported.
		if (!SourceMatches(source) || !Check(attempt, nullptr, 0, true)) {
			return Refuse(attempt, "Retained material identity changed during reparse", error, size);
		}
		const declParseState_t parsed = material->GetState();
		// The result has to be parsed. Defaulted is accepted only for a source that was already
		// defaulted in the baseline.
		if (parsed != DECL_STATE_PARSED && !(source.defaulted && parsed == DECL_STATE_DEFAULTED)) {
			return Refuse(attempt, "A material newly defaulted during image-policy reparse", error, size);
		}
		std::lock_guard<std::mutex> lock(State().policyMutex);
		attempt.receipt.materialsReparsed++;
	}
	return true;
}

// Every staged image was borrowed once, the inventory is the executed direction's, and each
// reload kept the staged descriptor.
bool VerifyPreparedOutput(Attempt &attempt, char *error, int size) {
	size_t borrowed = 0;
	{
		std::lock_guard<std::mutex> lock(State().policyMutex);
		borrowed = attempt.borrowed.size();
	}
	// borrowed is a set, so its size counts distinct images: 12 staged and 11 borrowed is refused.
	// The upload completion comes last in the condition and runs only when the counts agree.
	if (attempt.preparedImages == nullptr || attempt.preparedData == nullptr ||
	    borrowed != attempt.preparedImages->size() || !R_CompleteConsumedImageUploads()) {
		return Refuse(attempt, "Prepared image candidates did not all reach checked completion", error, size);
	}
	if (!InventoryMatches(attempt, *attempt.preparedData)) {
		return Recorded(attempt, error, size);
	}
	for (const auto &[image, staged] : *attempt.preparedImages) {
		imagePortableContent_t content;
		if (!image->GetPortableContent(content) || !SamePreparedContent(content, staged.entry.content)) {
			return Refuse(attempt, "Prepared image output did not preserve the exact selected descriptor", error, size);
		}
	}
	return true;
}

} // namespace

bool R_ImagePolicyBeforeTeardown(char *error, int size) {
	Attempt *attempt = nullptr;
	if (!EnterHook(attempt, error, size) || attempt == nullptr) {
		return attempt == nullptr;
	}
	{
		std::lock_guard<std::mutex> lock(State().policyMutex);
		// Set before the check below, so even a refusal there counts as a torn-down attempt when
		// the restart ends and its baseline is kept.
		attempt->teardownBegun = true;
		// From here the preparation's original device is gone: only a release (after a published
		// execution) or a retry of it remains.
		PreparedRecovery *prepared = State().preparedRecovery.get();
		// The lease is compared again so that only the preparation this attempt is executing gets
		// marked.
		if (attempt->executesPrepared && prepared != nullptr && SameLease(attempt->request.lease, prepared->lease)) {
			prepared->completed = true;
			prepared->receipt = velmor::imagePolicy::renderImagePolicyResult_t{};
			prepared->executedDirection = 0;
		}
	}
	return Check(*attempt, error, size, false);
}

// Has no way to report a refusal: without an attempt, or off the renderer thread, it does nothing.
// RunAttempt reads the flag to tell a failed reload from a restart that never got that far.
void R_ImagePolicyBeginDeviceReload() {
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.active != nullptr && OnRendererThreadLocked(state)) {
		state.active->deviceReloadBegun = true;
	}
}

bool R_ImagePolicyAfterDeviceReload(char *error, int size) {
	Attempt *attempt = nullptr;
	if (!EnterHook(attempt, error, size) || attempt == nullptr) {
		return attempt == nullptr;
	}
	renderDisplayPresentation_t presentation{};
	R_GetDisplayPresentation(&presentation);
	// The generation must have grown since the attempt began. Starting at 7, a presentation still
	// at 7 is refused and 8 is accepted.
	if (presentation.available != 1 || presentation.generation <= attempt->startPresentation.generation) {
		return Refuse(*attempt, "Image policy restart produced no new device lifetime", error, size);
	}
	{
		std::lock_guard<std::mutex> lock(State().policyMutex);
		attempt->newLifetimeGeneration = presentation.generation;
		attempt->newLifetimeHandle = presentation.failures;
	}
	// The new lifetime has to be recorded before these calls, as Check is now asked to test
	// against it. Reparsing sits between two checks, so a disturbance during it is caught before
	// the video restart goes on.
	if (!Check(*attempt, error, size, true) || !ReparseMaterials(*attempt, error, size)) {
		return false;
	}
	return Check(*attempt, error, size, true);
}

bool R_ImagePolicyFinish(char *error, int size) {
	Attempt *attempt = nullptr;
	if (!EnterHook(attempt, error, size) || attempt == nullptr) {
		return attempt == nullptr;
	}
	if (!Check(*attempt, error, size, true) ||
	    !VerifyParsedMaterials(*attempt, "Material dependency inventory exceeds the checked budget", error, size)) {
		return false;
	}
	if (!GLimp_EnsureActiveContext("image policy completion")) {
		return Refuse(*attempt, "GL context was lost during image policy work", error, size);
	}
	// glFinish returns once the GL commands issued so far are complete, so the error check that
	// follows covers the reload's uploads. The context is tested on both sides because the wait
	// proves nothing if it ended on another context.
	glFinish();
	GL_CheckErrors();
	if (!GLimp_EnsureActiveContext("image policy completion")) {
		return Refuse(*attempt, "GL context changed during image completion", error, size);
	}
	if (!Check(*attempt, error, size, true) || !VerifyFinalImages(*attempt, error, size) ||
	    !VerifyFinalMaterials(*attempt, error, size)) {
		return false;
	}
	if (attempt->executesPrepared && !VerifyPreparedOutput(*attempt, error, size)) {
		return false;
	}
	if (!Check(*attempt, error, size, true)) {
		return false;
	}
	std::lock_guard<std::mutex> lock(State().policyMutex);
	// Set after the last check. RunAttempt refuses a restart that reports success without this
	// flag, for instance one that never called the finish hook.
	attempt->completed = true;
	return true;
}

namespace {

// Steps 6 to 8 of a restart, with the attempt active.
bool RunAttempt(Attempt &attempt, ::renderImagePolicyResult_t *result, char *error, int size) {
	PolicyState &state = State();
	const velmor::imagePolicy::renderImagePolicy_t cvars = ReadPolicy();
	// The request does not set the cvars; it has to be in range and equal to their present values.
	// A mismatch ends the attempt while the device is still standing.
	if (!ValidPolicy(attempt.request.policy) || !SamePolicy(attempt.request.policy, cvars)) {
		return Refuse(attempt, "Image policy request does not match the current supported CVar policy", error, size);
	}
	if (!Preflight(attempt, error, size)) {
		// Preflight may fail without recording why. Recorded then returns true and the general
		// sentence is used; both branches yield false.
		return Recorded(attempt, error, size) ? SetError(error, size, "Image policy preflight failed") : false;
	}
	if (attempt.executesPrepared) {
		if (attempt.preparedData == nullptr || !SamePolicy(attempt.preparedData->policy, attempt.request.policy)) {
			return Refuse(attempt, "Selected recovery policy differs from execution request", error, size);
		}
		// Compared before the restart, while a difference can still be refused without losing the
		// device. VerifyPreparedOutput makes the same comparison after the reload.
		if (!InventoryMatches(attempt, *attempt.preparedData)) {
			return Recorded(attempt, error, size);
		}
	}
	const renderWindowRequest_s display = attempt.request.display;
	// The hooks above run inside this call and lock policyMutex themselves, so it must not be held
	// here.
	const bool restarted = R_TryFullVidRestartForImagePolicy(&display, error, size);
	bool completed = false;
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		completed = attempt.completed;
		// A device that did not come back never reached the reload hook that records the lifetime.
		if (!restarted && attempt.deviceReloadBegun && attempt.newLifetimeGeneration == 0) {
			FailLocked(attempt, "Image policy restart produced no new device lifetime");
		}
		if (!restarted && attempt.Failed()) {
			// The first recorded error is the cause; the restart's own text follows from it.
			return SetError(error, size, attempt.error);
		}
	}
	// With nothing recorded in the attempt, error keeps the text the video restart wrote.
	if (!restarted) {
		return false;
	}
	if (!completed) {
		return Refuse(attempt, "Image policy restart ended without checked completion", error, size);
	}
	if (!Check(attempt, error, size, true)) {
		return false;
	}
	std::lock_guard<std::mutex> lock(state.policyMutex);
	// The epoch must be exactly the one the attempt started with. If it was 41 and is now 42, no
	// receipt is published, and the invalidation flag makes R_TryImagePolicyRestart refuse further
	// requests while it is set.
	if (state.resourceMutationEpoch.load() != attempt.startEpoch) {
		FailLocked(attempt, "Resource lifecycle changed before receipt publication");
		state.recoveryInvalidated = true;
	}
	// The lock is already held, so the slot is read directly instead of through Recorded.
	if (attempt.Failed()) {
		return SetError(error, size, attempt.error);
	}
	if (globalImages != nullptr) {
		globalImages->ClearCheckedImagePolicyChanges();
	}
	// The receipt is completed and copied out only here, so a failed restart leaves the caller's
	// result untouched.
	attempt.receipt.attempt = attempt.identity;
	attempt.receipt.lifetimeGeneration = attempt.newLifetimeGeneration;
	attempt.receipt.reserved = 0;
	*result = BoundaryCopy<::renderImagePolicyResult_t>(attempt.receipt);
	PreparedRecovery *prepared = state.preparedRecovery.get();
	if (attempt.executesPrepared && prepared != nullptr && SameLease(attempt.request.lease, prepared->lease)) {
		// The preparation keeps the receipt for comparison at its release. The non-zero direction
		// stops the same preparation from being executed a second time.
		prepared->receipt = attempt.receipt;
		prepared->executedDirection = attempt.request.direction;
		prepared->lifetimeHandle = attempt.newLifetimeHandle;
	}
	// Read by attemptEnd_t, which then drops the stored baseline instead of keeping this
	// attempt's.
	attempt.published = true;
	return true;
}

} // namespace

bool R_TryImagePolicyRestart(const ::renderImagePolicyRequest_t *request, ::renderImagePolicyResult_t *result,
                             char *error, int size) {
	if (request == nullptr || result == nullptr) {
		return SetError(error, size, "An image-policy request and output are required");
	}
	PolicyState &state = State();
	std::unique_ptr<Attempt> attempt(new (std::nothrow) Attempt());
	// Made now so that storing a torn-down attempt's baseline at the end cannot fail.
	std::shared_ptr<Baseline> spare;
	try {
		spare = std::make_shared<Baseline>();
	} catch (const std::bad_alloc &) {
		attempt.reset();
	}
	if (attempt == nullptr) {
		return SetError(error, size, "Image-policy receipt or source allocation failed");
	}
	// The attempt works on its own copy, so later changes to the caller's request have no effect
	// on it.
	attempt->request = BoundaryCopy<velmor::imagePolicy::renderImagePolicyRequest_t>(*request);
	// Read once and used for all the comparisons below and as the start epoch. Resource work that
	// slips in after this read shows up as a difference before publication.
	const uint64_t epoch = state.resourceMutationEpoch.load();
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		if (state.fullOwnerShutdown != nullptr) {
			return SetError(error, size, "The renderer owner is shutting down");
		}
		if (state.active != nullptr) {
			// The nested request also fails the running attempt, which therefore cannot publish a
			// receipt.
			FailLocked(*state.active, "Reentrant image-policy request");
			return SetError(error, size, "A resource restart is already in progress");
		}
		const velmor::imagePolicy::renderImageRecoveryLease_t &lease = attempt->request.lease;
		// While a preparation exists, a plain restart is refused too, because SameLease rejects an
		// all-zero lease. Directions 1 and 2 select slots 0 and 1, so the range test must come
		// before the indexing.
		if (const PreparedRecovery *prepared = state.preparedRecovery.get()) {
			const uint32_t direction = attempt->request.direction;
			// A published execution is only released; a torn-down one may run again.
			if (!SameLease(lease, prepared->lease) || (direction != 1 && direction != 2) ||
			    !prepared->prepared[direction - 1] || prepared->executedDirection != 0 ||
			    epoch != prepared->mutationEpoch) {
				return SetError(error, size, "Prepared image recovery ownership or direction changed");
			}
			attempt->executesPrepared = true;
			// The pointer is shared, not copied: the resume test below recognises a stored
			// baseline by this same object.
			attempt->baseline = prepared->baseline;
			attempt->preparedData = prepared->data[direction - 1];
			attempt->preparedImages = prepared->staged[direction - 1];
		} else if (lease.ownerEpoch != 0 || lease.ownerLease != 0 || lease.preparation != 0 ||
		           attempt->request.direction != 0) {
			return SetError(error, size, "Prepared image recovery lease is absent");
		}
		if (state.recovery != nullptr && state.recoveryEpoch != epoch) {
			state.recoveryInvalidated = true;
		}
		// A stored baseline is resumed only by the preparation it belongs to; a plain restart cannot
		// prove it.
		const bool resumes = attempt->executesPrepared && state.recovery == attempt->baseline;
		// An epoch of 0 means the counter has wrapped, and AdvanceEpoch leaves it there, so
		// changes could no longer be noticed.
		if (state.recoveryInvalidated || epoch == 0 || (state.recovery != nullptr && !resumes)) {
			return SetError(error, size,
			                "Image-policy recovery was invalidated by intervening resource work; renderer lifetime must "
			                "end");
		}
		if (!OnRendererThreadLocked(state) || state.nextAttempt == UINT64_MAX) {
			return SetError(error, size,
			                "Image-policy restart requires its renderer thread and a fresh attempt identity");
		}
		// Incremented before use, so the first attempt is 1, and 0 stays free to mean no attempt.
		attempt->identity = ++state.nextAttempt;
		attempt->startEpoch = epoch;
		// Done after the last refusal, so a rejected request never becomes active. From here on
		// the hooks act on this attempt.
		state.active = attempt.get();
	}
	SetError(error, size, "");
	R_GetDisplayPresentation(&attempt->startPresentation);

	// The attempt ends however the restart leaves, an engine error's exception included.
	struct attemptEnd_t {
		PolicyState &state;
		Attempt &attempt;
		std::shared_ptr<Baseline> spare;
		// Runs before the attempt is freed, because end is declared after it; state.active
		// therefore never points at a destroyed attempt. RunAttempt has released the mutex by
		// then, so locking here cannot deadlock.
		~attemptEnd_t() {
			std::lock_guard<std::mutex> lock(state.policyMutex);
			// There is a third outcome: an attempt that failed before teardown leaves any stored
			// recovery as it was.
			if (attempt.published) {
				state.recovery.reset();
				state.recoveryEpoch = 0;
			} else if (attempt.teardownBegun) {
				// After a failed plain restart no preparation shares this baseline, so later
				// requests are refused. A failed prepared one can run again while the epoch still
				// equals the one stored here.
				state.recovery = attempt.baseline != nullptr ? attempt.baseline : spare;
				state.recoveryEpoch = attempt.startEpoch;
			}
			state.active = nullptr;
		}
	} end{state, *attempt, std::move(spare)};
	try {
		// Other exceptions pass through to the caller, after attemptEnd_t has closed the attempt.
		return RunAttempt(*attempt, result, error, size);
	} catch (const std::bad_alloc &) {
		return SetError(error, size, "Image-policy receipt or source allocation failed");
	}
}
