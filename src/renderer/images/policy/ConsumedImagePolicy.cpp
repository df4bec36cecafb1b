/*
 * Watches an image load while it runs and leaves a record in the image of the file, reduction and
 * uploads that produced its texels. Each load object links itself into a per-thread list; device
 * operations look their image up there and mark finished levels in one bit mask per side, and End
 * judges the result and writes the outcome. Readers accept a record only while it still matches
 * the image, the device lifetime and a global epoch, so advancing the epoch voids earlier records
 * without touching them. An accepted record can become a portable description, from which the
 * decoded data is rebuilt and compared.
 */
#include "renderer/images/policy/ConsumedImagePolicy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace {

// 0 never advances again: once the identities of observations are exhausted none is trusted.
std::atomic<uint64_t> observationEpoch{1};
std::atomic<uint64_t> issuedGL{0};
// Head of this thread's list of running loads, innermost first. The entries live on the stack and
// are linked through next, so each must be unlinked before it is destroyed.
thread_local imageConsumedLoad_t *activeLoad = nullptr;

void AdvanceObservationEpoch() {
	uint64_t epoch = observationEpoch.load();
	// A failed exchange reloads epoch, so the zero test is repeated on the current value. The
	// largest value wraps to 0 and the loop then leaves it there.
	while (epoch != 0 && !observationEpoch.compare_exchange_weak(epoch, epoch + 1)) {
	}
}

void CurrentLifetime(uint64_t lifetime[2]) {
	renderDisplayPresentation_t presentation{};
	R_GetDisplayPresentation(&presentation);
	lifetime[0] = presentation.generation;
	lifetime[1] = presentation.failures;
}

bool SameLifetime(const uint64_t recorded[2]) {
	uint64_t now[2];
	CurrentLifetime(now);
	return now[0] == recorded[0] && now[1] == recorded[1];
}

uint32_t Sides(const kaImage &image) {
	return image.opts.textureType == TT_CUBIC ? 6 : 1;
}

// Size of a mip level, never below 1: 256 at level 3 is 32, and at level 9 the shift gives 0,
// which becomes 1. Levels from 31 up skip the shift, since shifting an int by its full width or
// more is undefined.
int LevelSize(int size, int level) {
	return std::max(1, level < 31 ? size >> level : 0);
}

bool InRange(int64_t value, int64_t low, int64_t high) {
	return value >= low && value <= high;
}

bool DefaultReduction(const imageReductionResult_t &r) {
	return r.sourceWidth == 0 && r.sourceHeight == 0 && r.targetWidth == 0 && r.targetHeight == 0 && r.width == 0 &&
	       r.height == 0 && r.sourceLevels == 0 && r.skippedLevels == 0 && r.mode == 0;
}

bool SameReduction(const imageReductionResult_t &a, const imageReductionResult_t &b) {
	return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight && a.targetWidth == b.targetWidth &&
	       a.targetHeight == b.targetHeight && a.width == b.width && a.height == b.height &&
	       a.sourceLevels == b.sourceLevels && a.skippedLevels == b.skippedLevels && a.mode == b.mode;
}

} // namespace

bool R_ImagePortableContentValid(const imagePortableContent_t &c) {
	if (c.version != 1 || !R_ImageFileContentValid(c.file)) {
		return false;
	}
	const imageBinaryContent_t &p = c.pixels;
	// A side of 32768 (2 to the 15th) has a full chain of 16 levels, so the level and size limits
	// agree.
	if (p.version != 1 || !InRange(p.width, 1, 32768) || !InRange(p.height, 1, 32768) || !InRange(p.levels, 1, 16) ||
	    !InRange(p.format, 1, 21) || p.colorFormat > 3 || !((p.type == 1 && p.sides == 1) || (p.type == 2 && p.sides == 6)) ||
	    p.bytes < 1 || p.bytes > IMAGE_FILE_CONTENT_MAX_SIZE || c.usage > 31) {
		return false;
	}
	const imageReductionResult_t &r = c.reduction;
	// Exact cached content went through no reduction, so its policy and result must hold their
	// empty values; anything else would be a record that contradicts itself.
	if (c.source == 2) {
		return c.file.kind == IMAGE_FILE_EXACT_CONTENT && !c.mipmaps && c.reductionPolicy.limit == 0 &&
		       c.reductionPolicy.picmip == 0 && c.reductionPolicy.minSize == 1 && DefaultReduction(r);
	}
	if (c.source != 1) {
		return false;
	}
	// For a DDS source the pixels must have exactly the size the reduction ended at, and at least
	// one level must remain after skipping.
	if (c.file.kind != IMAGE_FILE_DDS_SOURCE || p.type != 1 || c.reductionPolicy.limit > 32768 ||
	    c.reductionPolicy.picmip > 30 || !InRange(c.reductionPolicy.minSize, 1, 32768) ||
	    !InRange(r.sourceWidth, 1, 32768) || !InRange(r.sourceHeight, 1, 32768) || r.mode != IMAGE_REDUCTION_EXACT ||
	    r.targetWidth != static_cast<int64_t>(p.width) || r.width != static_cast<int64_t>(p.width) ||
	    r.targetHeight != static_cast<int64_t>(p.height) || r.height != static_cast<int64_t>(p.height) ||
	    !InRange(r.sourceLevels, 1, 16) || !InRange(r.skippedLevels, 0, r.sourceLevels - 1)) {
		return false;
	}
	// A source of 10 levels with 2 skipped must give 8 levels with mipmaps, or 1 without.
	const int64_t levels = c.mipmaps ? r.sourceLevels - r.skippedLevels : 1;
	return static_cast<int64_t>(p.levels) == levels;
}

uint64_t R_ConsumedPolicyObservationEpoch() {
	return observationEpoch.load();
}

void R_ConsumedPolicyInvalidateThread() {
	AdvanceObservationEpoch();
}

bool R_ConsumedPolicyThread() {
	if (R_ImagePolicyRendererThread()) {
		return true;
	}
	AdvanceObservationEpoch();
	return false;
}

void R_ConsumedPolicyObserveError() {
	// Both steps are needed: the epoch reaches stored records and the loads of other threads,
	// while Error reaches only the loads listed on this thread.
	AdvanceObservationEpoch();
	imageConsumedLoad_t::Error();
}

bool R_CompleteConsumedImageUploads() {
	return R_ImageStorageRecords();
}

uint64_t R_ConsumedPolicyIssuedGL() {
	return issuedGL.load();
}

void R_ConsumedPolicySetEpochForTest(uint64_t epoch) {
	observationEpoch = epoch;
}

/*
==============================================================
	One load
==============================================================
*/

imageConsumedLoad_t::imageConsumedLoad_t(kaImage &loading) : image(&loading), uncaught(std::uncaught_exceptions()) {
	// Resolved before the thread check, so Policy() shows the downsize policy even for a load that
	// never becomes active.
	policy.inputs = R_ReadImageDownsizeInputs();
	R_ResolveImageDownsizePolicy(policy.inputs, image->GetName(), image->usage, image->allowDownSize, policy.downsize);
	if (!R_ConsumedPolicyThread()) {
		return;
	}
	// The previous record goes before the early return, so generated, scratch and persistent
	// images are left with an empty one.
	image->consumedPolicy = imageConsumedPolicy_t{};
	if (image->generatorFunction != nullptr || image->isScratch || image->opts.persistent) {
		return;
	}
	policy.instance = image->instanceIdentity;
	// Each load gets a fresh identity and stamps it on the image. If another load of the same
	// image starts before this one ends, the stamp changes and End refuses this one.
	policy.resource = R_ImagePolicyNewResourceIdentity();
	image->resourceIdentity = policy.resource;
	policy.epoch = R_ConsumedPolicyObservationEpoch();
	policy.usage = image->usage;
	policy.filter = image->filter;
	policy.repeat = image->repeat;
	policy.cube = image->cubeFiles;
	policy.flags = image->imageFlags;
	policy.downsizeAllowed = image->allowDownSize;
	CurrentLifetime(policy.lifetime);
	// A zero here means there is nothing to tie the observation to, for instance when identities
	// have run out or the epoch has stopped. The load then stays inactive: it is never listed, and
	// End does nothing.
	if (policy.instance != 0 && policy.resource != 0 && policy.epoch != 0 && policy.lifetime[0] != 0) {
		next = activeLoad;
		activeLoad = this;
		active = true;
	}
}

// Has to be called before the first allocation and before Loaded. Once it succeeds, Reduction
// ignores what the decoder reports, so the prepared values are the ones End judges.
bool imageConsumedLoad_t::Prepared(const imagePortableContent_t &content) {
	if (!active || allocated || loaded || failed || content.version != 1 || (content.source != 1 && content.source != 2) ||
	    content.usage != static_cast<uint32_t>(image->usage)) {
		return false;
	}
	policy.downsize = content.reductionPolicy;
	policy.reduction = content.reduction;
	policy.prepared = true;
	return true;
}

void imageConsumedLoad_t::Content(const kaBinaryImage &data, imageConsumedSource_t source) {
	// Cleared first, so a source that disagrees with the file's kind leaves no stale identity
	// behind. End can still accept such a load; it is GetPortableContent that needs these two
	// fields.
	policy.file = imageFileContent_t();
	policy.pixels = imageBinaryContent_t();
	if (!active) {
		return;
	}
	const bool fromDDS = source == ICS_DDS && data.fileContent.kind == IMAGE_FILE_DDS_SOURCE;
	const bool exact = source == ICS_EXACT_CONTENT && data.fileContent.kind == IMAGE_FILE_EXACT_CONTENT;
	if (!fromDDS && !exact) {
		return;
	}
	policy.file = data.fileContent;
	// Reset on failure so that a partly filled identity cannot remain.
	if (!data.GetContentIdentity(policy.pixels)) {
		policy.pixels = imageBinaryContent_t();
	}
}

void imageConsumedLoad_t::Reduction(const imageReductionResult_t &reduction) {
	if (active && !policy.prepared) {
		policy.reduction = reduction;
	}
}

void imageConsumedLoad_t::Loaded(imageConsumedSource_t source) {
	policy.source = source;
	// A source outside 1 to 4 leaves loaded false, which End turns into a refusal.
	loaded = source >= ICS_EXACT_CONTENT && source <= ICS_DDS;
}

imageConsumedLoad_t::~imageConsumedLoad_t() {
	End();
}

void imageConsumedLoad_t::End() {
	if (!active) {
		return;
	}
	// Cleared before anything else, so a second call returns at once and writes nothing.
	active = false;
	if (activeLoad != this) {
		// Out of order: every observation is suspect. Unlink this one so the stack never points at a
		// load that has ended.
		AdvanceObservationEpoch();
		// Walking the links rather than the loads lets the same assignment remove the head or an
		// inner entry. The image's record is not written on this path.
		for (imageConsumedLoad_t **link = &activeLoad; *link != nullptr; link = &(*link)->next) {
			if (*link == this) {
				*link = next;
				break;
			}
		}
		return;
	}
	activeLoad = next;
	kaImage &img = *image;
	// Refused stands until a later step replaces it, so an early return that sets no outcome
	// records a refusal. Below, the exception count is compared with the one saved at
	// construction: a higher count means this scope is being unwound, even if the load itself
	// started during another unwinding.
	policy.outcome = IMAGE_CONSUMED_REFUSED;

	// 2: whether the load can be accepted at all.
	if (std::uncaught_exceptions() > uncaught || !loaded || failed || !allocated || img.defaulted || !img.IsLoaded() ||
	    img.resourceIdentity != policy.resource || R_ConsumedPolicyObservationEpoch() != policy.epoch) {
		img.consumedPolicy = policy;
		return;
	}
	// 3: the size, and a texture type with a known side count.
	policy.width = img.opts.width;
	policy.height = img.opts.height;
	policy.levels = img.opts.numLevels;
	const int type = img.opts.textureType;
	if (type != TT_2D && type != TT_CUBIC && type != TT_3D && type != TT_2D_ARRAY) {
		policy.outcome = IMAGE_CONSUMED_NONE;
		img.consumedPolicy = policy;
		return;
	}
	// Volumes and arrays count as one side, so only the first mask is required of them.
	policy.sides = static_cast<int32_t>(Sides(img));
	// 4: every level of every side uploaded into this load's storage, in one device life.
	bool complete = policy.levels >= 1 && policy.levels <= 30 && policy.width > 0 && policy.height > 0 &&
	                SameLifetime(policy.lifetime) && img.storageGeneration == policy.generation;
	if (complete) {
		// One bit per level: 4 levels give 15. The limit of 30 levels keeps the shift inside 32
		// bits.
		const uint32_t all = (1u << policy.levels) - 1u;
		for (int side = 0; side < policy.sides; side++) {
			complete = complete && masks[side] == all;
		}
	}
	if (!complete) {
		img.consumedPolicy = policy;
		return;
	}
	// 5: the reduction must be one that skipping levels reproduces exactly.
	const imageReductionResult_t &r = policy.reduction;
	// Whatever reduction was reported is dropped for exact content, and the exactness test does
	// not apply to it.
	if (policy.source == ICS_EXACT_CONTENT) {
		policy.reduction = imageReductionResult_t();
	} else {
		bool exact = R_ImageReductionIsExact(policy.downsize, r) && r.width == policy.width && r.height == policy.height;
		if (policy.source == ICS_DDS) {
			// Skipped and kept levels must both fit in the source: with 10 source levels and 2
			// skipped, 8 levels pass and 9 do not.
			exact = exact && type == TT_2D && r.sourceLevels > 0 && r.sourceLevels >= r.skippedLevels + policy.levels;
		} else {
			// Other decoded sources may not have skipped levels, and a cube must also come from
			// square faces.
			exact = exact && r.skippedLevels == 0;
			if (policy.source == ICS_DECODED_CUBE) {
				exact = exact && type == TT_CUBIC && r.sourceWidth == r.sourceHeight;
			}
		}
		if (!exact) {
			policy.outcome = IMAGE_CONSUMED_INEXACT;
			img.consumedPolicy = policy;
			return;
		}
	}
	// 6: accepted.
	if (policy.resource != 0) {
		policy.sequence = policy.resource;
		policy.outcome = IMAGE_CONSUMED_ACCEPTED;
		// Raises the maximum without a lock. The loop ends as soon as the stored value is at least
		// this one, so accepting 7 after 9 leaves 9.
		uint64_t issued = issuedGL.load();
		while (issued < policy.resource && !issuedGL.compare_exchange_weak(issued, policy.resource)) {
		}
	}
	img.consumedPolicy = policy;
}

void imageConsumedLoad_t::BeforeOperation(const kaImage *target) {
	if (target == nullptr || Active(target)) {
		return;
	}
	// The texels are about to change outside a load, so the record no longer describes them. Off
	// the renderer thread the image's record is not written; the epoch voids it instead, along
	// with every other one.
	if (R_ImagePolicyRendererThread()) {
		const_cast<kaImage *>(target)->consumedPolicy = imageConsumedPolicy_t{};
	} else {
		AdvanceObservationEpoch();
	}
}

bool imageConsumedLoad_t::Active(const kaImage *target) {
	for (const imageConsumedLoad_t *load = activeLoad; load != nullptr; load = load->next) {
		if (load->image == target) {
			return true;
		}
	}
	return false;
}

void imageConsumedLoad_t::Error() {
	for (imageConsumedLoad_t *load = activeLoad; load != nullptr; load = load->next) {
		// Nothing clears this flag again, so a load that saw an error cannot be accepted even if
		// its later steps succeed.
		load->failed = true;
	}
}

void imageConsumedLoad_t::Operation(kaImage *target, bool upload, bool succeeded, int level, int side, int width,
                                    int height, uint64_t sequence) {
	if (target == nullptr) {
		return;
	}
	if (!R_ImagePolicyRendererThread()) {
		AdvanceObservationEpoch();
		return;
	}
	// The innermost load of this image gets the report when loads of the same image are nested.
	imageConsumedLoad_t *load = activeLoad;
	while (load != nullptr && load->image != target) {
		load = load->next;
	}
	if (load == nullptr) {
		target->consumedPolicy = imageConsumedPolicy_t{};
		return;
	}
	if (!succeeded || target->resourceIdentity != load->policy.resource || !SameLifetime(load->policy.lifetime)) {
		load->failed = true;
	}
	// New storage holds none of the earlier uploads, so the masks start again. Uploads are checked
	// against the generation noted here, which is why an allocation has to come first.
	if (!upload) {
		load->allocated = true;
		load->policy.generation = target->storageGeneration;
		std::fill(std::begin(load->masks), std::end(load->masks), 0u);
		return;
	}
	const kaImageOpts &opts = target->opts;
	// Layers of volumes and arrays are not sides; their level is complete with layer 0.
	if ((opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY) && side > 0 && side < opts.depth) {
		return;
	}
	// The size must be that of the whole level, so a partial upload fails the load. For a 256 by
	// 64 image, level 7 must be 2 by 1.
	const bool fits = load->allocated && target->storageGeneration == load->policy.generation && level >= 0 &&
	                  level < opts.numLevels && level <= 29 && side >= 0 && side <= 5 &&
	                  width == LevelSize(opts.width, level) && height == LevelSize(opts.height, level);
	if (!fits) {
		load->failed = true;
		return;
	}
	load->masks[side] |= 1u << level;
	load->highestSequence = std::max(load->highestSequence, sequence);
}

/*
==============================================================
	Reading observations
==============================================================
*/

void kaImage::InvalidateConsumedPolicy() {
	// Unlike BeforeOperation this does not exempt an image that is being loaded. On the renderer
	// thread such a load still writes its own record when it ends.
	if (R_ImagePolicyRendererThread()) {
		consumedPolicy = imageConsumedPolicy_t{};
	} else {
		AdvanceObservationEpoch();
	}
}

bool kaImage::GetConsumedPolicy(imageConsumedPolicy_t &out) const {
	// While the image is loading its record is not final, so none is given out.
	if (!R_ConsumedPolicyThread() || imageConsumedLoad_t::Active(this)) {
		return false;
	}
	const imageConsumedPolicy_t &p = consumedPolicy;
	if (p.outcome != IMAGE_CONSUMED_ACCEPTED || p.instance == 0 || p.resource == 0 || p.instance != instanceIdentity ||
	    p.resource != resourceIdentity || p.epoch != R_ConsumedPolicyObservationEpoch() || generatorFunction != nullptr ||
	    isScratch || opts.persistent || defaulted || !IsLoaded() || p.generation == 0 ||
	    p.generation != storageGeneration) {
		return false;
	}
	// These settings can be changed on the image after the load; a record made under other values
	// no longer speaks for it.
	if (p.width != opts.width || p.height != opts.height || p.levels != opts.numLevels || p.usage != usage ||
	    p.filter != filter || p.repeat != repeat || p.cube != cubeFiles || p.flags != imageFlags ||
	    p.downsizeAllowed != allowDownSize) {
		return false;
	}
	// Without a store that holds textures (the dedicated server) nothing was ever on a device.
	if (!R_ImageStorageRecords() || !SameLifetime(p.lifetime)) {
		return false;
	}
	out = p;
	return true;
}

bool kaImage::GetPortableContent(imagePortableContent_t &out) const {
	imageConsumedPolicy_t p;
	// Usages from 18 up are refused here and in R_ReconstructImageContent, although the validity
	// check itself lets values up to 31 through.
	if (!GetConsumedPolicy(p) || p.usage >= 18 || !R_ImageFileContentValid(p.file) || p.pixels.version != 1) {
		return false;
	}
	// Volumes and arrays map to 0, which the validity check at the end rejects even if the
	// recorded type is 0 too.
	const uint32_t type = opts.textureType == TT_2D ? 1 : opts.textureType == TT_CUBIC ? 2 : 0;
	if (static_cast<uint32_t>(opts.width) != p.pixels.width || static_cast<uint32_t>(opts.height) != p.pixels.height ||
	    type != p.pixels.type || static_cast<uint32_t>(opts.numLevels) != p.pixels.levels) {
		return false;
	}
	imagePortableContent_t content;
	if (p.source == ICS_DDS) {
		if (p.file.kind != IMAGE_FILE_DDS_SOURCE || !R_ImageReductionIsExact(p.downsize, p.reduction)) {
			return false;
		}
		content.source = 1;
		content.reductionPolicy = p.downsize;
		content.reduction = p.reduction;
		// The flag is derived from the level count, and the validity check then demands the full
		// remaining chain: 10 source levels with 2 skipped need 8 here, not 5.
		content.mipmaps = opts.numLevels > 1;
	} else if (p.source == ICS_EXACT_CONTENT) {
		if (p.file.kind != IMAGE_FILE_EXACT_CONTENT) {
			return false;
		}
		// The reduction fields keep their defaults, as the validity check requires for source 2.
		content.source = 2;
	} else {
		return false;
	}
	content.version = 1;
	content.file = p.file;
	content.pixels = p.pixels;
	content.usage = static_cast<uint32_t>(p.usage);
	// What reconstruction would refuse is not handed out.
	if (!R_ImagePortableContentValid(content)) {
		return false;
	}
	out = content;
	return true;
}

bool R_ReconstructImageContent(const imagePortableContent_t &content, kaBinaryImage &out) {
	if (!R_ImagePortableContentValid(content) || content.usage > 17 ||
	    (content.source == 1 &&
	     (content.reduction.sourceLevels <= 0 || !R_ImageReductionIsExact(content.reductionPolicy, content.reduction)))) {
		return false;
	}
	// Loading may throw, for example when memory runs out. All work is done in a local image, so a
	// caught exception leaves out as it was.
	try {
		kaBinaryImage loaded(content.file.path);
		if (content.source == 1) {
			imageReductionResult_t reduction;
			// The file is decoded again under the recorded policy and must arrive at the same
			// reduction as before.
			if (!R_LoadPrecompressedDDS(content.file.path, loaded, nullptr, static_cast<int>(content.usage),
			                            &content.reductionPolicy, content.mipmaps, &reduction, nullptr) ||
			    !SameReduction(reduction, content.reduction)) {
				return false;
			}
		} else if (!loaded.LoadExactContentFile(content.file)) {
			return false;
		}
		imageBinaryContent_t pixels;
		// Catches a file that changed since the record was made: both the file's identity and that
		// of the decoded pixels must match.
		if (!R_ImageFileContentEqual(loaded.fileContent, content.file) || !loaded.GetContentIdentity(pixels) ||
		    !R_ImageBinaryContentEqual(pixels, content.pixels)) {
			return false;
		}
		out.SwapContent(loaded);
		return true;
	} catch (...) {
		return false;
	}
}
