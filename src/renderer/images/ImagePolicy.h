#pragma once

#include <cstdint>

#include "lib/strings/Str.h"

class kaImage;
class kaBinaryImage;
struct imageFileContent_t;
struct imageReductionResult_t;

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
int R_ImagePolicyBorrowPreparedContent(kaImage *image, kaBinaryImage *binaryImageOut, imageFileContent_t *contentOut);
// Records an error against the running policy work.
void R_ImagePolicyObserveError(const char *what, int code);
// A fresh identity, one more than the last handed out; 0 once they are exhausted.
uint64_t R_ImagePolicyNewResourceIdentity();
// Both advance the resource-mutation epoch.
void R_ImagePolicyLifecycleChanged();
void R_ImagePolicyResourceDestroyed();
uint64_t R_ImagePolicyMutationEpoch();

// The thread the consumed-content records are written on: the renderer's.
bool R_ConsumedPolicyThread();
// Forgets the thread, so the next binding takes the caller's.
void R_ConsumedPolicyInvalidateThread();
uint64_t R_ConsumedPolicyObservationEpoch();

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

// The scope of one image load: clears the image's consumed-content record and gives it a new
// consumed identity, then follows the load's steps.
struct imageConsumedLoadCalls_t {
	int constructed = 0;
	int prepared = 0;
	int content = 0;
	int loaded = 0;
	int reductions = 0;
	int lastSource = 0;
};
class imageConsumedLoad_t {
public:
	explicit imageConsumedLoad_t(kaImage *image);
	// False refuses the prepared content.
	bool Prepared(const imageFileContent_t *content);
	void Content(const kaBinaryImage *binaryImage, int source);
	void Loaded(int source);
	void Reduction(const imageReductionResult_t *result);

	// What the scopes saw, for tests.
	static imageConsumedLoadCalls_t calls;

private:
	kaImage *image;
};
