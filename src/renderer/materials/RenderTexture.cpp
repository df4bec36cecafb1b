/*
 * Wraps a set of colour images and an optional depth image in an OpenGL framebuffer object, and
 * keeps track of which framebuffer counts as the default. Framebuffers are built lazily: the
 * MakeCurrent calls go through EnsureDeviceHandle, which rebuilds when the GL context or an
 * image's storage has changed, and fall back to the default framebuffer when building fails. The
 * file-level variables hold the default target, its handle and whether it is bound, and are shared
 * by the class and the free functions. Changes to them that alter premultiplied drawing request a
 * full re-application of GL state.
 */
#include "renderer/materials/RenderTexture.h"

#include <GL/glew.h>

#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderSystemLocal.h"

static kaRenderTexture *r_defaultRenderTarget = nullptr;
// The handle that is bound when drawing leaves a render texture. Zero is the window's own
// framebuffer, so clearing the default target means setting this to 0 as well.
static uint32_t r_defaultFramebuffer = 0;
static bool r_defaultFramebufferBound = true;
static bool r_defaultTargetPremultiplied = false;

// Marks "no framebuffer made yet". Zero cannot serve for this, as it names the window's
// framebuffer.
static const uint32_t NO_FRAMEBUFFER = 0xFFFFFFFFu;

static bool RT_GLUp() {
	return glConfig.isInitialized;
}

static bool RT_CanBind() {
	// GLEW entry points are function pointers and stay null when the driver does not offer them,
	// so the pointer is tested before a call.
	return RT_GLUp() && glBindFramebuffer != nullptr;
}

static void RT_BindFramebuffer(uint32_t name) {
	if (RT_CanBind()) {
		glBindFramebuffer(GL_FRAMEBUFFER, name);
	}
}

static bool RT_IsCube(const kaImage *image) {
	return image != nullptr && image->opts.textureType == TT_CUBIC;
}

static GLuint RT_TextureName(const kaImage *image) {
	// A negative texnum means no texture. Cast directly, -1 would become 4294967295; as 0 it makes
	// the attach call detach that point instead.
	return image != nullptr && image->texnum >= 0 ? static_cast<GLuint>(image->texnum) : 0;
}

// The depth or depth-stencil attachment point of a depth image; 0 for any other format.
static GLenum RT_DepthAttachment(const kaImage *image) {
	if (image->opts.format == FMT_DEPTH) {
		return GL_DEPTH_ATTACHMENT;
	}
	if (image->opts.format == FMT_DEPTH_STENCIL) {
		return GL_DEPTH_STENCIL_ATTACHMENT;
	}
	return 0;
}

// The forced re-application of the whole GL state on the next state change.
static void RT_RequestForcedState() {
	backEnd.forceGlState = true;
}

/*
==============================================================
	kaRenderTexture
==============================================================
*/

kaRenderTexture::kaRenderTexture(kaImage *color, kaImage *depth)
    : colorImages(16), depthImage(nullptr), framebuffer(NO_FRAMEBUFFER), framebufferGeneration(-1),
      attachmentFlags(0), failed(false), failureGeneration(-1), capturedColorNames(16), capturedDepthName(-1),
      capturedColorGenerations(16), capturedDepthGeneration(0) {
	// Goes through AddRenderImage so the captured lists grow with the image list. This relies on
	// framebuffer already holding NO_FRAMEBUFFER from the initialiser list.
	if (color != nullptr) {
		AddRenderImage(color);
	}
	depthImage = depth;
}

kaRenderTexture::~kaRenderTexture() {
	// The shared pointer must not outlive the object. ReleaseDeviceHandle would clear the default
	// handle but leave the pointer.
	if (r_defaultRenderTarget == this) {
		r_defaultRenderTarget = nullptr;
		r_defaultFramebuffer = 0;
	}
	ReleaseDeviceHandle();
}

void kaRenderTexture::AddRenderImage(kaImage *image) {
	// The image list is fixed while a framebuffer exists; after ReleaseDeviceHandle the marker is
	// back and images can be added again.
	if (framebuffer != NO_FRAMEBUFFER && framebuffer != 0) {
		common->FatalError("kaRenderTexture::AddRenderImage: Can't add render image after FBO has been created!");
	}
	// The render system passes its optional extra colour images as they are; absent ones add nothing.
	if (image == nullptr) {
		return;
	}
	colorImages.Append(image);
	// Placeholders that keep the three lists the same length. An image with a real texture name
	// differs from -1, so it counts as not yet attached.
	capturedColorNames.Append(-1);
	capturedColorGenerations.Append(0);
}

kaImage *kaRenderTexture::GetColorImage(int index) const {
	return index >= 0 && index < colorImages.Num() ? colorImages[index] : nullptr;
}

int kaRenderTexture::GetWidth() const {
	// The first colour image sets the size. A depth-only target takes it from the depth image, and
	// a target with no images reports 0.
	if (colorImages.Num() > 0 && colorImages[0] != nullptr) {
		return colorImages[0]->opts.width;
	}
	return depthImage != nullptr ? depthImage->opts.width : 0;
}

int kaRenderTexture::GetHeight() const {
	if (colorImages.Num() > 0 && colorImages[0] != nullptr) {
		return colorImages[0]->opts.height;
	}
	return depthImage != nullptr ? depthImage->opts.height : 0;
}

bool kaRenderTexture::Current() const {
	// A framebuffer name means something just in the context that made it. After a context change
	// the same number may belong to another object, so the generation must match too.
	return RT_GLUp() && framebufferGeneration == tr.glContextGeneration && framebuffer != 0 &&
	       framebuffer != NO_FRAMEBUFFER;
}

bool kaRenderTexture::HasCurrentDeviceHandle() const {
	return Current();
}

uint32_t kaRenderTexture::GetDeviceHandle() const {
	// Zero stands for "not usable", but GL reads it as the window's framebuffer, so callers that
	// need to tell the two apart must check first.
	return Current() && !failed ? framebuffer : 0;
}

void kaRenderTexture::ForgetFramebuffer() {
	framebuffer = NO_FRAMEBUFFER;
	framebufferGeneration = -1;
	attachmentFlags = 0;
}

void kaRenderTexture::ReleaseDeviceHandle() {
	// Deletes the name just when it belongs to the present context; a stale name could delete
	// someone else's framebuffer. The fields are reset either way.
	if (Current() && glDeleteFramebuffers != nullptr) {
		const GLuint name = framebuffer;
		glDeleteFramebuffers(1, &name);
	}
	ForgetFramebuffer();
	// The object stays the default target with its handle cleared, so a rebuild through
	// InitRenderTexture can put the new handle in place.
	if (r_defaultRenderTarget == this) {
		r_defaultFramebuffer = 0;
	}
}

// Compares the images' present texture names and storage generations with those captured at the
// last build attempt. The generation catches new storage under an old name: captured as texture 7
// at generation 3, an image now at 7 and generation 4 gives true.
bool kaRenderTexture::NeedsAttachmentRefresh() const {
	if (capturedColorNames.Num() != colorImages.Num() || capturedColorGenerations.Num() != colorImages.Num()) {
		return true;
	}
	for (int i = 0; i < colorImages.Num(); i++) {
		const kaImage *image = colorImages[i];
		const int32_t name = image != nullptr ? image->texnum : -1;
		const uint64_t generation = image != nullptr ? image->storageGeneration : 0;
		if (capturedColorNames[i] != name || capturedColorGenerations[i] != generation) {
			return true;
		}
	}
	const int32_t depthName = depthImage != nullptr ? depthImage->texnum : -1;
	const uint64_t depthGeneration = depthImage != nullptr ? depthImage->storageGeneration : 0;
	return capturedDepthName != depthName || capturedDepthGeneration != depthGeneration;
}

// Records the state NeedsAttachmentRefresh compares against. The values used for null images, -1
// and 0, must be the same in both, or a target with a missing image would look changed on each
// check.
void kaRenderTexture::CaptureAttachmentHandles() {
	capturedColorNames.SetNum(colorImages.Num());
	capturedColorGenerations.SetNum(colorImages.Num());
	for (int i = 0; i < colorImages.Num(); i++) {
		const kaImage *image = colorImages[i];
		capturedColorNames[i] = image != nullptr ? image->texnum : -1;
		capturedColorGenerations[i] = image != nullptr ? image->storageGeneration : 0;
	}
	capturedDepthName = depthImage != nullptr ? depthImage->texnum : -1;
	capturedDepthGeneration = depthImage != nullptr ? depthImage->storageGeneration : 0;
}

void kaRenderTexture::MarkFailed() {
	failed = true;
	// The generation ties the failure to this context, which lets EnsureDeviceHandle try again in
	// a new one.
	failureGeneration = tr.glContextGeneration;
}

bool kaRenderTexture::InitRenderTexture() {
	if (!RT_GLUp()) {
		return false;
	}
	const char *label = debugLabel.c_str();
	if (glGenFramebuffers == nullptr || glBindFramebuffer == nullptr || glCheckFramebufferStatus == nullptr) {
		if (!failed) {
			common->Warning("kaRenderTexture::InitRenderTexture: framebuffer entry points are unavailable for '%s'",
			                label);
		}
		MarkFailed();
		// Capturing on failure too is what makes it stick: until an image changes,
		// EnsureDeviceHandle sees nothing new and does not retry or warn again.
		CaptureAttachmentHandles();
		ReleaseDeviceHandle();
		return false;
	}

	// Also zeroes the default handle if this is the default target, so a failure below cannot
	// leave a deleted name there.
	ReleaseDeviceHandle();
	GLuint name = 0;
	glGenFramebuffers(1, &name);
	// A name equal to the marker would read as "none made", so it is given back and treated as a
	// failed allocation.
	if (name == 0 || name == NO_FRAMEBUFFER) {
		if (name == NO_FRAMEBUFFER && glDeleteFramebuffers != nullptr) {
			glDeleteFramebuffers(1, &name);
		}
		if (!failed) {
			common->Warning("kaRenderTexture::InitRenderTexture: failed to allocate framebuffer '%s'", label);
		}
		MarkFailed();
		CaptureAttachmentHandles();
		return false;
	}
	// Both fields are set before the attachments are checked: ReleaseDeviceHandle deletes a name
	// just when Current holds, and FailFramebuffer depends on that to free this one.
	framebuffer = name;
	framebufferGeneration = tr.glContextGeneration;
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);

	kaImage *firstColor = colorImages.Num() > 0 ? colorImages[0] : nullptr;
	if (RT_IsCube(firstColor) || RT_IsCube(depthImage)) {
		// Face +X of the first colour image only; the other faces are attached when drawn to.
		if (firstColor != nullptr) {
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
			                       RT_IsCube(firstColor) ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D,
			                       RT_TextureName(firstColor), 0);
			glDrawBuffer(GL_COLOR_ATTACHMENT0);
			glReadBuffer(GL_COLOR_ATTACHMENT0);
		} else {
			glDrawBuffer(GL_NONE);
			glReadBuffer(GL_NONE);
		}
		if (depthImage != nullptr) {
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
			                       RT_IsCube(depthImage) ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D,
			                       RT_TextureName(depthImage), 0);
		}
		const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
		if (status != GL_FRAMEBUFFER_COMPLETE) {
			return FailFramebuffer(status, "InitRenderTexture");
		}
		// Bit 0 stands for face 0, which has just passed the check, so MakeCurrent(0) need not
		// query the status again.
		attachmentFlags |= 1;
	} else {
		for (int i = 0; i < colorImages.Num(); i++) {
			const kaImage *image = colorImages[i];
			if (image == nullptr) {
				continue;
			}
			// GL wants the target to match how the texture was made: 4 samples take the
			// multisample target, 0 or 1 the plain one.
			const GLenum target = image->opts.numSamples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, target, RT_TextureName(image), 0);
		}
		if (depthImage != nullptr) {
			const GLenum attachment = RT_DepthAttachment(depthImage);
			if (attachment == 0) {
				common->FatalError("kaRenderTexture::InitRenderTexture: Unknown depth buffer format!");
			}
			const GLenum target = depthImage->opts.numSamples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
			glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, RT_TextureName(depthImage), 0);
		}
		// Comes before the status query because some GL versions count a draw or read buffer
		// without an attachment as incomplete, which would fail depth-only targets.
		R_SetRenderTextureDrawBuffers(colorImages.Num());
		const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
		if (status != GL_FRAMEBUFFER_COMPLETE) {
			return FailFramebuffer(status, "InitRenderTexture");
		}
	}

	failed = false;
	failureGeneration = -1;
	CaptureAttachmentHandles();
	ApplyDebugLabel();
	// The new handle is stored before the bind below, so a default target that was rebuilt is
	// bound under its new name. Success leaves the default framebuffer bound, not this one unless
	// it is the default; callers bind again to draw.
	if (r_defaultRenderTarget == this) {
		r_defaultFramebuffer = framebuffer;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, r_defaultFramebuffer);
	return true;
}

bool kaRenderTexture::FailFramebuffer(uint32_t status, const char *where) {
	// Reported first, while the GL error and the image state still belong to the failure.
	ReportFramebufferFailure(status, where);
	CaptureAttachmentHandles();
	// A failed target gives up the default role before the bind, which then lands on the window's
	// framebuffer.
	if (r_defaultRenderTarget == this) {
		r_defaultRenderTarget = nullptr;
		r_defaultFramebuffer = 0;
	}
	if (RT_GLUp()) {
		RT_BindFramebuffer(r_defaultFramebuffer);
	}
	ReleaseDeviceHandle();
	MarkFailed();
	return false;
}

// Gives text for the log. An unlisted status becomes UNKNOWN, and the report prints the raw value
// beside it.
static const char *RT_StatusName(uint32_t status) {
	switch (status) {
	case GL_FRAMEBUFFER_COMPLETE:
		return "GL_FRAMEBUFFER_COMPLETE";
	case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
		return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
	case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
		return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
	case 0x8CD9:
		return "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT";
	case 0x8CDA:
		return "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT";
	case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
		return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
	case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
		return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
	case GL_FRAMEBUFFER_UNSUPPORTED:
		return "GL_FRAMEBUFFER_UNSUPPORTED";
	case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS:
		return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS";
	case 0x8DA9:
		return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_COUNT_ARB";
	case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
		return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
	case GL_FRAMEBUFFER_UNDEFINED:
		return "GL_FRAMEBUFFER_UNDEFINED";
	default:
		return "GL_FRAMEBUFFER_STATUS_UNKNOWN";
	}
}

static const char *RT_Text(const char *text) {
	// Passing null to a %s format is undefined, and the GL strings may be null.
	return text != nullptr ? text : "unknown";
}

void kaRenderTexture::ReportFramebufferFailure(uint32_t status, const char *where) const {
	// glGetError clears the flag it returns, so this read takes the error away from later checks.
	const unsigned error = RT_GLUp() ? static_cast<unsigned>(glGetError()) : 0u;
	common->Warning("kaRenderTexture::%s: framebuffer '%s' failed with %s (0x%04x), GL error 0x%04x; target "
	                "disabled so the caller can fall back",
	                where, debugLabel.IsEmpty() ? "<unlabeled>" : debugLabel.c_str(), RT_StatusName(status), status,
	                error);
	const renderBackendCaps_s &caps = glConfig.backendCaps;
	common->Warning("  GL context: vendor='%s' renderer='%s' version='%s' actual=%d.%d %s request='%s' "
	                "generation=%d",
	                RT_Text(glConfig.vendorString), RT_Text(glConfig.rendererString), RT_Text(glConfig.versionString),
	                caps.majorVersion, caps.minorVersion, RendererContextProfile_Name(caps.profile),
	                glConfig.contextRequest.label, tr.glContextGeneration);
	for (int i = 0; i < colorImages.Num(); i++) {
		R_ReportFramebufferAttachment("color", i, colorImages[i]);
	}
	if (depthImage != nullptr) {
		R_ReportFramebufferAttachment("depth", 0, depthImage);
	}
}

// Returns true with a framebuffer that fits the present context and images, building one if
// needed. A failure is kept as long as neither context nor images change, so a broken target costs
// a comparison per call, not a rebuild.
bool kaRenderTexture::EnsureDeviceHandle() {
	const int32_t generation = tr.glContextGeneration;
	if (failed && failureGeneration != generation) {
		// A new context: the failure may not hold there.
		failed = false;
		failureGeneration = -1;
	}
	if (failed && !NeedsAttachmentRefresh()) {
		return false;
	}
	if (framebufferGeneration != generation && framebuffer != NO_FRAMEBUFFER) {
		// Its context is gone and the name with it: nothing to delete.
		ForgetFramebuffer();
	}
	if (!failed && Current() && !NeedsAttachmentRefresh()) {
		return true;
	}
	// Reached with no framebuffer, or with images changed since the last attempt, failed or not.
	// Clearing the failure lets a new one be reported.
	failed = false;
	failureGeneration = -1;
	ReleaseDeviceHandle();
	return InitRenderTexture();
}

bool kaRenderTexture::UsableAfterEnsure() {
	return EnsureDeviceHandle() && !failed && Current();
}

bool kaRenderTexture::MakeCurrent() {
	if (!RT_CanBind()) {
		return false;
	}
	if (UsableAfterEnsure()) {
		// Needed even straight after a build, as InitRenderTexture ends with the default
		// framebuffer bound.
		glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
		R_TrackDefaultFramebufferBound(false);
		R_SetRenderTextureDrawBuffers(colorImages.Num());
		return true;
	}
	// On failure the default framebuffer is bound, so a caller that ignores the result still draws
	// to a defined place. The earlier return without binding support changes nothing.
	glBindFramebuffer(GL_FRAMEBUFFER, r_defaultFramebuffer);
	R_TrackDefaultFramebufferBound(true);
	return false;
}

bool kaRenderTexture::MakeCurrent(int face) {
	// Out-of-range faces are clamped: -1 becomes 0 and 9 becomes 5.
	face = face < 0 ? 0 : face > 5 ? 5 : face;
	if (!RT_CanBind()) {
		return false;
	}
	if (!UsableAfterEnsure()) {
		glBindFramebuffer(GL_FRAMEBUFFER, r_defaultFramebuffer);
		R_TrackDefaultFramebufferBound(true);
		return false;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	R_TrackDefaultFramebufferBound(false);
	// The six face targets are consecutive GL values in the order +X, -X, +Y, -Y, +Z, -Z, so face
	// 2 selects +Y.
	const GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
	if (RT_IsCube(GetColorImage(0))) {
		for (int i = 0; i < colorImages.Num(); i++) {
			if (!RT_IsCube(colorImages[i])) {
				common->FatalError("kaRenderTexture::MakeCurrent: Mixed cubemap/non-cubemap color targets are "
				                   "unsupported!");
			}
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, faceTarget,
			                       RT_TextureName(colorImages[i]), 0);
		}
		R_SetRenderTextureDrawBuffers(colorImages.Num());
	} else {
		// Without a cube image in the first colour slot, colour output is off and the pass writes
		// depth alone.
		glDrawBuffer(GL_NONE);
		glReadBuffer(GL_NONE);
	}
	if (RT_IsCube(depthImage)) {
		const GLenum attachment = RT_DepthAttachment(depthImage);
		if (attachment == 0) {
			common->FatalError("kaRenderTexture::MakeCurrent: Unknown depth buffer format for cubemap target!");
		}
		glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, faceTarget, RT_TextureName(depthImage), 0);
	}
	// Remembers which faces were found complete, so the status query runs once per face: face 3
	// uses 1 << 3 = 8. ForgetFramebuffer clears the bits, and a rebuilt framebuffer is checked
	// anew.
	const uint8_t bit = static_cast<uint8_t>(1u << face);
	if ((attachmentFlags & bit) == 0) {
		const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
		if (status != GL_FRAMEBUFFER_COMPLETE) {
			return FailFramebuffer(status, "MakeCurrent(cubemap)");
		}
		attachmentFlags |= bit;
	}
	failed = false;
	return true;
}

bool kaRenderTexture::MakeCurrentLayered() {
	if (!RT_CanBind() || glFramebufferTexture == nullptr) {
		return false;
	}
	// Layered drawing needs cube images throughout: a cube first colour with no depth or a cube
	// depth, or a cube depth alone. Other shapes return false and leave the binding as it was.
	const bool shape = colorImages.Num() > 0 ? RT_IsCube(colorImages[0]) && (depthImage == nullptr || RT_IsCube(depthImage))
	                                         : RT_IsCube(depthImage);
	if (!shape) {
		return false;
	}
	if (!UsableAfterEnsure()) {
		glBindFramebuffer(GL_FRAMEBUFFER, r_defaultFramebuffer);
		R_TrackDefaultFramebufferBound(true);
		return false;
	}
	// This framebuffer already failed the layered check. Nothing is bound for layered drawing
	// here, so the caller must select faces through MakeCurrent(face).
	if ((attachmentFlags & LAYERED_INCOMPLETE) != 0) {
		return false;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
	R_TrackDefaultFramebufferBound(false);
	for (int i = 0; i < colorImages.Num(); i++) {
		if (!RT_IsCube(colorImages[i])) {
			common->FatalError("kaRenderTexture::MakeCurrentLayered: Mixed cubemap/non-cubemap color targets are "
			                   "unsupported!");
		}
		// glFramebufferTexture attaches the whole cube with its six faces as layers, so one pass
		// can reach them all.
		glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, RT_TextureName(colorImages[i]), 0);
	}
	R_SetRenderTextureDrawBuffers(colorImages.Num());
	if (depthImage != nullptr) {
		const GLenum attachment = RT_DepthAttachment(depthImage);
		if (attachment == 0) {
			common->FatalError("kaRenderTexture::MakeCurrentLayered: Unknown depth buffer format for cubemap target!");
		}
		glFramebufferTexture(GL_FRAMEBUFFER, attachment, RT_TextureName(depthImage), 0);
	}
	// The attachments above are set again on each call because MakeCurrent(face) may have replaced
	// them with single faces; just the status query is skipped.
	if ((attachmentFlags & LAYERED_VERIFIED) != 0) {
		return true;
	}
	const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	if (status == GL_FRAMEBUFFER_COMPLETE) {
		attachmentFlags |= LAYERED_VERIFIED;
		return true;
	}
	common->Warning("kaRenderTexture::MakeCurrentLayered: layered attachments of '%s' are incomplete (0x%x); drawing "
	                "its faces one at a time",
	                debugLabel.c_str(), status);
	attachmentFlags |= LAYERED_INCOMPLETE;
	// Swaps the layered attachments for those of face 0, so the framebuffer is not left bound in
	// the incomplete state. The result stays false, since layered drawing is not available.
	MakeCurrent(0);
	return false;
}

void kaRenderTexture::BindNull() {
	if (RT_CanBind()) {
		// "Null" means the default framebuffer, which is a render texture's when one is set
		// through R_SetDefaultRenderTarget.
		glBindFramebuffer(GL_FRAMEBUFFER, r_defaultFramebuffer);
		R_TrackDefaultFramebufferBound(true);
	}
}

void kaRenderTexture::SetDebugLabel(const char *label) {
	debugLabel = label != nullptr ? label : "";
	// The label is stored first because this check may build the framebuffer, and a build applies
	// the label itself. The call below serves one that already existed.
	if (RT_GLUp() && !debugLabel.IsEmpty() && UsableAfterEnsure()) {
		ApplyDebugLabel();
	}
}

void kaRenderTexture::ApplyDebugLabel() const {
	if (debugLabel.IsEmpty() || failed || !Current()) {
		return;
	}
	R_GLDebug_LabelFramebuffer(framebuffer, debugLabel.c_str());
	char text[256];
	for (int i = 0; i < colorImages.Num(); i++) {
		const kaImage *image = colorImages[i];
		if (image != nullptr && image->texnum >= 0) {
			// Longer names are cut at 255 characters plus the terminator.
			std::snprintf(text, sizeof(text), "%s color%d %s", debugLabel.c_str(), i, image->GetName());
			R_GLDebug_LabelTexture(static_cast<uint32_t>(image->texnum), text);
		}
	}
	if (depthImage != nullptr && depthImage->texnum >= 0) {
		std::snprintf(text, sizeof(text), "%s depth %s", debugLabel.c_str(), depthImage->GetName());
		R_GLDebug_LabelTexture(static_cast<uint32_t>(depthImage->texnum), text);
	}
}

bool kaRenderTexture::Resize(int width, int height) {
	const bool noAttachments = colorImages.Num() == 0 && depthImage == nullptr;
	if (noAttachments || (colorImages.Num() > 0 && colorImages[0] == nullptr)) {
		common->Warning("kaRenderTexture::Resize: render texture has no attachments");
		return false;
	}
	const kaImage *sized = colorImages.Num() > 0 ? colorImages[0] : depthImage;
	if (sized->opts.width == width && sized->opts.height == height) {
		// A matching size skips the reallocation, but the framebuffer may still be missing or
		// stale.
		return EnsureDeviceHandle();
	}
	// An image that refuses the size keeps its old one: the target is not usable at the new size.
	bool resized = true;
	for (int i = 0; i < colorImages.Num(); i++) {
		if (colorImages[i] != nullptr) {
			// Resize stands on the left of && so it runs even after an earlier image refused; the
			// other order would skip the remaining images.
			resized = colorImages[i]->Resize(width, height) && resized;
		}
	}
	if (depthImage != nullptr) {
		resized = depthImage->Resize(width, height) && resized;
	}
	// Rebuilds directly, without the checks in EnsureDeviceHandle, because the images were just
	// asked to change storage. If one refused, the result is false even when the framebuffer was
	// built.
	const bool built = InitRenderTexture();
	return resized && built;
}

/*
==============================================================
	Draw buffers and the failure report's attachment lines
==============================================================
*/

void R_SetRenderTextureDrawBuffers(int colorCount) {
	// Outputs map in order to attachments: a count of 3 enables the first three entries. The
	// table's length sets the limit of 5 checked below, as a larger count would read past its end.
	static const GLenum buffers[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
	                                  GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
	if (colorCount < 1) {
		glDrawBuffer(GL_NONE);
		glReadBuffer(GL_NONE);
		return;
	}
	if (colorCount > 5) {
		common->FatalError("kaRenderTexture: Too many render targets!");
	}
	if (glDrawBuffers != nullptr) {
		glDrawBuffers(colorCount, buffers);
	} else {
		// Without glDrawBuffers a single output can be chosen, so the other colour images receive
		// nothing.
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
	}
	glReadBuffer(GL_COLOR_ATTACHMENT0);
}

static const char *RT_TypeName(int type) {
	switch (type) {
	case TT_2D:
		return "2D";
	case TT_CUBIC:
		return "CUBIC";
	case TT_3D:
		return "3D";
	case TT_2D_ARRAY:
		return "2D_ARRAY";
	default:
		return "DISABLED";
	}
}

void R_ReportFramebufferAttachment(const char *role, int index, const kaImage *image) {
	if (image == nullptr) {
		common->Warning("  %s[%d]: <none>", role, index);
		return;
	}
	// The generation is cast because the type behind uint64_t differs between platforms, while
	// %llu needs unsigned long long.
	common->Warning("  %s[%d]: name='%s' handle=%u loaded=%d type=%s format=%s(%d) size=%dx%d samples=%d "
	                "generation=%llu",
	                role, index, image->GetName(), static_cast<unsigned>(RT_TextureName(image)),
	                image->IsLoaded() ? 1 : 0, RT_TypeName(image->opts.textureType),
	                R_TextureFormatName(image->opts.format), static_cast<int>(image->opts.format), image->opts.width,
	                image->opts.height, image->opts.numSamples,
	                static_cast<unsigned long long>(image->storageGeneration));
}

/*
==============================================================
	The default render target
==============================================================
*/

void R_SetDefaultRenderTarget(kaRenderTexture *target) {
	// Asked before the variables are cleared, since the answer is worked out from them.
	if (R_PremultipliedDefaultTargetBound()) {
		RT_RequestForcedState();
	}
	// Choosing a target resets the premultiplied flag, so R_SetDefaultRenderTargetPremultiplied
	// has to be called after this function, not before.
	r_defaultTargetPremultiplied = false;
	r_defaultRenderTarget = nullptr;
	r_defaultFramebuffer = 0;
	if (target == nullptr) {
		return;
	}
	// The old default is already cleared here, so a build ends on the window's framebuffer. If the
	// target is unusable, the window stays the default.
	if (target->EnsureDeviceHandle() && !target->IsFailed() && target->HasCurrentDeviceHandle()) {
		r_defaultRenderTarget = target;
		r_defaultFramebuffer = target->GetDeviceHandle();
	}
}

kaRenderTexture *R_GetDefaultRenderTarget() {
	return r_defaultRenderTarget;
}

uint32_t R_DefaultFramebufferHandle() {
	return r_defaultFramebuffer;
}

int R_DefaultRenderTargetSamples() {
	const kaImage *color = r_defaultRenderTarget != nullptr ? r_defaultRenderTarget->GetColorImage(0) : nullptr;
	// Reports 0 for anything not multisampled: an image with 1 sample gives 0, one with 4 gives 4.
	return color != nullptr && color->opts.numSamples >= 2 ? color->opts.numSamples : 0;
}

uint32_t R_DefaultColorBuffer() {
	// GL_BACK is valid for the window's framebuffer, while a framebuffer object must name an
	// attachment.
	return r_defaultFramebuffer != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK;
}

void R_SetDefaultDrawAndReadBuffers() {
	// Draw and read buffers belong to the bound framebuffer, so the default one must be bound
	// before this call.
	const GLenum buffer = R_DefaultColorBuffer();
	glDrawBuffer(buffer);
	glReadBuffer(buffer);
}

void R_SetDefaultRenderTargetPremultiplied(bool premultiplied) {
	// Compares the combined answer, not the flag. Setting it to true while another render texture
	// is bound changes nothing yet; the forced state comes when the default is bound again.
	const bool before = R_PremultipliedDefaultTargetBound();
	r_defaultTargetPremultiplied = premultiplied;
	if (R_PremultipliedDefaultTargetBound() != before) {
		RT_RequestForcedState();
	}
}

bool R_PremultipliedDefaultTargetBound() {
	// The flag matters just while a render texture is the default and is bound; with the window's
	// framebuffer the answer is false.
	return r_defaultTargetPremultiplied && r_defaultFramebufferBound && r_defaultFramebuffer != 0;
}

// Must accompany binds that enter or leave the default framebuffer, or the premultiplied answer
// goes stale and blending state is not re-applied.
void R_TrackDefaultFramebufferBound(bool bound) {
	const bool before = R_PremultipliedDefaultTargetBound();
	r_defaultFramebufferBound = bound;
	if (R_PremultipliedDefaultTargetBound() != before) {
		RT_RequestForcedState();
	}
}
