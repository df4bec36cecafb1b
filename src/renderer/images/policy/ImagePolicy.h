#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/strings/Str.h"
#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleInterface.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"

class kaImage;
class kaBinaryImage;
class kaImageManager;
struct imagePortableContent_t;

/*
	The image policy: the image cvars that decide how every texture is reduced and where it comes
	from, and the checked restart that changes them. A restart tears the device down, reloads every
	image and material and proves that nothing else touched the resources meanwhile; the state that
	makes this checkable (the renderer thread, resource identities and epochs, the one active attempt
	with its error slot, the receipts of device operations) lives here.

	The records cross the module boundary as the host's opaque layouts (RendererModuleInterface.h);
	the fields below are ours, in the namespace so that both can be seen in one unit.
*/
namespace velmor::imagePolicy {

// The eight cvar values, in this order.
struct renderImagePolicy_t {
	uint32_t downSize;
	uint32_t downSizeLimit;
	uint32_t downSizeSpecular;
	uint32_t downSizeSpecularLimit;
	uint32_t downSizeBump;
	uint32_t downSizeBumpLimit;
	uint32_t usePrecompressedTextures;
	uint32_t ignoreHighQuality;
};

struct renderImageRecoveryLease_t {
	uint64_t ownerEpoch;
	uint64_t ownerLease;
	uint64_t preparation;
};

struct renderImagePolicyRequest_t {
	renderWindowRequest_s display;
	renderImagePolicy_t policy;
	renderImageRecoveryLease_t lease;
	uint32_t direction; // 0 with an all-zero lease; 1 or 2 executes that prepared direction
};

// The receipt of a completed restart; a release compares all 48 bytes.
struct renderImagePolicyResult_t {
	uint64_t attempt;
	uint64_t lifetimeGeneration;
	uint32_t imagesVerified;
	uint32_t plainFileImagesVerified;
	uint32_t materialsReparsed;
	uint32_t defaultedImages;
	uint32_t defaultedMaterialsChecked;
	uint32_t allocationReceipts;
	uint32_t uploadReceipts;
	uint32_t reserved;
};

static_assert(sizeof(renderImagePolicy_t) == sizeof(::renderImagePolicy_t));
static_assert(sizeof(renderImageRecoveryLease_t) == sizeof(::renderImageRecoveryLease_t));
static_assert(sizeof(renderImagePolicyResult_t) == sizeof(::renderImagePolicyResult_t));
static_assert(sizeof(renderImagePolicyRequest_t) == sizeof(::renderImagePolicyRequest_t));
static_assert(offsetof(renderImagePolicyRequest_t, lease) == offsetof(::renderImagePolicyRequest_t, lease));
static_assert(offsetof(renderImagePolicyRequest_t, policy) == 52);
static_assert(offsetof(renderImagePolicyRequest_t, direction) == 112);
static_assert(offsetof(renderImagePolicyResult_t, imagesVerified) == 16);

// The cvars' integer values.
renderImagePolicy_t ReadPolicy();
// The four switches at most 1, the three limits at most 32768, the source selection at most 2.
bool ValidPolicy(const renderImagePolicy_t &policy);
bool SamePolicy(const renderImagePolicy_t &a, const renderImagePolicy_t &b);
// a must be non-zero in all three words and equal b.
bool SameLease(const renderImageRecoveryLease_t &a, const renderImageRecoveryLease_t &b);

// Byte copies between our records and the boundary's layouts.
template <typename To, typename From> To BoundaryCopy(const From &from) {
	static_assert(sizeof(To) == sizeof(From));
	To to;
	std::memcpy(&to, &from, sizeof(To));
	return to;
}

} // namespace velmor::imagePolicy

// ---- the renderer thread and resource identities ----

// Binds the calling thread as the renderer's. False during an owner shutdown; a different thread
// after binding records "Renderer initialization changed threads" and gets false.
bool R_ImagePolicyBindRendererThread();
// True when a thread is bound and it is the caller.
bool R_ImagePolicyRendererThread();
// True while an attempt (a restart or a preparation) runs.
bool R_ImagePolicyActive();
// The next resource identity; 0 once exhausted.
uint64_t R_ImagePolicyNewResourceIdentity();
// Both advance the resource-mutation epoch.
void R_ImagePolicyResourceDestroyed();
void R_ImagePolicyLifecycleChanged();
uint64_t R_ImagePolicyMutationEpoch();

// ---- checks made by resource work ----

// Whether image content may change now; with no attempt it advances the epoch and allows.
bool R_ImagePolicyContentMutation();
// Whether a device operation, reload, generation, load or borrow may run now.
bool R_ImagePolicyOperationAllowed();
// Invalidates consumed observations and records the error in the active attempt.
void R_ImagePolicyObserveError(const char *message, int nativeCode);
bool R_ImagePolicyShouldReload(const kaImage *image);

// ---- the full video restart's hooks ----

bool R_ImagePolicyBeforeTeardown(char *error, int size);
void R_ImagePolicyBeginDeviceReload();
bool R_ImagePolicyAfterDeviceReload(char *error, int size);
bool R_ImagePolicyFinish(char *error, int size);

// ---- prepared content ----

bool R_ImagePolicyUsesPreparedContent();
// 1 with the staged data and its portable content, 0 when no prepared content applies, -1 refused.
int R_ImagePolicyBorrowPreparedContent(kaImage *image, kaBinaryImage *data, imagePortableContent_t *content);

// ---- the restart ----

// The checked restart: the caller sets the cvars first, then asks for the restart under the same
// policy. False with one sentence in error (at most size bytes with its terminator).
bool R_TryImagePolicyRestart(const renderImagePolicyRequest_t *request, renderImagePolicyResult_t *result,
                             char *error, int size);

// ---- prepared recoveries ----
// Each false with one sentence in detail (at most detailSize bytes with its terminator). attempt is
// the 32-digit lower-case hex identity of the records; ownerA and ownerB identify the calling
// owner and must be non-zero.

// Prepares both directions, read-only: the inventory as it is (1) and under policy (2).
bool R_PrepareImagePolicyRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                  const renderImagePolicy_t *policy, renderImageRecoveryLease_t *lease, char *detail,
                                  int detailSize);
// Prepares the one direction a stored record describes.
bool R_PrepareColdImagePolicyRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt, uint32_t direction,
                                      const char *record, uint32_t recordLength, renderImageRecoveryLease_t *lease,
                                      char *detail, int detailSize);
// Copies one prepared direction's record bytes.
bool R_CaptureImagePolicyRecovery(const renderImageRecoveryLease_t *lease, uint32_t direction, char *out,
                                  uint32_t outCapacity, uint32_t *outLength, char *detail, int detailSize);
// Drops a preparation that was not executed.
bool R_CancelPreparedImagePolicyRecovery(const renderImageRecoveryLease_t *lease, char *detail, int detailSize);
// Drops an executed preparation, given the receipt of its execution.
bool R_ReleaseCompletedImagePolicyRecovery(const renderImageRecoveryLease_t *lease, uint32_t direction,
                                           const renderImagePolicyResult_t *result, char *detail, int detailSize);

// A scope around one device allocation (upload false) or upload of one level of one side.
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
	bool allowed;
	bool succeeded = false;
	int level;
	int side;
	int width;
	int height;
	uint64_t sequence = 0;
	uint64_t attempt = 0; // the attempt whose device reload had begun, else 0
};

// A scope around the render system's shutdown.
class renderImageOwnerShutdown_t {
public:
	renderImageOwnerShutdown_t();
	~renderImageOwnerShutdown_t();
	renderImageOwnerShutdown_t(const renderImageOwnerShutdown_t &) = delete;
	renderImageOwnerShutdown_t &operator=(const renderImageOwnerShutdown_t &) = delete;

	bool Owns() const { return owns; }
	// Succeeds once, for the owner, with no attempt running, on the renderer thread, with the same
	// image manager now holding no images.
	bool Complete();

private:
	kaImageManager *imageManager = nullptr;
	bool owns = false;
	bool completed = false;
};
