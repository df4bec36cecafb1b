// Image-policy restarts and image-recovery leases through the active renderer module. The host
// adds three guarantees to the module's own: a lease holds only for the module lifetime that issued
// it, one image call runs at a time, and every call runs while the video subsystem is held, with a
// check afterwards that neither the module nor the window services changed meanwhile.

#include <cstring>
#include <memory>
#include <new>

#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderSystem.h"

// Prepares, captures, cancels and releases image-recovery leases and restarts the image policy,
// through the export table of the active module. A prepare call stores its lease in
// rm_imageRecoveryLease and gives the caller a copy. Capture, cancel and release accept only a
// copy that still matches that record, and the last two clear it once the module agrees. These
// calls share GuardedRecoveryCall, while the policy restart makes its own checks and keeps its
// video hold in rm_displayVideoPin. Both paths use the same busy and failed flags, so a nested
// call of either kind also fails the outer one.
rendererImageRecoveryLease_t rm_imageRecoveryLease = {};

namespace {

const size_t kAttemptLength = 32;

// Returns false in every case, so a caller can refuse and explain in one return statement; without
// a usable buffer the text is dropped.
bool ImageRefuse(char *detail, int detailSize, const char *text) {
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, text, detailSize);
	}
	return false;
}

// The module's own text may come back unterminated.
void ImageTerminateDetail(char *detail, int detailSize) {
	if (detail != nullptr && detailSize > 0) {
		detail[detailSize - 1] = '\0';
	}
}

// A result of exactly 32 proves that byte 32 is the terminator, so the prepare functions may copy
// 33 bytes. A text of 40 characters gives 33 and is refused.
bool AttemptHasLength(const char *attempt) {
	// Reads no further than one character past the length it wants.
	return strnlen(attempt, kAttemptLength + 1) == kAttemptLength;
}

// Marks an image call in progress for as long as it lives, exceptions included.
class imageCallScope_t {
public:
	// Clears the failure mark of an earlier call, so a scope may be opened only after
	// rm_imageServiceBusy was found false. A nested scope would wipe the outer call's mark and, at
	// its end, the outer busy flag.
	imageCallScope_t() {
		rm_imageServiceBusy = true;
		rm_imageServiceFailed = false;
	}
	~imageCallScope_t() { rm_imageServiceBusy = false; }
	// A copy's destructor would clear the busy flag while the first scope is still running.
	imageCallScope_t(const imageCallScope_t &) = delete;
	imageCallScope_t &operator=(const imageCallScope_t &) = delete;
};

// All four slots are required even where a caller uses only retain and release, so a partial table
// is refused before a hold is taken.
bool WindowSlotsPresent(const renderWindowServices_s *services) {
	return services != nullptr && services->RetainVideoSystem != nullptr && services->ReleaseVideoSystem != nullptr &&
	       services->ApplyScreenParmsStrict != nullptr && services->QueryWindowState != nullptr;
}

// Runs one recovery service of the module under the host's guard. The call may throw: that counts
// as a failed call.
template <typename Call> bool GuardedRecoveryCall(char *detail, int detailSize, Call call) {
	if (rm_imageServiceBusy) {
		// The nested call is refused, and this mark makes the outer call fail as well, even if its
		// module function returns true.
		rm_imageServiceFailed = true;
		return ImageRefuse(detail, detailSize, "Reentrant image recovery service");
	}
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	// The services pointer and this epoch are snapshots, compared again after the retain call and
	// after the module call. Epoch 0 counts as no current module.
	const uint64_t epoch = rm_displayModuleEpoch;
	if (epoch == 0 || renderSystem == nullptr || !WindowSlotsPresent(services)) {
		return ImageRefuse(detail, detailSize, "Checked image recovery services are unavailable");
	}
	// Busy is set before the retain call, so a reentry from inside RetainVideoSystem is caught
	// too.
	imageCallScope_t busy;
	if (!services->RetainVideoSystem()) {
		return ImageRefuse(detail, detailSize, "Cannot retain video for image recovery");
	}
	// The retain call may itself have changed the module or the window services. The hold just
	// taken is then given back through the table it came from.
	if (rm_imageServiceFailed || rm_displayModuleEpoch != epoch || Sys_GetRenderWindowServices() != services) {
		services->ReleaseVideoSystem();
		return ImageRefuse(detail, detailSize, "Image recovery service failed or its owner changed");
	}
	// The export table is fetched only after the epoch check, so its pointers belong to the
	// lifetime that was checked.
	const renderExport_s exp = RM_ImageServices();
	bool ok = false;
	try {
		ok = call(exp);
	} catch (...) {
		ok = false;
	}
	// Dropped before the result is judged, so success, refusal and exception each give the hold
	// back once.
	services->ReleaseVideoSystem();
	// A true from the module is not enough if a nested call or a change of owner happened
	// meanwhile. On this path the host's text replaces what the module wrote to detail.
	if (!ok || rm_imageServiceFailed || rm_displayModuleEpoch != epoch || Sys_GetRenderWindowServices() != services) {
		return ImageRefuse(detail, detailSize, "Image recovery service failed or its owner changed");
	}
	ImageTerminateDetail(detail, detailSize);
	return true;
}

// A missing slot counts as a refused cancellation. The stored lease is left alone here, because a
// failed preparation cancels words that were not stored.
bool CancelLeaseWords(const renderImageRecoveryLease_t &words, char *detail, int detailSize) {
	return GuardedRecoveryCall(detail, detailSize, [&](const renderExport_s &exp) {
		return exp.cancelImageRecovery != nullptr && exp.cancelImageRecovery(&words, detail, detailSize);
	});
}

// A module that filled a lease before it failed holds a prepared attempt: it is cancelled at once,
// while the lease's lifetime is still the current one. The preparation's own failure text stays
// unless the cancellation is refused too.
void CancelFailedPreparation(const rendererImageRecoveryLease_t &scratch, char *detail, int detailSize) {
	// The words are still zero if the guard refused before the module ran, so there is nothing to
	// cancel. A lease of epoch 3 is dropped once the epoch is 4, because its words mean nothing to
	// another module lifetime.
	if (scratch.lease.words[2] == 0 || scratch.epoch != rm_displayModuleEpoch) {
		return;
	}
	// The cancellation may write to detail even when it succeeds, so the first text is set aside
	// here and put back afterwards.
	char failure[256] = {};
	if (detail != nullptr && detailSize > 0) {
		kaStr::Copynz(failure, detail, sizeof(failure));
	}
	if (CancelLeaseWords(scratch.lease, detail, detailSize) && detail != nullptr && detailSize > 0) {
		kaStr::Copynz(detail, failure, detailSize);
	}
}

// The host remembers one lease. Storing a new one replaces it, so an earlier lease with other
// words no longer matches. Both callers have already checked lease for null.
void StoreLease(const rendererImageRecoveryLease_t &scratch, rendererImageRecoveryLease_t *lease) {
	rm_imageRecoveryLease = scratch;
	*lease = scratch;
}

} // namespace

// Leaves epoch 0 in the record, which RM_ImageLeaseMatches refuses, so no lease matches
// afterwards.
void RM_ClearImageRecoveryLease() {
	std::memset(&rm_imageRecoveryLease, 0, sizeof(rm_imageRecoveryLease));
}

// The caller's lease, the host's record and the current module must agree on the epoch. A lease of
// epoch 3 fails once rm_displayModuleEpoch is 4, even while the record still holds the same epoch
// and words.
bool RM_ImageLeaseMatches(const rendererImageRecoveryLease_t *lease) {
	if (lease == nullptr || lease->epoch == 0 || lease->epoch != rm_displayModuleEpoch ||
	    lease->epoch != rm_imageRecoveryLease.epoch) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		// A zero word is refused before the comparison counts, so the words 7, 9, 0 fail even
		// against an equal record.
		if (lease->lease.words[i] == 0 || lease->lease.words[i] != rm_imageRecoveryLease.lease.words[i]) {
			return false;
		}
	}
	return true;
}

// Returns a copy that is all zero when no valid module is active, so callers need to test only the
// slot they use. The copied pointers last no longer than the module, which is why callers also
// compare the epoch.
renderExport_s RM_ImageServices() {
	renderExport_s exp;
	if (rm_state.moduleActive && rm_state.exportValid) {
		std::memcpy(&exp, &rm_state.exportCopy, sizeof(exp));
	} else {
		std::memset(&exp, 0, sizeof(exp));
	}
	return exp;
}

bool R_RendererModule_PrepareImageRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                           const renderImagePolicy_t *policy, rendererImageRecoveryLease_t *lease,
                                           char *detail, int detailSize) {
	if (policy == nullptr || lease == nullptr || attempt == nullptr) {
		return ImageRefuse(detail, detailSize, "Image preparation input is required");
	}
	if (!AttemptHasLength(attempt)) {
		return ImageRefuse(detail, detailSize, "Invalid image attempt length");
	}
	char attemptCopy[kAttemptLength + 1];
	std::memcpy(attemptCopy, attempt, kAttemptLength + 1);
	// The module reads host copies of the attempt and the policy, so a change to the caller's own
	// during the call does not reach it.
	const renderImagePolicy_t policyCopy = *policy;
	rendererImageRecoveryLease_t scratch = {};
	// Noted before the call: if the module changes during it, CancelFailedPreparation sees the
	// difference and does not send these words to the new one.
	scratch.epoch = rm_displayModuleEpoch;
	const bool ok = GuardedRecoveryCall(detail, detailSize, [&](const renderExport_s &exp) {
		return exp.prepareImageRecovery != nullptr &&
		       exp.prepareImageRecovery(ownerA, ownerB, attemptCopy, &policyCopy, &scratch.lease, detail, detailSize);
	});
	if (!ok) {
		CancelFailedPreparation(scratch, detail, detailSize);
		return false;
	}
	// The caller's lease is written only here, so a failed preparation leaves it and the host's
	// earlier record as they were.
	StoreLease(scratch, lease);
	return true;
}

bool R_RendererModule_PrepareColdImageRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                               uint32_t direction, const char *record, uint32_t recordLength,
                                               rendererImageRecoveryLease_t *lease, char *detail, int detailSize) {
	// The length is bounded before it sizes the allocation. An empty record is accepted, but its
	// pointer must still be non-null.
	if (attempt == nullptr || record == nullptr || lease == nullptr || recordLength > RM_IMAGE_RECOVERY_RECORD_MAX) {
		return ImageRefuse(detail, detailSize, "Cold image recovery input exceeds its bound");
	}
	if (!AttemptHasLength(attempt)) {
		return ImageRefuse(detail, detailSize, "Invalid image attempt length");
	}
	char attemptCopy[kAttemptLength + 1];
	std::memcpy(attemptCopy, attempt, kAttemptLength + 1);
	// The module reads a copy the caller cannot change under it.
	std::unique_ptr<char[]> recordCopy(new (std::nothrow) char[recordLength > 0 ? recordLength : 1]);
	if (recordCopy == nullptr) {
		return ImageRefuse(detail, detailSize, "Cold image recovery input allocation failed");
	}
	std::memcpy(recordCopy.get(), record, recordLength);
	rendererImageRecoveryLease_t scratch = {};
	scratch.epoch = rm_displayModuleEpoch;
	const bool ok = GuardedRecoveryCall(detail, detailSize, [&](const renderExport_s &exp) {
		return exp.prepareColdImageRecovery != nullptr &&
		       exp.prepareColdImageRecovery(ownerA, ownerB, attemptCopy, direction, recordCopy.get(), recordLength,
		                                    &scratch.lease, detail, detailSize);
	});
	if (!ok) {
		// The module may have filled scratch before it failed, and these words are the only handle
		// to that attempt once this function returns.
		CancelFailedPreparation(scratch, detail, detailSize);
		return false;
	}
	StoreLease(scratch, lease);
	return true;
}

// Fetches the module's record for a lease. The lease stays stored, so it still has to be ended by
// a cancel or a release.
bool R_RendererModule_CaptureImageRecovery(const rendererImageRecoveryLease_t *lease, uint32_t direction, char *out,
                                           uint32_t outCapacity, uint32_t *outLength, char *detail, int detailSize) {
	if (out == nullptr || outLength == nullptr || lease == nullptr || outCapacity > RM_IMAGE_RECOVERY_RECORD_MAX) {
		return ImageRefuse(detail, detailSize, "Image capture output is invalid");
	}
	if (!RM_ImageLeaseMatches(lease)) {
		return ImageRefuse(detail, detailSize, "Image capture module ownership changed");
	}
	// The module writes into the host's buffer; the caller's output changes only on success.
	std::unique_ptr<char[]> scratch(new (std::nothrow) char[outCapacity > 0 ? outCapacity : 1]());
	if (scratch == nullptr) {
		return ImageRefuse(detail, detailSize, "Image capture allocation failed");
	}
	const renderImageRecoveryLease_t words = lease->lease;
	uint32_t produced = 0;
	const bool ok = GuardedRecoveryCall(detail, detailSize, [&](const renderExport_s &exp) {
		return exp.captureImageRecovery != nullptr &&
		       exp.captureImageRecovery(&words, direction, scratch.get(), outCapacity, &produced, detail, detailSize);
	});
	// The lease is matched again because the stored record may have changed during the call. A
	// length above the capacity is refused because the copy would read past scratch: with a
	// capacity of 512, a claim of 600 copies nothing.
	if (!ok || !RM_ImageLeaseMatches(lease) || produced > outCapacity) {
		return false;
	}
	std::memcpy(out, scratch.get(), produced);
	*outLength = produced;
	return true;
}

bool R_RendererModule_CancelImageRecovery(const rendererImageRecoveryLease_t *lease, char *detail, int detailSize) {
	if (lease == nullptr) {
		return ImageRefuse(detail, detailSize, "Image cancellation lease is required");
	}
	if (!RM_ImageLeaseMatches(lease)) {
		return ImageRefuse(detail, detailSize, "Image cancellation module ownership changed");
	}
	const renderImageRecoveryLease_t words = lease->lease;
	// A refused cancellation keeps the stored lease, so the caller can try again with it.
	if (!CancelLeaseWords(words, detail, detailSize)) {
		return false;
	}
	RM_ClearImageRecoveryLease();
	return true;
}

bool R_RendererModule_ReleaseImageRecovery(const rendererImageRecoveryLease_t *lease, uint32_t direction,
                                           const rendererImagePolicyResult_t *result, char *detail, int detailSize) {
	if (lease == nullptr || result == nullptr) {
		return ImageRefuse(detail, detailSize, "Completed image release inputs are required");
	}
	// The result carries the epoch that R_RendererModule_TryImagePolicyRestart stamped on it, so a
	// result from one module lifetime cannot complete a lease from another.
	if (!RM_ImageLeaseMatches(lease) || result->epoch != lease->epoch) {
		return ImageRefuse(detail, detailSize, "Completed image module ownership changed");
	}
	const renderImageRecoveryLease_t words = lease->lease;
	const renderImagePolicyResult_t completed = result->result;
	const bool ok = GuardedRecoveryCall(detail, detailSize, [&](const renderExport_s &exp) {
		return exp.releaseImageRecovery != nullptr &&
		       exp.releaseImageRecovery(&words, direction, &completed, detail, detailSize);
	});
	if (!ok) {
		return false;
	}
	// From here on the host refuses a capture, a cancel or a second release made with the same
	// lease.
	RM_ClearImageRecoveryLease();
	return true;
}

bool R_RendererModule_TryImagePolicyRestart(const renderImagePolicyRequest_t *request,
                                            rendererImagePolicyResult_t *result, char *detail, int detailSize) {
	// Some failures below return without a host text, so old content is removed first.
	if (detail != nullptr && detailSize > 0) {
		detail[0] = '\0';
	}
	if (request == nullptr || result == nullptr) {
		return ImageRefuse(detail, detailSize, "image policy request and output are required");
	}
	const renderImagePolicyRequest_t requestCopy = *request;
	const renderWindowServices_s *services = Sys_GetRenderWindowServices();
	const uint64_t epoch = rm_displayModuleEpoch;
	if (renderSystem == nullptr || epoch == 0 || !WindowSlotsPresent(services)) {
		return ImageRefuse(detail, detailSize, "strict image policy services are unavailable");
	}
	// Looked up before the busy flag and the video hold are taken, so a module without this
	// service is refused with nothing to undo.
	const renderExport_s exp = RM_ImageServices();
	if (exp.restartImagePolicy == nullptr) {
		return ImageRefuse(detail, detailSize, "renderer has no checked image policy service");
	}
	if (rm_imageServiceBusy) {
		rm_imageServiceFailed = true;
		return ImageRefuse(detail, detailSize, "image policy service is already active");
	}
	imageCallScope_t busy;
	const renderImageRecoveryLease_t &carried = requestCopy.lease;
	// A non-zero third word means that the request carries a lease, which must then equal the
	// stored one in all 24 bytes and belong to this epoch. With a third word of 0 the host does
	// not look at the other two.
	if (carried.words[2] != 0 && (rm_imageRecoveryLease.epoch != epoch ||
	                              std::memcmp(&carried, &rm_imageRecoveryLease.lease, sizeof(carried)) != 0)) {
		return ImageRefuse(detail, detailSize, "image preparation belongs to another module lifetime");
	}
	// A pin that is already set holds the subsystem, so it is reused and not retained a second
	// time.
	if (rm_displayVideoPin == nullptr) {
		if (!services->RetainVideoSystem()) {
			return ImageRefuse(detail, detailSize, "cannot retain the active video subsystem");
		}
		// Recorded before the checks that follow, so when one of them refuses, the hold stays on
		// record and a later restart can reuse it.
		rm_displayVideoPin = services;
		if (rm_imageServiceFailed) {
			return ImageRefuse(detail, detailSize, "renderer ownership changed during video retention");
		}
	}
	if (rm_displayModuleEpoch != epoch || Sys_GetRenderWindowServices() != services) {
		return ImageRefuse(detail, detailSize, "renderer ownership changed during video retention");
	}
	rendererImagePolicyResult_t scratch = {};
	scratch.epoch = epoch;
	// A module's exception passes on to the caller; the busy flag is cleared on the way out.
	const bool ok = exp.restartImagePolicy(&requestCopy, &scratch.result, detail, detailSize);
	ImageTerminateDetail(detail, detailSize);
	if (!ok) {
		// The pin outlives the failure only when the device is gone; with the device still running
		// it is dropped below.
		if (renderSystem == nullptr || !renderSystem->IsOpenGLRunning()) {
			// The next initial display brings the device back under the same hold.
			return false;
		}
		RM_ReleaseDisplayVideoPin();
		return false;
	}
	// Released before the last checks, so their refusals leave no pin behind. The caller's result
	// is written after them and stays unchanged on failure.
	RM_ReleaseDisplayVideoPin();
	if (rm_imageServiceFailed) {
		return false;
	}
	if (rm_displayModuleEpoch != epoch || Sys_GetRenderWindowServices() != services) {
		return ImageRefuse(detail, detailSize, "renderer ownership changed during image policy restart");
	}
	*result = scratch;
	return true;
}
