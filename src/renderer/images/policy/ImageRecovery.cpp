/*
 * Prepares, hands out and retires the image recovery state that a renderer owner holds through a
 * lease. A warm preparation captures the live images and materials as direction 1, derives
 * direction 2 from a target policy, and stages decoded pixels for both; a cold one decodes a
 * stored record and stages the single direction it names. The result is published into the shared
 * policy state under policyMutex, together with the mutation epoch that capture, cancel and
 * release later compare. While a prepared direction executes, image loads borrow deep copies of
 * its staged pixels. A lease is prepared, optionally captured, then either cancelled unexecuted or
 * released with the receipt of its completed execution.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/crypto/Crypto.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace ip = velmor::imagePolicy;
namespace rec = velmor::imageRecovery;
using namespace velmor::imagePolicy;

namespace {

constexpr uint64_t MAX_STAGED_SOURCE_FILE = 67108864;  // 64 MiB
constexpr uint64_t MAX_STAGED_BYTES = 536870912;       // 512 MiB, one direction and both together
constexpr const char *ALLOCATION_FAILED = "Image recovery preparation allocation or source read failed";

// Takes policyMutex itself, so code that already holds the lock must call FailLocked directly, as
// the publication step does. It returns false so that a caller can record the failure and leave in
// one statement.
bool RecordRecoveryFailure(Attempt &attempt, const char *message) {
	std::lock_guard<std::mutex> lock(State().policyMutex);
	FailLocked(attempt, message);
	return false;
}

// The key fields of a live image, as a record entry without content.
rec::Image ImageKeyOf(const kaImage &image) {
	rec::Image entry;
	entry.name = image.imgName.c_str();
	entry.filter = static_cast<int32_t>(image.filter);
	entry.repeat = static_cast<int32_t>(image.repeat);
	entry.usage = static_cast<int32_t>(image.usage);
	entry.cube = static_cast<int32_t>(image.cubeFiles);
	entry.flags = image.imageFlags;
	entry.downsize = image.allowDownSize;
	return entry;
}

// A recovery has to rebuild an image from a recorded source. Defaulted, generated, scratch and
// persistent images are turned away here, and one such image in the inventory fails the whole
// capture.
bool PortableImage(const kaImage &image) {
	return !image.defaulted && image.generatorFunction == nullptr && !image.isScratch && !image.opts.persistent;
}

bool SameDownsizePolicy(const imageDownsizePolicy_t &a, const imageDownsizePolicy_t &b) {
	return a.limit == b.limit && a.picmip == b.picmip && a.minSize == b.minSize;
}

// Adds up the recorded sizes of loaded entries without touching pixel data, so two directions can
// be weighed against the bound before the second one is staged.
uint64_t StagedPixelBytes(const rec::Data &data) {
	uint64_t total = 0;
	for (const rec::Image &image : data.images) {
		if (image.loaded) {
			total += image.content.pixels.bytes;
		}
	}
	return total;
}

// The DDS loader reads a source whole, so the file as it stands now is held to the bound before
// it is read; the recorded size alone could be a stale or hostile claim.
bool SourceFileWithinBound(const imagePortableContent_t &content) {
	// The recorded size is tested first because it costs no file access. A size of exactly
	// 67108864 passes and 67108865 does not.
	if (content.file.size > MAX_STAGED_SOURCE_FILE) {
		return false;
	}
	if (content.source != 1) {
		return true; // exact content comes from the generated image cache, which bounds its entries
	}
	// A null buffer asks ReadFile for the length alone. A missing file system or a negative length
	// counts as out of bounds, so the caller refuses the image instead of trying to load it.
	const int length = fileSystem != nullptr ? fileSystem->ReadFile(content.file.path, nullptr) : -1;
	return length >= 0 && static_cast<uint64_t>(length) <= MAX_STAGED_SOURCE_FILE;
}

// A deep copy of staged data for one load; the staged original stays for later executions.
void CopyBinaryImage(const kaBinaryImage &from, kaBinaryImage &to) {
	// May throw std::bad_alloc with some levels already copied. The caller then has to clear the
	// destination, as R_ImagePolicyBorrowPreparedContent does.
	to.Clear();
	to.sourceTime = from.sourceTime;
	to.textureType = from.textureType;
	to.format = from.format;
	to.colorFormat = from.colorFormat;
	to.width = from.width;
	to.height = from.height;
	to.numLevels = from.numLevels;
	to.fileContent = from.fileContent;
	to.levelRecords.reserve(from.levelRecords.size());
	for (const binaryImageLevel_t &record : from.levelRecords) {
		binaryImageLevel_t copy = record;
		// The record copy still points at the source's pixels. Pointer and ownership are reset
		// first, so a level without data ends up null and unowned, and the destination does not
		// come to share memory with the staged original.
		copy.data = nullptr;
		copy.owned = false;
		if (record.dataSize > 0 && record.data != nullptr) {
			copy.data = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(record.dataSize)));
			if (copy.data == nullptr) {
				throw std::bad_alloc();
			}
			std::memcpy(copy.data, record.data, static_cast<size_t>(record.dataSize));
			copy.owned = true;
		}
		to.levelRecords.push_back(copy);
	}
}

// Stages every loaded image of data: its pixels rebuilt exactly from the recorded source, under
// the image that holds that key now. total carries the decoded bytes staged so far (both
// directions share the bound).
bool StageImages(Attempt &attempt, const rec::Data &data, StagedImages &staged, uint64_t &total) {
	// Pairs the key of each live image with its pointer. Sorting by ImageKeyLess lets every
	// recorded entry be found by binary search, and the search below must use the same ordering to
	// be valid.
	std::vector<std::pair<rec::Image, const kaImage *>> live;
	const int count = globalImages != nullptr ? globalImages->NumImages() : 0;
	live.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		if (const kaImage *image = globalImages->ImageByIndex(i)) {
			live.emplace_back(ImageKeyOf(*image), image);
		}
	}
	std::sort(live.begin(), live.end(),
	          [](const auto &a, const auto &b) { return rec::ImageKeyLess(a.first, b.first); });
	for (const rec::Image &entry : data.images) {
		if (!entry.loaded) {
			continue;
		}
		// Both bounds are decided from the record before anything is read or allocated.
		if (!SourceFileWithinBound(entry.content) || entry.content.pixels.bytes > MAX_STAGED_BYTES ||
		    total + entry.content.pixels.bytes > MAX_STAGED_BYTES) {
			// The single size is tested before the sum, so the addition cannot wrap: both operands
			// are at most 512 MiB by then. With 400 MiB staged, an entry of 112 MiB still fits and
			// one of 113 MiB fails the attempt.
			return RecordRecoveryFailure(attempt, "Prepared image CPU storage exceeds its bound");
		}
		const auto range = std::equal_range(live.begin(), live.end(), std::make_pair(entry, nullptr),
		                                    [](const auto &a, const auto &b) { return rec::ImageKeyLess(a.first, b.first); });
		// The key must match exactly one live image. An empty range means the image is gone, a
		// longer one means the key cannot tell two images apart, and an image already in staged
		// means two entries resolved to the same one.
		if (range.second - range.first != 1 || staged.count(range.first->second) != 0) {
			return RecordRecoveryFailure(attempt, "A recovery image is absent or ambiguous");
		}
		auto pixels = std::make_shared<kaBinaryImage>(entry.name.c_str());
		if (!R_ReconstructImageContent(entry.content, *pixels)) {
			return RecordRecoveryFailure(attempt, "Exact recovery image source or output changed");
		}
		// The total grows only after a successful rebuild. Because the caller passes the same
		// variable for both directions, the second direction starts from what the first one used.
		total += entry.content.pixels.bytes;
		staged.emplace(range.first->second, StagedImage{std::move(pixels), entry});
		if (!Check(attempt, nullptr, 0, false)) {
			return false;
		}
	}
	return Check(attempt, nullptr, 0, false);
}

// Direction 2's DDS images under the target's downsize inputs: each file loaded again under the
// policy they give, exactly, its pixel identity recomputed into the content.
bool RetargetContent(Attempt &attempt, rec::Data &target, const ip::renderImagePolicy_t &original) {
	constexpr const char *unsupported = "Exact target image policy is unsupported or source content changed";
	// Starts from the live inputs and replaces just the six downsize values the target policy
	// carries. Whatever else the inputs hold keeps its present value.
	imageDownsizeInputs_t inputs = R_ReadImageDownsizeInputs();
	inputs.downSize = static_cast<int32_t>(target.policy.downSize);
	inputs.downSizeLimit = static_cast<int32_t>(target.policy.downSizeLimit);
	inputs.downSizeSpecular = static_cast<int32_t>(target.policy.downSizeSpecular);
	inputs.downSizeSpecularLimit = static_cast<int32_t>(target.policy.downSizeSpecularLimit);
	inputs.downSizeBump = static_cast<int32_t>(target.policy.downSizeBump);
	inputs.downSizeBumpLimit = static_cast<int32_t>(target.policy.downSizeBumpLimit);
	for (rec::Image &entry : target.images) {
		if (!entry.loaded) {
			continue;
		}
		imagePortableContent_t &content = entry.content;
		if (content.source != 1) {
			// Content that does not come from a DDS source cannot be reduced again under other
			// limits. Its recorded pixels stay valid only if the target policy equals the
			// original, and then the entry is kept unchanged.
			if (!SamePolicy(target.policy, original)) {
				return RecordRecoveryFailure(attempt, "Cache pixels cannot authorize a different source policy");
			}
			continue;
		}
		if (content.file.kind != IMAGE_FILE_DDS_SOURCE || !SourceFileWithinBound(content)) {
			return RecordRecoveryFailure(attempt, unsupported);
		}
		// The policy is resolved per image, since name, usage and the image's own downsize flag
		// all take part. Two images can therefore get different limits from the same target.
		imageDownsizePolicy_t policy;
		R_ResolveImageDownsizePolicy(inputs, entry.name.c_str(), entry.usage, entry.downsize, policy);
		kaBinaryImage loaded(content.file.path);
		imageReductionResult_t reduction;
		imageFileContent_t file;
		imageBinaryContent_t pixels;
		// The load has to succeed, reduce exactly as the policy asks, and read the same file
		// content that was recorded. Only then does the new pixel identity describe this source.
		// The decoded pixels are dropped at the end of the iteration; StageImages rebuilds them
		// later from the updated content.
		if (!R_LoadPrecompressedDDS(content.file.path, loaded, nullptr, static_cast<int>(content.usage), &policy,
		                            content.mipmaps, &reduction, &file) ||
		    !R_ImageReductionIsExact(policy, reduction) || !R_ImageFileContentEqual(file, content.file) ||
		    !loaded.GetContentIdentity(pixels)) {
			return RecordRecoveryFailure(attempt, unsupported);
		}
		// Policy, reduction and pixel identity are replaced together because they describe one
		// result. The validity test follows so that a mixed or unsupported combination does not
		// reach staging or the encoded record.
		content.reductionPolicy = policy;
		content.reduction = reduction;
		content.pixels = pixels;
		if (!R_ImagePortableContentValid(content)) {
			return RecordRecoveryFailure(attempt, unsupported);
		}
	}
	return Check(attempt, nullptr, 0, false);
}

bool ValidAttemptIdentity(const char *attempt) {
	// Accepts exactly ATTEMPT_LENGTH lowercase hexadecimal digits. Uppercase letters are refused,
	// which leaves one spelling per identity, and a string made up of zeros alone is refused as
	// well.
	if (attempt == nullptr || std::strlen(attempt) != rec::ATTEMPT_LENGTH) {
		return false;
	}
	bool allZero = true;
	for (size_t i = 0; i < rec::ATTEMPT_LENGTH; i++) {
		const char c = attempt[i];
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
			return false;
		}
		allZero &= c == '0';
	}
	return !allZero;
}

struct preparationInput_t {
	// The pointers are borrowed and must stay valid until PrepareRecovery returns. A null cold
	// selects the warm path, which then requires target.
	uint64_t ownerEpoch = 0;
	uint64_t ownerLease = 0;
	const char *attempt = nullptr;
	// Warm: the target. Cold: the decoded record and its direction.
	const ::renderImagePolicy_t *target = nullptr;
	const rec::Data *cold = nullptr;
};

// Steps 3 to 6 with the read-only attempt active; prepared is published into the state on success.
bool RunPreparation(Attempt &attempt, const preparationInput_t &input, std::unique_ptr<PreparedRecovery> &prepared,
                    char *error, int size) {
	PolicyState &state = State();
	const auto fail = [&](const char *message) {
		RecordRecoveryFailure(attempt, message);
		return SetError(error, size, attempt.error);
	};
	// 4. The preflight builds the baseline the executions share.
	if (!Preflight(attempt, nullptr, 0) || !R_CompleteConsumedImageUploads() || !Check(attempt, nullptr, 0, false)) {
		return SetError(error, size, "Image recovery preflight or completion failed");
	}
	// Both epochs are read after the preflight and the upload completion, so changes made by those
	// steps are already included. A later difference means something moved during the preparation
	// itself.
	prepared->mutationEpoch = state.resourceMutationEpoch.load();
	prepared->observationEpoch = R_ConsumedPolicyObservationEpoch();
	prepared->baseline = attempt.baseline;
	prepared->policy = attempt.request.policy;

	// 5. The directions and their staged pixels.
	uint64_t total = 0;
	// Direction 1 is captured from the live renderer and staged first. Direction 2 begins as a
	// full copy of it, so both share the same image keys, materials and dependencies and differ in
	// policy and in the content RetargetContent rewrites.
	if (input.cold == nullptr) {
		auto original = std::make_shared<rec::Data>();
		original->direction = 1;
		original->attempt = input.attempt;
		auto stagedOriginal = std::make_shared<StagedImages>();
		if (!CaptureInventory(attempt, *original, true) || !StageImages(attempt, *original, *stagedOriginal, total)) {
			return SetError(error, size, attempt.error);
		}
		auto target = std::make_shared<rec::Data>(*original);
		target->direction = 2;
		target->policy = BoundaryCopy<ip::renderImagePolicy_t>(*input.target);
		// Direction 2 reuses the materials and source choices captured for direction 1. A target
		// that changes either of these two settings would make that copied inventory wrong, so it
		// is refused.
		if (target->policy.ignoreHighQuality != original->policy.ignoreHighQuality ||
		    target->policy.usePrecompressedTextures != original->policy.usePrecompressedTextures) {
			return fail("Portable preparation cannot yet change material quality or source-selection policy");
		}
		if (!RetargetContent(attempt, *target, original->policy)) {
			return SetError(error, size, attempt.error);
		}
		// Tests the sum before the second direction is decoded. For example, 300 MiB for the
		// original and 250 MiB for the target give 550 MiB, which fails here without staging the
		// target at all.
		if (StagedPixelBytes(*original) + StagedPixelBytes(*target) > MAX_STAGED_BYTES) {
			return fail("Combined prepared CPU directions exceed their retained bound");
		}
		auto stagedTarget = std::make_shared<StagedImages>();
		if (!StageImages(attempt, *target, *stagedTarget, total)) {
			return SetError(error, size, attempt.error);
		}
		prepared->data[0] = std::move(original);
		prepared->data[1] = std::move(target);
		prepared->staged[0] = std::move(stagedOriginal);
		prepared->staged[1] = std::move(stagedTarget);
		prepared->prepared[0] = prepared->prepared[1] = true;
	} else {
		// Direction 1 maps to slot 0 and direction 2 to slot 1. The entry point has already
		// limited direction to these two values, which keeps the index in range. The other slot is
		// not filled, so a capture of that direction is refused.
		const int slot = static_cast<int>(input.cold->direction) - 1;
		auto stored = std::make_shared<rec::Data>(*input.cold);
		auto staged = std::make_shared<StagedImages>();
		// The stored record must first agree with the live inventory. Staging then proves that the
		// recorded sources still produce the recorded pixels.
		if (!InventoryMatches(attempt, *stored) || !StageImages(attempt, *stored, *staged, total)) {
			return SetError(error, size, attempt.error);
		}
		prepared->data[slot] = std::move(stored);
		prepared->staged[slot] = std::move(staged);
		prepared->prepared[slot] = true;
	}

	// 6. The records, then publication with both epochs where the preparation found them.
	for (int slot = 0; slot < 2; slot++) {
		if (!prepared->prepared[slot]) {
			continue;
		}
		std::string encodeError;
		// Records are encoded now, while a failure can still abandon the preparation.
		// R_CaptureImagePolicyRecovery then merely copies finished bytes under the lock.
		if (!rec::Encode(*prepared->data[slot], prepared->records[slot], encodeError)) {
			return fail(encodeError.c_str());
		}
	}
	if (!Check(attempt, nullptr, 0, false)) {
		return SetError(error, size, attempt.error);
	}
	if (R_ConsumedPolicyObservationEpoch() != prepared->observationEpoch) {
		return fail("Image recovery observation lifetime changed");
	}
	// The last epoch comparison and the publication share one lock scope, so a change made under
	// policyMutex cannot slip in between them. FailLocked is used because the lock is already
	// held.
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (state.resourceMutationEpoch.load() != prepared->mutationEpoch || attempt.Failed()) {
		FailLocked(attempt, "Image preparation changed before publication");
		return SetError(error, size, attempt.error);
	}
	// Ownership passes to the shared state here. On every earlier exit the caller still owns the
	// object and frees it, leaving no partly prepared recovery behind.
	state.preparedRecovery = std::move(prepared);
	return true;
}

bool PrepareRecovery(const preparationInput_t &input, ::renderImageRecoveryLease_t *leaseOut, char *error, int size) {
	// 1. The owner and the output.
	if (input.ownerEpoch == 0 || input.ownerLease == 0 || input.attempt == nullptr || leaseOut == nullptr) {
		return SetError(error, size, "Complete recovery owner and output are required");
	}
	if (!ValidAttemptIdentity(input.attempt)) {
		return SetError(error, size, "Invalid durable recovery attempt");
	}
	// 2 (warm): the target.
	if (input.cold == nullptr &&
	    (input.target == nullptr || !ValidPolicy(BoundaryCopy<ip::renderImagePolicy_t>(*input.target)))) {
		return SetError(error, size, "Invalid target image policy");
	}
	PolicyState &state = State();
	std::unique_ptr<Attempt> attempt;
	std::unique_ptr<PreparedRecovery> prepared;
	try {
		attempt = std::make_unique<Attempt>();
		prepared = std::make_unique<PreparedRecovery>();
	} catch (const std::bad_alloc &) {
		return SetError(error, size, ALLOCATION_FAILED);
	}
	attempt->preparation = true;
	// The policy is read before policyMutex is taken, because the cvar lookups use a lock of their
	// own.
	attempt->request.policy = ReadPolicy();
	// 3. Only an idle, fresh owner lifetime prepares.
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		const uint64_t epoch = state.resourceMutationEpoch.load();
		// A nested call spoils the attempt that is already running as well as being refused
		// itself, so the outer preparation or execution sees the failure at its next check.
		if (state.active != nullptr) {
			FailLocked(*state.active, "Reentrant image preparation");
			return SetError(error, size, "Image recovery work is already active");
		}
		if (state.fullOwnerShutdown != nullptr) {
			return SetError(error, size, "The renderer owner is shutting down");
		}
		// One prepared recovery or recovery may exist at a time, and an invalidated lifetime does
		// not prepare again. Both counters are tested against UINT64_MAX because the increments
		// below would otherwise wrap to 0 and start repeating identities.
		if (state.preparedRecovery != nullptr || state.recovery != nullptr || state.recoveryInvalidated || epoch == 0 ||
		    !OnRendererThreadLocked(state) || state.nextPreparation == UINT64_MAX || state.nextAttempt == UINT64_MAX) {
			return SetError(error, size, "Image recovery preparation requires an idle fresh owner lifetime");
		}
		// The numbers are used up even if the preparation fails later, so a retry gets a different
		// lease. After 4 the next lease carries 5, whatever became of 4.
		prepared->lease = {input.ownerEpoch, input.ownerLease, ++state.nextPreparation};
		attempt->identity = ++state.nextAttempt;
		attempt->startEpoch = epoch;
		state.active = attempt.get();
	}
	R_GetDisplayPresentation(&attempt->startPresentation);
	const ip::renderImageRecoveryLease_t lease = prepared->lease;

	// 7. The read-only attempt ends however the preparation leaves.
	struct preparationEnd_t {
		PolicyState &state;
		Attempt &attempt;
		// The guard is declared after the attempt and is therefore destroyed before it, which
		// removes the pointer in state.active while the Attempt still exists. The comparison keeps
		// it from clearing an attempt that is not its own.
		~preparationEnd_t() {
			std::lock_guard<std::mutex> lock(state.policyMutex);
			if (state.active == &attempt) {
				state.active = nullptr;
			}
		}
	} end{state, *attempt};
	try {
		if (!RunPreparation(*attempt, input, prepared, error, size)) {
			return false;
		}
	} catch (const std::bad_alloc &) {
		return SetError(error, size, ALLOCATION_FAILED);
	}
	*leaseOut = BoundaryCopy<::renderImageRecoveryLease_t>(lease);
	SetError(error, size, "");
	return true;
}

bool SameReceipt(const ip::renderImagePolicyResult_t &a, const ip::renderImagePolicyResult_t &b) {
	// Compares the receipts as raw bytes, so the whole structure takes part and a field added
	// later is covered without a change here.
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool ZeroReceipt(const ip::renderImagePolicyResult_t &receipt) {
	return SameReceipt(receipt, ip::renderImagePolicyResult_t{});
}

} // namespace

namespace velmor::imagePolicy {

bool CaptureInventory(Attempt &attempt, rec::Data &data, bool withContent) {
	// 1. The policy and the dependencies the attempt retained.
	if (!Check(attempt, nullptr, 0, false)) {
		return false;
	}
	data.policy = ReadPolicy();
	for (int i = 0; i < DEPENDENCY_COUNT; i++) {
		data.dependencies[static_cast<size_t>(i)] = attempt.dependencyValues[i].c_str();
	}
	data.images.clear();
	data.materials.clear();
	if (attempt.baseline == nullptr || globalImages == nullptr || declManager == nullptr) {
		return RecordRecoveryFailure(attempt, "Image inventory changed during preparation");
	}
	const Baseline &baseline = *attempt.baseline;

	// 2. Every image of the baseline, in identity order.
	const int imageCount = globalImages->NumImages();
	// Equal counts, together with the lookup of each baseline entry below, show that no image was
	// added or removed since the baseline was built.
	if (imageCount < 0 || static_cast<size_t>(imageCount) != baseline.images.size()) {
		return RecordRecoveryFailure(attempt, "Image inventory changed during preparation");
	}
	std::unordered_set<const kaImage *> live;
	live.reserve(static_cast<size_t>(imageCount));
	for (int i = 0; i < imageCount; i++) {
		live.insert(globalImages->ImageByIndex(i));
	}
	std::vector<const BaselineImage *> byIdentity;
	byIdentity.reserve(baseline.images.size());
	for (const BaselineImage &entry : baseline.images) {
		byIdentity.push_back(&entry);
	}
	std::sort(byIdentity.begin(), byIdentity.end(),
	          [](const BaselineImage *a, const BaselineImage *b) { return a->instance < b->instance; });
	data.images.reserve(byIdentity.size());
	for (const BaselineImage *entry : byIdentity) {
		const kaImage *image = entry->image;
		// The pointer is looked up in the live set before it is followed, since the baseline may
		// name an image that has been destroyed. The instance identity then catches a new image
		// that was allocated at the same address.
		if (live.count(image) == 0 || image->instanceIdentity != entry->instance) {
			return RecordRecoveryFailure(attempt, "Image inventory changed during preparation");
		}
		if (!PortableImage(*image)) {
			return RecordRecoveryFailure(
			    attempt, "Portable image recovery does not yet reconstruct default, procedural, scratch or persistent cohorts");
		}
		rec::Image captured = ImageKeyOf(*image);
		// Residency comes from the baseline and not from the image as it is now. Content is
		// requested just for resident images, and a caller that compares inventories skips it
		// altogether.
		captured.loaded = entry->resident;
		if (withContent && captured.loaded && !image->GetPortableContent(captured.content)) {
			return RecordRecoveryFailure(attempt, "A resident image has no complete supported portable content observation");
		}
		data.images.push_back(std::move(captured));
	}
	// The final order is by key, which differs from the identity order used for the walk.
	// InventoryMatches relies on it to compare two inventories index by index.
	std::sort(data.images.begin(), data.images.end(), rec::ImageKeyLess);

	// 3. Every material declaration.
	const int materialCount = declManager->GetNumDecls(DECL_MATERIAL);
	if (materialCount > MAX_CHECKED_MATERIALS) {
		return RecordRecoveryFailure(attempt, "Material inventory exceeds recovery budget");
	}
	std::unordered_map<int, const MaterialSource *> sources;
	sources.reserve(baseline.sources.size());
	// The map points into the baseline's own list, which must not change while the map is in use.
	// If an index occurs twice, emplace keeps the first source.
	for (const MaterialSource &source : baseline.sources) {
		sources.emplace(source.index, &source);
	}
	const bool makingBuild = cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_makingBuild") != 0;
	data.materials.reserve(static_cast<size_t>(std::max(materialCount, 0)));
	for (int index = 0; index < materialCount; index++) {
		const kaMaterial *material = declManager->MaterialByIndex(index, false);
		if (material == nullptr || material->IsDefaulted()) {
			return RecordRecoveryFailure(attempt, "Default or missing material has no portable reconstruction");
		}
		rec::Material captured;
		captured.name = material->GetName();
		captured.file = material->GetFileName() != nullptr ? material->GetFileName() : "";
		captured.state = static_cast<uint32_t>(material->GetState());
		captured.line = material->GetLineNum();
		captured.implicit = material->IsImplicit();
		// An unparsed material has consumed no policy yet, so its name, file, line and state are
		// enough. A parsed one must have a retained source that still matches and a policy it
		// reported.
		if (material->GetState() != DECL_STATE_UNPARSED) {
			const auto found = sources.find(index);
			materialConsumedPolicy_t observed{};
			if (found == sources.end() || !SourceMatches(*found->second) || !material->GetConsumedPolicy(observed)) {
				return RecordRecoveryFailure(attempt, "A parsed material has no observed retained-source policy");
			}
			// The material was parsed under the settings it reports. If these differ from the
			// current ones, parsing the same text again would not be known to give the same
			// material, so the capture fails.
			if (observed.ignoreHighQuality != (data.policy.ignoreHighQuality != 0) || observed.makingBuild != makingBuild) {
				return RecordRecoveryFailure(attempt, "A historical material policy requires unsupported explicit reconstruction");
			}
			const std::string &text = found->second->text;
			captured.retained = true;
			captured.ignoreHighQuality = observed.ignoreHighQuality;
			captured.makingBuild = observed.makingBuild;
			// The record keeps the length and SHA-256 digest of the source text instead of the
			// text itself, which is enough to detect a changed source later.
			captured.sourceLength = static_cast<uint32_t>(text.size());
			kaCrypto::SHA256(text.data(), text.size(), captured.sourceDigest.data());
		}
		data.materials.push_back(std::move(captured));
		if (!Check(attempt, nullptr, 0, false)) {
			return false;
		}
	}
	std::sort(data.materials.begin(), data.materials.end(), rec::MaterialNameLess);
	return Check(attempt, nullptr, 0, false);
}

bool InventoryMatches(Attempt &attempt, const rec::Data &data) {
	// Captures without content, so this comparison covers inventory and not pixels. The pixels are
	// checked separately by StageImages.
	rec::Data live;
	if (!CaptureInventory(attempt, live, false)) {
		return false;
	}
	// The sizes must agree before the loops below, which use one index for both lists and would
	// otherwise read past the shorter one.
	if (live.images.size() != data.images.size() || live.materials.size() != data.materials.size()) {
		return RecordRecoveryFailure(attempt, "Complete recovery inventory changed");
	}
	if (live.dependencies != data.dependencies) {
		return RecordRecoveryFailure(attempt, "Inherited recovery dependency changed");
	}
	for (size_t i = 0; i < live.images.size(); i++) {
		if (!rec::SameImageKey(live.images[i], data.images[i])) {
			return RecordRecoveryFailure(attempt, "Declared image cohort changed");
		}
	}
	for (size_t i = 0; i < live.materials.size(); i++) {
		if (!rec::SameMaterial(live.materials[i], data.materials[i])) {
			return RecordRecoveryFailure(attempt, "Retained material source or consumed policy changed");
		}
	}
	return true;
}

bool SamePreparedContent(const imagePortableContent_t &a, const imagePortableContent_t &b) {
	// Compares file, pixels, source kind, resolved downsize policy and mipmap setting. The
	// recorded reduction result and the usage take no part.
	return R_ImageFileContentEqual(a.file, b.file) && R_ImageBinaryContentEqual(a.pixels, b.pixels) &&
	       a.source == b.source && SameDownsizePolicy(a.reductionPolicy, b.reductionPolicy) && a.mipmaps == b.mipmaps;
}

} // namespace velmor::imagePolicy

bool R_PrepareImagePolicyRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt,
                                  const ::renderImagePolicy_t *policy, ::renderImageRecoveryLease_t *lease,
                                  char *detail, int detailSize) {
	// Gives a missing policy its own message when the other arguments are present. If one of those
	// is missing too, PrepareRecovery reports that first.
	if (ownerA != 0 && ownerB != 0 && attempt != nullptr && lease != nullptr && policy == nullptr) {
		return SetError(detail, detailSize, "Image target policy is required");
	}
	preparationInput_t input;
	input.ownerEpoch = ownerA;
	input.ownerLease = ownerB;
	input.attempt = attempt;
	input.target = policy;
	return PrepareRecovery(input, lease, detail, detailSize);
}

bool R_PrepareColdImagePolicyRecovery(uint64_t ownerA, uint64_t ownerB, const char *attempt, uint32_t direction,
                                      const char *record, uint32_t recordLength, ::renderImageRecoveryLease_t *lease,
                                      char *detail, int detailSize) {
	if (ownerA == 0 || ownerB == 0 || attempt == nullptr || lease == nullptr) {
		return SetError(detail, detailSize, "Complete recovery owner and output are required");
	}
	if (!ValidAttemptIdentity(attempt)) {
		return SetError(detail, detailSize, "Invalid durable recovery attempt");
	}
	// The decoded record lives in this frame and input.cold points into it, so it has to outlast
	// the PrepareRecovery call. The preparation makes its own copy of the data.
	rec::Record decoded;
	std::string decodeError;
	try {
		if (record == nullptr || (direction != 1 && direction != 2) ||
		    !rec::Decode(std::string_view(record, recordLength), direction, attempt, decoded, decodeError) ||
		    decoded.Get() == nullptr) {
			return SetError(detail, detailSize, "Invalid cold image recovery record");
		}
	} catch (const std::bad_alloc &) {
		return SetError(detail, detailSize, ALLOCATION_FAILED);
	}
	preparationInput_t input;
	input.ownerEpoch = ownerA;
	input.ownerLease = ownerB;
	input.attempt = attempt;
	input.cold = decoded.Get();
	return PrepareRecovery(input, lease, detail, detailSize);
}

bool R_CaptureImagePolicyRecovery(const ::renderImageRecoveryLease_t *lease, uint32_t direction, char *out,
                                  uint32_t outCapacity, uint32_t *outLength, char *detail, int detailSize) {
	if (lease == nullptr || out == nullptr || outLength == nullptr) {
		return SetError(detail, detailSize, "Image capture output is required");
	}
	const ip::renderImageRecoveryLease_t caller = BoundaryCopy<ip::renderImageRecoveryLease_t>(*lease);
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	const PreparedRecovery *prepared = state.preparedRecovery.get();
	// Capture is limited to an idle renderer and a direction that was prepared but not yet
	// executed. The direction is tested before it is used as an index. Nothing in the state
	// changes, so the same record can be captured again.
	if (state.active != nullptr || state.fullOwnerShutdown != nullptr || !OnRendererThreadLocked(state) ||
	    prepared == nullptr || !SameLease(caller, prepared->lease) || (direction != 1 && direction != 2) ||
	    !prepared->prepared[direction - 1] || prepared->completed || prepared->executedDirection != 0 ||
	    state.resourceMutationEpoch.load() != prepared->mutationEpoch) {
		return SetError(detail, detailSize, "Image capture lease is stale");
	}
	const std::string &bytes = prepared->records[direction - 1];
	// On this failure neither the buffer nor outLength is written. On success the caller must use
	// outLength, because no terminator is added.
	if (outCapacity < bytes.size()) {
		return SetError(detail, detailSize, "Image capture buffer is too small");
	}
	std::memcpy(out, bytes.data(), bytes.size());
	*outLength = static_cast<uint32_t>(bytes.size());
	SetError(detail, detailSize, "");
	return true;
}

bool R_CancelPreparedImagePolicyRecovery(const ::renderImageRecoveryLease_t *lease, char *detail, int detailSize) {
	if (lease == nullptr) {
		return SetError(detail, detailSize, "Image cancellation lease is required");
	}
	const ip::renderImageRecoveryLease_t caller = BoundaryCopy<ip::renderImageRecoveryLease_t>(*lease);
	// Read before the lock: cvar lookups take the cvar system's own.
	const ip::renderImagePolicy_t cvars = ReadPolicy();
	PolicyState &state = State();
	std::unique_ptr<PreparedRecovery> dropped;
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		const PreparedRecovery *prepared = state.preparedRecovery.get();
		// Cancelling is possible only while nothing has been executed. The mutation epoch and the
		// cvars must also still be those of the preparation, so a lease cannot be dropped as
		// untouched after the renderer has moved on.
		if (state.active != nullptr || state.fullOwnerShutdown != nullptr || !OnRendererThreadLocked(state) ||
		    prepared == nullptr || !SameLease(caller, prepared->lease) || prepared->completed ||
		    prepared->executedDirection != 0 || state.resourceMutationEpoch.load() != prepared->mutationEpoch ||
		    !SamePolicy(cvars, prepared->policy)) {
			return SetError(detail, detailSize, "Image cancellation lease changed");
		}
		// Moving the pointer out empties the shared slot, which lets a later preparation pass its
		// idle test.
		dropped = std::move(state.preparedRecovery);
	}
	// The staged pixels are freed outside the lock.
	dropped.reset();
	SetError(detail, detailSize, "");
	return true;
}

bool R_ReleaseCompletedImagePolicyRecovery(const ::renderImageRecoveryLease_t *lease, uint32_t direction,
                                           const ::renderImagePolicyResult_t *result, char *detail, int detailSize) {
	if (lease == nullptr || result == nullptr) {
		return SetError(detail, detailSize, "A completed image recovery receipt is required");
	}
	const ip::renderImageRecoveryLease_t caller = BoundaryCopy<ip::renderImageRecoveryLease_t>(*lease);
	const ip::renderImagePolicyResult_t receipt = BoundaryCopy<ip::renderImagePolicyResult_t>(*result);
	const ip::renderImagePolicy_t cvars = ReadPolicy();
	// Presentation and cvars are sampled before the lock and compared inside it with what the
	// completed execution left behind.
	renderDisplayPresentation_t presentation{};
	R_GetDisplayPresentation(&presentation);
	PolicyState &state = State();
	std::unique_ptr<PreparedRecovery> dropped;
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		if (!OnRendererThreadLocked(state) || state.fullOwnerShutdown != nullptr) {
			return SetError(detail, detailSize, "Completed image release requires its available renderer owner");
		}
		const PreparedRecovery *prepared = state.preparedRecovery.get();
		// The counterpart of the cancel test: here the recovery must be completed, and in the
		// direction the caller names. A recovery that was executed but not completed satisfies
		// neither function and stays in place.
		if (prepared == nullptr || !SameLease(caller, prepared->lease) || !prepared->completed ||
		    (direction != 1 && direction != 2) || prepared->executedDirection != direction ||
		    state.resourceMutationEpoch.load() != prepared->mutationEpoch) {
			return SetError(detail, detailSize, "Completed image release ownership changed");
		}
		const rec::Data *executed = prepared->data[direction - 1].get();
		// A zero receipt is refused first, so a caller passing an empty result cannot match a
		// recovery that holds none. The cvars are compared with the policy of the executed
		// direction, which for direction 2 of a warm preparation is the target.
		if (ZeroReceipt(prepared->receipt) || !SameReceipt(prepared->receipt, receipt) || presentation.available != 1 ||
		    presentation.generation != receipt.lifetimeGeneration || presentation.failures != prepared->lifetimeHandle ||
		    executed == nullptr || !SamePolicy(cvars, executed->policy)) {
			return SetError(detail, detailSize, "Completed image release receipt is stale");
		}
		dropped = std::move(state.preparedRecovery);
	}
	dropped.reset();
	SetError(detail, detailSize, "");
	return true;
}

// Returns 0 when no prepared execution is active, 1 when both outputs are filled, and -1 when the
// load is refused. A caller has to keep 0 and -1 apart, since a refusal means the prepared pixels
// were required but could not be supplied.
int R_ImagePolicyBorrowPreparedContent(kaImage *image, kaBinaryImage *data, imagePortableContent_t *content) {
	PolicyState &state = State();
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		if (state.active == nullptr || !state.active->executesPrepared) {
			return 0;
		}
		if (state.active->preparation || image == nullptr || data == nullptr || content == nullptr) {
			return -1;
		}
	}
	if (!R_ImagePolicyOperationAllowed()) {
		return -1;
	}
	const char *refusal = nullptr;
	std::shared_ptr<const kaBinaryImage> staged;
	imagePortableContent_t captured;
	{
		std::lock_guard<std::mutex> lock(state.policyMutex);
		// The lock was released for the permission check, so the active attempt is read and tested
		// again and not carried over from the first block.
		Attempt *attempt = state.active;
		if (attempt == nullptr || !attempt->executesPrepared || attempt->preparedImages == nullptr) {
			return -1;
		}
		const auto found = attempt->preparedImages->find(image);
		if (found == attempt->preparedImages->end()) {
			refusal = "An image has no prepared CPU candidate";
		} else if (!found->second.entry.loaded || !rec::SameImageKey(ImageKeyOf(*image), found->second.entry)) {
			refusal = "Prepared image metadata changed before upload";
		} else if (!attempt->borrowed.insert(image).second) {
			// The insert both tests and marks the image. The mark is set before the pixels are
			// copied, so a load whose copy fails cannot be repeated within the same attempt.
			refusal = "A prepared image was loaded twice in one attempt";
		} else {
			// Taking a shared reference keeps the staged pixels alive after the lock is released,
			// so the large copy below does not hold up other users of the policy state.
			staged = found->second.data;
			captured = found->second.entry.content;
		}
	}
	// The reason was only noted under the lock and is reported here, once the lock is free.
	if (refusal != nullptr) {
		R_ImagePolicyObserveError(refusal, 0);
		return -1;
	}
	try {
		CopyBinaryImage(*staged, *data);
	} catch (const std::bad_alloc &) {
		// Drops the levels copied before the allocation failed, so the caller does not receive a
		// partial image. The content output is left unwritten.
		data->Clear();
		R_ImagePolicyObserveError("Prepared CPU image publication failed", 0);
		return -1;
	}
	*content = captured;
	return 1;
}
