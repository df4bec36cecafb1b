/*
 * Turns image names into shared records and owns the listed ones until Shutdown or the destructor
 * deletes them. A file request has its name normalized and hashed, FirstOfName walks the hash
 * chain and FindMatching compares the settings; a hit is reused, and a miss is appended to the
 * list and linked under its list index. ImageFromFile loads a new image at once outside a level
 * load and only marks it as referenced inside one. ScratchImage and ImageFromFunction look up by
 * name alone. The last part covers start, purge and shutdown, and clearing the back end's tracked
 * texture units.
 */
#include "renderer/images/ImageManager.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ScopeDistortionMasks.h"
#include "renderer/images/ImageManager_commands.h"
#include "renderer/images/ImageManager_reduction.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

kaImageManager imageManager;
kaImageManager *globalImages = &imageManager;
// Held by AllocImage while it appends and links, by GetImage, and by the first check of
// ImageFromFileOfCubeKind. A std::mutex cannot be taken twice by one thread, so none of these may
// be called with it held.
std::mutex imageRegistryMutex;

namespace {

const int MAX_IMAGE_NAME = 255;
const int LEVEL_LOAD_RESOURCE_IMAGE = 2;

// The name hash of the registry: the file-name hash's equivalences (case, either slash, the name
// cut at its first '.') over 32 bits rather than 10, so that the heads can grow with the images.
int ImageNameKey(const char *name) {
	uint32_t hash = 2166136261u;
	for (const char *s = name; *s != '\0'; s++) {
		char c = kaStr::ToLower(*s);
		// Names that differ only after the first '.' share a key, so "a/b.x" and "a/b.y" land in
		// one chain; FirstOfName compares whole names and tells them apart.
		if (c == '.') {
			break;
		}
		if (c == '\\') {
			c = '/';
		}
		hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
	}
	// Mix the high bits down: only the low ones pick a head.
	hash ^= hash >> 16;
	hash *= 0x7feb352du;
	hash ^= hash >> 15;
	// Clearing the top bit keeps the key non-negative as an int.
	return static_cast<int>(hash & 0x7fffffffu);
}

int ImageNameKey(const kaStr &name) {
	return ImageNameKey(name.c_str());
}

// Null and empty count as default names, so a caller that tests this first holds a non-empty name
// afterwards. The first-letter tests spare other names the full compare.
bool IsDefaultName(const char *name) {
	return name == nullptr || name[0] == '\0' ||
	       ((name[0] == 'd' || name[0] == 'D') && kaStr::Icmp(name, "default") == 0) ||
	       (name[0] == '_' && kaStr::Icmp(name, "_default") == 0);
}

// Lookups other than ScratchImage and AllocImage: ".tga" removed everywhere, then slashes, then
// the internal-name cut.
kaStr NormalizedFileName(const char *name) {
	kaStr normalized = name;
	// Most names have no ".tga"; the replace would copy every one to find that out.
	if (std::strstr(normalized.c_str(), ".tga") != nullptr) {
		normalized.Replace(".tga", "");
	}
	normalized.BackSlashesToSlashes();
	R_NormalizeInternalImageName(normalized);
	return normalized;
}

// Writes the label and then value in decimal at out, and answers the end: the level-load key is
// built for every image a material names, where a formatted print cost as much as the image lookup.
template <size_t N> char *AppendKeyField(char *out, const char (&label)[N], int64_t value) {
	// N counts the label's closing zero, which is not copied: "filter=" has N = 8 and adds 7
	// bytes. Nothing here checks for room or ends the string; the caller does both.
	std::memcpy(out, label, N - 1);
	out += N - 1;
	// Adding 1 before negating keeps the smallest int64_t in range. For -5 this is -(-4) + 1 = 5.
	uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
	if (value < 0) {
		*out++ = '-';
	}
	// Twenty digits hold the largest uint64_t. They are produced lowest first and copied out in
	// reverse, and the do loop runs once for 0 so that it is written as "0".
	char digits[20];
	int count = 0;
	do {
		digits[count++] = static_cast<char>('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0);
	while (count > 0) {
		*out++ = digits[--count];
	}
	return out;
}

// A material's every image name is tried against a handful of prefixes; the first byte rules
// nearly all of them out. Always inlined, so that a written prefix's length is known when compiling.
__attribute__((always_inline)) inline bool StartsWithIcase(const char *name, const char *prefix) {
	// Icmpn's fold: 'A' to 'Z' only.
	const auto fold = [](unsigned int c) { return c + (static_cast<unsigned int>(c - 'A' < 26u) << 5); };
	// 'F' is 70, and 70 - 65 = 5 is below 26, so 32 is added and gives 'f'. For '_' (95) the
	// difference is 30 and the byte stays as it is.
	return fold(static_cast<unsigned char>(name[0])) == fold(static_cast<unsigned char>(prefix[0])) &&
	       kaStr::Icmpn(name, prefix, static_cast<int>(__builtin_strlen(prefix))) == 0;
}

void MediaPrintDefaulted() {
	if (declManager != nullptr) {
		declManager->MediaPrint("DEFAULTED\n");
	}
}

void MediaPrintLoaded(const kaImage *image, bool reloadLine) {
	if (declManager == nullptr) {
		return;
	}
	if (reloadLine) {
		declManager->MediaPrint("%ix%i %s (reload for mixed referneces)\n", image->opts.width, image->opts.height,
		                        image->GetName());
	} else {
		declManager->MediaPrint("%ix%i %s\n", image->opts.width, image->opts.height, image->GetName());
	}
}

} // namespace

/*
==============================================================
	Names
==============================================================
*/

void R_NormalizeInternalImageName(kaStr &name) {
	// Names without a leading '_' are left whole: "_fog#__2" becomes "_fog", but "fog#__2" is
	// unchanged.
	if (name.Length() == 0 || name[0] != '_') {
		return;
	}
	const int cut = name.Find("#__", true);
	if (cut >= 0) {
		name = name.Mid(0, cut);
	}
}

// A usage the caller chose wins, since only TD_DEFAULT is replaced. The scope mask test comes
// first, so such a mask keeps TD_HIGHQUALITY even under a font or light path. The rest are prefix
// tests that ignore case: "Lights/a" gives TD_LIGHT, "mylights/a" keeps TD_DEFAULT.
textureUsage_t R_ImageUsageForName(const char *name, textureUsage_t usage) {
	if (usage != TD_DEFAULT || name == nullptr) {
		return usage;
	}
	if (R_IsLegacyScopeDistortionMask(name)) {
		return TD_HIGHQUALITY;
	}
	if (StartsWithIcase(name, "fonts") || StartsWithIcase(name, "newfonts")) {
		return TD_FONT;
	}
	if (StartsWithIcase(name, "lights/") || StartsWithIcase(name, "gfx/lights/")) {
		return TD_LIGHT;
	}
	return usage;
}

// The file lookups ask this only when the caller allowed downsizing, so a name can withdraw the
// permission but not grant it.
bool R_AllowImageDownSizeForName(const char *name) {
	if (name == nullptr) {
		return true;
	}
	return !(StartsWithIcase(name, "gfx/guis/") || StartsWithIcase(name, "fonts") || StartsWithIcase(name, "newfonts"));
}

bool R_IsMutableRenderImageName(const char *name) {
	static const char *const prefixes[] = {
	    "_cinematic",     "_scratch",         "_accum",           "_reflectionRender",
	    "_refractionRender", "_mirrorRender",  "_currentRender",   "_originalCurrentRender",
	    "_currentDepth",  "_forwardRenderResolved", "_postProcessAlbedo", "_scenePreserveDepth",
	    "_hdrScene",      "_ssao",            "_cel",             "_motionVector",
	    "_bloom",         "_hdrLum",          "_underwaterDepth", "_shadowMap",
	    "_pointShadowMap", "_translucentShadowMap", "_pointTranslucentShadowMap",
	};
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	// A prefix is enough here, so "_bloom3" counts as mutable too; the two names after the loop
	// must match whole.
	for (const char *prefix : prefixes) {
		if (StartsWithIcase(name, prefix)) {
			return true;
		}
	}
	return kaStr::Icmp(name, "BlurTexture1") == 0 || kaStr::Icmp(name, "DepthTexture") == 0;
}

bool R_IsMutableRenderImage(const kaImage *image) {
	if (image == nullptr) {
		return false;
	}
	// The scratch flag counts whatever the name is, which covers targets made through ScratchImage
	// under names outside the list.
	return image->isScratch || R_IsMutableRenderImageName(image->GetName());
}

/*
==============================================================
	The registry
==============================================================
*/

kaImageManager::kaImageManager()
    : defaultImage(nullptr), flatNormalMap(nullptr), alphaNotchImage(nullptr), whiteImage(nullptr),
      blackImage(nullptr), noFalloffImage(nullptr), fogImage(nullptr), fogEnterImage(nullptr), scratchImage(nullptr),
      scratchImage2(nullptr), accumImage(nullptr), currentRenderImage(nullptr), currentDepthImage(nullptr),
      currentRenderImage2(nullptr), loadingBackgroundImage(nullptr), loadingBackgroundImage2(nullptr),
      cinematicImage(nullptr), ambientNormalMap(nullptr), specularTableImage(nullptr), normalCubeMapImage(nullptr),
      rampImage(nullptr), alphaRampImage(nullptr), images(16), imageHash(1024, 1024), insideLevelLoad(false),
      reductionQueue(16), reductionNext(0), reductionStats{} {}

// Program exit: images a program made without shutting the render system down (a material's
// built-in text loads its image even in tools and the server) go with the lists; they hold no
// device state of their own.
kaImageManager::~kaImageManager() {
	reductionQueue.Clear();
	imageHash.Free();
	for (kaImage *image : images) {
		delete image;
	}
	images.Clear();
}

// Walks one chain from the given index and answers the first image whose whole name matches
// without regard to case, or -1. FindMatching goes on from a hit by passing its NextInChain,
// because several records may carry one name with different settings.
int kaImageManager::FirstOfName(const kaStr &name, int from) const {
	for (int i = from; i != -1; i = imageHash.NextInChain(i)) {
		if (i < 0 || i >= images.Num()) {
			return -1;
		}
		// Names are stored as they were asked for, so the same bytes are the usual match.
		const kaStr &candidate = images[i]->imgName;
		if ((candidate.Length() == name.Length() &&
		     std::memcmp(candidate.c_str(), name.c_str(), static_cast<size_t>(name.Length())) == 0) ||
		    kaStr::Icmp(candidate.c_str(), name.c_str()) == 0) {
			return i;
		}
	}
	return -1;
}

// Makes a new record even when the name is already taken; sharing is up to the callers, which look
// first. The hash stores list indices, so a linked record must keep its place in the list.
kaImage *kaImageManager::AllocImage(const char *name) {
	std::lock_guard<std::mutex> lock(imageRegistryMutex);
	const char *given = name != nullptr ? name : "";
	if (std::strlen(given) > static_cast<size_t>(MAX_IMAGE_NAME)) {
		common->Error("kaImageManager::AllocImage: \"%s\" is too long\n", given);
	}
	kaImage *image = new kaImage(given);
	const int index = images.Append(image);
	if (imageHash.Crowded(images.Num())) {
		// Four times the heads, every image linked again in creation order: each chain keeps the
		// newer of two same-named images ahead of the older.
		imageHash.Allocate(imageHash.GetHashSize() * 4, images.NumAllocated());
		for (int i = 0; i < images.Num(); i++) {
			imageHash.Link(ImageNameKey(images[i]->GetName()), i);
		}
	} else {
		// Linked here only when there was no rebuild: the loop above already reached the new
		// image, and a second link would put its index in twice.
		imageHash.Link(ImageNameKey(given), index);
	}
	return image;
}

// The record enters neither the list nor the hash. Lookups by name do not find it and
// PurgeAllImages and Shutdown do not touch it, so the caller owns it.
kaImage *kaImageManager::AllocStandaloneImage(const char *name) {
	const char *given = name != nullptr ? name : "";
	if (std::strlen(given) > static_cast<size_t>(MAX_IMAGE_NAME)) {
		common->Error("kaImageManager::AllocImage: \"%s\" is too long\n", given);
	}
	return new kaImage(given);
}

namespace {
// Loading clamps every cube map, so a cube map asked for with another repeat is the same image
// (otherwise each later request would make another copy of it).
textureRepeat_t CubeAwareRepeat(textureRepeat_t repeat, cubeFiles_t cubeMap) {
	return cubeMap == CF_NATIVE || cubeMap == CF_CAMERA ? TR_CLAMP : repeat;
}
} // namespace

kaImage *kaImageManager::AllocFileImage(const kaStr &normalized, textureFilter_t filter, textureRepeat_t repeat,
                                        textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize,
                                        uint32_t imageFlags) {
	kaImage *image = AllocImage(normalized.c_str());
	image->cubeFiles = cubeMap;
	image->filter = filter;
	image->usage = usage;
	// FindMatching passes the requested repeat through the same function. Storing the raw value
	// here would keep a cube map asked for with TR_REPEAT from matching its own record.
	image->repeat = CubeAwareRepeat(repeat, cubeMap);
	image->allowDownSize = allowDownSize;
	image->imageFlags = imageFlags;
	return image;
}

kaImage *kaImageManager::FindMatching(const char *requested, const kaStr &normalized, textureFilter_t filter,
                                      textureRepeat_t repeat, textureUsage_t usage, cubeFiles_t cubeMap,
                                      uint32_t imageFlags, const bool *allowDownSize, int first) const {
	const bool internal = IsInternalName(normalized);
	// NOT_LOOKED_UP asks for the lookup here, while -1 from the caller means it was already done
	// and found nothing, so the loop ends at once.
	if (first == NOT_LOOKED_UP) {
		first = FirstOfName(normalized, imageHash.FirstInBucket(ImageNameKey(normalized)));
	}
	for (int i = first; i != -1; i = FirstOfName(normalized, imageHash.NextInChain(i))) {
		kaImage *image = images[i];
		// For an internal name the first record is the answer, whatever settings were asked for.
		if (internal) {
			return image;
		}
		// Checked before the other settings, so a name in use with another cube kind is an error
		// rather than a second record.
		if (image->cubeFiles != cubeMap) {
			common->Error("Image '%s' has been referenced with conflicting cube map states", requested);
		}
		// A null allowDownSize leaves that setting out of the match; ImageFromFileNormalized and
		// ImageHandleDeferred pass null and settle it on the record they get.
		if (image->filter == filter && image->repeat == CubeAwareRepeat(repeat, cubeMap) && image->usage == usage &&
		    image->imageFlags == imageFlags && (allowDownSize == nullptr || image->allowDownSize == *allowDownSize)) {
			return image;
		}
	}
	return nullptr;
}

void kaImageManager::LoadOutsideLevelLoad(kaImage *image, bool reloadLine) {
	image->referencedOutsideLevelLoad = true;
	image->ActuallyLoadImage();
	// Printed after the load because a new file record starts with width and height 0 in its
	// options.
	MediaPrintLoaded(image, reloadLine);
}

kaImage *kaImageManager::ImageFromFile(const char *name, textureFilter_t filter, textureRepeat_t repeat,
                                       textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize,
                                       uint32_t imageFlags) {
	if (IsDefaultName(name)) {
		MediaPrintDefaulted();
		return defaultImage;
	}
	return ImageFromFileNormalized(name, NormalizedFileName(name), NOT_LOOKED_UP, filter, repeat, usage, cubeMap,
	                               allowDownSize, imageFlags);
}

// Works like ImageFromFile, except that a name held with another cube kind sets otherCube and
// returns null where FindMatching would raise an error. Names starting with '_' are exempt, as
// FindMatching accepts internal names before it looks at the cube kind.
kaImage *kaImageManager::ImageFromFileOfCubeKind(const char *name, textureFilter_t filter, textureRepeat_t repeat,
                                                 textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize,
                                                 uint32_t imageFlags, bool &otherCube) {
	otherCube = false;
	if (IsDefaultName(name)) {
		// GetImage's answer and ImageFromFile's, each listed.
		MediaPrintDefaulted();
		return ImageFromFile(name, filter, repeat, usage, cubeMap, allowDownSize, imageFlags);
	}
	const kaStr normalized = NormalizedFileName(name);
	int found;
	{
		// The lock ends with this block, since ImageFromFileNormalized may go on to AllocImage,
		// which takes the same mutex.
		std::lock_guard<std::mutex> lock(imageRegistryMutex);
		found = FirstOfName(normalized, imageHash.FirstInBucket(ImageNameKey(normalized)));
		if (found != -1 && images[found]->GetName()[0] != '_' && images[found]->cubeFiles != cubeMap) {
			otherCube = true;
			return nullptr;
		}
	}
	// The search for a match starts where the check found the name, as it would have again.
	return ImageFromFileNormalized(name, normalized, found, filter, repeat, usage, cubeMap, allowDownSize, imageFlags);
}

kaImage *kaImageManager::ImageFromFileNormalized(const char *name, const kaStr &normalized, int first,
                                                 textureFilter_t filter, textureRepeat_t repeat, textureUsage_t usage,
                                                 cubeFiles_t cubeMap, bool allowDownSize, uint32_t imageFlags) {
	// Settled before the key is built, so the recorded key and the match below both use the usage
	// derived from the name.
	usage = R_ImageUsageForName(name, usage);
	if (fileSystem != nullptr) {
		// "filter=%d;repeat=%d;usage=%d;cube=%d;downsize=%d;flags=%u", at most 100 bytes.
		char key[128];
		char *end = AppendKeyField(key, "filter=", static_cast<int>(filter));
		end = AppendKeyField(end, ";repeat=", static_cast<int>(repeat));
		end = AppendKeyField(end, ";usage=", static_cast<int>(usage));
		end = AppendKeyField(end, ";cube=", static_cast<int>(cubeMap));
		end = AppendKeyField(end, ";downsize=", allowDownSize ? 1 : 0);
		end = AppendKeyField(end, ";flags=", imageFlags);
		*end = '\0';
		fileSystem->RecordLevelLoadResource(static_cast<levelLoadResourceType_t>(LEVEL_LOAD_RESOURCE_IMAGE), name, key,
		                                    0, 1);
	}
	// Runs after the key is written, so the key holds the permission as the caller gave it.
	// "gfx/guis/x" asked for with true is recorded as downsize=1 but gets a record with false.
	if (allowDownSize) {
		allowDownSize = R_AllowImageDownSizeForName(normalized.c_str());
	}
	if (kaImage *image = FindMatching(name, normalized, filter, repeat, usage, cubeMap, imageFlags, nullptr, first)) {
		if (IsInternalName(normalized)) {
			return image;
		}
		// Requests that differ only in downsizing share one record, and a refusal wins: a record
		// at false turns this request to false, and a record at true is lowered to false when a
		// request forbids it.
		if (!image->allowDownSize) {
			allowDownSize = false;
		} else if (!allowDownSize) {
			// While content may not change, the record keeps its setting and the caller gets the
			// image as it stands.
			if (!R_ImagePolicyContentMutation()) {
				return image;
			}
			image->allowDownSize = false;
			image->levelLoadReferenced = true;
			// Inside a level load the lowered setting is only stored; outside one the image is
			// loaded again so that its content follows it.
			if (insideLevelLoad) {
				return image;
			}
			LoadOutsideLevelLoad(image, true);
			return image;
		}
		const bool changed = image->allowDownSize != allowDownSize;
		image->levelLoadReferenced = true;
		image->allowDownSize = allowDownSize;
		if (insideLevelLoad) {
			return image;
		}
		// A record that exists but holds no texture yet, such as one made by ImageHandleDeferred,
		// goes on to be loaded here.
		if (image->IsLoaded() && !changed) {
			return image;
		}
		LoadOutsideLevelLoad(image, true);
		return image;
	}

	kaImage *image = AllocFileImage(normalized, filter, repeat, usage, cubeMap, allowDownSize, imageFlags);
	image->levelLoadReferenced = true;
	if (insideLevelLoad) {
		if (declManager != nullptr) {
			declManager->MediaPrint("%s\n", image->GetName());
		}
		return image;
	}
	LoadOutsideLevelLoad(image, false);
	return image;
}

// Finds or makes the record but loads nothing and does not mark it as referenced by the level. A
// request that forbids downsizing still lowers the setting on a shared record when content may
// change, without loading it again.
kaImage *kaImageManager::ImageHandleDeferred(const char *name, textureFilter_t filter, textureRepeat_t repeat,
                                             textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize,
                                             uint32_t imageFlags) {
	if (IsDefaultName(name)) {
		MediaPrintDefaulted();
		return defaultImage;
	}
	usage = R_ImageUsageForName(name, usage);
	const kaStr normalized = NormalizedFileName(name);
	if (allowDownSize) {
		allowDownSize = R_AllowImageDownSizeForName(normalized.c_str());
	}
	if (kaImage *image = FindMatching(name, normalized, filter, repeat, usage, cubeMap, imageFlags, nullptr)) {
		if (IsInternalName(normalized)) {
			return image;
		}
		if (image->allowDownSize && !allowDownSize && R_ImagePolicyContentMutation()) {
			image->allowDownSize = false;
		}
		return image;
	}
	kaImage *image = AllocFileImage(normalized, filter, repeat, usage, cubeMap, allowDownSize, imageFlags);
	return image;
}

// A pure lookup that answers null when nothing fits. Unlike the requests that create images it
// passes allowDownSize to FindMatching, so a record that differs only there is not returned. A
// conflicting cube kind is still an error.
kaImage *kaImageManager::GetImageWithParameters(const char *name, textureFilter_t filter, textureRepeat_t repeat,
                                                textureUsage_t usage, cubeFiles_t cubeMap, bool allowDownSize,
                                                uint32_t imageFlags) const {
	if (IsDefaultName(name)) {
		MediaPrintDefaulted();
		return defaultImage;
	}
	usage = R_ImageUsageForName(name, usage);
	const kaStr normalized = NormalizedFileName(name);
	if (allowDownSize) {
		allowDownSize = R_AllowImageDownSizeForName(normalized.c_str());
	}
	return FindMatching(name, normalized, filter, repeat, usage, cubeMap, imageFlags, &allowDownSize);
}

kaImage *kaImageManager::ImageFromFunction(const char *name, imageGenerator_t generator) {
	const kaStr normalized = NormalizedFileName(name != nullptr ? name : "");
	const int key = ImageNameKey(normalized);
	const int found = FirstOfName(normalized, imageHash.FirstInBucket(key));
	if (found != -1) {
		kaImage *image = images[found];
		// The first generator stays with the image: a later request with another one gets the
		// existing content and a developer warning.
		if (image->generatorFunction != generator) {
			common->DPrintf("WARNING: reused image %s with mixed generators\n", normalized.c_str());
		}
		return image;
	}
	kaImage *image = AllocImage(normalized.c_str());
	image->generatorFunction = generator;
	// A new generated image is loaded at once, even inside a level load.
	image->referencedOutsideLevelLoad = true;
	image->ActuallyLoadImage();
	return image;
}

kaImage *kaImageManager::ScratchImage(const char *name, const kaImageOpts *imgOpts, textureFilter_t filter,
                                      textureRepeat_t repeat, textureUsage_t usage) {
	if (name == nullptr || name[0] == '\0') {
		common->FatalError("kaImageManager::ScratchImage called with empty name");
	}
	if (imgOpts == nullptr) {
		common->FatalError("kaImageManager::ScratchImage called with NULL imgOpts");
	}
	kaStr normalized = name;
	normalized.BackSlashesToSlashes();
	R_NormalizeInternalImageName(normalized);
	const int key = ImageNameKey(normalized);
	const int found = FirstOfName(normalized, imageHash.FirstInBucket(key));
	if (found != -1) {
		kaImage *image = images[found];
		// A scratch image of the same usage may be set up again at any time. Turning another image
		// into scratch, or changing the usage, needs the policy's permission; without it the
		// record is returned untouched, so its size and format may differ from those asked for.
		if ((image->isScratch && image->usage == usage) || R_ImagePolicyContentMutation()) {
			image->isScratch = true;
			image->usage = usage;
			image->referencedOutsideLevelLoad = true;
			image->levelLoadReferenced = true;
			// Asking again with equal options keeps the texture and its content; storage is made
			// anew only on a difference or when none is loaded.
			if (image->filter != filter || image->repeat != repeat || image->opts != *imgOpts || !image->IsLoaded()) {
				image->AllocImage(*imgOpts, filter, repeat);
			}
		}
		return image;
	}
	kaImage *image = AllocImage(normalized.c_str());
	image->isScratch = true;
	image->usage = usage;
	image->referencedOutsideLevelLoad = true;
	image->levelLoadReferenced = true;
	image->AllocImage(*imgOpts, filter, imgOpts->textureType == TT_CUBIC ? TR_CLAMP : repeat);
	return image;
}

// Looks by name alone and neither creates nor loads. When several records share the name, the
// answer is the first in the chain, which is the newest.
kaImage *kaImageManager::GetImage(const char *name) const {
	std::lock_guard<std::mutex> lock(imageRegistryMutex);
	if (IsDefaultName(name)) {
		MediaPrintDefaulted();
		return defaultImage;
	}
	const kaStr normalized = NormalizedFileName(name);
	const int found = FirstOfName(normalized, imageHash.FirstInBucket(ImageNameKey(normalized)));
	return found != -1 ? images[found] : nullptr;
}

/*
==============================================================
	Start, stop, units
==============================================================
*/

void kaImageManager::Init() {
	R_ImagePolicyLifecycleChanged();
	// Room in the list and hash is made before CreateIntrinsicImages starts to fill them.
	if (images.NumAllocated() < 1024) {
		images.Resize(1024);
	}
	images.SetGrowthStep(1024);
	imageHash.ResizeIndex(1024);
	if (!skipIntrinsicImagesForTest) {
		CreateIntrinsicImages();
	}
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("reloadImages", R_ReloadImages_f, CMD_FL_RENDERER, "reloads images");
		cmdSystem->AddCommand("listImages", R_ListImages_f, CMD_FL_RENDERER, "lists images");
		cmdSystem->AddCommand("imageDDSSelfTest", R_ImageDDSSelfTest_f, CMD_FL_RENDERER,
		                      "validates DDS naming, BC7 and BC6H metadata handling and DXT3 decoding");
		cmdSystem->AddCommand("combineCubeImages", R_CombineCubeImages_f, CMD_FL_RENDERER,
		                      "combines six images for roq compression");
		cmdSystem->AddCommand("testLayeredImages", R_TestLayeredImages_f, CMD_FL_RENDERER,
		                      "uploads volumes and texture arrays and reads every level back from the GPU");
	}
	PrimeCvars();
}

// Pending reduction reloads are dropped and the decode workers stopped before the textures go. The
// records stay registered, so pointers to them remain valid and the images can be loaded again.
void kaImageManager::PurgeAllImages() {
	ClearReductionReloads();
	imageDecodeWorkers.Stop();
	for (kaImage *image : images) {
		image->PurgeImage();
	}
}

void kaImageManager::Shutdown() {
	R_ImagePolicyLifecycleChanged();
	ClearReductionReloads();
	imageDecodeWorkers.Stop();
	// Deleting a record does not free its texture, as the destructor of kaImage is empty;
	// PurgeAllImages has to run while the device still exists.
	for (kaImage *&image : images) {
		R_ImagePolicyResourceDestroyed();
		delete image;
		image = nullptr;
	}
	images.Clear();
	imageHash.Clear();
	// These members point at records just deleted, so each is cleared. An image member added to
	// the class needs its place in this array, or it would dangle after a shutdown.
	kaImage **slots[] = {&defaultImage,      &flatNormalMap,           &alphaNotchImage,      &whiteImage,
	                     &blackImage,        &noFalloffImage,          &fogImage,             &fogEnterImage,
	                     &scratchImage,      &scratchImage2,           &accumImage,           &currentRenderImage,
	                     &currentDepthImage, &currentRenderImage2,     &loadingBackgroundImage, &loadingBackgroundImage2,
	                     &cinematicImage,    &ambientNormalMap,        &specularTableImage,   &normalCubeMapImage,
	                     &rampImage,         &alphaRampImage};
	for (kaImage **slot : slots) {
		*slot = nullptr;
	}
}

// Turns off the texture target that the tracked record says is enabled on the current unit; the
// texture object itself stays bound in GL.
void kaImageManager::BindNull() {
	const int unit = backEnd.currentTextureUnit;
	if (unit < 0 || unit >= MAX_TRACKED_TEXTURE_UNITS) {
		common->Warning("kaImageManager::BindNull: invalid tracked texture unit %d", unit);
		return;
	}
	RB_LogComment("BindNull()\n");
	trackedTextureUnit &tracked = backEnd.textureUnits[unit];
	if (glConfig.isInitialized) {
		// The record holds 2 for a cube map and 1 for a 2D texture; with any other value there is
		// nothing to disable. It is reset to 0 even when GL is not running.
		if (tracked.enabledTarget == 2) {
			glDisable(GL_TEXTURE_CUBE_MAP);
		} else if (tracked.enabledTarget == 1) {
			glDisable(GL_TEXTURE_2D);
		}
	}
	tracked.enabledTarget = 0;
}

void kaImageManager::UnbindAll() {
	const int saved = backEnd.currentTextureUnit;
	for (int unit = 1; unit < MAX_TRACKED_TEXTURE_UNITS; unit++) {
		// BindNull works on backEnd.currentTextureUnit, so each unit is selected before it is
		// cleared. The loop starts at 1 and leaves unit 0 as it is.
		GL_SelectTextureNoClient(unit);
		BindNull();
	}
	backEnd.currentTextureUnit = saved;
}
