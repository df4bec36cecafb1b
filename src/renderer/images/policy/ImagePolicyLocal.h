#pragma once

// The image policy's own state and records, shared by the policy, the restart, the preflight and
// the recoveries. Everything here runs on the renderer thread; policyMutex guards the state and is
// held only around short checks and publications, never while images load, materials parse or the
// device restarts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/strings/Str.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"

class kaBinaryImage;
class kaCVar;
class kaImage;
class kaImageManager;
class kaMaterial;

namespace velmor::imagePolicy {

// Budgets shared by every inventory.
constexpr int MAX_CHECKED_IMAGES = 32768;
constexpr int MAX_CHECKED_MATERIALS = 32768;
constexpr int MAX_DEPENDENCY_TEXT = 4096;
constexpr int MAX_MATERIAL_TEXT = 262144;
constexpr int64_t MAX_RETAINED_TEXT = 33554432;
constexpr int MAX_DEFAULT_MATERIAL_NAMES = 4096;
constexpr int MAX_MATERIAL_IMAGE_REFERENCES = 32768;
constexpr int ERROR_SLOT_SIZE = 256;

// The image-loader dependency cvars, in record order.
constexpr int DEPENDENCY_COUNT = imageRecovery::DEPENDENCY_COUNT;
using imageRecovery::dependencyNames;

// What the reload proved of one image.
struct ImageProof {
	uint64_t instance = 0;
	bool allocated = false;
	bool defaulted = false;
	bool reload = false; // asks for a reload although proven
	uint64_t lifetime = 0; // the presentation generation at allocation
	uint64_t allocationGeneration = 0;
	uint32_t uploadMasks[6] = {0, 0, 0, 0, 0, 0}; // per side, one bit per level
};

struct BaselineImage {
	kaImage *image = nullptr;
	uint64_t instance = 0;
	bool resident = false;
};

struct DefaultMaterialProof {
	const kaMaterial *material = nullptr;
	uint64_t instance = 0;
	int index = -1;
	kaStr name;
};

// One parsed material's retained declaration, in declaration-index order.
struct MaterialSource {
	const kaMaterial *material = nullptr;
	uint64_t resource = 0;
	int index = -1;
	int line = 0;
	bool defaulted = false;
	bool reparse = false; // quality-sensitive: reparsed after the device reload
	kaStr name;
	kaStr fileName;
	std::string text;
};

// The inventory before the restart; shared between a preparation and the attempts executing it.
struct Baseline {
	std::vector<BaselineImage> images;
	std::vector<DefaultMaterialProof> defaults;
	std::vector<MaterialSource> sources;
};

// One staged image of a prepared direction: the decoded data loads borrow instead of decoding,
// and the entry captured for the image (its key and portable content).
struct StagedImage {
	std::shared_ptr<const kaBinaryImage> data;
	imageRecovery::Image entry;
};
using StagedImages = std::unordered_map<const kaImage *, StagedImage>;

// A recovery prepared ahead of a restart (at most one, owned by the policy state). Directions are
// indexed 0 (original) and 1 (target); a cold preparation fills only the one it was read for.
struct PreparedRecovery {
	renderImageRecoveryLease_t lease{};
	uint64_t mutationEpoch = 0;
	uint64_t observationEpoch = 0;
	std::shared_ptr<Baseline> baseline;
	renderImagePolicy_t policy{}; // the cvar policy at preparation
	renderImagePolicyResult_t receipt{};
	uint64_t lifetimeHandle = 0;
	uint32_t executedDirection = 0;
	bool completed = false; // an execution tore the device down
	bool prepared[2] = {false, false};
	std::shared_ptr<const imageRecovery::Data> data[2];
	std::shared_ptr<const StagedImages> staged[2];
	std::string records[2];
};
// One restart or preparation.
struct Attempt {
	renderImagePolicyRequest_t request{};
	uint64_t identity = 0;
	renderImagePolicyResult_t receipt{};
	uint64_t startEpoch = 0;
	renderDisplayPresentation_t startPresentation{};
	// The presentation after the device reload: its generation and handle.
	uint64_t newLifetimeGeneration = 0;
	uint64_t newLifetimeHandle = 0;

	bool preparation = false; // read-only
	bool executesPrepared = false;
	bool deviceReloadBegun = false;
	bool teardownBegun = false;
	bool completed = false;
	bool published = false;

	bool retainsDependencies = false;
	kaCVar *dependencyCvars[DEPENDENCY_COUNT] = {};
	kaStr dependencyValues[DEPENDENCY_COUNT];

	std::shared_ptr<Baseline> baseline;
	std::unordered_map<const kaImage *, ImageProof> proofs;
	std::unordered_set<const kaImage *> borrowed; // prepared images consumed
	// Executing a prepared direction: its captured inventory and the staged images loads borrow.
	std::shared_ptr<const imageRecovery::Data> preparedData;
	std::shared_ptr<const StagedImages> preparedImages;

	char error[ERROR_SLOT_SIZE] = {};

	// The verification's index of the registered images (image to slot) and the count it was
	// built at, so that verifying every image stays linear.
	std::unordered_map<const kaImage *, int> registeredImages;
	int registeredImageCount = -1;

	bool Failed() const { return error[0] != '\0'; }
};

// The one instance of the policy's global state.
struct PolicyState {
	std::mutex policyMutex;
	bool rendererThreadBound = false;
	std::thread::id rendererThread;
	Attempt *active = nullptr;
	renderImageOwnerShutdown_t *fullOwnerShutdown = nullptr;
	std::atomic<uint64_t> resourceMutationEpoch{1};
	std::atomic<uint64_t> resourceIdentityCounter{0};
	uint64_t nextAttempt = 0;
	uint64_t nextPreparation = 0;
	std::unique_ptr<PreparedRecovery> preparedRecovery;
	// The baseline kept after a restart that tore the device down but did not publish.
	std::shared_ptr<Baseline> recovery;
	uint64_t recoveryEpoch = 0;
	std::atomic<bool> recoveryInvalidated{false};
};
PolicyState &State();

// Whether the caller is the bound renderer thread; under policyMutex.
bool OnRendererThreadLocked(const PolicyState &state);

// Adds 1; 0 stays 0 and the largest value wraps to 0.
void AdvanceEpoch(std::atomic<uint64_t> &epoch);

// Records message (or "%s (native %d)" with a non-zero code), cut to 255 characters, when the
// attempt's slot is empty. FailLocked runs under policyMutex; Fail takes it and records in the
// active attempt, if any.
void FailLocked(Attempt &attempt, const char *message, int nativeCode = 0);
void Fail(const char *message, int nativeCode = 0);
// Copies message into error (size bytes with the terminator); null or 0 only suppresses it.
// Returns false, so that callers can return it.
bool SetError(char *error, int size, const char *message);

// The consistency test between every step of an attempt.
bool Check(Attempt &attempt, char *error, int size, bool newLifetime);

// The preflight every attempt runs first.
bool Preflight(Attempt &attempt, char *error, int size);
// After a reload: what the attempt proved of one image, and of every image a material references.
// Both record their failure in the attempt.
bool VerifyImage(Attempt &attempt, const kaImage *image);
bool VerifyMaterialImages(Attempt &attempt, const kaMaterial *material, bool requireRegistered);
// The declaration at the recorded index is still this material with the same retained text.
bool SourceMatches(const MaterialSource &source);

// Image recovery (ImageRecovery.cpp). CaptureInventory records its failure in the attempt.
bool CaptureInventory(Attempt &attempt, imageRecovery::Data &data, bool withContent);
// False with the failure recorded when the live inventory differs from data.
bool InventoryMatches(Attempt &attempt, const imageRecovery::Data &data);
// The portable content of a reload against the staged one: file, pixels, source, downsize policy
// and mip flag.
bool SamePreparedContent(const imagePortableContent_t &a, const imagePortableContent_t &b);

// Tests only: an attempt made active without a restart (released by the matching End), so that
// the checks can be driven directly; false when another attempt runs.
bool BeginAttemptForTest(Attempt &attempt);
void EndAttemptForTest(Attempt &attempt);

} // namespace velmor::imagePolicy
