#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"

class kaImage;
class kaBinaryImage;
struct imagePortableContent_t;

// The image policy: which thread owns the renderer, whether image work and content changes may run
// now, the identities of resources and loads, and the checkpoints a device restart passes. No
// policy request (device reload, renderer restart, recovery) is ever started here, so every answer
// is the one for "no request active"; the test record below can pretend one is.

// Records the calling thread as the renderer's. False, with the failure "Renderer initialization
// changed threads", when another thread owns the renderer; false without a failure while a full
// renderer shutdown is in progress.
bool R_ImagePolicyBindRendererThread();
// Whether a policy request is in progress.
bool R_ImagePolicyActive();

// False while the renderer's owner shuts down; true with no request active; with one, what the
// test record says.
bool R_ImagePolicyOperationAllowed();
// False while the owner shuts down and the caller is not the renderer's thread; with a request
// active, also false off the renderer's thread or after the resource lifecycle changed.
bool R_ImagePolicyContentMutation();
// With no request: true for loaded images and images with a generator, persistent options or the
// scratch mark, and for images referenced outside or during the level load.
bool R_ImagePolicyShouldReload(const kaImage *image);
bool R_ImagePolicyUsesPreparedContent();
// Negative stops the load, 0 no prepared content, positive a borrowed binary image.
int R_ImagePolicyBorrowPreparedContent(kaImage *image, kaBinaryImage *binaryImageOut, imagePortableContent_t *contentOut);
// Records an error against the running policy work.
void R_ImagePolicyObserveError(const char *what, int code);
// A fresh identity, one more than the last handed out; 0 once they are exhausted.
uint64_t R_ImagePolicyNewResourceIdentity();
// Both advance the resource-mutation epoch.
void R_ImagePolicyLifecycleChanged();
void R_ImagePolicyResourceDestroyed();
uint64_t R_ImagePolicyMutationEpoch();

// Whether the caller is the thread the renderer is bound to (false while none is).
bool R_ImagePolicyOnBoundRendererThread();

// False with the sentence in detail when the device may not be torn down.
bool R_ImagePolicyBeforeTeardown(char *detail, int detailSize);
void R_ImagePolicyBeginDeviceReload();
bool R_ImagePolicyAfterDeviceReload(char *detail, int detailSize);
bool R_ImagePolicyFinish(char *detail, int detailSize);

struct renderImagePolicyCheckpoints_s {
	bool active;
	int operationAllowed; // with active set: non-zero allows image work
	// A sentence makes that checkpoint fail with it; null passes.
	const char *failBeforeTeardown;
	const char *failAfterDeviceReload;
	const char *failFinish;
	int observedErrors;
	kaStr lastObservedError;
	int deviceReloadsBegun;
	bool refuseContentMutation; // with active set: content may not change
};
renderImagePolicyCheckpoints_s &R_ImagePolicyCheckpointsForTest();
// Sets the next identity handed out (tests of exhaustion).
void R_ImagePolicySetNextIdentityForTest(uint64_t next);
// The last failure the policy recorded, empty when none.
const kaStr &R_ImagePolicyLastFailure();

// A full renderer shutdown. The role is taken when no policy request is active, no other full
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

// One device allocation (upload false) or upload of one level of one side of an image. Asks whether
// image work may run now and tells the consumed policy before and after; Succeeded marks it done
// under the given sequence. The operation's receipts are not kept yet.
class renderImageOperation_t {
public:
	renderImageOperation_t(kaImage *image, bool upload, int level = 0, int side = 0, int width = 0, int height = 0);
	~renderImageOperation_t();
	renderImageOperation_t(const renderImageOperation_t &) = delete;
	renderImageOperation_t &operator=(const renderImageOperation_t &) = delete;

	bool Allowed() const { return allowed; }
	void Succeeded(uint64_t sequence);
	// A number for Succeeded: one more than the last handed out.
	static uint64_t NextSequence();

private:
	kaImage *image;
	bool upload;
	int level;
	int side;
	int width;
	int height;
	bool allowed;
	bool succeeded = false;
	uint64_t sequence = 0;
};
