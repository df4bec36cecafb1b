/*
 * Runs one headset frame through the render system's size state. SetVRFrame accepts or refuses the
 * frame, BeginVRFrame saves the window's sizes, SetVRRenderTarget switches between the screen (-1)
 * and the eyes (0 and 1), EndVRFrame returns to the screen and FinishVRFrame restores the window.
 * An active vrFrame is what enables the later steps, so refusing a frame just means leaving it
 * zeroed. Target creation and the back-end table serve these steps.
 */
#include "renderer/vr/VRFrame.h"

#include <cstring>

#include "engine/common/Common.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/world/view/FrameData.h"

/*
	The VR frame: the render system renders the frame into a virtual screen target and, for stereo
	frames, into one target per eye, switching the frame's whole size state to the target being
	drawn, and gives the window its state back when the frame ends.
*/

namespace {

const int VR_MIN_TARGET_SIDE = 64;
const int VR_MAX_TARGET_SIDE = 8192;

// The bytes of the frame the render system decides on; the rest is the back end's.
const size_t VR_FRAME_OWN_BYTES = 16;

// Limits are inclusive, and the longer side must also fit the device: 8192 by 4096 is refused when
// the maximum texture size is 4096.
bool TargetSizeUsable(int width, int height) {
	if (width < VR_MIN_TARGET_SIDE || width > VR_MAX_TARGET_SIDE || height < VR_MIN_TARGET_SIDE ||
	    height > VR_MAX_TARGET_SIDE) {
		return false;
	}
	return (width > height ? width : height) <= glConfig.maxTextureSize;
}

struct vrTargetNames_t {
	const char *color;
	const char *depth;
	const char *label;
};
// Indexed like tr.vrTargets: 0 is the screen, and an eye is at its number plus one.
const vrTargetNames_t vrTargetNames[3] = {
	{"_vrScreenColor", "_vrScreenDepth", "velMor VR virtual screen"},
	{"_vrEyeColor0", "_vrEyeDepth0", "velMor VR left eye"},
	{"_vrEyeColor1", "_vrEyeDepth1", "velMor VR right eye"},
};

bool StereoFrameActive() {
	return tr.vrFrame.active != 0 && tr.vrFrame.stereo != 0;
}

} // namespace

// Creates the target on first use and afterwards resizes it only when the size differs. A failed
// creation leaves the slot null, so the next call tries again.
kaRenderTexture *R_VR_EnsureTarget(int index, int width, int height) {
	if (index < 0 || index > 2) {
		return nullptr;
	}
	kaRenderTexture *&slot = tr.vrTargets[index];
	if (slot != nullptr) {
		if (slot->GetWidth() != width || slot->GetHeight() != height) {
			renderSystem->ResizeRenderTexture(slot, width, height);
		}
		return slot;
	}
	const vrTargetNames_t &names = vrTargetNames[index];
	kaImageOpts colorOpts;
	colorOpts.textureType = TT_2D;
	colorOpts.format = FMT_RGBA8;
	colorOpts.width = width;
	colorOpts.height = height;
	colorOpts.numLevels = 1;
	// Copied from the colour options so that both attachments have the same size and level count.
	kaImageOpts depthOpts = colorOpts;
	depthOpts.format = FMT_DEPTH_STENCIL;
	kaImage *color = renderSystem->CreateImage(names.color, &colorOpts, TF_LINEAR);
	kaImage *depth = renderSystem->CreateImage(names.depth, &depthOpts, TF_LINEAR);
	if (color == nullptr || depth == nullptr) {
		return nullptr;
	}
	slot = renderSystem->CreateRenderTexture(color, depth);
	if (slot != nullptr) {
		renderSystem->SetRenderTextureDebugName(slot, names.label);
	}
	return slot;
}

void kaRenderSystemLocal::SetVRFrame(const renderVRFrame_s *frame) {
	// Cleared first, so each early return below leaves VR off for the frame.
	std::memset(&vrFrame, 0, sizeof(vrFrame));
	if (frame == nullptr) {
		return;
	}
	// Comes before the active test, so an inactive frame can still ask for the images to be
	// released.
	if (frame->ReleasesImagesFirst()) {
		if (!glConfig.isInitialized) {
			return;
		}
		r_vrBackend->releaseImages();
	}
	if (frame->active == 0 || !glConfig.isInitialized || !r_vrBackend->canPresent()) {
		return;
	}
	if (!TargetSizeUsable(frame->screenWidth, frame->screenHeight)) {
		return;
	}
	if (r_vrBackend->ownsTargets()) {
		// The back end gets a copy it may alter. An unusable eye size costs only stereo, not the
		// whole frame.
		renderVRFrame_s copy = *frame;
		if (copy.stereo != 0 && !TargetSizeUsable(copy.eyeWidth, copy.eyeHeight)) {
			copy.stereo = 0;
		}
		if (r_vrBackend->prepareTargets(copy)) {
			// The back end decides the frame's own part; what follows is carried as the VR system gave it.
			vrFrame = *frame;
			// Only the first VR_FRAME_OWN_BYTES come from the copy, so the order of the record's
			// leading fields matters here.
			std::memcpy(&vrFrame, &copy, VR_FRAME_OWN_BYTES);
		}
		return;
	}
	if (frame->renderSystemScreen == 0 || R_VR_EnsureTarget(0, frame->screenWidth, frame->screenHeight) == nullptr) {
		return;
	}
	vrFrame = *frame;
	if (vrFrame.stereo != 0) {
		const bool eyes = frame->eyeImages[0] != 0 && frame->eyeImages[1] != 0 &&
		                  TargetSizeUsable(frame->eyeWidth, frame->eyeHeight) &&
		                  R_VR_EnsureTarget(1, frame->eyeWidth, frame->eyeHeight) != nullptr &&
		                  R_VR_EnsureTarget(2, frame->eyeWidth, frame->eyeHeight) != nullptr;
		// If either eye lacks an image or a target, the frame goes on with the screen alone.
		if (!eyes) {
			vrFrame.stereo = 0;
		}
	}
}

bool kaRenderSystemLocal::BeginVRFrame(int &width, int &height) {
	std::memset(&vrFrameResult, 0, sizeof(vrFrameResult));
	// -2 matches no target, so the first SetVRRenderTarget(-1) does its work instead of returning
	// as already current.
	vrEye = -2;
	if (vrFrame.active == 0) {
		vrEye = -1;
		R_SetVRSwapIntervalBypass(false);
		return false;
	}
	// A tiled capture reads the window; the headset frame is dropped for it.
	if (tiledViewport[0] != 0) {
		std::memset(&vrFrame, 0, sizeof(vrFrame));
		vrEye = -1;
		return false;
	}
	R_SetVRSwapIntervalBypass(true);
	// Saved before width and height, which are both input and output, are replaced by the screen
	// target's size.
	vrSavedWindowSize[0] = width;
	vrSavedWindowSize[1] = height;
	std::memcpy(vrSavedUIViewport, glConfig.uiViewport, sizeof(vrSavedUIViewport));
	width = vrFrame.screenWidth;
	height = vrFrame.screenHeight;
	glConfig.uiViewport[0] = 0;
	glConfig.uiViewport[1] = 0;
	glConfig.uiViewport[2] = width;
	glConfig.uiViewport[3] = height;
	vrFrameResult.began = 1;
	return true;
}

void kaRenderSystemLocal::ApplyVRTargetExtent(int width, int height) {
	renderCrops[0].x = 0;
	renderCrops[0].y = 0;
	renderCrops[0].width = width;
	renderCrops[0].height = height;
	glConfig.windowWidth = width;
	glConfig.windowHeight = height;
	glConfig.uiViewport[0] = 0;
	glConfig.uiViewport[1] = 0;
	glConfig.uiViewport[2] = width;
	glConfig.uiViewport[3] = height;
	// Keeps the reciprocals finite for a zero size. For 1920 by 1080 the vector is 1/1920, 1/1080,
	// 1920, 1080.
	const float w = static_cast<float>(width > 0 ? width : 1);
	const float h = static_cast<float>(height > 0 ? height : 1);
	postProcessSourceSize = kaVec4(1.0f / w, 1.0f / h, w, h);
	R_TemporalPresentation_SetVRExtent(width, height);
}

// Returns true if the target is already current, and false for an eye outside a stereo frame or
// while a render crop is open, since the switch rewrites crop 0.
bool kaRenderSystemLocal::SetVRRenderTarget(int eye) {
	if (vrFrame.active == 0 || eye < -1 || eye > 1 || (eye >= 0 && vrFrame.stereo == 0)) {
		return false;
	}
	if (eye == vrEye) {
		return true;
	}
	if (currentRenderCrop != 0) {
		common->Warning("SetVRRenderTarget( %d ): a render crop is open", eye);
		return false;
	}
	// GUI drawing gathered so far belongs to the old target, so it is emitted before the switch
	// command is queued.
	if (guiModel != nullptr) {
		guiModel->EmitFullScreen();
		guiModel->Clear();
	}
	currentRenderTexture = nullptr;
	const int width = eye >= 0 ? vrFrame.eyeWidth : vrFrame.screenWidth;
	const int height = eye >= 0 ? vrFrame.eyeHeight : vrFrame.screenHeight;
	vrEye = eye;
	ApplyVRTargetExtent(width, height);
	if (frameData != nullptr) {
		vrTargetCommand_t *cmd = static_cast<vrTargetCommand_t *>(R_GetCommandBuffer(sizeof(vrTargetCommand_t)));
		cmd->commandId = BECMD_VR_TARGET;
		cmd->eye = eye;
		cmd->width = width;
		cmd->height = height;
		cmd->temporalAARequested = R_TemporalPresentation_TemporalAARequested();
		if (R_ScenePackets_FrontEndCaptureRequired()) {
			R_ScenePackets_AddRenderTargetOp();
		}
	}
	if (eye == 0) {
		vrFrameResult.leftEyeRendered = 1;
	} else if (eye == 1) {
		vrFrameResult.rightEyeRendered = 1;
	}
	return true;
}

// Also selects the screen if no target was chosen, as vrEye is then still -2. Must run before
// FinishVRFrame, which clears the active frame.
void kaRenderSystemLocal::EndVRFrame() {
	if (vrFrame.active == 0) {
		return;
	}
	if (vrEye != -1) {
		renderSystem->SetVRRenderTarget(-1);
	}
	vrFrameResult.frameCount = frameCount;
}

// Puts back the saved window sizes, including any published during the frame. The frame result is
// left alone and stays readable until the next BeginVRFrame.
void kaRenderSystemLocal::FinishVRFrame() {
	if (vrFrame.active == 0) {
		return;
	}
	glConfig.windowWidth = vrSavedWindowSize[0];
	glConfig.windowHeight = vrSavedWindowSize[1];
	std::memcpy(glConfig.uiViewport, vrSavedUIViewport, sizeof(vrSavedUIViewport));
	renderCrops[0].x = 0;
	renderCrops[0].y = 0;
	renderCrops[0].width = vrSavedWindowSize[0];
	renderCrops[0].height = vrSavedWindowSize[1];
	std::memset(&vrFrame, 0, sizeof(vrFrame));
	vrEye = -1;
}

void kaRenderSystemLocal::GetVRFrameResult(renderVRFrameResult_s &result) {
	result = vrFrameResult;
}

bool kaRenderSystemLocal::GetVRGraphicsBinding(renderVRGraphicsBinding_s &binding) {
	if (!glConfig.isInitialized) {
		std::memset(&binding, 0, sizeof(binding));
		return false;
	}
	return r_vrBackend->queryGraphicsBinding(binding);
}

// During a VR frame glConfig holds the target's size, so a new window size goes into the saved
// copy and takes effect in FinishVRFrame.
void R_VR_PublishWindowSize(int width, int height) {
	if (tr.vrFrame.active != 0 && width > 0 && height > 0) {
		tr.vrSavedWindowSize[0] = width;
		tr.vrSavedWindowSize[1] = height;
	}
}

void R_VR_PublishUIViewport(int x, int y, int width, int height) {
	if (tr.vrFrame.active != 0) {
		tr.vrSavedUIViewport[0] = x;
		tr.vrSavedUIViewport[1] = y;
		tr.vrSavedUIViewport[2] = width;
		tr.vrSavedUIViewport[3] = height;
	}
}

bool R_VR_FrameActive() {
	return tr.vrFrame.active != 0;
}

// -1 covers the screen target, a mono frame and no VR frame alike.
int R_VR_FrontEndEye() {
	return StereoFrameActive() && (tr.vrEye == 0 || tr.vrEye == 1) ? tr.vrEye : -1;
}

// Reserves four keys per frame so that the eyes do not share one: frame 10 gives 40 outside the
// eyes, 41 for the left and 42 for the right. Widening before the multiplication avoids int
// overflow.
int64_t R_VR_EyeSubviewFrameKey() {
	const int64_t key = static_cast<int64_t>(tr.frameCount) * 4;
	return StereoFrameActive() && (tr.vrEye == 0 || tr.vrEye == 1) ? key + tr.vrEye + 1 : key;
}

// The frame is made inactive and the back end shut down before the targets go. Nulling each slot
// lets R_VR_EnsureTarget create it anew.
void R_VR_DestroyTargets() {
	std::memset(&tr.vrFrame, 0, sizeof(tr.vrFrame));
	r_vrBackend->shutdownTargets();
	for (kaRenderTexture *&target : tr.vrTargets) {
		if (target != nullptr) {
			renderSystem->DestroyRenderTexture(target);
			target = nullptr;
		}
	}
}
