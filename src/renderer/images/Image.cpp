/*
 * Holds the per-format size table and fills in the storage options an image was not given.
 * DeriveOpts first picks the format from usage and the device's compression support, then counts
 * mip levels from size and filter. The two free functions read the table and accept codes outside
 * it, so they can be handed a format that was never checked.
 */
#include "renderer/images/Image.h"

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

struct formatInfo_t {
	const char *name;
	int bitsPerPixel;  // uncompressed formats
	int bytesPerBlock; // 4 by 4 block formats
};

// Indexed by the textureFormat_t value, so the rows must stay in the enum's order. One of the two
// sizes is 0 in each row, and a non-zero bytesPerBlock marks a block format.
const formatInfo_t formats[FMT_COUNT] = {
    {"NONE", 0, 0},      {"RGBA8", 32, 0},     {"XRGB8", 32, 0},         {"ALPHA", 8, 0},       {"L8A8", 16, 0},
    {"LUM8", 8, 0},      {"INT8", 8, 0},       {"DXT1", 0, 8},           {"DXT5", 0, 16},       {"DEPTH", 32, 0},
    {"X16", 16, 0},      {"Y16_X16", 32, 0},   {"RGB565", 16, 0},        {"DEPTH_STENCIL", 32, 0},
    {"RGBA16F", 64, 0},  {"BC7", 0, 16},       {"ETC2_RGB8", 0, 8},      {"ETC2_RGBA8", 0, 16}, {"EAC_RG11", 0, 16},
    {"SRGBA8", 32, 0},   {"BC6H_UF16", 0, 16}, {"BC6H_SF16", 0, 16},
};

const formatInfo_t *Format(int format) {
	return format >= 0 && format < FMT_COUNT ? &formats[format] : nullptr;
}

} // namespace

const char *R_TextureFormatName(int format) {
	const formatInfo_t *info = Format(format);
	return info != nullptr ? info->name : "?";
}

uint64_t R_ImageLevelBytes(int format, int width, int height) {
	const formatInfo_t *info = Format(format);
	if (info == nullptr || width <= 0 || height <= 0) {
		return 0;
	}
	// Partial blocks count whole: 5 by 5 in DXT1 is 2 * 2 * 8 = 32 bytes. The casts come before
	// the products, so large levels do not overflow int.
	if (info->bytesPerBlock > 0) {
		return static_cast<uint64_t>((width + 3) / 4) * static_cast<uint64_t>((height + 3) / 4) *
		       static_cast<uint64_t>(info->bytesPerBlock);
	}
	return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(info->bitsPerPixel / 8);
}

kaImage::kaImage(const char *name) : imgName(name != nullptr ? name : "") {
	instanceIdentity = R_ImagePolicyNewResourceIdentity();
}

// The texture is the storage's: the render system purges before the manager deletes images.
kaImage::~kaImage() {}

void kaImage::DeriveOpts() {
	const bool s3tc = glConfig.hasDxtCompression;
	// Fonts override a format already set; the other usages only fill in FMT_NONE.
	if (usage == TD_FONT) {
		opts.colorFormat = CFM_GREEN_ALPHA;
		opts.numLevels = 4;
		opts.gammaMips = true;
		opts.format = s3tc ? FMT_DXT1 : FMT_RGBA8;
		return;
	}
	if (opts.format == FMT_NONE) {
		opts.colorFormat = CFM_DEFAULT;
		switch (usage) {
		case TD_LIGHT:
			opts.format = FMT_RGB565;
			opts.gammaMips = true;
			break;
		case TD_COMPRESSED_LIGHT:
			opts.format = s3tc ? FMT_DXT1 : FMT_RGB565;
			opts.gammaMips = false;
			break;
		case TD_HIGHQUALITY_7:
		case TD_HIGHQUALITY_8:
		case TD_HIGHQUALITY:
		case TD_HIGHQUALITY_LINEAR:
			opts.format = FMT_RGBA8;
			opts.gammaMips = false;
			break;
		case TD_INTENSITY:
			opts.format = FMT_INT8;
			break;
		case TD_ALPHA:
			opts.format = FMT_ALPHA;
			break;
		case TD_GENERATED:
		case TD_LOOKUP_TABLE:
			opts.format = FMT_RGBA8;
			break;
		case TD_DEPTH:
			opts.format = FMT_DEPTH;
			break;
		case TD_SRGB:
			opts.format = FMT_SRGBA8;
			opts.gammaMips = true;
			break;
		default: {
			opts.gammaMips = false;
			opts.format = FMT_RGBA8;
			const int useETC2 = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("image_useETC2") : 0;
			// Each step of image_useETC2 adds to the one before: 1 covers specular, 2 also diffuse
			// and default, 3 also bump.
			if (glConfig.hasEtc2 && !s3tc && cubeFiles == CF_2D && useETC2 > 0) {
				if (usage == TD_SPECULAR) {
					opts.format = FMT_ETC2_RGB8;
				} else if ((usage == TD_DIFFUSE || usage == TD_DEFAULT) && useETC2 != 1) {
					opts.format = FMT_ETC2_RGBA8;
				} else if (usage == TD_BUMP && useETC2 > 2) {
					opts.format = FMT_EAC_RG11;
				}
			}
			break;
		}
		}
	}
	if (opts.numLevels == 0) {
		opts.numLevels = 1;
		if (filter == TF_DEFAULT && (imageFlags & 1u) == 0 && (opts.width > 1 || opts.height > 1)) {
			int w = opts.width;
			int h = opts.height;
			// Runs until both sides are down to 1 or less: 256 by 64 takes 8 halvings and gives 9
			// levels.
			while (w > 1 || h > 1) {
				w >>= 1;
				h >>= 1;
				opts.numLevels++;
			}
		}
	}
}

