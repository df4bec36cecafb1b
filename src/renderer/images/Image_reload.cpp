// Reloads of images: the decision whether a source changed, deferred decodes with their jobs and
// the decode route that switches the loader, the worker's decode, and the prediction of direct DDS
// uploads that the level prefetch reads ahead for.

#include "renderer/images/Image_reload.h"

#include <chrono>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/Image_load.h"
#include "renderer/memory/RenderHeap.h"

// Points at a route local to ReloadOrDefer or PublishDecodeJob, so it must not stay set after
// their inner scope ends. Null means loads take their ordinary way.
decodeRoute_t *imageDecodeRoute = nullptr;

namespace {

// Case is ignored. The length test comes first so that a name under four characters never forms a
// pointer before its start; name must not be null.
bool ReloadEndsWithDDS(const char *name) {
	const size_t length = strlen(name);
	return length >= 4 && kaStr::Icmp(name + length - 4, ".dds") == 0;
}

// The format has to hold exactly one %s, which receives the name.
void DeveloperPrint(const char *format, const char *name) {
	if (common != nullptr) {
		common->DPrintf(format, name);
	}
}

// Frees R_StaticAlloc pixels however the decode ends.
struct pixelRelease_t {
	uint8_t *pixels = nullptr;
	~pixelRelease_t() { R_StaticFree(pixels); }
};

} // namespace

// Both image and mode must match, so another image loaded while a route is installed is neither
// deferred nor published by it.
decodeRoute_t *R_DecodeRouteFor(const kaImage *image, int mode) {
	decodeRoute_t *route = imageDecodeRoute;
	return route != nullptr && route->image == image && route->mode == mode ? route : nullptr;
}

// Images without a source to compare are rebuilt at once; the others are purged and loaded again
// when forced, or when their source path or time has changed.
void kaImage::Reload(bool force) {
	if (!R_ImagePolicyOperationAllowed() || !R_ImagePolicyContentMutation()) {
		return;
	}
	// Tested before the generator, so a scratch image only gets fresh storage even if it also has
	// a generator.
	if (isScratch) {
		DeveloperPrint("reallocating scratch %s.\n", imgName.c_str());
		DeriveOpts();
		AllocImage();
		return;
	}
	if (generatorFunction != nullptr) {
		DeveloperPrint("regenerating %s.\n", imgName.c_str());
		generatorFunction(this);
		return;
	}
	if (opts.persistent) {
		DeveloperPrint("reallocating persistent %s.\n", imgName.c_str());
		DeriveOpts();
		AllocImage();
		return;
	}
	if (!force) {
		// The source the loader would take now, found the way it finds it.
		kaStr path = imgName;
		int64_t time = 0;
		kaStr ddsPath;
		int64_t ddsTime = -1;
		bool direct = false;
		bool passedOver = false;
		// Null pixel outputs here and below ask for the time stamp without keeping any image data.
		if (cubeFiles != CF_2D) {
			R_LoadCubeImages(imgName.c_str(), cubeFiles, nullptr, nullptr, &time);
		} else if (!ReloadEndsWithDDS(imgName.c_str()) &&
		           R_ResolvePreferredDDSImageSource(imgName.c_str(), ddsPath, ddsTime, true, direct, passedOver)) {
			path = ddsPath;
			time = ddsTime;
			// Outside production mode the DDS can lose to the image's own source when it is the
			// older one. In production mode that extra lookup is skipped and the DDS stands.
			if (fileSystem != nullptr && !fileSystem->InProductionMode()) {
				int64_t ownTime = 0;
				R_LoadImageProgram(imgName.c_str(), nullptr, nullptr, nullptr, &ownTime, nullptr);
				if (R_IsPreferredDDSStale(ddsPath.c_str(), ddsTime, ownTime)) {
					path = imgName;
					time = ownTime;
				}
			}
		} else {
			bool usedFallback = false;
			if (!R_SelectMissingTZStockImageSource(imgName.c_str(), path, time, usedFallback)) {
				// The selector may have written to path before it returned false, so the name is
				// put back.
				path = imgName;
				R_LoadImageProgram(imgName.c_str(), nullptr, nullptr, nullptr, &time, nullptr);
			}
		}
		// An image with no recorded source never matches and is therefore reloaded.
		const bool samePath = loadedSourceName.Length() > 0 && loadedSourceName.Icmp(path.c_str()) == 0;
		// A time of -1 gives nothing to compare and counts as unchanged. Times below -1 must be
		// equal; others must not be newer than the stored one. With 100 stored, a source at 90 is
		// unchanged and one at 120 reloads; with -1 stored, 50 reloads.
		const bool unchanged = time == -1 || (time < -1 && time == sourceFileTime) ||
		                       (time >= -1 && sourceFileTime >= -1 && sourceFileTime >= time);
		// The path has to agree too: a switch between DDS and own source reloads even if the new
		// file is older.
		if (samePath && unchanged) {
			return;
		}
	}
	DeveloperPrint("reloading %s.\n", imgName.c_str());
	PurgeImage();
	ActuallyLoadImage();
}

// Returns true only when a job was handed out for a worker. False means the reload was already
// carried out here or was refused by policy, and job is then null.
bool kaImage::ReloadOrDefer(imageDecodeJobPtr_t &job) {
	job.reset();
	// These kinds are never deferred; they reload completely within this call.
	if (generatorFunction != nullptr || opts.persistent || isScratch || cubeFiles != CF_2D || usage == TD_FONT) {
		Reload(true);
		return false;
	}
	// Reload makes this test itself, but the path below calls ActuallyLoadImage directly and needs
	// its own.
	if (!R_ImagePolicyOperationAllowed() || !R_ImagePolicyContentMutation()) {
		return false;
	}
	// The load can change these fields before it reaches the point where it defers, so they are
	// copied first and put back if a job results.
	const kaImageOpts savedOpts = opts;
	const textureUsage_t savedUsage = usage;
	const int64_t savedSourceTime = sourceFileTime;
	const int64_t savedBinaryTime = binaryFileTime;
	const imageConsumedPolicy_t savedConsumed = consumedPolicy;
	const uint64_t savedIdentity = resourceIdentity;
	const bool savedDefaulted = defaulted;
	const imageReductionKey_t savedKey = reductionKey;
	const bool savedFromCache = loadedFromGeneratedCache;
	// Not restored but compared after the load: an equal value shows that no new storage was
	// allocated.
	const uint64_t savedGeneration = storageGeneration;

	decodeRoute_t route;
	route.mode = DECODE_ROUTE_DEFER;
	route.image = this;
	{
		kaScopedDecodeRoute installed(route);
		ActuallyLoadImage();
	}
	if (route.deferred) {
		// The image keeps looking as loaded before until the job is published.
		opts = savedOpts;
		usage = savedUsage;
		sourceFileTime = savedSourceTime;
		binaryFileTime = savedBinaryTime;
		consumedPolicy = savedConsumed;
		resourceIdentity = savedIdentity;
		defaulted = savedDefaulted;
		reductionKey = savedKey;
		loadedFromGeneratedCache = savedFromCache;
		job = std::move(route.job);
		return true;
	}
	// A load that allocated nothing left the old texture under new options: drop it.
	if (storageGeneration == savedGeneration) {
		PurgeImage();
	}
	return false;
}

// Runs a normal forced reload with the finished job on offer. The result tells only whether
// R_AdoptImageDecodeJob took the job, not whether the image was loaded some other way. Adoption
// empties the job, so it can be published once.
bool kaImage::PublishDecodeJob(const imageDecodeJobPtr_t &job) {
	decodeRoute_t route;
	route.mode = DECODE_ROUTE_PUBLISH;
	route.image = this;
	route.job = job;
	{
		kaScopedDecodeRoute installed(route);
		Reload(true);
	}
	return route.published;
}

// pathOut is empty whenever this returns false.
bool kaImage::PredictDirectDDSPayload(kaStr &pathOut) const {
	pathOut.Empty();
	if (isScratch || generatorFunction != nullptr || cubeFiles != CF_2D || usage == TD_SRGB ||
	    R_ImagePolicyUsesPreparedContent()) {
		return false;
	}
	// A name that is itself a DDS is predicted without looking for the file.
	if (ReloadEndsWithDDS(imgName.c_str())) {
		pathOut = imgName;
		pathOut.BackSlashesToSlashes();
		return true;
	}
	int64_t time = -1;
	bool direct = false;
	bool passedOver = false;
	if (!R_ResolvePreferredDDSImageSource(imgName.c_str(), pathOut, time, true, direct, passedOver) || !direct) {
		// The lookup can have filled the path although the DDS is not direct.
		pathOut.Empty();
		return false;
	}
	pathOut.BackSlashesToSlashes();
	return true;
}

// Works on the job alone and never touches the kaImage, whose fields are set later by
// R_AdoptImageDecodeJob. Exceptions from the decode end as a failed job.
bool R_RunImageDecodeJob(imageDecodeJob_t &job) {
	const auto start = std::chrono::steady_clock::now();
	kaImageFileTape &tape = job.fileTape;
	// The whole decode replays, the frees of its pixels included.
	kaScopedImageFileTape replay(tape, IMAGE_FILE_TAPE_REPLAY);
	// Declared after the replay scope, so it is destroyed first and its free still happens under
	// replay.
	pixelRelease_t pixels;
	job.succeeded = false;
	try {
		int width = 0;
		int height = 0;
		int64_t time = -1;
		int declared = job.usage;
		// If recording already found no image the decode is skipped. The job then fails but keeps
		// the flag, which R_DecodeJobFoundNoImage reports.
		if (!job.sourceGaveNoImage) {
			R_LoadImageProgram(job.sourcePath.c_str(), &pixels.pixels, &width, &height, &time, &declared);
			// A failed tape does not count as an absent image, since the source itself may still
			// be good.
			job.sourceGaveNoImage = pixels.pixels == nullptr && !tape.Failed();
		}
		// These two usages are fixed by the request; any other gives way to what the image program
		// declared.
		const int usage = job.usage == TD_SRGB || job.usage == TD_HIGHQUALITY_LINEAR ? job.usage : declared;
		// A lookup the tape did not hold means the source is not the one recorded.
		if (pixels.pixels != nullptr && !tape.Failed()) {
			imageReductionResult_t reduction;
			// Resolved from the source size, so it has to come before the pixels are shrunk.
			R_ResolveImageReduction(job.policy, width, height, 0, reduction);
			int wantedWidth = width;
			int wantedHeight = height;
			// The wanted size is worked out separately because a failed shrink leaves the pixels
			// as they were. If 1024x512 should become 512x256 but stays 1024x512, the sizes differ
			// and the reduction is marked inexact.
			R_ApplyImageDownsizePolicy(job.policy, wantedWidth, wantedHeight);
			R_DownsizeLoadedImageData(pixels.pixels, width, height, job.policy, usage);
			const bool exact = width == wantedWidth && height == wantedHeight;
			if (!exact) {
				reduction.mode = IMAGE_REDUCTION_INEXACT;
			}
			int levels = 1;
			if (job.filter == TF_DEFAULT && (job.imageFlags & 1u) == 0 && (width > 1 || height > 1)) {
				int w = width;
				int h = height;
				// Counts halvings until both sides are at most 1: 256x64 takes eight steps and
				// gives nine levels. The shorter side drops to 0 on the way, which is why copies
				// are shifted and not width and height.
				while (w > 1 || h > 1) {
					w >>= 1;
					h >>= 1;
					levels++;
				}
			}
			int color = job.options.colorFormat;
			// Looks at the pixels after shrinking, the ones that are really stored.
			int format = R_OpaqueImageCompression(job.options.format, color, usage, pixels.pixels, width, height);
			auto binary = std::make_unique<kaBinaryImage>(job.imageName.c_str());
			if (binary->Load2DFromMemory(width, height, pixels.pixels, levels, format, color, job.options.gammaMips,
			                             (job.imageFlags & 2u) != 0)) {
				// job.options stays as requested, because R_DecodeJobMatches compares it with the
				// image at publication. What the decode produced goes into resultOptions.
				job.resultOptions = job.options;
				job.resultOptions.width = width;
				job.resultOptions.height = height;
				job.resultOptions.numLevels = binary->numLevels;
				job.resultOptions.format = static_cast<textureFormat_t>(format);
				job.resultOptions.colorFormat = static_cast<textureColor_t>(color);
				job.resultUsage = usage;
				job.reductionResult = reduction;
				job.exact = exact;
				job.resultSourceTime = time;
				job.binaryImage = std::move(binary);
				// Set last, so an exception at any earlier step leaves the job failed.
				job.succeeded = true;
			}
		}
	} catch (...) {
		job.succeeded = false;
	}
	if (!job.succeeded) {
		job.binaryImage.reset();
	}
	R_StaticFree(pixels.pixels);
	// Cleared so that the destructor does not free the same pixels again.
	pixels.pixels = nullptr;
	job.fileTape.Clear();
	job.decodeMsec =
		std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	return job.succeeded;
}

// Copies everything the decode needs out of the image, so the worker does not depend on it.
// ReloadOrDefer picks the job up from the route and restores the image.
void R_DeferImageDecode(kaImage &image, decodeRoute_t &route, const kaStr &sourcePath, const kaStr &generatedName,
                        const imageDownsizePolicy_t &policy) {
	auto job = std::make_shared<imageDecodeJob_t>();
	job->imageName = image.imgName;
	job->sourcePath = sourcePath;
	job->generatedName = generatedName;
	// Taken before the recording below, which may hand a declared usage to the image. The job must
	// hold the requested usage to match at publication.
	job->usage = image.usage;
	job->filter = image.filter;
	job->imageFlags = image.imageFlags;
	job->allowDownSize = image.allowDownSize;
	job->policy = policy;
	job->options = image.opts;
	{
		// The worker must read exactly these files: record them with their bytes now.
		kaScopedImageFileTape record(job->fileTape, IMAGE_FILE_TAPE_RECORD);
		int64_t time = -1;
		// A source that gives nothing here (and has said why) gives nothing on the worker either.
		job->sourceGaveNoImage =
			!R_LoadImageProgramForDeclaredUsage(image, sourcePath.c_str(), nullptr, nullptr, nullptr, &time);
	}
	route.job = std::move(job);
	route.deferred = true;
}

namespace {

// Whether the job decoded what this load asks for.
bool R_DecodeJobMatches(const imageDecodeJob_t &job, const kaImage &image, const kaStr &sourcePath,
                        const kaStr &generatedName, const imageDownsizePolicy_t &policy) {
	// Any difference rejects the job: if picmip changed between deferral and publication, for
	// instance, the old decode is not used. Width, height and level count are left out because
	// they are results of the decode.
	return job.sourcePath.Cmp(sourcePath.c_str()) == 0 && job.generatedName.Cmp(generatedName.c_str()) == 0 &&
	       job.usage == image.usage && job.filter == image.filter && job.imageFlags == image.imageFlags &&
	       job.allowDownSize == image.allowDownSize && job.policy.limit == policy.limit &&
	       job.policy.picmip == policy.picmip && job.policy.minSize == policy.minSize &&
	       job.options.textureType == image.opts.textureType && job.options.format == image.opts.format &&
	       job.options.colorFormat == image.opts.colorFormat && job.options.gammaMips == image.opts.gammaMips;
}

} // namespace

// Lets a publishing load learn that the same request already came up without an image. False
// without a job or when the request differs.
bool R_DecodeJobFoundNoImage(const kaImage &image, const decodeRoute_t &route, const kaStr &sourcePath,
                             const kaStr &generatedName, const imageDownsizePolicy_t &policy) {
	const imageDecodeJob_t *job = route.job.get();
	return job != nullptr && job->sourceGaveNoImage &&
	       R_DecodeJobMatches(*job, image, sourcePath, generatedName, policy);
}

// On false the image, the outputs and the job are all untouched, so the caller can go on with
// another way of loading.
bool R_AdoptImageDecodeJob(kaImage &image, decodeRoute_t &route, const kaStr &sourcePath,
                           const kaStr &generatedName, const imageDownsizePolicy_t &policy,
                           kaBinaryImage &binaryImageOut, imageReductionResult_t &reductionOut) {
	imageDecodeJob_t *job = route.job.get();
	if (job == nullptr || !job->succeeded || job->binaryImage == nullptr ||
	    !R_DecodeJobMatches(*job, image, sourcePath, generatedName, policy)) {
		return false;
	}
	// Written only after the match, which compares the image's usage with the requested one.
	image.usage = static_cast<textureUsage_t>(job->resultUsage);
	image.sourceFileTime = job->resultSourceTime;
	reductionOut = job->reductionResult;
	image.opts.width = job->resultOptions.width;
	image.opts.height = job->resultOptions.height;
	image.opts.numLevels = job->resultOptions.numLevels;
	image.opts.format = job->resultOptions.format;
	image.opts.colorFormat = job->resultOptions.colorFormat;
	image.opts.gammaMips = job->resultOptions.gammaMips;
	// The swap leaves the output's former content in the job, where the reset destroys it. The
	// null pointer then makes a second adoption fail.
	binaryImageOut.SwapContent(*job->binaryImage);
	job->binaryImage.reset();
	route.published = true;
	return true;
}
