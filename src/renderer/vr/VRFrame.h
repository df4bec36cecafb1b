#pragma once

#include <cstdint>

/*
	A headset frame as the VR system describes it to the render system before the frame begins
	(little-endian, 72 bytes). Everything from offset 32 on belongs to the renderer's VR back end
	and is carried unchanged.
*/
struct renderVRFrame_s {
	uint8_t active; // render this frame for VR
	uint8_t stereo; // render the two eyes as well
	uint8_t reserved[2];
	int32_t eyeWidth;
	int32_t eyeHeight;
	int32_t eyeImages[2]; // the VR system's eye image handles; non-zero for eye targets the render system owns
	int32_t screenWidth;  // the virtual screen
	int32_t screenHeight;
	int32_t renderSystemScreen; // non-zero: the render system provides the virtual screen target
	uint8_t backEndImages[32];  // image handles and mirror mode
	uint8_t backEndControl[8];  // [4]: release the VR images first

	bool ReleasesImagesFirst() const { return backEndControl[4] != 0; }
};
static_assert(sizeof(renderVRFrame_s) == 72);

// The graphics binding the VR back end hands the VR system; its layout is the back end's.
struct renderVRGraphicsBinding_s {
	uint8_t bytes[144];
};
static_assert(sizeof(renderVRGraphicsBinding_s) == 144);

// The VR frame as the window layer and the front end see it.
// A window resize or UI viewport change during a VR frame is kept for the window's state that
// the end of the frame restores.
void R_VR_PublishWindowSize(int width, int height);
void R_VR_PublishUIViewport(int x, int y, int width, int height);
// A VR frame is active.
bool R_VR_FrameActive();
// The eye (0 or 1) being rendered in a stereo VR frame, else -1.
int R_VR_FrontEndEye();
// frameCount x 4, plus 1 + the eye while an eye of a stereo frame is rendered: each eye gets its
// own cached subview captures.
int64_t R_VR_EyeSubviewFrameKey();
// Drops the VR frame, lets the back end release its targets and destroys the render system's.
void R_VR_DestroyTargets();
