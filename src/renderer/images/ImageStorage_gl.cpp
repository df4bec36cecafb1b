// Images on the GPU: GL texture objects, their formats, storage, sampler state, uploads and
// readbacks, and the image members that reach the selected store.

#include "renderer/images/ImageStorage.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/modern/GLPixelTransferScope.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The internal format is what GL stores; format and type describe the client memory that uploads
// and readbacks pass.
struct glTextureFormat_t {
	GLenum internal;
	GLenum format;
	GLenum type;
};

// Indexed directly by format code, so the rows must stay in the order of the FMT_ values. A code
// added without its row would shift the rows after it or read zeros at the end.
const glTextureFormat_t glFormats[FMT_COUNT] = {
    {0, 0, 0},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
    {GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB8_ETC2, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RG11_EAC, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, GL_RGB, GL_HALF_FLOAT},
    {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_RGB, GL_HALF_FLOAT},
};

bool IsBlockFormat(int format) {
	return BytesPerBlockForFormat(format) > 0;
}

// A fallback from BPTC or ETC2 leaves an uncompressed internal format under a block format code.
bool IsCompressedInternal(GLenum internal) {
	// Compares against the block rows of the table: a BC7 image that fell back to GL_RGBA8 matches
	// none of them and is treated as uncompressed.
	for (int format = 0; format < FMT_COUNT; format++) {
		if (IsBlockFormat(format) && glFormats[format].internal == internal) {
			return true;
		}
	}
	return false;
}

// Unlike a plain shift this takes any level from 0 up: from 31 on the result is 1, without an
// undefined shift. A side of 256 gives 32 at level 3 and 1 at level 10.
int StorageLevelSide(int side, int level) {
	const int s = level < 31 ? side >> level : 0;
	return s > 0 ? s : 1;
}

// Counts the levels down to 1 by 1 (by 1) from the largest side: 256 by 64 halves eight times, so
// it has 9 levels. Sides of 1 or less give 1.
int ChainLength(int a, int b, int c) {
	int largest = std::max(a, std::max(b, c));
	int levels = 1;
	while (largest > 1) {
		largest >>= 1;
		levels++;
	}
	return levels;
}

bool Running() {
	return R_ImageStorageUsesGL();
}

bool IsES() {
	return glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES;
}

// Version 4.5 becomes 45 and is compared with 32 for 3.2, which orders versions correctly as long
// as minor numbers stay below 10.
bool VersionAtLeast(int major, int minor) {
	const int have = glConfig.backendCaps.majorVersion * 10 + glConfig.backendCaps.minorVersion;
	return have >= major * 10 + minor;
}

// GL can hold several error flags, so one glGetError may not empty it. The cap of 64 ends the loop
// even if the context keeps reporting errors.
void DrainGLErrors() {
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
}

// R_ImageTextureTarget knows only the type, so multisampling has to be decided here, from the
// sample count. Binding such a texture to GL_TEXTURE_2D would be a GL error.
GLenum TargetOf(const kaImage &image) {
	if (image.opts.textureType == TT_2D && image.opts.numSamples >= 1) {
		return GL_TEXTURE_2D_MULTISAMPLE;
	}
	return R_ImageTextureTarget(image.opts.textureType);
}

// Without a running context there is no GL call, and the image just drops its name.
void DeleteTexture(kaImage &image) {
	if (image.texnum != kaImage::TEXTURE_NOT_LOADED && Running()) {
		const GLuint name = static_cast<GLuint>(image.texnum);
		glDeleteTextures(1, &name);
		// GL unbinds the name everywhere and may hand it out again.
		R_ForgetCachedTextureBindings();
	}
	image.texnum = kaImage::TEXTURE_NOT_LOADED;
}

// The texture name may be handed out again: the back end must not think it is still bound.
void ForgetTrackedBindings(int texnum) {
	// Looks at every unit and every target, as one texture can be bound on several units at once.
	// 0 stands for nothing bound, so the next bind of that name is not skipped as redundant.
	for (trackedTextureUnit &unit : backEnd.textureUnits) {
		int32_t *targets[] = {&unit.current2DMap, &unit.current3DMap, &unit.currentCubeMap, &unit.current2DArray};
		for (int32_t *target : targets) {
			if (*target == texnum) {
				*target = 0;
			}
		}
	}
}

// Depth is asked only for layered targets; for the others it stays 1 and the caller passes 1. A
// level that GL does not have reports width 0, so it fails the comparison.
bool LevelSizeMatches(GLenum target, int level, int width, int height, int depth) {
	GLint w = 0, h = 0, d = 1;
	glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
	glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
	if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY) {
		glGetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &d);
	}
	return w == width && h == height && d == depth;
}

// Reports whether the read just made raised an error. Callers drain older errors before the read,
// or those would be blamed on it. On failure the buffer is emptied, so half-written data is not
// handed on.
bool ReadFailed(std::vector<uint8_t> &bytes) {
	const GLenum error = glGetError();
	if (error == GL_NO_ERROR) {
		return false;
	}
	DrainGLErrors();
	common->Warning("OpenGL image readback failed: 0x%x", error);
	bytes.clear();
	return true;
}

} // namespace

/*
==============================================================
	Formats
==============================================================
*/

int R_CompressedTextureSizeInBytes(int format, int width, int height) {
	if (width <= 0 || height <= 0) {
		return 0;
	}
	const int block = BytesPerBlockForFormat(format);
	if (block <= 0) {
		common->Error("Invalid compressed texture format %d", format);
	}
	// Sides round up to whole 4x4 blocks: 5 by 3 with 16-byte blocks is 2 * 1 * 16 = 32 bytes. The
	// product is made in 64 bits so the limit test below sees the true size.
	const int64_t bytes = ((static_cast<int64_t>(width) + 3) / 4) * ((static_cast<int64_t>(height) + 3) / 4) * block;
	if (bytes == 0 || bytes > 2147483647) {
		common->Error("Compressed texture %dx%d format %d is too large", width, height, format);
	}
	return static_cast<int>(bytes);
}

bool R_ImageFormatAllowedInVolume(int format) {
	if (format < 0 || format >= FMT_COUNT) {
		return false;
	}
	// Among block formats only the BPTC family passes; S3TC, ETC2 and EAC codes are refused for
	// volumes.
	return !IsBlockFormat(format) || format == FMT_BC7 || format == FMT_BC6H_UF16 || format == FMT_BC6H_SF16;
}

unsigned R_ImageTextureTarget(int textureType) {
	switch (textureType) {
	case TT_2D:
		return GL_TEXTURE_2D;
	case TT_CUBIC:
		return GL_TEXTURE_CUBE_MAP;
	case TT_3D:
		return GL_TEXTURE_3D;
	case TT_2D_ARRAY:
		return GL_TEXTURE_2D_ARRAY;
	default:
		// Callers treat 0 as a bad type: Allocate drops the texture, Upload returns false and
		// ApplySampler raises a fatal error.
		return 0;
	}
}

/*
==============================================================
	The upload error scope
==============================================================
*/

int kaImageUploadErrorScope::depth = 0;
// Set by SubImageUpload when an upload happens inside a scope and its error check is put off.
bool kaImageUploadErrorScope::pending = false;

// Only the outermost scope checks, so a run of uploads costs one GL round trip instead of one
// each. The flag is cleared even without a context, so it cannot leak into a later scope.
kaImageUploadErrorScope::~kaImageUploadErrorScope() {
	depth--;
	if (depth == 0 && pending) {
		pending = false;
		if (Running()) {
			GL_CheckErrors();
		}
	}
}

/*
==============================================================
	The image's storage members
==============================================================
*/

void kaImage::AllocImage() {
	// A refusal returns before storageGeneration changes. Resize and RespecifyColorCopyTarget rely
	// on that to tell a refused allocation from one that was carried out.
	renderImageOperation_t operation(this, false);
	if (!operation.Allowed()) {
		return;
	}
	// Errors left by earlier GL work are picked up here, so they are not mistaken for errors of
	// this allocation.
	if (Running()) {
		GL_CheckErrors();
	}
	// Reloads allocate over a loaded image without a purge first.
	const int old = texnum;
	// The old name was saved first because Delete resets texnum, and the tracked bindings can only
	// be cleared by that name.
	R_ImageStorage().Delete(*this);
	texnum = TEXTURE_NOT_LOADED;
	if (old != TEXTURE_NOT_LOADED) {
		ForgetTrackedBindings(old);
	}
	// Counts from the moment the old texture is gone, even if no new one can be made below.
	storageGeneration++;

	const int format = opts.format;
	if (format <= FMT_NONE || format >= FMT_COUNT) {
		// With a policy request active the bad format is recorded against that request and the
		// image stays without a texture; otherwise it is raised as an error.
		if (R_ImagePolicyActive()) {
			R_ImagePolicyObserveError("Unhandled GL image format", 0);
			return;
		}
		common->Error("Unhandled image format %d in %s\n", format, GetName());
	}
	internalFormat = glFormats[format].internal;
	dataFormat = glFormats[format].format;
	dataType = glFormats[format].type;
	// The fallbacks change only the three GL fields. opts.format keeps the block code, which is
	// why later code asks IsCompressedInternal before it treats the storage as compressed.
	if ((format == FMT_BC7 || format == FMT_BC6H_UF16 || format == FMT_BC6H_SF16) && !glConfig.hasBptc) {
		if (format == FMT_BC7) {
			R_ImagePolicyObserveError("Requested GL BC7/BPTC image format is unsupported", 0);
			common->Warning("%s holds BC7/BPTC data but this renderer does not expose BPTC; uploading as "
			                "uncompressed RGBA8",
			                GetName());
			internalFormat = GL_RGBA8;
			dataFormat = GL_RGBA;
			dataType = GL_UNSIGNED_BYTE;
		} else {
			R_ImagePolicyObserveError("Requested GL BC6H/BPTC image format is unsupported", 0);
			common->Warning("%s holds BC6H/BPTC data but this renderer does not expose BPTC; uploading as "
			                "uncompressed RGBA16F",
			                GetName());
			internalFormat = GL_RGBA16F;
			dataFormat = GL_RGBA;
			dataType = GL_HALF_FLOAT;
		}
	} else if ((format == FMT_ETC2_RGB8 || format == FMT_ETC2_RGBA8 || format == FMT_EAC_RG11) && !glConfig.hasEtc2) {
		R_ImagePolicyObserveError("Requested GL ETC2/EAC image format is unsupported", 0);
		common->Warning("%s holds ETC2/EAC data but this renderer does not expose ETC2; uploading as uncompressed RGBA8",
		                GetName());
		internalFormat = GL_RGBA8;
		dataFormat = GL_RGBA;
		dataType = GL_UNSIGNED_BYTE;
	}
	R_ImageStorage().Allocate(*this);
	// The GL store sets the sampler inside Allocate, while its texture is bound. Other stores do
	// not, so it is passed on here.
	if (IsLoaded() && !R_ImageStorage().UsesGL()) {
		SetTexParameters();
	}
	// The operation counts as succeeded only when a texture exists; with the null store it ends
	// without success.
	if (IsLoaded()) {
		operation.Succeeded(renderImageOperation_t::NextSequence());
	}
}

bool kaImage::SubImageUpload(int level, int x, int y, int layerOrFace, int width, int height, const void *data,
                             int pitch) {
	// Only a rectangle from the level's origin can be the whole level; others carry no size.
	const bool fromOrigin = x == 0 && y == 0;
	renderImageOperation_t operation(this, true, level, layerOrFace, fromOrigin ? width : 0, fromOrigin ? height : 0);
	if (!operation.Allowed() || !IsLoaded() || data == nullptr) {
		return false;
	}
	if (!R_ImageStorage().Upload(*this, level, x, y, layerOrFace, width, height, static_cast<const uint8_t *>(data),
	                             pitch)) {
		return false;
	}
	// Checked work must see the upload's errors; plain uploads skip the round trip.
	if (R_ImagePolicyActive() || imageConsumedLoad_t::Active(this)) {
		// Inside an upload scope the check is left to the scope's end; outside one it runs at
		// once.
		if (kaImageUploadErrorScope::depth > 0) {
			kaImageUploadErrorScope::pending = true;
		} else if (Running()) {
			GL_CheckErrors();
		}
	}
	operation.Succeeded(renderImageOperation_t::NextSequence());
	return true;
}

void kaImage::SetPixel(int level, int x, int y, const void *data, int dataSize) {
	const int format = opts.format;
	// The format is tested before it is used to look up block and pixel sizes below.
	if (data == nullptr || format <= FMT_NONE || format >= FMT_COUNT) {
		return;
	}
	// The upload reads a whole texel (a whole block) from data whatever the caller passed.
	const int needed = IsBlockFormat(format) ? BytesPerBlockForFormat(format) : (BitsForFormat(format) + 7) / 8;
	// Less data than one texel or block is refused, since the upload would read past its end. A
	// 16-byte block format needs 16 bytes even though a single texel was asked for.
	if (needed <= 0 || dataSize < needed || !R_ImagePolicyContentMutation()) {
		return;
	}
	// Clearing the low two bits finds the block's corner: texel (6, 9) lies in the block at (4,
	// 8). The data replaces all texels of that block, not just the one named.
	if (IsBlockFormat(format)) {
		// GL takes blocks only at block corners: the texel's whole block, cut at the level's edge.
		SubImageUpload(level, x & ~3, y & ~3, 0, 4, 4, data);
		return;
	}
	// Layer or face 0 is the only one this reaches.
	SubImageUpload(level, x, y, 0, 1, 1, data);
}

// The GL store changes whichever texture is bound to the image's target, so the image must be
// bound before this call. Allocate and RefreshSamplerState do that.
void kaImage::SetTexParameters() {
	R_ImageStorage().ApplySampler(*this);
}

void kaImage::RefreshSamplerState() {
	if (!IsLoaded()) {
		return;
	}
	// Stores without GL find the texture by its number and need no bind.
	if (R_ImageStorage().UsesGL()) {
		R_BindTextureForDirectAccess(TargetOf(*this), texnum);
	}
	SetTexParameters();
}

void kaImage::PurgeImage() {
	// A refused purge changes nothing: the image keeps its texture and its consumed-content
	// record.
	if (!R_ImagePolicyContentMutation()) {
		return;
	}
	InvalidateConsumedPolicy();
	// Delete resets texnum, and the old name is still needed to clear the back end's records.
	const int old = texnum;
	R_ImageStorage().Delete(*this);
	texnum = TEXTURE_NOT_LOADED;
	if (old != TEXTURE_NOT_LOADED) {
		ForgetTrackedBindings(old);
	}
	// A deleted name may be reused by the next texture created: every cached binding is unknown.
	R_ForgetCachedTextureBindings();
}

void kaImage::RespecifyColorCopyTarget(int width, int height) {
	if (width <= 0 || height <= 0 || !R_ImagePolicyContentMutation()) {
		return;
	}
	// The options are overwritten before the allocation because AllocImage reads them; the copy
	// allows going back if it is refused.
	const kaImageOpts before = opts;
	const uint64_t generation = storageGeneration;
	opts.format = FMT_RGBA8;
	opts.colorFormat = CFM_DEFAULT;
	opts.numLevels = 1;
	opts.width = width;
	opts.height = height;
	// Success is judged by the generation, not by IsLoaded: with the null store an allocation that
	// was carried out still leaves no texture.
	AllocImage();
	// A refused allocation kept the old texture: the options must still describe it.
	if (storageGeneration == generation) {
		opts = before;
	}
}

bool kaImage::Resize(int width, int height) {
	if (width <= 0 || height <= 0) {
		return false;
	}
	// With the null store an image is never loaded, so matching dimensions are enough. With a real
	// store the same size still reallocates when the texture is absent.
	if (width == opts.width && height == opts.height && (IsLoaded() || !R_ImageStorageRecords())) {
		return true;
	}
	if (!R_ImagePolicyContentMutation()) {
		return false;
	}
	const kaImageOpts before = opts;
	const uint64_t generation = storageGeneration;
	opts.width = width;
	opts.height = height;
	AllocImage();
	// An unchanged generation means AllocImage was refused and the old texture still stands, so
	// the old dimensions must return with it.
	if (storageGeneration == generation) {
		opts = before;
		return false;
	}
	// Without a store that makes textures, recording the new size is all there is to do, and it
	// counts as success.
	return IsLoaded() || !R_ImageStorageRecords();
}

bool kaImage::ReadLevelBytes(int level, std::vector<uint8_t> &bytes, bool decompress) const {
	bytes.clear();
	// Accepts only volumes and arrays, and unlike ReadLevel does not take a level count of 0 as
	// one level.
	if (!IsLoaded() || (opts.textureType != TT_3D && opts.textureType != TT_2D_ARRAY) || level < 0 ||
	    level >= opts.numLevels) {
		return false;
	}
	return R_ImageStorage().ReadWholeLevel(*this, level, bytes, decompress);
}

bool kaImage::ReadPixelsRGBA8(std::vector<uint8_t> &out, int &outWidth, int &outHeight) const {
	out.clear();
	// The 8192 limit bounds the result at 8192 * 8192 * 4 bytes, which is 256 MiB. On failure
	// outWidth and outHeight are left as they were.
	if (!IsLoaded() || opts.textureType != TT_2D || (opts.format != FMT_RGBA8 && opts.format != FMT_RGBA16F) ||
	    opts.numSamples > 0 || opts.width < 1 || opts.height < 1 || opts.width > 8192 || opts.height > 8192) {
		return false;
	}
	if (!R_ImageStorage().ReadRGBA8(*this, out)) {
		return false;
	}
	outWidth = opts.width;
	outHeight = opts.height;
	return true;
}

/*
==============================================================
	The GL store
==============================================================
*/

void kaGLImageStorage::Allocate(kaImage &image) {
	// The old name is overwritten, not deleted. AllocImage deletes the texture before it calls
	// this.
	image.texnum = kaImage::TEXTURE_NOT_LOADED;
	if (!Running()) {
		return;
	}
	kaImageOpts &opts = image.opts;
	GLuint name = 0;
	glGenTextures(1, &name);
	image.texnum = static_cast<int32_t>(name);

	// A texture name takes its kind from its first bind. It is not yet bound here, so when
	// multisampling is unsupported the same name can go on to the ordinary path below.
	if (opts.textureType == TT_2D && opts.numSamples >= 1) {
		const bool supported = glTexImage2DMultisample != nullptr &&
		                       (VersionAtLeast(3, 2) || GLCapabilityProbe_HasExtension("GL_ARB_texture_multisample"));
		if (!supported) {
			R_ImagePolicyObserveError("Requested GL image capability is unsupported", 0);
			common->Warning("MSAA textures not supported, disabling for %s", image.GetName());
			// Written back to the options so that TargetOf and the readbacks see the
			// single-sampled texture that is really made.
			opts.numSamples = 0;
		} else {
			R_BindTextureForDirectAccess(GL_TEXTURE_2D_MULTISAMPLE, image.texnum);
			GLint maxSamples = 0;
			glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
			// A limit of 0 means the query gave no answer, and then nothing is clamped. A request
			// for 16 samples with a limit of 8 becomes 8, in the options too.
			if (maxSamples > 0 && maxSamples < opts.numSamples) {
				common->Warning("Requested %d MSAA samples, clamping to %d for %s", opts.numSamples, maxSamples,
				                image.GetName());
				opts.numSamples = maxSamples;
			}
			glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, opts.numSamples, image.internalFormat, opts.width,
			                        opts.height, GL_TRUE);
			GL_CheckErrors();
			// Returns before the level and sampler setup, as a multisample texture has a single
			// level and no sampler state.
			return;
		}
	}

	const GLenum target = R_ImageTextureTarget(opts.textureType);
	if (target == 0) {
		common->Warning("%s: bad texture type %d", image.GetName(), opts.textureType);
		DeleteTexture(image);
		return;
	}
	R_BindTextureForDirectAccess(target, image.texnum);
	const bool blocks = IsBlockFormat(opts.format);
	// Block code and compressed storage are separate questions: after a BPTC or ETC2 fallback the
	// first is true and the second false, and the levels are made with glTexImage calls.
	const bool compressed = blocks && IsCompressedInternal(image.internalFormat);
	const bool layered = opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY;
	const int depth = layered ? std::max(1, opts.depth) : 1;
	// Depth shortens with each level only in a volume. A 64 by 64 volume of depth 128 has 8
	// levels, while an array with 128 such layers has 7.
	const int chain = ChainLength(opts.width, opts.height, opts.textureType == TT_3D ? depth : 1);
	const bool immutable = glConfig.backendCaps.textureStorage;

	if (!layered) {
		// GL holds no level past the 1 by 1 one; a count from a file may ask for more.
		const int levels = std::min(std::max(1, opts.numLevels), chain);
		const bool cube = opts.textureType == TT_CUBIC;
		// glTexStorage2D takes sized internal formats only, and the table has unsized ones such as
		// GL_RGB for uncompressed codes, so those are made level by level. Cube maps must be
		// square for it.
		if (blocks && immutable && glTexStorage2D != nullptr && levels <= chain && (!cube || opts.width == opts.height)) {
			glTexStorage2D(target, levels, image.internalFormat, opts.width, opts.height);
			GL_CheckErrors();
		} else {
			std::vector<uint8_t> scratch;
			// The six face targets are consecutive GL values, so the face number is added to the
			// first.
			for (int face = 0; face < (cube ? 6 : 1); face++) {
				const GLenum faceTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
				for (int level = 0; level < levels; level++) {
					const int w = StorageLevelSide(opts.width, level);
					const int h = cube ? w : StorageLevelSide(opts.height, level);
					if (compressed && glCompressedTexImage2D != nullptr) {
						// Zeroed blocks give every level defined contents and a byte count that
						// matches its size, which GL demands for compressed images.
						scratch.assign(static_cast<size_t>(R_CompressedTextureSizeInBytes(opts.format, w, h)), 0);
						glCompressedTexImage2D(faceTarget, level, image.internalFormat, w, h, 0,
						                       static_cast<GLsizei>(scratch.size()), scratch.data());
					} else {
						glTexImage2D(faceTarget, level, static_cast<GLint>(image.internalFormat), w, h, 0,
						             image.dataFormat, image.dataType, nullptr);
					}
					GL_CheckErrors();
				}
			}
		}
		// GL's default maximum level is 1000. Without this a chain that stops early would be
		// incomplete and could not be sampled with mipmap filters.
		glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
		GL_CheckErrors();
		image.SetTexParameters();
		GL_CheckErrors();
		return;
	}

	const int levels = opts.numLevels;
	// Layered images are refused here instead of clamped: a 16 by 16 by 4 volume has 5 levels at
	// most, so a request for 6 leaves the image without a texture.
	if (levels < 1 || levels > chain) {
		R_ImagePolicyObserveError("Requested GL layered image has an invalid level count", 0);
		common->Warning("%s: %d levels for a %dx%dx%d image", image.GetName(), levels, opts.width, opts.height, depth);
		DeleteTexture(image);
		return;
	}
	if (glTexImage3D == nullptr || glCompressedTexImage3D == nullptr) {
		common->Warning("%s: OpenGL has no layered textures", image.GetName());
		DeleteTexture(image);
		return;
	}
	// Older errors are thrown away so that the glGetError after the storage calls speaks for those
	// calls alone.
	DrainGLErrors();
	if (immutable && glTexStorage3D != nullptr) {
		glTexStorage3D(target, levels, image.internalFormat, opts.width, opts.height, depth);
	} else {
		std::vector<uint8_t> scratch;
		for (int level = 0; level < levels; level++) {
			const int w = StorageLevelSide(opts.width, level);
			const int h = StorageLevelSide(opts.height, level);
			// A volume's depth halves with each level, while an array keeps all its layers.
			const int d = opts.textureType == TT_3D ? StorageLevelSide(depth, level) : depth;
			if (compressed) {
				scratch.assign(static_cast<size_t>(R_CompressedTextureSizeInBytes(opts.format, w, h)) * d, 0);
				glCompressedTexImage3D(target, level, image.internalFormat, w, h, d, 0,
				                       static_cast<GLsizei>(scratch.size()), scratch.data());
			} else {
				glTexImage3D(target, level, static_cast<GLint>(image.internalFormat), w, h, d, 0, image.dataFormat,
				             image.dataType, nullptr);
			}
		}
	}
	const GLenum error = glGetError();
	// One test covers all the levels made above. A refusal, for lack of memory for example,
	// deletes the name, so the image reads as not loaded instead of holding a texture without
	// storage.
	if (error != GL_NO_ERROR) {
		DrainGLErrors();
		R_ImagePolicyObserveError("Requested GL layered image storage was refused", 0);
		common->Warning("%s: OpenGL refused %dx%dx%d %s storage (0x%x)", image.GetName(), opts.width, opts.height, depth,
		                opts.textureType == TT_3D ? "volume" : "array", error);
		DeleteTexture(image);
		return;
	}
	glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
	image.SetTexParameters();
	GL_CheckErrors();
}

bool kaGLImageStorage::Upload(kaImage &image, int level, int x, int y, int layerOrFace, int width, int height,
                              const uint8_t *data, int pitch) {
	// A level count of 0 is taken as one level, as in Allocate for images without layers.
	if (!Running() || data == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 || level < 0 ||
	    level >= std::max(1, image.opts.numLevels) || pitch < 0) {
		return false;
	}
	const kaImageOpts &opts = image.opts;
	const int format = opts.format;
	const int levelWidth = StorageLevelSide(opts.width, level);
	const int levelHeight = StorageLevelSide(opts.height, level);
	const bool blocks = IsBlockFormat(format);
	int size = 0;
	// The byte size is taken before the width and height are cut. A 4x4 block for a 2x2 level
	// keeps its 16 bytes while the rectangle becomes 2 by 2, the form GL accepts at a level's
	// edge.
	if (blocks) {
		// Blocks of a small level cover more than the level: the byte size is the request's.
		size = R_CompressedTextureSizeInBytes(format, width, height);
		if (x >= levelWidth || y >= levelHeight) {
			return false;
		}
		width = std::min(width, levelWidth - x);
		height = std::min(height, levelHeight - y);
		if (!IsCompressedInternal(image.internalFormat)) {
			return false; // the fallback storage cannot take the blocks
		}
	} else if (static_cast<int64_t>(x) + width > levelWidth || static_cast<int64_t>(y) + height > levelHeight) {
		return false;
	}

	GLenum target = R_ImageTextureTarget(opts.textureType);
	GLenum uploadTarget = target;
	const bool layered = opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY;
	if (opts.textureType == TT_CUBIC) {
		if (layerOrFace < 0 || layerOrFace > 5) {
			return false;
		}
		uploadTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + layerOrFace;
	} else if (layered) {
		// The layer limit of a volume depends on the level: depth 8 leaves 2 slices at level 2. An
		// array has the same number at each level.
		const int depth = opts.textureType == TT_3D ? StorageLevelSide(std::max(1, opts.depth), level) : std::max(1, opts.depth);
		if (layerOrFace < 0 || layerOrFace >= depth) {
			return false;
		}
	} else if (target != GL_TEXTURE_2D || layerOrFace != 0) {
		return false;
	}

	// Everything that can refuse the upload is settled before the bind, so a false return leaves
	// the GL state as it was.
	if ((layered && (glTexSubImage3D == nullptr || glCompressedTexSubImage3D == nullptr)) ||
	    (blocks && glCompressedTexSubImage2D == nullptr)) {
		return false;
	}
	R_BindTextureForDirectAccess(target, image.texnum);
	// GL counts the row length in pixels, as pitch does. The setting belongs to the context, not
	// the texture, so it is put back to 0 below; otherwise later uploads would read with this
	// stride.
	if (pitch > 0) {
		glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
	}
	// RGB565 texels are stored little-endian (binary images, DDS files); GL reads the host's order.
	const bool swap = format == FMT_RGB565 && std::endian::native == std::endian::big;
	if (swap) {
		glPixelStorei(GL_UNPACK_SWAP_BYTES, 1);
	}
	if (blocks) {
		if (layered) {
			glCompressedTexSubImage3D(target, level, x, y, layerOrFace, width, height, 1, image.internalFormat, size,
			                          data);
		} else {
			glCompressedTexSubImage2D(uploadTarget, level, x, y, width, height, image.internalFormat, size, data);
		}
	} else {
		const int64_t rowBytes = static_cast<int64_t>(pitch > 0 ? pitch : width) * BitsForFormat(format) / 8;
		// With the default alignment of 4, GL expects each row to start at a multiple of 4 bytes.
		// Rows of three 8-bit texels are 3 bytes long, so GL would skip a byte per row; an
		// alignment of 1 reads them tightly.
		glPixelStorei(GL_UNPACK_ALIGNMENT, rowBytes % 4 != 0 ? 1 : 4);
		if (layered) {
			glTexSubImage3D(target, level, x, y, layerOrFace, width, height, 1, image.dataFormat, image.dataType, data);
		} else {
			glTexSubImage2D(uploadTarget, level, x, y, width, height, image.dataFormat, image.dataType, data);
		}
		// 4 is GL's default, which other upload code may count on.
		glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	}
	if (swap) {
		glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
	}
	if (pitch > 0) {
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	}
	// True means the calls were made, not that GL accepted them. SubImageUpload looks for GL
	// errors when checked work is running.
	return true;
}

void kaGLImageStorage::ApplySampler(kaImage &image) {
	if (!Running() || !image.IsLoaded()) {
		return;
	}
	const GLenum target = R_ImageTextureTarget(image.opts.textureType);
	if (target == 0) {
		common->FatalError("%s: bad texture type %d", image.GetName(), image.opts.textureType);
	}
	// Multisample textures take no sampler state.
	if (TargetOf(image) == GL_TEXTURE_2D_MULTISAMPLE) {
		return;
	}
	const kaImageOpts &opts = image.opts;

	// Swizzling is core from GL 3.3 and ES 3.0; older desktop contexts need an extension. Without
	// it the calls would raise GL errors.
	const bool swizzle = IsES() ? VersionAtLeast(3, 0)
	                            : (VersionAtLeast(3, 3) || GLCapabilityProbe_HasExtension("GL_ARB_texture_swizzle") ||
	                               GLCapabilityProbe_HasExtension("GL_EXT_texture_swizzle"));
	if (swizzle) {
		GLint mask[4] = {0, 0, 0, 0};
		if (opts.colorFormat == CFM_GREEN_ALPHA) {
			// The shader reads white, with the green channel as alpha.
			mask[0] = GL_ONE, mask[1] = GL_ONE, mask[2] = GL_ONE, mask[3] = GL_GREEN;
		} else if (opts.format == FMT_ALPHA) {
			// A GL_ALPHA8 texture reads its value as alpha; red reads 0 there.
			const GLint value = image.internalFormat == GL_ALPHA8 ? GL_ALPHA : GL_RED;
			mask[0] = GL_ONE, mask[1] = GL_ONE, mask[2] = GL_ONE, mask[3] = value;
		} else if (image.usage == TD_BUMP && opts.colorFormat != CFM_NORMAL_DXT5) {
			// Red is copied to alpha while the colours stay in place. DXT5 normal maps are left
			// out because their alpha holds data of its own.
			mask[0] = GL_RED, mask[1] = GL_GREEN, mask[2] = GL_BLUE, mask[3] = GL_RED;
		}
		// A first entry of 0 means that none of the cases applied, and no swizzle call is made.
		if (mask[0] != 0) {
			glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, mask[0]);
			glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, mask[1]);
			glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, mask[2]);
			glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, mask[3]);
		}
	}

	const imageFilterState_t state = R_GetDefaultImageFilterState();
	switch (image.filter) {
	case TF_LINEAR:
		glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
		break;
	case TF_NEAREST:
		glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		break;
	case TF_DEFAULT: {
		GLint minFilter;
		// Mipmap filters apply only when the image has more than one level and mipmaps are on; the
		// global filter state decides the rest.
		if (opts.numLevels > 1 && state.mipmaps) {
			static const GLint mipFilters[2][2] = {{GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
			                                       {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
			// The first index picks filtering within a level, the second between levels: linear
			// within and nearest between gives GL_LINEAR_MIPMAP_NEAREST.
			minFilter = mipFilters[state.minLinear ? 1 : 0][state.mipLinear ? 1 : 0];
		} else {
			minFilter = state.minLinear ? GL_LINEAR : GL_NEAREST;
		}
		glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
		glTexParameteri(target, GL_TEXTURE_MAG_FILTER, state.magLinear ? GL_LINEAR : GL_NEAREST);
		break;
	}
	default:
		common->FatalError("%s: bad texture filter %d", image.GetName(), image.filter);
	}

	// Without the extension the parameter is a GL error; the clamp would leave it at 1 anyway.
	if (glConfig.hasAnisotropy) {
		// The value is set each time, also when it is 1, so a refresh after a filter change
		// switches off anisotropy set earlier. A wish for 16 on hardware that offers 8 gives 8.
		float level = 1.0f;
		if (image.filter == TF_DEFAULT && opts.numLevels > 1 && state.mipmaps && state.minLinear) {
			const float wanted = static_cast<float>(std::max(1, R_ImageAnisotropy()));
			level = std::min(wanted, std::max(1.0f, glConfig.maxTextureAnisotropy));
		}
		glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, level);
	}

	const bool border = !IsES() || VersionAtLeast(3, 2) || GLCapabilityProbe_HasExtension("GL_EXT_texture_border_clamp") ||
	                    GLCapabilityProbe_HasExtension("GL_OES_texture_border_clamp");
	// Without border support the edge texels repeat in place of the border colour.
	const GLint borderWrap = border ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
	GLint wrap = GL_REPEAT;
	switch (image.repeat) {
	case TR_REPEAT:
		wrap = GL_REPEAT;
		break;
	case TR_MIRRORED_REPEAT:
		wrap = GL_MIRRORED_REPEAT;
		break;
	case TR_CLAMP:
		wrap = GL_CLAMP_TO_EDGE;
		break;
	case TR_CLAMP_TO_ZERO: {
		if (border) {
			// The border is opaque black here, while the zero-alpha mode below makes it fully
			// transparent.
			const GLfloat color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
			glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, color);
		}
		wrap = borderWrap;
		break;
	}
	case TR_CLAMP_TO_ZERO_ALPHA: {
		if (border) {
			const GLfloat color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
			glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, color);
		}
		wrap = borderWrap;
		break;
	}
	default:
		common->FatalError("%s: bad texture repeat %d", image.GetName(), image.repeat);
	}
	glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
	glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
	if (opts.textureType == TT_3D) {
		// R takes the mode GL reports for T, so the third axis matches what was accepted for the
		// second. If the query writes nothing, the value asked for is used.
		GLint t = wrap;
		glGetTexParameteriv(target, GL_TEXTURE_WRAP_T, &t);
		glTexParameteri(target, GL_TEXTURE_WRAP_R, t);
	}
}

void kaGLImageStorage::Delete(kaImage &image) {
	DeleteTexture(image);
}

bool kaGLImageStorage::ReadLevel(const kaImage &image, int level, int layerOrFace, std::vector<uint8_t> &bytes) const {
	bytes.clear();
	const kaImageOpts &opts = image.opts;
	if (!Running() || !image.IsLoaded() || level < 0 || level >= std::max(1, opts.numLevels)) {
		return false;
	}
	if (opts.textureType == TT_3D || opts.textureType == TT_2D_ARRAY) {
		// The whole level is read even for one layer, so looping over the layers reads it once per
		// layer. ReadWholeLevel fetches all of them in one go.
		std::vector<uint8_t> whole;
		const int depth = opts.textureType == TT_3D ? StorageLevelSide(std::max(1, opts.depth), level) : std::max(1, opts.depth);
		if (layerOrFace < 0 || layerOrFace >= depth || !ReadWholeLevel(image, level, whole, false)) {
			return false;
		}
		// Layers are equally large and stored one after the other: 4096 bytes with a depth of 4
		// make 1024 per layer, and layer 2 is bytes 2048 to 3071.
		const size_t layer = whole.size() / static_cast<size_t>(depth);
		bytes.assign(whole.begin() + static_cast<std::ptrdiff_t>(layer * layerOrFace),
		             whole.begin() + static_cast<std::ptrdiff_t>(layer * (layerOrFace + 1)));
		return true;
	}
	GLenum target = GL_TEXTURE_2D;
	if (opts.textureType == TT_CUBIC) {
		if (layerOrFace < 0 || layerOrFace > 5) {
			return false;
		}
		// Level queries and reads name a single face, while the bind below uses the cube map
		// target.
		target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + layerOrFace;
	} else if (opts.textureType != TT_2D || layerOrFace != 0 || opts.numSamples > 0) {
		return false;
	}
	// Stands before the bind and lives to the end of the function. The plain glBindTexture that
	// follows does not update the back end's records the way R_BindTextureForDirectAccess does.
	kaGLPixelTransferScope scope;
	glBindTexture(R_ImageTextureTarget(opts.textureType), static_cast<GLuint>(image.texnum));
	DrainGLErrors();
	const int w = StorageLevelSide(opts.width, level);
	const int h = StorageLevelSide(opts.height, level);
	if (IsBlockFormat(opts.format) && IsCompressedInternal(image.internalFormat)) {
		GLint size = 0;
		// The size comes from GL, so the buffer matches what glGetCompressedTexImage will write.
		glGetTexLevelParameteriv(target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
		if (size <= 0 || glGetCompressedTexImage == nullptr) {
			return false;
		}
		bytes.resize(static_cast<size_t>(size));
		glGetCompressedTexImage(target, level, bytes.data());
	} else {
		const int bits = IsBlockFormat(opts.format) ? 32 : BitsForFormat(opts.format);
		if (bits < 8) {
			return false;
		}
		bytes.resize(static_cast<size_t>(w) * h * (bits / 8));
		glGetTexImage(target, level, image.dataFormat, image.dataType, bytes.data());
	}
	return !ReadFailed(bytes);
}

bool kaGLImageStorage::ReadWholeLevel(const kaImage &image, int level, std::vector<uint8_t> &bytes,
                                      bool decompress) const {
	bytes.clear();
	const kaImageOpts &opts = image.opts;
	if (!Running() || !image.IsLoaded() || (opts.textureType != TT_3D && opts.textureType != TT_2D_ARRAY) ||
	    level < 0 || level >= opts.numLevels) {
		return false;
	}
	const GLenum target = R_ImageTextureTarget(opts.textureType);
	const int w = StorageLevelSide(opts.width, level);
	const int h = StorageLevelSide(opts.height, level);
	const int d = opts.textureType == TT_3D ? StorageLevelSide(std::max(1, opts.depth), level) : std::max(1, opts.depth);
	kaGLPixelTransferScope scope;
	glBindTexture(target, static_cast<GLuint>(image.texnum));
	DrainGLErrors();
	// The buffer is sized from the options, but GL writes as much as the level really holds.
	// Comparing them first keeps a texture that no longer matches its options from overrunning the
	// buffer.
	if (!LevelSizeMatches(target, level, w, h, d)) {
		return false;
	}
	const size_t texels = static_cast<size_t>(w) * h * d;
	if (IsBlockFormat(opts.format)) {
		if (decompress) {
			// GL decodes the blocks to RGBA8, hence 4 bytes per texel whatever the block size.
			bytes.resize(texels * 4);
			glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
		} else {
			GLint size = 0;
			glGetTexLevelParameteriv(target, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
			if (size <= 0 || glGetCompressedTexImage == nullptr) {
				// A level stored uncompressed has no compressed size: the query raises an error
				// and leaves size at 0. The error is drained so it does not surface in a later
				// check.
				DrainGLErrors();
				return false;
			}
			bytes.resize(static_cast<size_t>(size));
			glGetCompressedTexImage(target, level, bytes.data());
		}
	} else {
		const int bits = BitsForFormat(opts.format);
		// Depth formats are refused, as are formats below one byte per texel, for which bits / 8
		// would give an empty buffer.
		if (bits < 8 || opts.format == FMT_DEPTH || opts.format == FMT_DEPTH_STENCIL) {
			return false;
		}
		bytes.resize(texels * static_cast<size_t>(bits / 8));
		glGetTexImage(target, level, image.dataFormat, image.dataType, bytes.data());
	}
	return !ReadFailed(bytes);
}

bool kaGLImageStorage::ReadRGBA8(const kaImage &image, std::vector<uint8_t> &bytes) const {
	bytes.clear();
	if (!Running() || !image.IsLoaded()) {
		return false;
	}
	kaGLPixelTransferScope scope;
	glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.texnum));
	DrainGLErrors();
	GLint internal = 0;
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
	// The texture must have the internal format its options promise, apart from its size. One that
	// was respecified behind the image's back is refused.
	const GLint expected = image.opts.format == FMT_RGBA16F ? GL_RGBA16F : GL_RGBA8;
	if (!LevelSizeMatches(GL_TEXTURE_2D, 0, image.opts.width, image.opts.height, 1) || internal != expected) {
		return false;
	}
	// Four bytes per texel hold for RGBA16F too: GL converts the half floats to bytes during the
	// read, so values outside 0 to 1 are clamped.
	bytes.resize(static_cast<size_t>(image.opts.width) * image.opts.height * 4);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
	return !ReadFailed(bytes);
}
