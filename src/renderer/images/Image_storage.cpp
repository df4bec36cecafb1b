// What images do with their textures: new storage options, content built from pixels in memory,
// sampler changes, binding to the back end's texture units, copies of the colour and depth buffers,
// and the sizes and listing lines of reports.

#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"

// Changes image content through the image policy, then keeps options, storage and texture binding
// in step. Generated pixels go through a binary image that settles format and level count, storage
// is made from those, and the levels are uploaded into it. Binding compares against a per-unit
// record in backEnd, so a texture already on its unit costs no further bind. Copies of the current
// render target or the window first make the image loaded and fitting, bind its texture, then blit
// through a shared framebuffer object or fall back to older copy calls, with GL state saved around
// the work.
bool r_imageCopyHideBlit = false;

namespace {

// Made by the first blitting copy and then shared by the later ones, until
// R_PurgeFramebufferCopyFBOs clears both names. Zero means not created yet.
GLuint r_copyFramebufferFbo = 0;
GLuint r_copyDepthbufferFbo = 0;
// Scratch memory for the depth readback path. It only grows, so repeated copies of the same size
// allocate nothing.
std::vector<float> resolvedDepthBuffer;
bool msaaDepthFallbackWarned = false;

// The gate in front of the GL calls of binding and copying: without GL textures, Bind still
// updates its records, while the copies report failure.
bool StorageRunning() {
	return R_ImageStorageUsesGL();
}

bool StorageIsES() {
	return glConfig.backendCaps.profile == RENDERER_CONTEXT_PROFILE_ES;
}

// Only this profile still has the fixed-function texture enables, which is why Bind asks before
// calling glEnable or glDisable on a texture target.
bool IsCompatibilityProfile() {
	return glConfig.backendCaps.profile != RENDERER_CONTEXT_PROFILE_CORE && !StorageIsES();
}

bool StorageVersionAtLeast(int major, int minor) {
	// Packs the version into one number, so 3.3 becomes 33 and passes a test for 3.0, which is 30.
	// This holds as long as minor numbers stay below 10.
	return glConfig.backendCaps.majorVersion * 10 + glConfig.backendCaps.minorVersion >= major * 10 + minor;
}

bool FramebufferObjects() {
	// The entry point is tested along with the version or extension, because the callers go on to
	// call it through that pointer.
	return glBindFramebuffer != nullptr &&
	       (StorageVersionAtLeast(3, 0) || GLCapabilityProbe_HasExtension("GL_ARB_framebuffer_object"));
}

bool BlitAvailable() {
	// Setting r_imageCopyHideBlit makes blitting look absent, which sends both copy methods down
	// their fallback paths even on a context that can blit.
	if (r_imageCopyHideBlit || glBlitFramebuffer == nullptr || glGenFramebuffers == nullptr) {
		return false;
	}
	return GLCapabilityProbe_HasExtension("GL_EXT_framebuffer_blit") ||
	       GLCapabilityProbe_HasExtension("GL_ARB_framebuffer_object") || StorageVersionAtLeast(3, 0);
}

// Images whose content is renderer-made and may change without the image policy's leave.
bool OwnsItsContent(const kaImage &image) {
	// A generator function, persistent options or the scratch mark is enough on its own. The copy
	// methods treat an image with none of these as plain and need the policy's leave even to
	// overwrite its pixels at an unchanged size.
	return image.generatorFunction != nullptr || image.opts.persistent || image.isScratch;
}

// Gives the place where a unit remembers its texture for one target. GL keeps a separate binding
// per target on a unit, so the four are tracked apart; null means the target is not tracked and
// callers must not write.
int32_t *TrackedSlot(trackedTextureUnit &unit, GLenum target) {
	switch (target) {
	case GL_TEXTURE_2D:
		return &unit.current2DMap;
	case GL_TEXTURE_3D:
		return &unit.current3DMap;
	case GL_TEXTURE_CUBE_MAP:
		return &unit.currentCubeMap;
	case GL_TEXTURE_2D_ARRAY:
		return &unit.current2DArray;
	default:
		return nullptr;
	}
}

GLenum EnableTarget(int type) {
	// Zero means there is nothing to enable or disable; Bind gets it for volumes and arrays and
	// then leaves the fixed-function state alone for that side of the switch.
	return type == TT_2D ? GL_TEXTURE_2D : type == TT_CUBIC ? GL_TEXTURE_CUBE_MAP : 0;
}

void BindFramebufferForReading(GLuint framebuffer) {
	if (glBindFramebuffer != nullptr) {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
	}
}

// The window's framebuffer reads from its colour buffer; a framebuffer object from attachment 0.
GLenum ColorReadBuffer(GLuint framebuffer) {
	return framebuffer != 0 ? GL_COLOR_ATTACHMENT0 : static_cast<GLenum>(R_DefaultColorBuffer());
}

// The bindings, buffers and scissor a copy changes, put back when it ends.
class copyStateScope_t {
public:
	// Framebuffer bindings are queried only where framebuffer objects exist. A caller that never
	// touches the draw framebuffer passes false, and that half is then neither saved nor restored.
	explicit copyStateScope_t(bool drawSide) : draw(drawSide) {
		if (glBindFramebuffer != nullptr) {
			glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
			if (draw) {
				glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
			}
		}
		glGetIntegerv(GL_READ_BUFFER, &readBuffer);
		if (draw) {
			glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
		}
		scissor = glIsEnabled(GL_SCISSOR_TEST);
		glGetIntegerv(GL_SCISSOR_BOX, box);
	}
	~copyStateScope_t() {
		if (scissor) {
			glEnable(GL_SCISSOR_TEST);
		} else {
			glDisable(GL_SCISSOR_TEST);
		}
		glScissor(box[0], box[1], box[2], box[3]);
		// The framebuffers must be bound again before the buffers are set below: in GL the read
		// and draw buffer selections belong to the bound framebuffer, so the other order would
		// change the copy's framebuffer instead of the caller's.
		if (glBindFramebuffer != nullptr) {
			glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
			if (draw) {
				glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
			}
		}
		glReadBuffer(static_cast<GLenum>(readBuffer));
		if (draw) {
			glDrawBuffer(static_cast<GLenum>(drawBuffer));
		}
	}
	copyStateScope_t(const copyStateScope_t &) = delete;
	copyStateScope_t &operator=(const copyStateScope_t &) = delete;

private:
	// Fixed at construction, so the destructor restores exactly the half that was saved.
	bool draw;
	GLint readFramebuffer = 0;
	GLint drawFramebuffer = 0;
	GLint readBuffer = GL_BACK;
	GLint drawBuffer = GL_BACK;
	GLboolean scissor = GL_FALSE;
	GLint box[4] = {};
};

// Works on whatever texture is bound to the target on the active unit, so the image must be bound
// first. The minifying filter uses no mipmaps, because a copy fills level 0 alone and a mipmapped
// filter would need the others.
void SetCopySampler(GLenum target, GLint filter) {
	glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Tells CopyDepthbuffer whether an image can receive depth as it stands. Any other format,
// including zero for one not set, makes that method turn the image into a 24-bit depth texture.
bool IsDepthInternalFormat(uint32_t internal) {
	switch (internal) {
	case GL_DEPTH_COMPONENT:
	case GL_DEPTH24_STENCIL8:
	case GL_DEPTH_COMPONENT16:
	case GL_DEPTH_COMPONENT24:
	case GL_DEPTH_COMPONENT32:
	case GL_DEPTH_COMPONENT32F:
	case GL_DEPTH32F_STENCIL8:
		return true;
	default:
		return false;
	}
}

// Formats that CopyFramebuffer accepts as the destination of a copy from the window on ES. An
// image in another format is respecified there as RGBA8 before the copy.
bool ESCopyableFormat(uint32_t internal) {
	switch (internal) {
	case GL_RGB:
	case GL_RGBA:
	case GL_RGB8:
	case GL_RGBA4:
	case GL_RGB5_A1:
	case GL_RGBA8:
	case GL_SRGB8:
	case GL_SRGB8_ALPHA8:
	case GL_RGB565:
		return true;
	default:
		return false;
	}
}

// Zero counts as not set, so a copy can still name a complete format for an image whose GL format
// fields were never filled in.
uint32_t Or(uint32_t value, uint32_t fallback) {
	return value != 0 ? value : fallback;
}

void UploadBinaryLevels(kaImage &image, const kaBinaryImage &binary) {
	// One error scope spans the whole set of levels and faces rather than one for each upload. The
	// storage must already exist with the binary's level count, as the loop only fills it.
	kaImageUploadErrorScope scope;
	for (const binaryImageLevel_t &level : binary.levelRecords) {
		image.SubImageUpload(level.level, 0, 0, level.face, level.width, level.height, level.data);
	}
}

// The targets a copy into `face` writes and binds; false when the image or the context cannot take
// the copy (volumes, arrays, a face the image does not have, an empty rectangle).
bool CopyTargets(const kaImageOpts &opts, int width, int height, int face, bool &cube, GLenum &copyTarget,
                 GLenum &bindTarget) {
	if (width <= 0 || height <= 0) {
		return false;
	}
	cube = opts.textureType == TT_CUBIC;
	// A cube takes faces 0 to 5; a 2D image takes face 0 only. Volumes and arrays fail here
	// because they are neither.
	if (cube ? (face < 0 || face > 5) : (face != 0 || opts.textureType != TT_2D)) {
		return false;
	}
	if (!StorageRunning()) {
		return false;
	}
	// GL numbers the six face targets in a row from positive X, so face 3 gives negative Y.
	// Writing names the single face, while binding and sampler calls need the cube target as a
	// whole.
	copyTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
	bindTarget = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
	return true;
}

} // namespace

/*
==============================================================
	Storage options and generated content
==============================================================
*/

void kaImage::AllocImage(const kaImageOpts &imgOpts, textureFilter_t tf, textureRepeat_t tr) {
	if (!R_ImagePolicyOperationAllowed()) {
		return;
	}
	// Must be worked out before the members are overwritten. Asking again for the same persistent,
	// non-defaulted image changes no options and needs no leave to change content; any difference
	// does.
	const bool unchanged = tf == filter && tr == repeat && imgOpts == opts && !defaulted && imgOpts.persistent;
	if (!unchanged && !R_ImagePolicyContentMutation()) {
		return;
	}
	filter = tf;
	repeat = tr;
	opts = imgOpts;
	defaulted = false;
	DeriveOpts();
	AllocImage();
}

void kaImage::GenerateImage(const uint8_t *pixels, int width, int height, textureFilter_t tf, textureRepeat_t tr,
                            textureUsage_t newUsage) {
	// Both tests come before the purge, so a refused call leaves the old texture and options as
	// they were.
	if (!R_ImagePolicyOperationAllowed() || !(OwnsItsContent(*this) || R_ImagePolicyContentMutation())) {
		return;
	}
	PurgeImage();
	filter = tf;
	repeat = tr;
	usage = newUsage;
	cubeFiles = CF_2D;
	defaulted = false;
	opts.textureType = TT_2D;
	opts.width = width;
	opts.height = height;
	// Drops the level count of the previous content. After a successful conversion, the count the
	// binary image really holds takes its place.
	opts.numLevels = 0;
	DeriveOpts();
	// A store that holds textures is selected exactly while a context runs.
	if (!R_ImageStorageRecords()) {
		return;
	}
	kaBinaryImage binary;
	binary.name = imgName;
	// Passed as plain integers because the conversion may settle on another format. Both are
	// written back before AllocImage, so that storage matches the data to be uploaded. If the
	// conversion fails, the image stays purged, with its new options set.
	int format = opts.format;
	int color = opts.colorFormat;
	if (!binary.Load2DFromMemory(width, height, pixels, opts.numLevels, format, color, opts.gammaMips,
	                             (imageFlags & 2u) != 0)) {
		return;
	}
	opts.format = static_cast<textureFormat_t>(format);
	opts.colorFormat = static_cast<textureColor_t>(color);
	opts.numLevels = binary.numLevels;
	AllocImage();
	UploadBinaryLevels(*this, binary);
}

void kaImage::GenerateCubeImage(const uint8_t *const faces[6], int size, textureFilter_t tf, textureUsage_t newUsage) {
	if (!R_ImagePolicyOperationAllowed() || !(OwnsItsContent(*this) || R_ImagePolicyContentMutation())) {
		return;
	}
	PurgeImage();
	filter = tf;
	usage = newUsage;
	// Cube content is clamped whatever the caller asks, so there is no repeat argument as there is
	// for GenerateImage.
	repeat = TR_CLAMP;
	cubeFiles = CF_NATIVE;
	defaulted = false;
	opts.textureType = TT_CUBIC;
	opts.numLevels = 0;
	opts.width = size;
	opts.height = size;
	DeriveOpts();
	// A store that holds textures is selected exactly while a context runs.
	if (!R_ImageStorageRecords()) {
		return;
	}
	kaBinaryImage binary;
	binary.name = imgName;
	int format = opts.format;
	if (!binary.LoadCubeFromMemory(size, faces, opts.numLevels, format, opts.gammaMips)) {
		return;
	}
	opts.format = static_cast<textureFormat_t>(format);
	opts.numLevels = binary.numLevels;
	// Storage first, then upload: SubImageUpload writes into levels and faces that have to exist
	// already, with the format and level count just stored.
	AllocImage();
	UploadBinaryLevels(*this, binary);
}

void kaImage::UploadScratch(const uint8_t *data, int width, int height) {
	// Callers pass positive sizes; a size of 0 would satisfy the cube test and reach the storage.
	if (data == nullptr || width < 1 || height < 1) {
		return;
	}
	// The bytes of one square RGBA face, computed in size_t so that large widths do not overflow
	// an int.
	const size_t faceBytes = static_cast<size_t>(width) * static_cast<size_t>(width) * 4;
	// A picture six times as high as wide is read as six square faces stacked from top to bottom.
	// For 32 by 192, a face is 32 by 32 and 4096 bytes, so face 2 starts at byte 8192. The 64-bit
	// product keeps width times six from overflowing.
	if (static_cast<int64_t>(height) == static_cast<int64_t>(width) * 6) {
		if (opts.textureType == TT_CUBIC && usage == TD_LOOKUP_TABLE) {
			// Once the image is a lookup-table cube, a new picture of the same size goes straight
			// into its storage. Only a changed size or a missing texture needs leave and a new
			// allocation.
			if (width != opts.width || !IsLoaded()) {
				if (!R_ImagePolicyContentMutation()) {
					return;
				}
				opts.width = width;
				opts.height = width;
				AllocImage();
			}
			SetSamplerState(TF_LINEAR, TR_CLAMP);
			kaImageUploadErrorScope scope;
			for (int face = 0; face < 6; face++) {
				SubImageUpload(0, 0, 0, face, width, width, data + faceBytes * face);
			}
			return;
		}
		const uint8_t *faces[6];
		for (int face = 0; face < 6; face++) {
			faces[face] = data + faceBytes * face;
		}
		// Taken when the image is not yet a lookup-table cube. It sets that type and usage, so
		// later uploads of this shape can use the shorter path above.
		GenerateCubeImage(faces, width, TF_LINEAR, TD_LOOKUP_TABLE);
		return;
	}
	// The same reuse for flat pictures, which repeat instead of clamping. An image that last held
	// a cube fails this test and is rebuilt by GenerateImage.
	if (opts.textureType == TT_2D && usage == TD_LOOKUP_TABLE) {
		if (width != opts.width || height != opts.height || !IsLoaded()) {
			if (!R_ImagePolicyContentMutation()) {
				return;
			}
			opts.width = width;
			opts.height = height;
			AllocImage();
		}
		SetSamplerState(TF_LINEAR, TR_REPEAT);
		kaImageUploadErrorScope scope;
		SubImageUpload(0, 0, 0, 0, width, height, data);
		return;
	}
	GenerateImage(data, width, height, TF_LINEAR, TR_REPEAT, TD_LOOKUP_TABLE);
}

void kaImage::SetSamplerState(textureFilter_t tf, textureRepeat_t tr) {
	// Equal settings return before the policy is asked, so repeating a request costs nothing and
	// cannot be refused.
	if ((tf == filter && tr == repeat) || !R_ImagePolicyContentMutation()) {
		return;
	}
	filter = tf;
	repeat = tr;
	RefreshSamplerState();
}

/*
==============================================================
	Binding
==============================================================
*/

void kaImage::Bind() {
	if (texnum == TEXTURE_NOT_LOADED) {
		ActuallyLoadImage();
	}
	const int unit = backEnd.currentTextureUnit;
	// The unit indexes the tracking array and is also handed to GL, so it has to be within the
	// array and both context limits. Otherwise the call warns and binds nothing.
	if (unit < 0 || unit >= MAX_TRACKED_TEXTURE_UNITS || unit >= glConfig.maxTextureUnits ||
	    unit >= glConfig.maxTextureImageUnits) {
		common->Warning("kaImage::Bind: tracked texture unit %d is outside limits (tracked=%d, textureUnits=%d, "
		                "imageUnits=%d)",
		                unit, MAX_TRACKED_TEXTURE_UNITS, glConfig.maxTextureUnits, glConfig.maxTextureImageUnits);
		return;
	}
	trackedTextureUnit &tracked = backEnd.textureUnits[unit];
	const int type = opts.textureType;
	// Only a change of type touches the enables. Going from a 2D image to a cube disables
	// GL_TEXTURE_2D and enables GL_TEXTURE_CUBE_MAP, but only in the compatibility profile; the
	// record is updated in every profile.
	if (tracked.enabledTarget != type) {
		if (StorageRunning() && IsCompatibilityProfile()) {
			const GLenum previous = EnableTarget(tracked.enabledTarget);
			if (previous != 0) {
				glDisable(previous);
			}
			const GLenum next = EnableTarget(type);
			if (next != 0) {
				glEnable(next);
			}
		}
		tracked.enabledTarget = type;
	}
	const GLenum target = R_ImageTextureTarget(type);
	int32_t *slot = TrackedSlot(tracked, target);
	// An image that could not load has no texture name to bind.
	if (slot == nullptr || *slot == texnum || texnum == TEXTURE_NOT_LOADED) {
		return;
	}
	// The slot is written only after a successful bind. Recording a failed one would make the next
	// Bind of this image skip as already done.
	if (R_BindTextureToUnit(unit, target, texnum)) {
		*slot = texnum;
	}
}

void kaImage::BindUntracked(int unit) {
	if (texnum == TEXTURE_NOT_LOADED) {
		ActuallyLoadImage();
	}
	const GLenum target = R_ImageTextureTarget(opts.textureType);
	// Leaves the tracked slots alone, so a caller using a unit that Bind also tracks would make
	// that record stale.
	if (target != 0 && texnum != TEXTURE_NOT_LOADED) {
		R_BindUntrackedTextureUnit(unit, target, texnum);
	}
}

bool R_BindTextureToUnit(int unit, unsigned target, int texnum) {
	if (!StorageRunning()) {
		return true; // nothing to bind without GL textures; the records still follow
	}
	// Whichever way it binds, the unit (and perhaps the active unit) changes behind the caches.
	R_ForgetCachedTextureBindings();
	const GLuint name = static_cast<GLuint>(texnum);
	// This way of binding finds the target from the texture itself and leaves the active unit
	// unchanged. Name zero has no target of its own and goes on to the calls that take one.
	if (texnum != 0 && glConfig.backendCaps.directStateAccess && glBindTextureUnit != nullptr) {
		glBindTextureUnit(static_cast<GLuint>(unit), name);
		return true;
	}
	if (glBindMultiTextureEXT != nullptr && GLCapabilityProbe_HasExtension("GL_EXT_direct_state_access")) {
		glBindMultiTextureEXT(GL_TEXTURE0 + unit, target, name);
		return true;
	}
	if (glActiveTextureARB != nullptr) {
		// This last way leaves the given unit active. Bind passes the back end's current unit, so
		// GL and that record agree afterwards.
		glActiveTextureARB(GL_TEXTURE0 + unit);
		glBindTexture(target, name);
		return true;
	}
	common->Warning("kaImage::Bind: no texture-unit binding entry point is available");
	return false;
}

void R_BindUntrackedTextureUnit(int unit, unsigned target, int texnum) {
	if (!StorageRunning()) {
		return;
	}
	R_ForgetCachedTextureBindings();
	const GLuint name = static_cast<GLuint>(texnum);
	if (texnum != 0 && glConfig.backendCaps.directStateAccess && glBindTextureUnit != nullptr) {
		glBindTextureUnit(static_cast<GLuint>(unit), name);
		return;
	}
	if (glActiveTexture == nullptr) {
		return;
	}
	glActiveTexture(GL_TEXTURE0 + unit);
	// Name zero means clearing the unit: both the 2D and the cube binding are emptied, and the
	// target argument is not used.
	if (texnum == 0) {
		glBindTexture(GL_TEXTURE_2D, 0);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	} else {
		glBindTexture(target, name);
	}
	// Puts the back end's current unit back as the active one, since later calls that act on the
	// active unit rely on it. A negative current unit is taken as unit 0.
	const int active = backEnd.currentTextureUnit < 0 ? 0 : backEnd.currentTextureUnit;
	glActiveTexture(GL_TEXTURE0 + active);
}

void R_BindTextureForDirectAccess(unsigned target, int texnum) {
	// Uploads bind the same texture again and again; the back end's cache skips the repeats.
	if (StorageRunning() && !RB_TextureBindingCached(target, static_cast<uint32_t>(texnum))) {
		glBindTexture(target, static_cast<GLuint>(texnum));
		RB_RecordTextureBinding(target, static_cast<uint32_t>(texnum));
		R_GLStateCache().InvalidateTextures();
	}
	// The tracked slot follows even when the cache skipped the GL call or no GL textures exist, so
	// a later Bind compares against the texture named here.
	const int unit = backEnd.currentTextureUnit;
	if (unit >= 0 && unit < MAX_TRACKED_TEXTURE_UNITS) {
		int32_t *slot = TrackedSlot(backEnd.textureUnits[unit], target);
		if (slot != nullptr) {
			*slot = texnum;
		}
	}
}

/*
==============================================================
	Copies of the colour and depth buffers
==============================================================
*/

void R_AllocateCopyTextureStorage(bool isCube, unsigned target, unsigned internalFormat, int width, int height,
                                  unsigned dataFormat, unsigned dataType) {
	if (!StorageRunning()) {
		return;
	}
	// All six faces are given the same size and format, even when a copy will fill only one,
	// because GL treats a cube with missing or unequal faces as incomplete. The null data pointer
	// reserves space and leaves the contents undefined.
	if (isCube) {
		for (int face = 0; face < 6; face++) {
			glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(internalFormat), width, height, 0,
			             dataFormat, dataType, nullptr);
		}
		return;
	}
	glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, dataFormat, dataType, nullptr);
}

bool kaImage::CopyFramebuffer(int x, int y, int width, int height, int face) {
	bool cube = false;
	GLenum copyTarget = 0;
	GLenum bindTarget = 0;
	if (!CopyTargets(opts, width, height, face, cube, copyTarget, bindTarget)) {
		return false;
	}
	const bool plain = !OwnsItsContent(*this);
	if (plain) {
		// A plain image must be a single-level RGBA8 texture of exactly the copied size. Otherwise
		// it is respecified, and the result is checked again because that step may not have
		// succeeded.
		if (!IsLoaded() || opts.format != FMT_RGBA8 || opts.numLevels != 1 || opts.width != width ||
		    opts.height != height) {
			RespecifyColorCopyTarget(width, height);
			if (!IsLoaded() || opts.width != width || opts.height != height) {
				return false;
			}
		}
	} else if (!IsLoaded()) {
		ActuallyLoadImage();
		if (!IsLoaded()) {
			return false;
		}
	}

	kaRenderTexture *target = backEnd.currentRenderTargets[0];
	const bool renderTextureRead = target != nullptr && target->NumColorImages() > 0;
	// Reading a multisampled framebuffer object with the glCopyTex calls is an error in GL, so
	// such a default framebuffer needs a blit to resolve it. The window's own framebuffer, handle
	// 0, does not count here.
	const bool resolve = !renderTextureRead && R_DefaultFramebufferHandle() != 0 && R_DefaultFramebufferSamples() > 1;
	bool respecify = width != opts.width || height != opts.height;
	bool becomesRGBA8 = false;
	if (!renderTextureRead && StorageIsES() && !ESCopyableFormat(internalFormat)) {
		respecify = true;
		becomesRGBA8 = true;
	}
	// For a plain image even an equal-sized copy replaces its content and needs leave. An image
	// that owns its content needs it only when its size or format changes. Nothing in the options
	// has been altered by this method's own code before this point.
	if ((respecify || plain) && !R_ImagePolicyContentMutation()) {
		return false;
	}
	if (becomesRGBA8) {
		opts.format = FMT_RGBA8;
		internalFormat = GL_RGBA8;
		dataFormat = GL_RGBA;
		dataType = GL_UNSIGNED_BYTE;
	}
	// The allocation, sampler and copy calls below act on the bound texture, so this has to come
	// before them.
	R_BindTextureForDirectAccess(bindTarget, texnum);
	opts.width = width;
	opts.height = height;

	if ((renderTextureRead || resolve) && BlitAvailable()) {
		copyStateScope_t saved(true);
		if (r_copyFramebufferFbo == 0) {
			glGenFramebuffers(1, &r_copyFramebufferFbo);
		}
		if (respecify) {
			R_AllocateCopyTextureStorage(cube, GL_TEXTURE_2D, Or(internalFormat, GL_RGBA8), width, height,
			                             Or(dataFormat, GL_RGBA), Or(dataType, GL_UNSIGNED_BYTE));
			SetCopySampler(bindTarget, GL_LINEAR);
		}
		const GLuint source = renderTextureRead ? target->GetDeviceHandle() : R_DefaultFramebufferHandle();
		glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
		glReadBuffer(ColorReadBuffer(source));
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r_copyFramebufferFbo);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, copyTarget, static_cast<GLuint>(texnum), 0);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		// A scissor left on would clip the blit and leave part of the destination unwritten; the
		// saved state turns it on again.
		glDisable(GL_SCISSOR_TEST);
		// Both rectangles have the same size, so nothing is scaled, which a multisample resolve
		// requires. With x 100, y 50 and size 64 by 32, the source spans 100 to 164 and 50 to 82,
		// and the destination 0 to 64 and 0 to 32.
		glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
		const kaImage *first = renderTextureRead ? target->GetColorImage(0) : nullptr;
		if (!renderTextureRead || (first != nullptr && first->opts.numSamples > 1)) {
			R_CountMSAAResolve(false);
		}
		// The shared framebuffer object outlives this copy, so the texture is detached. GL does
		// not detach a deleted texture from a framebuffer object that is not bound, and its
		// storage could otherwise be held on.
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, copyTarget, 0, 0);
		return true;
	}

	{
		copyStateScope_t saved(false);
		const GLuint source = renderTextureRead ? target->GetDeviceHandle() : R_DefaultFramebufferHandle();
		BindFramebufferForReading(source);
		glReadBuffer(renderTextureRead ? ColorReadBuffer(source) : static_cast<GLenum>(R_DefaultColorBuffer()));
		glDisable(GL_SCISSOR_TEST);
		// An unchanged size writes into the existing storage. Otherwise a desktop 2D image gets
		// storage and pixels from one call, while cubes and ES allocate first and then copy, since
		// a cube needs all its faces defined.
		if (!respecify) {
			glCopyTexSubImage2D(copyTarget, 0, 0, 0, x, y, width, height);
		} else if (!cube && !StorageIsES()) {
			glCopyTexImage2D(GL_TEXTURE_2D, 0, Or(internalFormat, GL_RGBA8), x, y, width, height, 0);
		} else {
			R_AllocateCopyTextureStorage(cube, GL_TEXTURE_2D, Or(internalFormat, GL_RGBA8), width, height,
			                             Or(dataFormat, GL_RGBA), Or(dataType, GL_UNSIGNED_BYTE));
			glCopyTexSubImage2D(copyTarget, 0, 0, 0, x, y, width, height);
		}
	}
	if (respecify) {
		SetCopySampler(bindTarget, GL_LINEAR);
	}
	return true;
}

bool kaImage::CopyDepthbuffer(int x, int y, int width, int height, int face) {
	bool cube = false;
	GLenum copyTarget = 0;
	GLenum bindTarget = 0;
	if (!CopyTargets(opts, width, height, face, cube, copyTarget, bindTarget)) {
		return false;
	}

	// The source first: a refused source changes nothing.
	kaRenderTexture *target = backEnd.currentRenderTargets[0];
	kaImage *sourceDepth = target != nullptr ? target->GetDepthImage() : nullptr;
	const int samples = sourceDepth != nullptr ? sourceDepth->opts.numSamples : R_DefaultFramebufferSamples();
	// With no depth image on the target, the default framebuffer is the source, and a negative
	// count means its samples could not be found out.
	if (sourceDepth == nullptr && samples < 0) {
		return false;
	}
	const bool multisampled = samples > 1;

	if (!IsLoaded()) {
		ActuallyLoadImage();
		if (!IsLoaded()) {
			return false;
		}
	}
	bool respecify = width != opts.width || height != opts.height;
	// An image already in a depth format keeps it and needs leave only for a new size or when it
	// is plain. Any other image is turned into a depth texture, which always needs leave and new
	// storage.
	if (IsDepthInternalFormat(internalFormat)) {
		if ((respecify || !OwnsItsContent(*this)) && !R_ImagePolicyContentMutation()) {
			return false;
		}
	} else {
		if (!R_ImagePolicyContentMutation()) {
			return false;
		}
		opts.format = FMT_DEPTH;
		internalFormat = GL_DEPTH_COMPONENT24;
		dataFormat = GL_DEPTH_COMPONENT;
		dataType = GL_FLOAT;
		respecify = true;
	}
	R_BindTextureForDirectAccess(bindTarget, texnum);
	opts.width = width;
	opts.height = height;
	const GLuint source = sourceDepth != nullptr ? target->GetDeviceHandle() : R_DefaultFramebufferHandle();

	if ((sourceDepth != nullptr || multisampled) && BlitAvailable()) {
		copyStateScope_t saved(true);
		if (r_copyDepthbufferFbo == 0) {
			glGenFramebuffers(1, &r_copyDepthbufferFbo);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, r_copyDepthbufferFbo);
			// This framebuffer object never gets a colour attachment, so its read buffer is set to
			// none once, when it is made. Older GL versions call it incomplete otherwise.
			glReadBuffer(GL_NONE);
		}
		if (respecify) {
			R_AllocateCopyTextureStorage(cube, GL_TEXTURE_2D, Or(internalFormat, GL_DEPTH_COMPONENT24), width, height,
			                             Or(dataFormat, GL_DEPTH_COMPONENT), Or(dataType, GL_FLOAT));
			// Nearest filtering keeps stored depths from being blended into values that no surface
			// had.
			SetCopySampler(bindTarget, GL_NEAREST);
		}
		glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r_copyDepthbufferFbo);
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, copyTarget, static_cast<GLuint>(texnum), 0);
		// Depth needs no colour buffer on either side; the source's read buffer is left alone, as
		// the saved state restores only the framebuffer that was bound for reading.
		glDrawBuffer(GL_NONE);
		glDisable(GL_SCISSOR_TEST);
		glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
		if (multisampled) {
			R_CountMSAAResolve(true);
		}
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, copyTarget, 0, 0);
		return true;
	}

	// With a single sample, the plain copy calls read depth directly from the bound read
	// framebuffer, so no blit is needed.
	if (!multisampled) {
		copyStateScope_t saved(false);
		BindFramebufferForReading(source);
		glDisable(GL_SCISSOR_TEST);
		if (cube) {
			if (respecify) {
				R_AllocateCopyTextureStorage(true, GL_TEXTURE_2D, Or(internalFormat, GL_DEPTH_COMPONENT), width, height,
				                             Or(dataFormat, GL_DEPTH_COMPONENT), Or(dataType, GL_FLOAT));
			}
			glCopyTexSubImage2D(copyTarget, 0, 0, 0, x, y, width, height);
		} else if (respecify) {
			glCopyTexImage2D(GL_TEXTURE_2D, 0, Or(internalFormat, GL_DEPTH_COMPONENT), x, y, width, height, 0);
		} else {
			glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
		}
		return true;
	}

	if (!msaaDepthFallbackWarned) {
		msaaDepthFallbackWarned = true;
		common->Warning("CopyDepthbuffer: missing framebuffer blit support for MSAA depth resolve; using readback "
		                "fallback");
	}
	copyStateScope_t saved(false);
	GLint packBuffer = 0, unpackBuffer = 0, packAlignment = 4, unpackAlignment = 4, packRow = 0, unpackRow = 0;
	// The readback hands GL a memory pointer. With a pixel buffer bound, GL would take that
	// pointer as an offset into the buffer, so both bindings are cleared, and the packing settings
	// are saved to be put back at the end.
	glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
	glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
	glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
	glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
	glGetIntegerv(GL_PACK_ROW_LENGTH, &packRow);
	glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRow);
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
	}
	// Rows of floats are multiples of 4 bytes, so this alignment adds no padding: 5 pixels take 20
	// bytes. Row length 0 means the width of the copy, so width times height floats are exactly
	// enough.
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	BindFramebufferForReading(source);
	glDisable(GL_SCISSOR_TEST);
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	if (resolvedDepthBuffer.size() < count) {
		resolvedDepthBuffer.resize(count);
	}
	glReadPixels(x, y, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, resolvedDepthBuffer.data());
	if (!respecify) {
		glTexSubImage2D(copyTarget, 0, 0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, resolvedDepthBuffer.data());
	} else {
		if (cube) {
			R_AllocateCopyTextureStorage(true, GL_TEXTURE_2D, Or(internalFormat, GL_DEPTH_COMPONENT24), width, height,
			                             Or(dataFormat, GL_DEPTH_COMPONENT), Or(dataType, GL_FLOAT));
			glTexSubImage2D(copyTarget, 0, 0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT,
			                resolvedDepthBuffer.data());
		} else {
			glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(Or(internalFormat, GL_DEPTH_COMPONENT24)), width, height,
			             0, GL_DEPTH_COMPONENT, GL_FLOAT, resolvedDepthBuffer.data());
		}
		SetCopySampler(bindTarget, GL_NEAREST);
	}
	glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
	glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
	glPixelStorei(GL_PACK_ROW_LENGTH, packRow);
	glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRow);
	if (glBindBuffer != nullptr) {
		glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
		glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
	}
	return true;
}

void R_PurgeFramebufferCopyFBOs() {
	GLuint *handles[] = {&r_copyFramebufferFbo, &r_copyDepthbufferFbo};
	for (GLuint *handle : handles) {
		// Names are deleted only while the renderer is initialised, but they are cleared in either
		// case, so that the next copy makes new ones instead of using names from a context that is
		// gone.
		if (*handle != 0 && glConfig.isInitialized && glDeleteFramebuffers != nullptr) {
			glDeleteFramebuffers(1, handle);
		}
		*handle = 0;
	}
}

// Returns the sample count, 0 for a framebuffer without multisampling, or -1 when it cannot be
// told. CopyDepthbuffer refuses to read on -1.
int R_DefaultFramebufferSamples() {
	if (R_DefaultFramebufferHandle() != 0) {
		return R_DefaultRenderTargetSamples();
	}
	if (!glConfig.isInitialized) {
		return -1;
	}
	GLint sampleBuffers = 0;
	GLint samples = 0;
	const bool objects = FramebufferObjects();
	const bool extObjects = !objects && glBindFramebufferEXT != nullptr &&
	                        GLCapabilityProbe_HasExtension("GL_EXT_framebuffer_object");
	GLint saved = 0;
	// GL answers the sample queries for the bound draw framebuffer, so framebuffer 0 is bound for
	// the questions and the earlier binding is put back afterwards.
	if (objects) {
		glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	} else if (extObjects) {
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &saved);
		glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
	}
	glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
	if (sampleBuffers > 0) {
		glGetIntegerv(GL_SAMPLES, &samples);
	}
	if (objects) {
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved));
	} else if (extObjects) {
		glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(saved));
	}
	if (sampleBuffers == 0) {
		return 0;
	}
	return sampleBuffers > 0 && samples > 0 ? samples : -1;
}

/*
==============================================================
	Sizes and listings
==============================================================
*/

int64_t kaImage::StorageSize() const {
	if (!IsLoaded()) {
		return 0;
	}
	const int levels = std::max(1, opts.numLevels);
	int64_t w = std::max(1, opts.width);
	int64_t h = std::max(1, opts.height);
	const int block = BytesPerBlockForFormat(opts.format);
	const int bits = BitsForFormat(opts.format);
	int64_t total = 0;
	for (int level = 0; level < levels; level++) {
		if (block > 0) {
			// Block formats store 4 by 4 pixels together, and partial blocks count whole: 10 by 6
			// pixels make 3 by 2 blocks, or 48 bytes at 8 bytes a block.
			total += ((w + 3) / 4) * ((h + 3) / 4) * block;
		} else {
			// Rounds up to whole bytes for each level. At 32 bits a pixel, a 4 by 4 image with
			// three levels takes 64, 16 and 4 bytes, 84 in all.
			total += (w * h * bits + 7) / 8;
		}
		// Each side halves on its own and stops at 1, so a long narrow image keeps a valid size
		// down to its last level.
		w = std::max<int64_t>(1, w / 2);
		h = std::max<int64_t>(1, h / 2);
	}
	if (opts.textureType == TT_CUBIC) {
		total *= 6;
	}
	if (opts.numSamples > 1) {
		total *= opts.numSamples;
	}
	return total;
}

void kaImage::Print() const {
	kaStr line = generatorFunction != nullptr ? "F" : " ";
	switch (opts.textureType) {
	case TT_2D:
		line += " ";
		break;
	case TT_CUBIC:
		line += "C";
		break;
	case TT_3D:
		line += "V";
		break;
	case TT_2D_ARRAY:
		line += "A";
		break;
	default:
		line += va("<BAD TYPE:%i>", opts.textureType);
		break;
	}
	line += va("%4i %4i ", opts.width, opts.height);
	// The format is checked against its range before its name is looked up, so a bad value is
	// printed as a number.
	if (opts.format < 0 || opts.format >= FMT_COUNT) {
		line += va("<%3i>", static_cast<int>(opts.format));
	} else {
		line += va("%-6s ", R_TextureFormatName(opts.format));
	}
	switch (filter) {
	case TF_LINEAR:
		line += "linr ";
		break;
	case TF_NEAREST:
		line += "nrst ";
		break;
	case TF_DEFAULT:
		line += "mip  ";
		break;
	default:
		line += va("<BAD FILTER:%i>", static_cast<int>(filter));
		break;
	}
	switch (repeat) {
	case TR_REPEAT:
		line += "rept ";
		break;
	case TR_MIRRORED_REPEAT:
		line += "mrrr ";
		break;
	case TR_CLAMP:
		line += "clmp ";
		break;
	case TR_CLAMP_TO_ZERO:
		line += "zero ";
		break;
	case TR_CLAMP_TO_ZERO_ALPHA:
		line += "azro ";
		break;
	default:
		line += va("<BAD REPEAT:%i>", static_cast<int>(repeat));
		break;
	}
	// The size is in whole kilobytes, rounded down, so an image under 1024 bytes, or one not
	// loaded, shows 0k.
	line += va("%5i %6lldk ", useCount, static_cast<long long>(StorageSize() / 1024));
	line += va(" %s\n", GetName());
	common->Printf("%s", line.c_str());
}

int MakePowerOfTwo(int n) {
	int power = 1;
	// Rounds up to a power of two: 300 gives 512, 256 stays 256, and 1 or less gives 1. The cap at
	// 2 to the 30th stops the shift before it would overflow a signed int, so larger inputs get
	// that cap.
	while (power < n && power < (1 << 30)) {
		power <<= 1;
	}
	return power;
}
