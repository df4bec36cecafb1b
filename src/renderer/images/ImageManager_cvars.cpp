/*
 * Declares the console variables that steer how textures are sampled, shrunk and compressed, and
 * turns their values into per-image decisions. Readers fetch each cvar by name at the moment of
 * use, collect the downsize values into one snapshot, and resolve that snapshot into a limit, a
 * picmip count and a minimum size. Changes travel through the cvars' modified marks: CheckCvars
 * looks at the marks without clearing them, and ApplyPendingImageCvars clears them, refreshes
 * samplers and starts or continues the reloads. PrimeCvars drops marks that are already set, so
 * only later changes count.
 */
#include "renderer/images/ImageManager_cvars.h"

#include <cctype>
#include <cstring>

#include "lib/strings/Str.h"

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"

namespace {
constexpr int R_SAVED = CVAR_RENDERER | CVAR_ARCHIVE;
} // namespace

// The order is tied to filterStates below: the integer value of image_filter is used as the row
// index there, so an entry moved here must move there too. The nullptr ends the list.
const char *image_filterArgs[] = {"GL_LINEAR_MIPMAP_LINEAR",   "GL_LINEAR_MIPMAP_NEAREST",
                                  "GL_NEAREST",                "GL_LINEAR",
                                  "GL_NEAREST_MIPMAP_NEAREST", "GL_NEAREST_MIPMAP_LINEAR",
                                  nullptr};

// Nothing reads it; kept so configurations that set it stay valid.
kaCVar preLoad_Images("preLoad_Images", "1", CVAR_SYSTEM | CVAR_BOOL, "preload images during beginlevelload");
kaCVar image_filter("image_filter", image_filterArgs[0], R_SAVED,
                    "sampling mode for material textures that use the default filter", image_filterArgs,
                    kaCmdSystem::ArgCompletion_String<image_filterArgs>);
// A change here or to image_filter leads only to refreshed samplers; the texture data is not
// reloaded for it.
kaCVar image_anisotropy("image_anisotropy", "16", R_SAVED | CVAR_INTEGER,
                        "anisotropic filtering level for mipmapped material textures", 1, 16);
kaCVar image_downSize("image_downSize", "0", R_SAVED | CVAR_BOOL, "downsize material textures to image_downSizeLimit");
// A limit of 0 means no limit even while image_downSize is 1. The specular and bump limits below
// follow the same rule.
kaCVar image_downSizeLimit("image_downSizeLimit", "0", R_SAVED | CVAR_INTEGER,
                           "maximum material texture dimension when image_downSize is enabled; 0 disables the limit", 0,
                           32768);
kaCVar image_downSizeSpecular("image_downSizeSpecular", "0", R_SAVED | CVAR_BOOL,
                              "downsize specular textures to image_downSizeSpecularLimit");
kaCVar image_downSizeSpecularLimit(
	"image_downSizeSpecularLimit", "64", R_SAVED | CVAR_INTEGER,
	"maximum specular texture dimension when image_downSizeSpecular is enabled; 0 disables the limit", 0, 32768);
kaCVar image_downSizeBump("image_downSizeBump", "0", R_SAVED | CVAR_BOOL,
                          "downsize bump textures to image_downSizeBumpLimit");
kaCVar image_downSizeBumpLimit("image_downSizeBumpLimit", "256", R_SAVED | CVAR_INTEGER,
                               "maximum bump texture dimension when image_downSizeBump is enabled; 0 disables the limit",
                               0, 32768);
kaCVar image_ignoreHighQuality("image_ignoreHighQuality", "0", R_SAVED | CVAR_BOOL,
                               "ignore material highquality / uncompressed image usage hints");
kaCVar image_picmip("image_picmip", "0", R_SAVED | CVAR_INTEGER,
                    "reduce the diffuse layer of materials by this many mip levels; 0 = full resolution, each step "
                    "halves the texture. Normal, specular, light, sky, font, and 2D images keep their authored size",
                    0, 16);
kaCVar image_useETC2("image_useETC2", "0", R_SAVED | CVAR_INTEGER,
                     "compress textures to ETC2 when the driver exposes no S3TC:\n 0: off, keep uncompressed RGBA8\n 1: "
                     "specular only\n 2: specular and diffuse\n 3: specular, diffuse and bump (bump as EAC_RG11)",
                     0, 3);
kaCVar image_useCompression("image_useCompression", "0", R_SAVED | CVAR_INTEGER,
                            "block-compress textures decoded from TGA/PNG/JPG/BC4/BC5 sources: 0 = keep uncompressed "
                            "RGBA8, 1 = diffuse and specular to DXT1 (DXT5 when the image has alpha)",
                            0, 1);
kaCVar image_useNormalCompression("image_useNormalCompression", "0", R_SAVED | CVAR_INTEGER,
                                  "block-compress bump maps decoded from TGA/PNG/JPG/BC5 sources or built by image "
                                  "programs: 0 = keep uncompressed RGBA8, 2 = DXT5 RXGB as Tharn 4 stores its own (1 "
                                  "reads as 2)",
                                  0, 2);
// The values 1, 2 and 4 are the bits PicmipCategory returns, so 3 admits world and model textures
// but nothing from other folders.
kaCVar image_picmipFilter("image_picmipFilter", "1", R_SAVED | CVAR_INTEGER,
                          "image paths image_picmip may reduce:\n 0: every diffuse texture\n 1: textures/* (world "
                          "surfaces)\n 2: models/* (characters, weapons, props)\n 4: any other namespace\nAdd values to "
                          "combine categories.",
                          0, 7);
kaCVar image_picmipMinSize("image_picmipMinSize", "32", R_SAVED | CVAR_INTEGER,
                           "image_picmip stops reducing a texture once its longest axis reaches this size", 1, 4096);
// This cvar and the two after it carry no CVAR_ARCHIVE, unlike the R_SAVED settings above.
kaCVar image_reloadWorkers("image_reloadWorkers", "2", CVAR_RENDERER | CVAR_INTEGER,
                           "worker threads that decode, resample and compress textures for a texture setting change; "
                           "the main thread keeps the file reads and the upload. 0 decodes on the main thread",
                           0, 8);
kaCVar image_reloadFrameMsec("image_reloadFrameMsec", "4", CVAR_RENDERER | CVAR_INTEGER,
                             "milliseconds of texture reloading one frame may spend after a texture setting changes (at "
                             "least one texture a frame); 0 reloads every affected texture in the frame of the change",
                             0, 1000);
kaCVar image_prefetchLevelImages("image_prefetchLevelImages", "1", CVAR_RENDERER | CVAR_BOOL,
                                 "read and fingerprint a level's precompressed textures on worker threads while earlier "
                                 "ones upload");

namespace {

// Reduction cvars in the order they are checked; some are declared by the codecs and the presets,
// so all are found by name.
const char *const reductionCvarNames[] = {
	"image_picmip",           "image_picmipFilter",          "image_picmipMinSize",
	"image_downSize",         "image_downSizeLimit",         "image_downSizeSpecular",
	"image_downSizeSpecularLimit", "image_downSizeBump",     "image_downSizeBumpLimit",
	"image_usePrecompressedTextures", "image_useCompression", "image_useNormalCompression",
};

// Gives nullptr both before the cvar system exists and for an unknown name, so the helpers below
// have a single case to test.
kaCVar *FindCvar(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
}

// A cvar that cannot be found reads as 0, which for most reduction settings means off.
int CvarInteger(const char *name) {
	const kaCVar *cvar = FindCvar(name);
	return cvar != nullptr ? cvar->GetInteger() : 0;
}

bool CvarMarked(const char *name) {
	const kaCVar *cvar = FindCvar(name);
	return cvar != nullptr && cvar->IsModified();
}

void ClearMark(const char *name) {
	kaCVar *cvar = FindCvar(name);
	if (cvar != nullptr) {
		cvar->ClearModified();
	}
}

int NonNegative(int value) {
	return value < 0 ? 0 : value;
}

// Whether text starts with the word (any case) followed by a slash or backslash.
bool StartsWithFolder(const char *text, const char *word) {
	// The separator is read only once the whole word has matched, so the index stays inside text.
	// The separator also keeps longer names out: "textures/a" matches "textures", while
	// "textures2/a" does not.
	const size_t length = strlen(word);
	return kaStr::Icmpn(text, word, static_cast<int>(length)) == 0 && (text[length] == '/' || text[length] == '\\');
}

// The picmip category bit of a name: 1 world, 2 models, 4 other; leading program calls are skipped.
unsigned PicmipCategory(const char *name) {
	// Each pass steps over one identifier, its opening parenthesis and the blanks behind it. For
	// "f( g(models/x), textures/y)" the first pass stops at "g(", the second at "models/x", and
	// the third finds no parenthesis after "models", so the result is 2. Only the first innermost
	// argument decides; later ones are not looked at.
	const char *p = name;
	for (;;) {
		const char *q = p;
		while (isalnum(static_cast<unsigned char>(*q)) || *q == '_') {
			q++;
		}
		if (q == p || *q != '(') {
			break;
		}
		q++;
		while (*q == ' ' || *q == '\t') {
			q++;
		}
		p = q;
	}
	if (StartsWithFolder(p, "textures")) {
		return 1;
	}
	if (StartsWithFolder(p, "models")) {
		return 2;
	}
	return 4;
}

// Fields are the index, then linear minification, linear magnification, use of mipmaps, and
// blending between mip levels. Row 1, GL_LINEAR_MIPMAP_NEAREST, is therefore linear within a level
// but does not blend two levels.
const imageFilterState_t filterStates[6] = {
	{0, true, true, true, true},   {1, true, true, true, false},    {2, false, false, false, false},
	{3, true, true, false, false}, {4, false, false, true, false}, {5, false, false, true, true},
};

} // namespace

imageFilterState_t R_ImageFilterStateForIndex(int index) {
	return index >= 0 && index < 6 ? filterStates[index] : filterStates[0];
}

imageFilterState_t R_GetDefaultImageFilterState() {
	return R_ImageFilterStateForIndex(CvarInteger("image_filter"));
}

int R_ImageAnisotropy() {
	return CvarInteger("image_anisotropy");
}

imageDownsizeInputs_t R_ReadImageDownsizeInputs() {
	imageDownsizeInputs_t inputs;
	inputs.downSize = CvarInteger("image_downSize");
	inputs.downSizeLimit = CvarInteger("image_downSizeLimit");
	inputs.downSizeSpecular = CvarInteger("image_downSizeSpecular");
	inputs.downSizeSpecularLimit = CvarInteger("image_downSizeSpecularLimit");
	inputs.downSizeBump = CvarInteger("image_downSizeBump");
	inputs.downSizeBumpLimit = CvarInteger("image_downSizeBumpLimit");
	inputs.picmip = CvarInteger("image_picmip");
	inputs.picmipFilter = CvarInteger("image_picmipFilter");
	inputs.picmipMinSize = CvarInteger("image_picmipMinSize");
	return inputs;
}

// Works from the passed snapshot alone and reads no cvar, so the same inputs, name and usage give
// the same policy.
void R_ResolveImageDownsizePolicy(const imageDownsizeInputs_t &inputs, const char *name, int usage, bool allowDownSize,
                                  imageDownsizePolicy_t &policy) {
	policy = imageDownsizePolicy_t{};
	if (!allowDownSize) {
		return;
	}
	// The specular and bump limits replace the general one instead of combining with it. With a
	// general limit of 512 and a specular limit of 64, both enabled, usage 0 gets 64 and the
	// others 512; with the specular limit at 0, usage 0 has no limit at all.
	const int general = inputs.downSize != 0 ? NonNegative(inputs.downSizeLimit) : 0;
	int limit = general;
	if (usage == 0 && inputs.downSizeSpecular != 0) {
		limit = NonNegative(inputs.downSizeSpecularLimit);
	} else if (usage == 3 && inputs.downSizeBump != 0) {
		limit = NonNegative(inputs.downSizeBumpLimit);
	}
	policy.limit = static_cast<uint32_t>(limit);
	// Only usage 1 can receive picmip. An empty filter admits it whatever the name; otherwise the
	// name's category bit must be in the filter, and a null or empty name is refused. With filter
	// 3, "textures/a" gives 1 & 3 and is admitted, while "gfx/a" gives 4 & 3 = 0 and keeps picmip
	// 0.
	if (usage == 1) {
		const unsigned bits = static_cast<unsigned>(inputs.picmipFilter) & 7u;
		bool admitted = bits == 0;
		if (!admitted && name != nullptr && name[0] != '\0') {
			admitted = (PicmipCategory(name) & bits) != 0;
		}
		if (admitted) {
			policy.picmip = static_cast<uint32_t>(NonNegative(inputs.picmip));
		}
	}
	// Keeps the minimum at 1 or more, also when the cvar was not found and read as 0.
	policy.minSize = inputs.picmipMinSize > 0 ? static_cast<uint32_t>(inputs.picmipMinSize) : 1u;
}

void R_GetImageDownsizePolicy(const char *name, int usage, bool allowDownSize, imageDownsizePolicy_t &policy) {
	R_ResolveImageDownsizePolicy(R_ReadImageDownsizeInputs(), name, usage, allowDownSize, policy);
}

bool R_ImageReductionCvarsChanged(bool clear) {
	bool changed = false;
	// The loop does not stop at the first mark, because with clear set one call has to drop them
	// all; a mark left behind would report the same change again.
	for (const char *name : reductionCvarNames) {
		if (CvarMarked(name)) {
			changed = true;
			if (clear) {
				ClearMark(name);
			}
		}
	}
	return changed;
}

bool R_ImageNeedsReductionReload(const kaImage *image) {
	// Only loaded images that are neither generated, persistent, scratch nor render targets go on
	// to the comparison. The null test has to stay first, since the other tests dereference the
	// image.
	if (image == nullptr || image->generatorFunction != nullptr || image->opts.persistent || image->isScratch ||
	    R_IsMutableRenderImage(image) || !image->IsLoaded() || !R_ImagePolicyShouldReload(image)) {
		return false;
	}
	return image->ReductionInputsChanged();
}

void kaImageManager::PrimeCvars() {
	R_ImageReductionCvarsChanged(true);
	ClearMark("image_filter");
	ClearMark("image_anisotropy");
}

void kaImageManager::CheckCvars() {
	// The marks are only read here. If the return below is taken during a level load or an active
	// policy, they stay set and a later call picks the change up. Unfinished reloads also count as
	// pending, so work spread over frames goes on without a new change.
	const bool pending = R_ImageReductionCvarsChanged(false) || CvarMarked("image_filter") ||
	                     CvarMarked("image_anisotropy") || PendingReductionReloads() > 0;
	if (!pending || insideLevelLoad || R_ImagePolicyActive()) {
		return;
	}
	ApplyPendingImageCvars(false);
}

void kaImageManager::ApplyPendingImageCvars(bool immediate) {
	// The result is kept in a local because this call clears the marks, and both branches below
	// still need to know.
	const bool reductionChanged = R_ImageReductionCvarsChanged(true);
	if (CvarMarked("image_filter") || CvarMarked("image_anisotropy")) {
		ClearMark("image_filter");
		ClearMark("image_anisotropy");
		if (reductionChanged) {
			ReloadReductionChangedImages();
		}
		if (common != nullptr) {
			common->Printf("Texture sampling changed, updating samplers...\n");
		}
		for (kaImage *image : images) {
			// Images with an explicit filter do not follow image_filter, and unloaded ones are
			// passed over.
			if (image->IsLoaded() && image->filter == TF_DEFAULT) {
				image->RefreshSamplerState();
			}
		}
	} else if (reductionChanged) {
		ReloadReductionChangedImages();
	}
	if (PendingReductionReloads() > 0) {
		// A budget of 0 means no time limit, so immediate finishes the queued reloads in this
		// call; otherwise image_reloadFrameMsec bounds the work.
		ContinueReductionReloads(immediate ? 0 : NonNegative(CvarInteger("image_reloadFrameMsec")));
	}
}

void kaImageManager::ClearCheckedImagePolicyChanges() {
	// The picmip, precompressed and compression cvars are not in this list, so their marks survive
	// and CheckCvars still sees them.
	for (const char *name : {"image_downSize", "image_downSizeLimit", "image_downSizeSpecular",
	                         "image_downSizeSpecularLimit", "image_downSizeBump", "image_downSizeBumpLimit",
	                         "image_ignoreHighQuality"}) {
		ClearMark(name);
	}
}
