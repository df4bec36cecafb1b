#pragma once

#include "renderer/codecs/CubeFiles.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/strings/Str.h"

// The image record and its codes. The engine includes this header for the options and codes it
// passes to the render system; the record's code is the renderer's.

enum textureType_t { TT_DISABLED = 0, TT_2D = 1, TT_CUBIC = 2, TT_3D = 3, TT_2D_ARRAY = 4 };

enum textureFormat_t {
	FMT_NONE = 0,
	FMT_RGBA8 = 1,
	FMT_XRGB8 = 2,
	FMT_ALPHA = 3,
	FMT_L8A8 = 4,
	FMT_LUM8 = 5,
	FMT_INT8 = 6,
	FMT_DXT1 = 7,
	FMT_DXT5 = 8,
	FMT_DEPTH = 9,
	FMT_X16 = 10,
	FMT_Y16_X16 = 11,
	FMT_RGB565 = 12,
	FMT_DEPTH_STENCIL = 13,
	FMT_RGBA16F = 14,
	FMT_BC7 = 15,
	FMT_ETC2_RGB8 = 16,
	FMT_ETC2_RGBA8 = 17,
	FMT_EAC_RG11 = 18,
	FMT_SRGBA8 = 19,
	FMT_BC6H_UF16 = 20,
	FMT_BC6H_SF16 = 21,
	FMT_COUNT = 22
};
// The listing's name of a format code ("NONE", "RGBA8", ...); "?" outside the codes.
const char *R_TextureFormatName(int format);

// How the data's colour channels are to be read: plain, a normal map packed for DXT5, a YCoCg
// packing, and the green-alpha packing of font atlases.
enum textureColor_t { CFM_DEFAULT = 0, CFM_NORMAL_DXT5 = 1, CFM_YCOCG_DXT5 = 2, CFM_GREEN_ALPHA = 3 };

enum textureUsage_t {
	TD_SPECULAR = 0,
	TD_DIFFUSE = 1,
	TD_DEFAULT = 2,
	TD_BUMP = 3,
	TD_FONT = 4,
	TD_LIGHT = 5,
	TD_COMPRESSED_LIGHT = 6,
	TD_HIGHQUALITY_7 = 7,
	TD_HIGHQUALITY_8 = 8,
	TD_INTENSITY = 9,
	TD_ALPHA = 10,
	TD_GENERATED = 11,
	TD_LOOKUP_TABLE = 12,
	TD_COLOR_UNCOMPRESSED = 13,
	TD_DEPTH = 14,
	TD_HIGHQUALITY = 15,
	TD_SRGB = 16,
	TD_HIGHQUALITY_LINEAR = 17
};

enum textureFilter_t { TF_LINEAR = 0, TF_NEAREST = 1, TF_DEFAULT = 2 };

enum textureRepeat_t {
	TR_REPEAT = 0,
	TR_MIRRORED_REPEAT = 1,
	TR_CLAMP = 2,
	TR_CLAMP_TO_ZERO = 4,
	TR_CLAMP_TO_ZERO_ALPHA = 5
};

// The storage options of an image, copied whole and compared field by field.
struct kaImageOpts {
	int32_t textureType = TT_2D;
	textureFormat_t format = FMT_NONE;
	textureColor_t colorFormat = CFM_DEFAULT;
	int32_t width = 0;
	int32_t height = 0;
	int32_t depth = 1;     // layers of a volume or array
	int32_t numLevels = 0; // 0: derived from the size and filter
	bool gammaMips = false;
	bool spareFlag = false; // carried and compared; nothing reads it
	int32_t numSamples = 0;
	bool persistent = false; // survives level loads; changes need no policy permission

	bool operator==(const kaImageOpts &other) const {
		return textureType == other.textureType && format == other.format && colorFormat == other.colorFormat &&
		       width == other.width && height == other.height && depth == other.depth &&
		       numLevels == other.numLevels && gammaMips == other.gammaMips && spareFlag == other.spareFlag &&
		       numSamples == other.numSamples && persistent == other.persistent;
	}
	bool operator!=(const kaImageOpts &other) const { return !(*this == other); }
};

// The inputs a content was reduced under.
struct imageReductionKey_t {
	imageDownsizePolicy_t policy;
	int32_t decodedCompression = 0;
	int32_t decodedColor = 0;
	int32_t usePrecompressed = 0;
	bool valid = false;
};

class kaImage;
typedef void (*imageGenerator_t)(kaImage *image);
// A decode split off a reload (renderer/images/Image_reload.h).
struct imageDecodeJob_t;
typedef std::shared_ptr<imageDecodeJob_t> imageDecodeJobPtr_t;

// One renderer texture: its name, the options of its storage, the settings it was asked for, where
// its content came from and the texture that holds it. The field order is shared with the code
// that reads images in place; keep it.
class kaImage {
public:
	explicit kaImage(const char *name);
	~kaImage();
	kaImage(const kaImage &) = delete;
	kaImage &operator=(const kaImage &) = delete;

	const char *GetName() const { return imgName.c_str(); }
	bool IsLoaded() const { return texnum != TEXTURE_NOT_LOADED; }

	// Loads or generates the content and uploads it; see Image.cpp for what loads so far.
	void ActuallyLoadImage();
	// Completes the storage options from the usage, filter, flags and the context's formats.
	void DeriveOpts();
	// The reduction inputs the current settings give this image.
	imageReductionKey_t CurrentReductionKey() const;
	// Whether the content was reduced under other inputs than the current ones (or unknown ones).
	bool ReductionInputsChanged() const;
	// The generated-cache key of this image under the policy (no in-load markers).
	kaStr GetGeneratedName(const imageDownsizePolicy_t &policy) const;
	// Placeholder content: a 4x4x4 black volume or array; the 16x16 default picture.
	void MakeLayeredDefault();
	void MakeDefault();
	// Loads the content again when its source changed, or always with force.
	void Reload(bool force);
	// A reload whose decode may move to a worker: true when it was deferred, with the new job in
	// job (any job held there on entry is released first); the image then looks as before.
	bool ReloadOrDefer(imageDecodeJobPtr_t &job);
	// Takes a finished job's result into the image; true when it was taken, else the image was
	// loaded as usual.
	bool PublishDecodeJob(const imageDecodeJobPtr_t &job);
	// True when the image will be uploaded straight from a DDS file, with that file's path.
	bool PredictDirectDDSPayload(kaStr &pathOut) const;

	// Storage: creates the texture for the options (every call a new storage generation).
	void AllocImage();
	void AllocImage(const kaImageOpts &imgOpts, textureFilter_t tf, textureRepeat_t tr);
	// One level's rectangle of one layer or face; rows pitch pixels apart (0: width). False when
	// the rectangle is outside the level or nothing holds the image.
	bool SubImageUpload(int level, int x, int y, int layerOrFace, int width, int height, const void *data,
	                    int pitch = 0);
	// One texel at (x, y) of face 0, or for a block format the block holding it; nothing when
	// dataSize is short of a texel (a block) or content may not change now.
	void SetPixel(int level, int x, int y, const void *data, int dataSize);
	void SetTexParameters();
	void RefreshSamplerState();
	// Drops the texture when content may change; the record stays registered.
	void PurgeImage();
	void RespecifyColorCopyTarget(int width, int height);
	// One whole level of a loaded volume or array image, every layer; decompress asks block
	// formats for RGBA8 texels instead of their blocks.
	bool ReadLevelBytes(int level, std::vector<uint8_t> &bytes, bool decompress = false) const;
	// The pixels of a loaded single-sample 2D RGBA8 or RGBA16F image up to 8192 x 8192 as RGBA8,
	// rows as uploaded.
	bool ReadPixelsRGBA8(std::vector<uint8_t> &out, int &outWidth, int &outHeight) const;

	// Scratch content: RGBA8 rows; a height of six times the width is a cube map's six faces.
	void UploadScratch(const uint8_t *data, int width, int height);
	// A storage of the new size with the other options kept.
	bool Resize(int width, int height);
	void SetSamplerState(textureFilter_t tf, textureRepeat_t tr);

	// Content built from RGBA8 pixels in memory: a 2D image, or a cube map from six square faces
	// in the order of GL_TEXTURE_CUBE_MAP_POSITIVE_X onwards.
	void GenerateImage(const uint8_t *pixels, int width, int height, textureFilter_t tf, textureRepeat_t tr,
	                   textureUsage_t usage);
	void GenerateCubeImage(const uint8_t *const faces[6], int size, textureFilter_t tf, textureUsage_t usage);
	// Binds to the back end's active unit (loading first when needed) through its tracked records.
	void Bind();
	// Binds to that unit and leaves the tracked records alone.
	void BindUntracked(int unit);
	// Copies a rectangle of the current colour or depth buffer into the image (face of a cube map);
	// false when nothing was copied.
	bool CopyFramebuffer(int x, int y, int width, int height, int face = 0);
	bool CopyDepthbuffer(int x, int y, int width, int height, int face = 0);
	// Bytes the texture takes (layers of volumes and arrays not counted); 0 when not loaded.
	int64_t StorageSize() const;
	// One line of the image listing through the console.
	void Print() const;

	// The consumed policy (images/policy/ConsumedImagePolicy.cpp). Invalidate empties the stored
	// observation on the renderer thread and advances the observation epoch elsewhere; Get copies it
	// out while it still describes the texture on the device; GetPortableContent turns it into
	// content R_ReconstructImageContent can rebuild, writing out only on success.
	void InvalidateConsumedPolicy();
	bool GetConsumedPolicy(imageConsumedPolicy_t &out) const;
	bool GetPortableContent(imagePortableContent_t &out) const;

	static const int TEXTURE_NOT_LOADED = -1;

	kaStr imgName;
	cubeFiles_t cubeFiles = CF_2D;
	imageGenerator_t generatorFunction = nullptr;
	textureUsage_t usage = TD_DEFAULT;
	kaImageOpts opts;
	textureFilter_t filter = TF_DEFAULT;
	textureRepeat_t repeat = TR_REPEAT;
	bool allowDownSize = true;
	uint32_t imageFlags = 0; // bit 0: one level only; bit 1: neutral-alpha pass before compression
	bool referencedOutsideLevelLoad = false;
	bool levelLoadReferenced = false;
	bool defaulted = false;
	bool isScratch = false;
	int64_t sourceFileTime = -1;
	int64_t binaryFileTime = -1;
	kaStr loadedSourceName;
	int32_t refCount = 0;
	int32_t useCount = 0;
	int32_t texnum = TEXTURE_NOT_LOADED;
	uint32_t internalFormat = 0;
	uint32_t dataFormat = 0;
	uint32_t dataType = 0;
	uint64_t storageGeneration = 0;
	imageConsumedPolicy_t consumedPolicy;
	uint64_t instanceIdentity = 0; // drawn once, when the record is made
	uint64_t resourceIdentity = 0; // drawn by every load
	bool loadedFromGeneratedCache = false;
	imageReductionKey_t reductionKey;
};

// Uploads inside a scope leave the GL error check to the end of the outermost one.
class kaImageUploadErrorScope {
public:
	kaImageUploadErrorScope() { depth++; }
	~kaImageUploadErrorScope();
	kaImageUploadErrorScope(const kaImageUploadErrorScope &) = delete;
	kaImageUploadErrorScope &operator=(const kaImageUploadErrorScope &) = delete;

	static int depth;
	static bool pending;
};

// False for the block-compressed formats a volume cannot hold (all but BC7 and BC6H).
bool R_ImageFormatAllowedInVolume(int format);
// Bytes of a block-compressed level of that size (0 for a size of 0); a recoverable error for a
// format without blocks or a level too large for GL's sizes.
int R_CompressedTextureSizeInBytes(int format, int width, int height);
// The smallest power of two not below n; 1 for n up to 1.
int MakePowerOfTwo(int n);
// Bytes of one level of that size in that format; 0 for no format or no size.
uint64_t R_ImageLevelBytes(int format, int width, int height);
