#pragma once

// The VR frame and the pending render-texture deletes of the frame's end, until they land: no VR
// frame is ever active and no render texture waits.

// May replace the frame size with the VR target's; whether a VR frame is active.
bool R_BeginVRFrame(int &width, int &height);
void R_EndVRFrame();
void R_FinishVRFrame();
bool R_VR_FrameActive();
