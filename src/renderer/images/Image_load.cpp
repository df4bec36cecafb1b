/*
 * Fills an image with texture data taken from prepared content, a generated cache file, a
 * precompressed DDS file, a finished decode job or pixels decoded from an authored image program.
 * kaImage::ActuallyLoadImage tries these in a fixed order, and the free functions answer its
 * separate questions of naming, staleness, reduction, compression and cache validity. Loaded
 * content travels in a kaBinaryImage: its header is copied into the image's opts first, then
 * storage is allocated and the levels are uploaded. Options have to be derived before the cache is
 * consulted, because an entry is accepted only if it agrees with them. Phase counts and times
 * gather in one shared structure.
 */
#include "renderer/images/Image_load.h"

#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "lib/timer/Timer.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/codecs/ScopeDistortionMasks.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/Image_reload.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderSystemLocal.h"

// Running totals that the scoped phases add to; nothing here resets them.
imageLoadPhaseTimings_t imageLoadPhaseTimings;

// The count goes up on entry, so a phase that is left by an early return is still counted. Without
// kaLib::sys the timer never starts and only the count changes.
kaScopedImageLoadPhase::kaScopedImageLoadPhase(imageLoadPhaseTiming_t &phase_) : phase(phase_) {
	phase.count++;
	if (kaLib::sys != nullptr) {
		timer.Start();
	}
}

kaScopedImageLoadPhase::~kaScopedImageLoadPhase() {
	if (kaLib::sys != nullptr) {
		timer.Stop();
		phase.msec += timer.Milliseconds();
	}
}

namespace {

// A missing cvar system reads as 0, so settings tested here as switches count as off.
int LoadCvarInteger(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(name) : 0;
}

bool FileSystemInProductionMode() {
	return fileSystem != nullptr && fileSystem->InProductionMode();
}

// Before the file system starts (or after it stops) no source, replacement or cache entry exists.
bool FilesReadable() {
	return fileSystem != nullptr && fileSystem->IsInitialized();
}

bool EndsWithDDS(const char *name) {
	const size_t length = strlen(name);
	return length >= 4 && kaStr::Icmp(name + length - 4, ".dds") == 0;
}

// The name split into what precedes its extension and the extension with its dot.
void SplitExtension(const char *name, kaStr &base, kaStr &extension) {
	// The extension is read at the offset where the stripped base ends, which needs the base to be
	// an exact prefix of the name. "a/b.tga" gives "a/b" and ".tga"; a name without an extension
	// gives an empty one.
	base = name;
	base.StripFileExtension();
	extension = name + base.Length();
}

// Depth counts as layers for volumes and arrays, and a depth of zero or less still yields one
// layer so that upload loops run.
int LayerCount(const kaImageOpts &opts) {
	if (opts.textureType == TT_CUBIC) {
		return 6;
	}
	if (opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY) {
		return opts.depth > 0 ? opts.depth : 1;
	}
	return 1;
}

// Allocates storage and uploads every level of every layer of the options as zero bytes.
void UploadZeroLevels(kaImage &image) {
	// Storage has to exist before SubImageUpload can write into it.
	image.AllocImage();
	std::vector<uint8_t> zeros;
	kaImageUploadErrorScope scope;
	for (int level = 0; level < image.opts.numLevels; level++) {
		// A side that shifts down to zero is held at 1. For 8x4, level 3 shifts to 1 and 0 and
		// becomes 1x1.
		const int w = image.opts.width >> level > 0 ? image.opts.width >> level : 1;
		const int h = image.opts.height >> level > 0 ? image.opts.height >> level : 1;
		// The size depends on the format as well as the dimensions. One buffer serves every layer
		// of the level.
		zeros.assign(static_cast<size_t>(R_ImageLevelBytes(image.opts.format, w, h)), 0);
		for (int layer = 0; layer < LayerCount(image.opts); layer++) {
			image.SubImageUpload(level, 0, 0, layer, w, h, zeros.data());
		}
	}
}

// The image's opts must already describe the content, since AllocImage is given nothing else to go
// by; callers run TakeBinaryHeader first.
void UploadBinaryImage(kaImage &image, const kaBinaryImage &binary) {
	kaScopedImageLoadPhase phase(imageLoadPhaseTimings.upload);
	kaImageUploadErrorScope scope;
	image.AllocImage();
	for (const binaryImageLevel_t &level : binary.levelRecords) {
		image.SubImageUpload(level.level, 0, 0, level.face, level.width, level.height, level.data);
	}
}

// Depth and gammaMips are not part of what is copied, so they keep the values the image already
// had.
void TakeBinaryHeader(kaImage &image, const kaBinaryImage &binary) {
	image.opts.textureType = binary.textureType;
	image.opts.format = static_cast<textureFormat_t>(binary.format);
	image.opts.colorFormat = static_cast<textureColor_t>(binary.colorFormat);
	image.opts.width = binary.width;
	image.opts.height = binary.height;
	image.opts.numLevels = binary.numLevels;
}

// Only the block-compressed families listed here depend on hardware support. Any other value
// passes, including FMT_NONE, which cache validation judges separately.
bool FormatUsable(int format) {
	switch (format) {
	case FMT_DXT1:
	case FMT_DXT5:
		return glConfig.hasDxtCompression;
	case FMT_BC7:
	case FMT_BC6H_UF16:
	case FMT_BC6H_SF16:
		return glConfig.hasBptc;
	case FMT_ETC2_RGB8:
	case FMT_ETC2_RGBA8:
	case FMT_EAC_RG11:
		return glConfig.hasEtc2;
	default:
		return true;
	}
}

// The whole-name comparisons ignore case, while "_lightgrid_" is matched anywhere in the name and
// with case.
bool ExemptFromDefaultWarning(const char *name) {
	return name[0] == '\0' || kaStr::Icmp(name, "_emptyname") == 0 ||
	       kaStr::Icmp(name, "textures/common_misc/flickerflare") == 0 || strstr(name, "_lightgrid_") != nullptr;
}

// Names are stored with forward slashes and no extension, because the lookup normalises its key
// that way. A fallback is an image program, so it may be an expression as well as a path.
struct stockFallback_t {
	const char *name;
	const char *fallback;
};

// Consulted only while fs_emberfallActive is set, and then ahead of the general table.
const stockFallback_t emberfallFallbacks[] = {
	{"textures/common/white", "gfx/guis/white.tga"},
	{"gfx/effects/fluids_drips/drop_additive", "makeIntensity( gfx/effects/fluids_drips/drop_blue.tga )"},
	{"gfx/effects/fire/p_fire2a", "gfx/effects/fire/fire2a.tga"},
	{"downsize( models/monsters/a4x_tactical/tzx_tt_body_s, 1)",
	 "downsize( models/monsters/tzx_tactical/tzx_tt_body_s, 1)"},
	{"models/monsters/a4x_tactical/tzx_tt_body_s", "models/monsters/tzx_tactical/tzx_tt_body_s.tga"},
};

const stockFallback_t stockFallbacks[] = {
	{"gfx/effects/fluids_drips/brown_bubble", "gfx/effects/fluids_drips/bubble_alpha.tga"},
	{"gfx/effects/fluids_drips/brown_bubble_half", "gfx/effects/fluids_drips/bubble_half.tga"},
	{"gfx/effects/fluids_drips/brown_splash_line", "gfx/effects/fluids_drips/splash_line.tga"},
};

// Generated names of a few stock images that older caches stored under another usage.
bool RetryName(kaStr &generatedName) {
	// Each "from" text is part of its "contains" text, so once the latter is found the search for
	// the former cannot fail and the replace position is valid.
	struct retry_t {
		const char *contains;
		const char *from;
		const char *to;
	};
	// The four digits are usage and cubeFiles, two decimal digits each, as R_ImageGeneratedName
	// writes them. "white#__0100" to "white#__0200" therefore moves the lookup from usage 1 to
	// usage 2.
	static const retry_t retries[] = {
		{"guis/assets/white#__0000", "white#__0000", "white#__0200"},
		{"guis/assets/white#__0100", "white#__0100", "white#__0200"},
		{"textures/black#__0100", "black#__0100", "black#__0200"},
		{"textures/decals/bulletglass1_d#__0100", "bulletglass1_d#__0100", "bulletglass1_d#__0200"},
		{"models/monsters/skeleton/skeleton01_d#__1000", "skeleton01_d#__1000", "skeleton01_d#__0100"},
	};
	// The first match rewrites the caller's string in place and ends the search, so at most one
	// substitution happens per call.
	for (const retry_t &retry : retries) {
		if (strstr(generatedName.c_str(), retry.contains) != nullptr) {
			std::string text = generatedName.c_str();
			const size_t at = text.find(retry.from);
			text.replace(at, strlen(retry.from), retry.to);
			generatedName = text.c_str();
			return true;
		}
	}
	return false;
}

} // namespace

// Picks the block format that decoded pixels are compressed to, or FMT_NONE to leave them as they
// are. The colour output is optional and starts as CFM_DEFAULT, so it is valid on every return.
int R_DecodedImageCompression(const kaImage &image, int *colorOut) {
	if (colorOut != nullptr) {
		*colorOut = CFM_DEFAULT;
	}
	if (!glConfig.hasDxtCompression || image.cubeFiles != CF_2D || !image.allowDownSize ||
	    R_IsLegacyScopeDistortionMask(image.GetName())) {
		return FMT_NONE;
	}
	switch (image.usage) {
	case TD_SPECULAR:
		return LoadCvarInteger("image_useCompression") > 0 ? FMT_DXT1 : FMT_NONE;
	// Diffuse and default images start as DXT5, which carries alpha; R_OpaqueImageCompression may
	// later lower them to DXT1 once the pixels are known.
	case TD_DIFFUSE:
	case TD_DEFAULT:
		return LoadCvarInteger("image_useCompression") > 0 ? FMT_DXT5 : FMT_NONE;
	case TD_BUMP:
		if (LoadCvarInteger("image_useNormalCompression") > 0) {
			// The colour format changes along with the block format here, and cache validation
			// compares both, so the two have to be set together.
			if (colorOut != nullptr) {
				*colorOut = CFM_NORMAL_DXT5;
			}
			return FMT_DXT5;
		}
		return FMT_NONE;
	default:
		return FMT_NONE;
	}
}

// Builds the cache name by placing everything that changes the stored result between base and
// extension. "textures/a.tga" with usage 1 and cubeFiles 0 gets "#__0100" before ".tga". Changing
// any suffix makes existing cache files unreachable under the new name.
kaStr R_ImageGeneratedName(const char *name, int usage, int cubeFiles, uint32_t imageFlags,
                           const imageDownsizePolicy_t &policy) {
	kaStr base;
	kaStr extension;
	SplitExtension(name != nullptr ? name : "", base, extension);
	base += va("#__%02d%02d", usage, cubeFiles);
	if (R_IsLegacyScopeDistortionMask(name)) {
		base += "scope1";
	}
	if (usage == TD_SRGB) {
		base += "s1";
	}
	if (cubeFiles != CF_2D) {
		base += "r2";
	}
	// An active downsize policy adds a hashed key, so the same image at different reductions gets
	// different names. minSize enters only when picmip is active. With usage 1, limit 256 and
	// picmip 0 the key is 0x766d7103, giving "d766d7103".
	if (policy.limit > 0 || policy.picmip > 0) {
		uint32_t key = static_cast<uint32_t>(usage) ^ (policy.limit << 8) ^ 0x766c7102u;
		if (policy.picmip > 0) {
			key ^= (policy.minSize * 0x85ebca6bu) ^ (policy.picmip * 0x9e3779b9u);
		}
		if (key != 0) {
			base += va("d%08x", key);
		}
	}
	if (imageFlags != 0) {
		base += va("f%08x", imageFlags);
	}
	base += extension;
	return base;
}

kaStr kaImage::GetGeneratedName(const imageDownsizePolicy_t &policy) const {
	return R_ImageGeneratedName(imgName.c_str(), usage, cubeFiles, imageFlags, policy);
}

// Snapshots the settings that decide how an image is reduced and compressed. Colour is stored as 0
// when there is no decoded compression, so two such keys always agree in that field.
imageReductionKey_t kaImage::CurrentReductionKey() const {
	imageReductionKey_t key;
	R_GetImageDownsizePolicy(imgName.c_str(), usage, allowDownSize, key.policy);
	int color = 0;
	key.decodedCompression = R_DecodedImageCompression(*this, &color);
	key.decodedColor = key.decodedCompression != FMT_NONE ? color : 0;
	key.usePrecompressed = LoadCvarInteger("image_usePrecompressedTextures");
	key.valid = true;
	return key;
}

// Recomputes the key from the current settings and compares it field by field with the one
// recorded at load time. An image without a valid key counts as changed.
bool kaImage::ReductionInputsChanged() const {
	if (!reductionKey.valid) {
		return true;
	}
	const imageReductionKey_t now = CurrentReductionKey();
	return now.policy.limit != reductionKey.policy.limit || now.policy.picmip != reductionKey.policy.picmip ||
	       now.policy.minSize != reductionKey.policy.minSize ||
	       now.decodedCompression != reductionKey.decodedCompression ||
	       now.decodedColor != reductionKey.decodedColor || now.usePrecompressed != reductionKey.usePrecompressed;
}

// Slashes and extension are normalised before the tables are searched, and case is ignored, so
// "gfx\effects\fluids_drips\brown_bubble.tga" finds its entry. The output is emptied first and
// stays empty when false is returned.
bool R_FindMissingTZStockImageFallback(const char *name, kaStr &fallbackOut) {
	fallbackOut.Empty();
	if (name == nullptr) {
		return false;
	}
	kaStr key = name;
	key.BackSlashesToSlashes();
	key.StripFileExtension();
	const kaCVar *emberfall = cvarSystem != nullptr ? cvarSystem->Find("fs_emberfallActive") : nullptr;
	if (emberfall != nullptr && emberfall->GetBool()) {
		for (const stockFallback_t &entry : emberfallFallbacks) {
			if (key.Icmp(entry.name) == 0) {
				fallbackOut = entry.fallback;
				return true;
			}
		}
	}
	for (const stockFallback_t &entry : stockFallbacks) {
		if (key.Icmp(entry.name) == 0) {
			fallbackOut = entry.fallback;
			return true;
		}
	}
	return false;
}

// True means that the name has a fallback entry, not that anything can be loaded. The authored
// source is preferred, then the fallback; if neither loads, the path stays the authored name with
// time 0. On false the outputs are left untouched.
bool R_SelectMissingTZStockImageSource(const char *name, kaStr &pathOut, int64_t &timeOut, bool &usedFallbackOut) {
	kaStr fallback;
	if (!R_FindMissingTZStockImageFallback(name, fallback)) {
		return false;
	}
	pathOut = name;
	timeOut = 0;
	usedFallbackOut = false;
	int64_t time = 0;
	// With no pixel or size outputs this call only asks whether the source exists and what its
	// time is.
	if (R_LoadImageProgram(name, nullptr, nullptr, nullptr, &time, nullptr)) {
		timeOut = time;
		return true;
	}
	time = 0;
	if (R_LoadImageProgram(fallback.c_str(), nullptr, nullptr, nullptr, &time, nullptr)) {
		pathOut = fallback;
		timeOut = time;
		usedFallbackOut = true;
	}
	return true;
}

// Decides whether a DDS replacement is older than its source. A source time of -1 never makes the
// DDS stale. Times below -1 on both sides are not comparable and count as fresh; on one side only,
// they are treated as 0.
bool R_IsPreferredDDSStale(const char *ddsPath, int64_t ddsTime, int64_t sourceTime) {
	if (sourceTime == -1) {
		return false;
	}
	if (ddsTime < -1) {
		if (sourceTime < -1) {
			return false;
		}
		ddsTime = 0;
	}
	if (sourceTime < -1) {
		sourceTime = 0;
	}
	// Paths under "progimg/" get a tolerance of 4. With a DDS time of 100, a source time of 104 is
	// still fresh and 105 is stale; for other paths 101 is already stale.
	const bool programImage = ddsPath != nullptr && kaStr::Icmpn(ddsPath, "progimg/", 8) == 0;
	return programImage ? sourceTime - ddsTime > 4 : sourceTime > ddsTime;
}

// The program may declare its own usage, which then replaces the image's, even when only the time
// is being probed. TD_SRGB and TD_HIGHQUALITY_LINEAR are kept whatever the program declares.
bool R_LoadImageProgramForDeclaredUsage(kaImage &image, const char *program, uint8_t **pixels, int *width,
                                        int *height, int64_t *time) {
	int declared = image.usage;
	const bool loaded = R_LoadImageProgram(program, pixels, width, height, time, &declared);
	if (image.usage != TD_SRGB && image.usage != TD_HIGHQUALITY_LINEAR) {
		image.usage = static_cast<textureUsage_t>(declared);
	}
	return loaded;
}

// Returns a new buffer that the caller releases with R_StaticFree, or null on bad sizes,
// enlargement or failure. The input pixels are never freed here.
uint8_t *R_ShrinkLoadedImageData(const uint8_t *pixels, int width, int height, int newWidth, int newHeight,
                                 bool gamma, bool srgb) {
	if (pixels == nullptr || width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0 || newWidth > width ||
	    newHeight > height) {
		return nullptr;
	}
	int w = width;
	int h = height;
	int halvings = 0;
	bool resample = false;
	// A dry run that checks whether repeated halving lands exactly on the target. 256x64 to 64x16
	// takes two halvings; 100x100 to 30x30 passes 50 and reaches 25, below the target, so it is
	// resampled. An odd side other than 1 also forces resampling.
	while (newWidth < w || newHeight < h) {
		if ((w != 1 && (w & 1) != 0) || (h != 1 && (h & 1) != 0)) {
			resample = true;
			break;
		}
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
		halvings++;
		if (w < newWidth || h < newHeight) {
			resample = true;
			break;
		}
	}
	// A request for the same size performs no halving and goes to the resampler too; otherwise the
	// loop below would return null, as if it had failed.
	if (resample || halvings == 0 || w != newWidth || h != newHeight) {
		return R_ResampleTexture(pixels, width, height, newWidth, newHeight);
	}
	const uint8_t *level = pixels;
	uint8_t *owned = nullptr;
	w = width;
	h = height;
	for (int i = 0; i < halvings; i++) {
		// sRGB takes precedence over gamma when both are set, as they are for TD_SRGB images.
		uint8_t *next = srgb ? R_MipMapWithSRGB(level, w, h) : gamma ? R_MipMapWithGamma(level, w, h)
		                                                              : R_MipMap(level, w, h);
		// The previous level is released as soon as the next has been built from it, and before
		// the null test, so a failed step leaks nothing. On the first pass owned is null, which
		// protects the caller's pixels.
		if (owned != nullptr) {
			R_StaticFree(owned);
		}
		if (next == nullptr) {
			return nullptr;
		}
		owned = next;
		level = next;
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
	}
	return owned;
}

// Replaces the buffer and both dimensions together, or changes nothing. Failure is not reported,
// so a caller has to compare the resulting size with the one the policy asks for.
void R_DownsizeLoadedImageData(uint8_t *&pixels, int &width, int &height, const imageDownsizePolicy_t &policy,
                               int usage) {
	if (pixels == nullptr || width < 1 || height < 1) {
		return;
	}
	int w = width;
	int h = height;
	R_ApplyImageDownsizePolicy(policy, w, h);
	if (w == width && h == height) {
		return;
	}
	const bool gamma = usage == TD_FONT || usage == TD_LIGHT || usage == TD_SRGB;
	uint8_t *shrunk = R_ShrinkLoadedImageData(pixels, width, height, w, h, gamma, usage == TD_SRGB);
	if (shrunk == nullptr) {
		return;
	}
	R_StaticFree(pixels);
	pixels = shrunk;
	width = w;
	height = h;
}

// Accepts or refuses a cache entry by testing presence, source time, hardware support and then
// agreement with the derived options. Every refusal clears the entry, so no rejected content is
// left for a later step.
bool R_ValidateGeneratedImageEntry(kaImage &image, kaBinaryImage &entry, int64_t storedTime,
                                   const imageCacheCheck_t &check) {
	const bool show = LoadCvarInteger("image_showGeneratedImageWrites") != 0;
	if (storedTime == -1) {
		entry.Clear();
		return false;
	}
	if (!check.productionMode && check.sourceTime != nullptr && check.sourceTimeKnown != nullptr) {
		// The source time is probed only when it is first needed and written back through the
		// caller's pointers, so a second check of the same image reuses it. The probe can also
		// change the image's usage.
		if (!*check.sourceTimeKnown) {
			kaScopedImageLoadPhase phase(imageLoadPhaseTimings.probe);
			int64_t time = -1;
			if (image.cubeFiles == CF_NATIVE || image.cubeFiles == CF_CAMERA) {
				R_LoadCubeImages(check.sourcePath, image.cubeFiles, nullptr, nullptr, &time);
			} else {
				R_LoadImageProgramForDeclaredUsage(image, check.sourcePath, nullptr, nullptr, nullptr, &time);
			}
			*check.sourceTime = time;
			*check.sourceTimeKnown = true;
		}
		// The times must be equal, not merely in order, so a source replaced by an older file also
		// misses the cache.
		if (storedTime != *check.sourceTime) {
			if (show && common != nullptr) {
				common->Printf("generated cache MISS %s: header=%lld computed=%lld (source '%s'%s)\n",
				               check.generatedName, static_cast<long long>(storedTime),
				               static_cast<long long>(*check.sourceTime), check.sourcePath,
				               check.replacementInUse ? ", dds replacement" : "");
			}
			entry.Clear();
			return false;
		}
	}
	if (!FormatUsable(entry.format)) {
		if (show && common != nullptr) {
			common->Printf("generated cache UNSUPPORTED %s: format=%d\n", check.generatedName, entry.format);
		}
		entry.Clear();
		return false;
	}
	const int expected = image.opts.format;
	// An opaque image may have been stored in the smaller format by R_OpaqueImageCompression while
	// the options still expect the one with alpha. These flags limit that leniency to diffuse and
	// default images with the default colour format.
	const bool colourKindZeroDiffuse =
		image.opts.colorFormat == CFM_DEFAULT && (image.usage == TD_DIFFUSE || image.usage == TD_DEFAULT);
	// Only fonts are held to an exact level count.
	const bool levelsAgree = image.usage != TD_FONT || entry.numLevels == image.opts.numLevels;
	bool formatMatches = false;
	if (entry.format == expected) {
		formatMatches = levelsAgree;
	} else if (colourKindZeroDiffuse && ((entry.format == FMT_DXT1 && expected == FMT_DXT5) ||
	                                     (entry.format == FMT_ETC2_RGB8 && expected == FMT_ETC2_RGBA8))) {
		formatMatches = true;
	} else if (entry.format == FMT_NONE) {
		// An entry with FMT_NONE can pass against other expected formats, but not for a diffuse or
		// default image that should be DXT5 or ETC2_RGBA8.
		formatMatches = levelsAgree && !(colourKindZeroDiffuse && (expected == FMT_DXT5 || expected == FMT_ETC2_RGBA8));
	}
	if (!formatMatches || entry.colorFormat != image.opts.colorFormat || entry.textureType != image.opts.textureType) {
		if (show && common != nullptr) {
			common->Printf("generated cache OPTSMISS %s: fmt hdr=%d drv=%d, color hdr=%d drv=%d, type hdr=%d drv=%d, "
			               "usage=%d\n",
			               check.generatedName, entry.format, expected, entry.colorFormat, image.opts.colorFormat,
			               entry.textureType, image.opts.textureType, image.usage);
		}
		entry.Clear();
		return false;
	}
	if (show && common != nullptr) {
		common->Printf("generated cache hit %s\n", check.generatedName);
	}
	return true;
}

void kaImage::MakeLayeredDefault() {
	opts.gammaMips = false;
	opts.format = FMT_RGBA8;
	opts.colorFormat = CFM_DEFAULT;
	opts.width = 4;
	opts.height = 4;
	opts.depth = 4;
	opts.numLevels = 1;
	opts.textureType = cubeFiles == CF_VOLUME ? TT_3D : TT_2D_ARRAY;
	UploadZeroLevels(*this);
	defaulted = true;
	loadedFromGeneratedCache = false;
}

// Replaces the content with a 16x16 pattern: a white border around dark grey when the developer
// cvar is set, otherwise fully transparent black. Filter, repeat and usage are reset as well, so
// the image's earlier settings are lost.
void kaImage::MakeDefault() {
	const bool wasDefaulted = defaulted;
	uint8_t pixels[16][16][4];
	const bool developer = LoadCvarInteger("developer") != 0;
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			const bool border = x == 0 || y == 0 || x == 15 || y == 15;
			const uint8_t grey = border ? 0xff : 0x20;
			pixels[y][x][0] = developer ? grey : 0;
			pixels[y][x][1] = developer ? grey : 0;
			pixels[y][x][2] = developer ? grey : 0;
			pixels[y][x][3] = developer ? 0xff : 0;
		}
	}
	filter = TF_DEFAULT;
	repeat = TR_REPEAT;
	usage = TD_DEFAULT;
	// Old options are wiped before the size is set and the rest derived, so nothing from a
	// previous load shapes the pattern.
	opts = kaImageOpts{};
	opts.width = 16;
	opts.height = 16;
	DeriveOpts();
	kaBinaryImage binary(imgName.c_str());
	int format = opts.format;
	int color = opts.colorFormat;
	if (!binary.Load2DFromMemory(16, 16, &pixels[0][0][0], opts.numLevels, format, color, opts.gammaMips, false)) {
		return;
	}
	TakeBinaryHeader(*this, binary);
	UploadBinaryImage(*this, binary);
	if (wasDefaulted || R_ImagePolicyContentMutation()) {
		defaulted = true;
	}
}

void R_DefaultImage(kaImage *image) {
	if (image != nullptr) {
		image->MakeDefault();
	}
}

void kaImage::ActuallyLoadImage() {
	// 1-3: the gates, then images whose content is not loaded from a source.
	if (!R_ImagePolicyOperationAllowed() || !R_ImagePolicyContentMutation() || !glConfig.isInitialized) {
		return;
	}
	// Scratch images get storage but no content here.
	if (isScratch) {
		DeriveOpts();
		AllocImage();
		loadedFromGeneratedCache = false;
		return;
	}
	// A generator takes over the whole load, and no source, cache or reduction key is involved.
	if (generatorFunction != nullptr) {
		generatorFunction(this);
		loadedFromGeneratedCache = false;
		return;
	}

	// 4-5: the consumed-load scope covers the rest, however it ends.
	imageConsumedLoad_t consumed(*this);
	// The key is recorded before any content is read, and the policy is taken from the same
	// snapshot, so the generated name, the reduction and a later ReductionInputsChanged all refer
	// to the same settings.
	reductionKey = CurrentReductionKey();
	const imageDownsizePolicy_t policy = reductionKey.policy;

	if (R_ImagePolicyUsesPreparedContent()) {
		try {
			kaBinaryImage prepared(imgName.c_str());
			imagePortableContent_t content;
			const int answer = R_ImagePolicyBorrowPreparedContent(this, &prepared, &content);
			// A negative answer ends the load, zero falls through to the ordinary path below, and
			// a positive one means the content has been supplied.
			if (answer < 0) {
				return;
			}
			if (answer > 0) {
				// The observation has to be accepted before the header is copied, so a refusal
				// leaves the image's options as they were.
				if (!consumed.Prepared(content)) {
					R_ImagePolicyObserveError("Prepared image observation was refused", 0);
					return;
				}
				TakeBinaryHeader(*this, prepared);
				defaulted = false;
				const imageConsumedSource_t source = content.file.kind == IMAGE_FILE_DDS_SOURCE ? ICS_DDS : ICS_EXACT_CONTENT;
				consumed.Content(prepared, source);
				UploadBinaryImage(*this, prepared);
				loadedSourceName = content.file.path;
				// The policy recorded in the key was not applied to prepared content, so the key
				// is dropped.
				reductionKey = imageReductionKey_t{};
				loadedFromGeneratedCache = source == 1;
				consumed.Loaded(source);
				return;
			}
		} catch (...) {
			// An exception ends the load with an observed error; it does not fall back to the
			// image's own source.
			R_ImagePolicyObserveError("Prepared CPU image publication failed", 0);
			return;
		}
	}

	// 6-7: a fresh load; volumes and arrays have no source.
	defaulted = false;
	// Clears the values of an earlier load so that the options derived below do not inherit them.
	opts.format = FMT_NONE;
	opts.colorFormat = CFM_DEFAULT;
	opts.gammaMips = false;
	opts.width = 0;
	opts.height = 0;
	opts.depth = 1;
	opts.numLevels = 0;
	if (cubeFiles == CF_VOLUME || cubeFiles == CF_ARRAY) {
		if (common != nullptr) {
			common->Warning("Image '%s' is named as a %s; no image source here supplies one", imgName.c_str(),
			                cubeFiles == CF_VOLUME ? "volume" : "texture array");
		}
		MakeLayeredDefault();
		return;
	}

	// 8-9: production mode, texture type, derived options and decoded compression.
	const bool isCube = cubeFiles == CF_NATIVE || cubeFiles == CF_CAMERA;
	bool sourceTimeKnown = false;
	const bool productionMode = LoadCvarInteger("com_productionMode") != 0;
	if (productionMode) {
		// Production mode marks the time as known at -1, so the cache check has no reason to probe
		// the source.
		sourceFileTime = -1;
		sourceTimeKnown = true;
		if (isCube) {
			opts.textureType = TT_CUBIC;
			repeat = TR_CLAMP;
		}
	} else if (isCube) {
		opts.textureType = TT_CUBIC;
		repeat = TR_CLAMP;
	} else {
		opts.textureType = TT_2D;
	}
	DeriveOpts();
	bool decodedCompression = false;
	// Only a derived RGBA8 format is replaced by decoded compression; any other derived format
	// stays.
	if (opts.format == FMT_RGBA8) {
		int color = 0;
		const int compression = R_DecodedImageCompression(*this, &color);
		if (compression != FMT_NONE) {
			opts.format = static_cast<textureFormat_t>(compression);
			opts.colorFormat = static_cast<textureColor_t>(color);
			decodedCompression = true;
		}
	}

	// 10: the generated name with the in-load markers before the extension.
	kaStr markers;
	// Content compressed during load, or made for linear or nearest filtering, gets its own cache
	// name, so it cannot be confused with the plain form. "a#__0100.tga" becomes "a#__0100c1.tga"
	// with the first marker.
	if (decodedCompression) {
		markers += "c1";
	}
	if (filter == TF_LINEAR || filter == TF_NEAREST) {
		markers += "m0";
	}
	// Runs again when a DDS replacement supplies the source. It reads the current usage at each
	// call, so a usage declared by an earlier probe is reflected in the second name.
	auto buildGeneratedName = [&](const char *from) {
		kaStr base;
		kaStr extension;
		const kaStr plain = R_ImageGeneratedName(from, usage, cubeFiles, imageFlags, policy);
		SplitExtension(plain.c_str(), base, extension);
		base += markers;
		base += extension;
		return base;
	};
	kaStr generatedName = buildGeneratedName(imgName.c_str());

	// 11: a DDS file that replaces the authored image.
	const bool nameIsDDS = EndsWithDDS(imgName.c_str());
	const bool productionFS = FileSystemInProductionMode();
	kaStr ddsPath;
	int64_t ddsTime = -1;
	bool directDDSUpload = false;
	bool ddsCandidatePassedOver = false;
	bool replacementInUse = false;
	const bool filesReadable = FilesReadable();
	// Cube images and names that already end in ".dds" never look for a replacement.
	if (!nameIsDDS && !isCube && filesReadable) {
		if (R_ResolvePreferredDDSImageSource(imgName.c_str(), ddsPath, ddsTime, true, directDDSUpload,
		                                     ddsCandidatePassedOver)) {
			replacementInUse = true;
			const bool showDDS = LoadCvarInteger("image_showPrecompressedTextures") != 0;
			// Outside production the replacement is compared with the authored source; in
			// production its time is taken without that probe.
			if (!productionFS) {
				int64_t ownTime = -1;
				{
					kaScopedImageLoadPhase phase(imageLoadPhaseTimings.probe);
					R_LoadImageProgramForDeclaredUsage(*this, imgName.c_str(), nullptr, nullptr, nullptr, &ownTime);
				}
				if (R_IsPreferredDDSStale(ddsPath.c_str(), ddsTime, ownTime)) {
					if (showDDS && common != nullptr) {
						kaStr loose;
						if (R_DescribeLooseImageSources(imgName.c_str(), loose) > 0) {
							common->Printf("Ignoring stale DDS replacement %s for %s: newer loose source %s\n",
							               ddsPath.c_str(), imgName.c_str(), loose.c_str());
						} else {
							common->Printf("Ignoring stale DDS replacement %s for %s\n", ddsPath.c_str(),
							               imgName.c_str());
						}
					}
					// Dropping both flags sends the load back to the authored image, whose time is
					// already known from the probe.
					replacementInUse = false;
					directDDSUpload = false;
					sourceFileTime = ownTime;
					sourceTimeKnown = true;
				} else {
					sourceFileTime = ddsTime;
					sourceTimeKnown = true;
				}
			} else {
				sourceFileTime = ddsTime;
				sourceTimeKnown = true;
			}
			if (replacementInUse && showDDS && common != nullptr) {
				common->Printf("Using DDS replacement %s for %s\n", ddsPath.c_str(), imgName.c_str());
			}
		} else if (ddsCandidatePassedOver && usage == TD_BUMP && glConfig.hasDxtCompression) {
			// These options are set before the cache check, so that a normal map stored as DXT5
			// agrees with them.
			opts.format = FMT_DXT5;
			opts.colorFormat = CFM_NORMAL_DXT5;
		}
	}

	// 12-13: whether the cache is read, and the path the content is loaded from.
	const bool skipCache = ((directDDSUpload || nameIsDDS) && usage != TD_SRGB) || !filesReadable;
	kaStr loadPath = imgName;
	bool stockSourceChosen = false;
	if (replacementInUse) {
		loadPath = ddsPath;
		// A replacement that must be decoded is cached under its own path, apart from the authored
		// image. A direct upload keeps the authored name, which is then already right if the DDS
		// fails to load.
		if (!directDDSUpload) {
			generatedName = buildGeneratedName(ddsPath.c_str());
		}
	} else if (!nameIsDDS && !isCube) {
		kaStr stockPath;
		int64_t stockTime = 0;
		bool usedFallback = false;
		if (R_SelectMissingTZStockImageSource(imgName.c_str(), stockPath, stockTime, usedFallback)) {
			stockSourceChosen = true;
			loadPath = stockPath;
			sourceFileTime = stockTime;
			sourceTimeKnown = true;
			kaStr base;
			kaStr extension;
			SplitExtension(generatedName.c_str(), base, extension);
			// The suffix separates fallback content from authored content, so an authored file
			// that appears later does not hit an entry built from the fallback.
			base += usedFallback ? "#tzstockfallback" : "#tzauthored";
			base += extension;
			generatedName = base;
		}
	}

	kaBinaryImage binaryImage;
	imageReductionResult_t reduction;
	bool writeAllowed = true;
	// Records where the content came from: 1 is the generated cache, 2 decoded 2D pixels, built
	// here or by a job, 3 cube faces and 4 a precompressed DDS. It stays 0 until one of them
	// delivers.
	int source = 0;

	// 14: the generated image cache.
	binaryFileTime = -1;
	bool cacheHit = false;
	// A job about to be published brings this content already.
	const decodeRoute_t *publishing = R_DecodeRouteFor(this, DECODE_ROUTE_PUBLISH);
	// The name must match exactly, since it encodes usage, policy and flags; a job made under
	// other settings does not suppress the cache lookup.
	const bool jobBringsContent = publishing != nullptr && publishing->job != nullptr && publishing->job->succeeded &&
	                              publishing->job->generatedName == generatedName;
	if (!skipCache && !jobBringsContent) {
		imageCacheCheck_t check;
		check.sourcePath = loadPath.c_str();
		check.replacementInUse = replacementInUse;
		check.productionMode = productionFS;
		// The check works on the image's own time, so whatever it probes is also what a later
		// cache write stores.
		check.sourceTime = &sourceFileTime;
		check.sourceTimeKnown = &sourceTimeKnown;
		{
			kaScopedImageLoadPhase phase(imageLoadPhaseTimings.generatedCache);
			binaryImage.name = generatedName;
			binaryFileTime = binaryImage.LoadFromGeneratedFileUnchecked();
			// If a retry name applies, it stays in force for the validation, the compact lookup
			// and any write that follows.
			if (binaryFileTime == -1 && RetryName(generatedName)) {
				binaryImage.name = generatedName;
				binaryFileTime = binaryImage.LoadFromGeneratedFileUnchecked();
			}
		}
		check.generatedName = generatedName.c_str();
		cacheHit = R_ValidateGeneratedImageEntry(*this, binaryImage, binaryFileTime, check);
		// The compact form is tried only after the ordinary entry has been refused, and it has to
		// pass the same validation.
		if (!cacheHit) {
			{
				kaScopedImageLoadPhase phase(imageLoadPhaseTimings.generatedCache);
				binaryImage.name = generatedName;
				binaryFileTime = binaryImage.LoadFromCompactGeneratedFileUnchecked();
			}
			cacheHit = R_ValidateGeneratedImageEntry(*this, binaryImage, binaryFileTime, check);
		}
		if (cacheHit) {
			TakeBinaryHeader(*this, binaryImage);
			source = 1;
		}
	}

	// 15: decode.
	if (!cacheHit) {
		// This phase covers the whole branch, including the cache write at its end.
		kaScopedImageLoadPhase phase(imageLoadPhaseTimings.decode);
		if (isCube) {
			uint8_t *faces[6] = {};
			int size = 0;
			int64_t time = -1;
			kaCubeFaceRelease release(faces);
			if (!R_LoadCubeImages(loadPath.c_str(), cubeFiles, faces, &size, &time) || size <= 0) {
				if (common != nullptr) {
					common->Warning("Couldn't load cube image: %s", imgName.c_str());
				}
				// A cube that cannot be loaded becomes 8x8 zero faces. Returning here skips the
				// cache write, so the failure is not stored.
				opts.numLevels = 1;
				opts.width = 8;
				opts.height = 8;
				DeriveOpts();
				UploadZeroLevels(*this);
				defaulted = true;
				loadedFromGeneratedCache = false;
				return;
			}
			sourceFileTime = time;
			sourceTimeKnown = true;
			// Reducing the faces needs six separate buffers. A null or shared face turns reduction
			// off, and the result is then kept out of the cache.
			bool distinct = true;
			for (int i = 0; i < 6 && distinct; i++) {
				distinct = faces[i] != nullptr;
				for (int j = 0; j < i && distinct; j++) {
					distinct = faces[i] != faces[j];
				}
			}
			int faceSize = size;
			if (distinct) {
				R_ResolveImageReduction(policy, size, size, 0, reduction);
				int w = size;
				int h = size;
				R_ApplyImageDownsizePolicy(policy, w, h);
				if (w != size || h != size) {
					const bool gamma = usage == TD_FONT || usage == TD_LIGHT || usage == TD_SRGB;
					uint8_t *shrunk[6] = {};
					// All faces are built with a single size, so a policy result that is not
					// square cannot be used.
					bool failed = w != h;
					for (int i = 0; i < 6 && !failed; i++) {
						shrunk[i] = R_ShrinkLoadedImageData(faces[i], size, size, w, h, gamma, usage == TD_SRGB);
						failed = shrunk[i] == nullptr;
					}
					if (failed) {
						// One failed face abandons the whole reduction: the shrunk buffers are
						// released, the full-size faces are used and nothing is cached, so no
						// entry holds a size its name does not promise.
						R_FreeCubeFaces(shrunk);
						reduction.mode = IMAGE_REDUCTION_INEXACT;
						writeAllowed = false;
					} else {
						// The full-size faces are released before their slots are overwritten, as
						// no other pointer to them remains.
						R_FreeCubeFaces(faces);
						for (int i = 0; i < 6; i++) {
							faces[i] = shrunk[i];
						}
						faceSize = w;
					}
				}
			} else {
				reduction.mode = IMAGE_REDUCTION_INEXACT;
				writeAllowed = false;
			}
			opts.textureType = TT_CUBIC;
			// The level count is reset so that it is derived anew for the final face size.
			opts.numLevels = 0;
			repeat = TR_CLAMP;
			opts.width = faceSize;
			opts.height = faceSize;
			DeriveOpts();
			int format = opts.format;
			if (!binaryImage.LoadCubeFromMemory(faceSize, faces, opts.numLevels, format, opts.gammaMips)) {
				return;
			}
			opts.format = static_cast<textureFormat_t>(format);
			source = 3;
		} else {
			bool fromDDS = false;
			if ((nameIsDDS || replacementInUse) && usage != TD_SRGB && (nameIsDDS || directDDSUpload) && filesReadable) {
				// The low flag bit or any filter other than the default turns this off.
				const bool mips = (imageFlags & 1u) == 0 && filter == TF_DEFAULT;
				int64_t time = -1;
				if (R_LoadPrecompressedDDS(loadPath.c_str(), binaryImage, &time, usage, &policy, mips, &reduction,
				                           nullptr)) {
					sourceFileTime = time;
					sourceTimeKnown = true;
					TakeBinaryHeader(*this, binaryImage);
					if (reduction.mode == IMAGE_REDUCTION_KEPT_LARGER &&
					    LoadCvarInteger("image_showPrecompressedTextures") != 0 && common != nullptr) {
						common->Printf(
							"%s: %s has no mip level small enough for the active texture reduction (kept %dx%d, "
							"wanted %dx%d)\n",
							imgName.c_str(), loadPath.c_str(), reduction.width, reduction.height, reduction.targetWidth,
							reduction.targetHeight);
					}
					source = 4;
					fromDDS = true;
				} else if (directDDSUpload) {
					if (common != nullptr) {
						common->Warning("Couldn't load preferred precompressed DDS replacement %s for %s; falling "
						                "back to original source",
						                ddsPath.c_str(), imgName.c_str());
					}
					// Returns to the authored source after a failed direct upload. The flags are
					// cleared so that the decode below treats this as an ordinary image, and the
					// DDS time is forgotten.
					loadPath = imgName;
					replacementInUse = false;
					directDDSUpload = false;
					sourceFileTime = -1;
				}
			}
			bool adopted = false;
			bool knownToGiveNoImage = false;
			if (!fromDDS) {
				if (decodeRoute_t *route = R_DecodeRouteFor(this, DECODE_ROUTE_DEFER)) {
					// Fonts and direct DDS images are decoded right here even when a defer route
					// exists. Otherwise the load ends with nothing uploaded by this call.
					if (!directDDSUpload && usage != TD_FONT) {
						R_DeferImageDecode(*this, *route, loadPath, generatedName, policy);
						return;
					}
				} else if (decodeRoute_t *route = R_DecodeRouteFor(this, DECODE_ROUTE_PUBLISH)) {
					adopted = R_AdoptImageDecodeJob(*this, *route, loadPath, generatedName, policy, binaryImage,
					                                reduction);
					if (adopted) {
						// Content from a job may be cached only if the job reports it as exact.
						writeAllowed = route->job->exact;
						source = 2;
					} else {
						// Remembering that the job already found no image avoids decoding the same
						// source a second time; the fallbacks below still get their turn.
						knownToGiveNoImage = R_DecodeJobFoundNoImage(*this, *route, loadPath, generatedName, policy);
					}
				}
			}
			if (!fromDDS && !adopted) {
				uint8_t *pixels = nullptr;
				int width = 0;
				int height = 0;
				int64_t time = -1;
				if (!knownToGiveNoImage) {
					R_LoadImageProgramForDeclaredUsage(*this, loadPath.c_str(), &pixels, &width, &height, &time);
				}
				if (pixels == nullptr && replacementInUse && !directDDSUpload) {
					if (common != nullptr) {
						common->Warning("Couldn't decode preferred DDS replacement %s for %s; falling back to original "
						                "source",
						                ddsPath.c_str(), imgName.c_str());
					}
					sourceFileTime = -1;
					loadPath = imgName;
					R_LoadImageProgramForDeclaredUsage(*this, loadPath.c_str(), &pixels, &width, &height, &time);
				}
				// When a stock source was chosen earlier, both the authored image and its fallback
				// have already been considered, so this step is skipped.
				if (pixels == nullptr && !stockSourceChosen) {
					kaStr fallback;
					if (R_FindMissingTZStockImageFallback(imgName.c_str(), fallback)) {
						sourceFileTime = -1;
						R_LoadImageProgramForDeclaredUsage(*this, fallback.c_str(), &pixels, &width, &height, &time);
						if (pixels != nullptr) {
							loadPath = fallback;
						}
					}
				}
				if (pixels == nullptr) {
					if (!ExemptFromDefaultWarning(imgName.c_str()) && common != nullptr) {
						common->Warning("Couldn't load image: %s : %s", imgName.c_str(), generatedName.c_str());
					}
					opts.numLevels = 1;
					opts.format = FMT_RGBA8;
					opts.colorFormat = CFM_DEFAULT;
					opts.width = 8;
					opts.height = 8;
					DeriveOpts();
					UploadZeroLevels(*this);
					defaulted = true;
					loadedFromGeneratedCache = false;
					return;
				}
				// In production mode the time settled earlier is kept rather than the one just
				// read.
				if (!productionMode) {
					sourceFileTime = time;
				}
				sourceTimeKnown = true;
				R_ResolveImageReduction(policy, width, height, 0, reduction);
				// The wanted size is computed separately because a failed downsize leaves the
				// dimensions alone. If 512 is wanted and the width is still 1024, the mismatch
				// marks the result inexact and keeps it out of the cache.
				int wantedWidth = width;
				int wantedHeight = height;
				R_ApplyImageDownsizePolicy(policy, wantedWidth, wantedHeight);
				R_DownsizeLoadedImageData(pixels, width, height, policy, usage);
				if (width != wantedWidth || height != wantedHeight) {
					reduction.mode = IMAGE_REDUCTION_INEXACT;
					writeAllowed = false;
				}
				opts.width = width;
				opts.height = height;
				opts.numLevels = 0;
				DeriveOpts();
				// The alpha scan has to follow the downsize and DeriveOpts, since it needs the
				// final pixels and dimensions, and it has to precede the build, which uses the
				// chosen format.
				opts.format = static_cast<textureFormat_t>(
				    R_OpaqueImageCompression(opts.format, opts.colorFormat, usage, pixels, width, height));
				int format = opts.format;
				int color = opts.colorFormat;
				const bool built = binaryImage.Load2DFromMemory(width, height, pixels, opts.numLevels, format, color,
				                                                opts.gammaMips, (imageFlags & 2u) != 0);
				// The pixels are released before the result is tested, so a failed build does not
				// leak them.
				R_StaticFree(pixels);
				if (!built) {
					return;
				}
				opts.format = static_cast<textureFormat_t>(format);
				opts.colorFormat = static_cast<textureColor_t>(color);
				source = 2;
			}
		}
		// 16: the cache write, for content this load built.
		if (source != 4 && writeAllowed && filesReadable) {
			binaryImage.name = generatedName;
			// The time stored here is the one that R_ValidateGeneratedImageEntry later compares
			// with the source. Content from a precompressed DDS is not written.
			binaryFileTime = binaryImage.WriteGeneratedFile(sourceFileTime);
		}
	}

	// 17: upload.
	consumed.Content(binaryImage, static_cast<imageConsumedSource_t>(source));
	// Cube and 2D builds have not copied their header yet; for a cache hit or a DDS this repeats
	// the same values. It has to come before the upload, which allocates from opts.
	TakeBinaryHeader(*this, binaryImage);
	UploadBinaryImage(*this, binaryImage);
	loadedSourceName = loadPath;
	loadedFromGeneratedCache = source == 1;
	consumed.Reduction(reduction);
	consumed.Loaded(static_cast<imageConsumedSource_t>(source));
}

// Lowers an alpha-capable format to its opaque counterpart when every pixel has alpha 255; a
// single lower value keeps the format. DXT1 uses 8 bytes per 4x4 block against 16 for DXT5, so a
// 256x256 level drops from 65536 to 32768 bytes. Pixels must hold four bytes each, with alpha
// last.
int R_OpaqueImageCompression(int format, int colorFormat, int usage, const uint8_t *pixels, int width, int height) {
	if (colorFormat != CFM_DEFAULT || (usage != TD_DIFFUSE && usage != TD_DEFAULT) ||
	    (format != FMT_DXT5 && format != FMT_ETC2_RGBA8)) {
		return format;
	}
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	for (size_t i = 0; i < count; i++) {
		if (pixels[i * 4 + 3] != 255) {
			return format;
		}
	}
	return format == FMT_DXT5 ? FMT_DXT1 : FMT_ETC2_RGB8;
}
