#pragma once

#include "lib/strings/Str.h"

// The image policy's hold on the renderer's lifecycle: one thread owns the renderer, and one full
// shutdown at a time may take it apart.

// Records the calling thread as the renderer's. False, with the failure "Renderer initialization
// changed threads", when another thread owns the renderer; false without a failure while a full
// renderer shutdown is in progress.
bool R_ImagePolicyBindRendererThread();
// Whether checked image work is in progress.
bool R_ImagePolicyActive();

// The checkpoints a device restart passes for the image policy. Until the policy's image work
// exists they answer from the record below, which tests set: inactive, every step passing.
// 1 when the policy's own restart may run now.
int R_ImagePolicyOperationAllowed();
// Records a GL error, or a refused reentry, met while the policy works.
void R_ImagePolicyObserveError(const char *what, int code);
// False with the sentence in detail when the device may not be torn down.
bool R_ImagePolicyBeforeTeardown(char *detail, int detailSize);
void R_ImagePolicyBeginDeviceReload();
bool R_ImagePolicyAfterDeviceReload(char *detail, int detailSize);
bool R_ImagePolicyFinish(char *detail, int detailSize);

struct renderImagePolicyCheckpoints_s {
	bool active;
	int operationAllowed;
	// A sentence makes that checkpoint fail with it; null passes.
	const char *failBeforeTeardown;
	const char *failAfterDeviceReload;
	const char *failFinish;
	int observedErrors;
	kaStr lastObservedError;
	int deviceReloadsBegun;
};
renderImagePolicyCheckpoints_s &R_ImagePolicyCheckpointsForTest();
// The last failure the policy recorded, empty when none.
const kaStr &R_ImagePolicyLastFailure();

// A full renderer shutdown. The role is taken when no checked image work is active, no other full
// shutdown is, and the caller is the renderer thread (or no thread owns the renderer yet).
class renderImageOwnerShutdown_t {
public:
	renderImageOwnerShutdown_t();
	~renderImageOwnerShutdown_t();
	renderImageOwnerShutdown_t(const renderImageOwnerShutdown_t &) = delete;
	renderImageOwnerShutdown_t &operator=(const renderImageOwnerShutdown_t &) = delete;

	bool Held() const { return held; }
	// True when the role was held and the image manager is empty; ends the role either way.
	bool Complete();

private:
	bool held = false;
};
