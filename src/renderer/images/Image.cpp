#include "renderer/images/Image.h"

#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEnd.h"
#include "renderer/images/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

struct formatInfo_t {
	const char *name;
	uint32_t internalFormat;
	uint32_t dataFormat;
	uint32_t dataType;
	int bitsPerPixel;  // uncompressed formats
	int bytesPerBlock; // 4 by 4 block formats
};

const uint32_t GL_UNSIGNED_BYTE_ = 0x1401;
const uint32_t GL_RGBA_ = 0x1908;

const formatInfo_t formats[FMT_COUNT] = {
    {"NONE", 0, 0, 0, 0, 0},
    {"RGBA8", 0x8058, GL_RGBA_, GL_UNSIGNED_BYTE_, 32, 0},
    {"XRGB8", 0x8051, GL_RGBA_, GL_UNSIGNED_BYTE_, 32, 0},
    {"ALPHA", 0x803C, 0x1906, GL_UNSIGNED_BYTE_, 8, 0},
    {"L8A8", 0x8045, 0x190A, GL_UNSIGNED_BYTE_, 16, 0},
    {"LUM8", 0x8040, 0x1909, GL_UNSIGNED_BYTE_, 8, 0},
    {"INT8", 0x804B, 0x1909, GL_UNSIGNED_BYTE_, 8, 0},
    {"DXT1", 0x83F1, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 8},
    {"DXT5", 0x83F3, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
    {"DEPTH", 0x81A6, 0x1902, 0x1405, 32, 0},
    {"X16", 0x822A, 0x1903, 0x1403, 16, 0},
    {"Y16_X16", 0x822C, 0x8227, 0x1403, 32, 0},
    {"RGB565", 0x8D62, 0x1907, 0x8363, 16, 0},
    {"DEPTH_STENCIL", 0x88F0, 0x84F9, 0x84FA, 32, 0},
    {"RGBA16F", 0x881A, GL_RGBA_, 0x140B, 64, 0},
    {"BC7", 0x8E8C, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
    {"ETC2_RGB8", 0x9274, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 8},
    {"ETC2_RGBA8", 0x9278, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
    {"EAC_RG11", 0x9272, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
    {"SRGBA8", 0x8C43, GL_RGBA_, GL_UNSIGNED_BYTE_, 32, 0},
    {"BC6H_UF16", 0x8E8F, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
    {"BC6H_SF16", 0x8E8E, GL_RGBA_, GL_UNSIGNED_BYTE_, 0, 16},
};

const formatInfo_t *Format(int format) {
	return format >= 0 && format < FMT_COUNT ? &formats[format] : nullptr;
}

int LayersOf(const kaImageOpts &opts) {
	if (opts.textureType == TT_CUBIC) {
		return 6;
	}
	if (opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY) {
		return opts.depth > 0 ? opts.depth : 1;
	}
	return 1;
}

bool GLRunning() {
	return glConfig.isInitialized;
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
	if (info->bytesPerBlock > 0) {
		return static_cast<uint64_t>((width + 3) / 4) * static_cast<uint64_t>((height + 3) / 4) *
		       static_cast<uint64_t>(info->bytesPerBlock);
	}
	return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(info->bitsPerPixel / 8);
}

bool R_ImageFormatAllowedInVolume(int format) {
	const formatInfo_t *info = Format(format);
	if (info == nullptr) {
		return false;
	}
	return info->bytesPerBlock == 0 || format == FMT_BC7 || format == FMT_BC6H_UF16 || format == FMT_BC6H_SF16;
}

int kaImageUploadErrorScope::depth = 0;
bool kaImageUploadErrorScope::pending = false;

kaImageUploadErrorScope::~kaImageUploadErrorScope() {
	depth--;
	if (depth == 0 && pending) {
		pending = false;
		if (GLRunning()) {
			GL_CheckErrors();
		}
	}
}

kaImage::kaImage(const char *name) : imgName(name != nullptr ? name : "") {
	resourceIdentity = R_ImagePolicyNewResourceIdentity();
}

// The texture is the storage's: the render system purges before the manager deletes images.
kaImage::~kaImage() {}

void kaImage::DeriveOpts() {
	const bool s3tc = glConfig.hasDxtCompression;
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
			while (w > 1 || h > 1) {
				w >>= 1;
				h >>= 1;
				opts.numLevels++;
			}
		}
	}
}

void kaImage::AllocImage() {
	const formatInfo_t *info = Format(opts.format);
	internalFormat = info != nullptr ? info->internalFormat : 0;
	dataFormat = info != nullptr ? info->dataFormat : 0;
	dataType = info != nullptr ? info->dataType : 0;
	storageGeneration++;
	R_ImageStorage().Allocate(*this);
	if (IsLoaded()) {
		SetTexParameters();
	}
}

void kaImage::AllocImage(const kaImageOpts &imgOpts, textureFilter_t tf, textureRepeat_t tr) {
	filter = tf;
	repeat = tr;
	opts = imgOpts;
	DeriveOpts();
	AllocImage();
}

bool kaImage::SubImageUpload(int level, int x, int y, int layerOrFace, int width, int height, const void *data,
                             int pitch) {
	if (!IsLoaded() || data == nullptr) {
		return false;
	}
	const bool stored = R_ImageStorage().Upload(*this, level, x, y, layerOrFace, width, height,
	                                            static_cast<const uint8_t *>(data), pitch);
	if (kaImageUploadErrorScope::depth > 0) {
		kaImageUploadErrorScope::pending = true;
	}
	return stored;
}

void kaImage::SetTexParameters() {
	R_ImageStorage().ApplySampler(*this);
}

void kaImage::RefreshSamplerState() {
	if (IsLoaded()) {
		SetTexParameters();
	}
}

void kaImage::PurgeImage() {
	if (!R_ImagePolicyContentMutation()) {
		return;
	}
	const int old = texnum;
	R_ImageStorage().Delete(*this);
	texnum = TEXTURE_NOT_LOADED;
	consumedContent = imageConsumedContent_t{};
	if (old == TEXTURE_NOT_LOADED) {
		return;
	}
	// The texture name may be handed out again: the back end must not think it is still bound.
	for (trackedTextureUnit &unit : backEnd.textureUnits) {
		int32_t *targets[] = {&unit.current2DMap, &unit.current3DMap, &unit.currentCubeMap, &unit.current2DArray};
		for (int32_t *target : targets) {
			if (*target == old) {
				*target = 0;
			}
		}
	}
}

void kaImage::RespecifyColorCopyTarget(int width, int height) {
	opts.format = FMT_RGBA8;
	opts.colorFormat = CFM_DEFAULT;
	opts.numLevels = 1;
	opts.width = width;
	opts.height = height;
	AllocImage();
}

bool kaImage::ReadLevelBytes(int level, std::vector<uint8_t> &bytes) const {
	if (!IsLoaded() || (opts.textureType != TT_3D && opts.textureType != TT_2D_ARRAY) || level < 0 ||
	    level >= opts.numLevels) {
		return false;
	}
	std::vector<uint8_t> whole;
	for (int layer = 0; layer < LayersOf(opts); layer++) {
		std::vector<uint8_t> one;
		if (!R_ImageStorage().ReadLevel(*this, level, layer, one)) {
			return false;
		}
		whole.insert(whole.end(), one.begin(), one.end());
	}
	bytes.swap(whole);
	return true;
}

bool kaImage::ReadPixelsRGBA8(std::vector<uint8_t> &out, int &outWidth, int &outHeight) const {
	if (!IsLoaded() || opts.textureType != TT_2D || opts.format != FMT_RGBA8 || opts.numSamples > 1 ||
	    opts.width < 1 || opts.height < 1 || opts.width > 8192 || opts.height > 8192) {
		return false;
	}
	if (!R_ImageStorage().ReadLevel(*this, 0, 0, out)) {
		return false;
	}
	outWidth = opts.width;
	outHeight = opts.height;
	return true;
}

void kaImage::UploadScratch(const uint8_t *data, int width, int height) {
	if (data == nullptr || width <= 0 || height <= 0) {
		return;
	}
	if (!IsLoaded() || width != opts.width || height != opts.height || opts.format != FMT_RGBA8 ||
	    opts.textureType != TT_2D || opts.numLevels != 1) {
		opts.textureType = TT_2D;
		opts.format = FMT_RGBA8;
		opts.colorFormat = CFM_DEFAULT;
		opts.width = width;
		opts.height = height;
		opts.depth = 1;
		opts.numLevels = 1;
		AllocImage();
	}
	kaImageUploadErrorScope scope;
	SubImageUpload(0, 0, 0, 0, width, height, data);
}

bool kaImage::Resize(int width, int height) {
	if (width <= 0 || height <= 0) {
		return false;
	}
	if (width == opts.width && height == opts.height && (IsLoaded() || !R_ImageStorageRecords())) {
		return true;
	}
	opts.width = width;
	opts.height = height;
	AllocImage();
	return IsLoaded() || !R_ImageStorageRecords();
}

void kaImage::SetSamplerState(textureFilter_t tf, textureRepeat_t tr) {
	if (tf == filter && tr == repeat) {
		return;
	}
	filter = tf;
	repeat = tr;
	RefreshSamplerState();
}
