/*
 * Answers each VR call idly: no frame begins, sizes stay untouched.
 */
#include "renderer/system/RenderFrameStandIns.h"

bool R_BeginVRFrame(int &, int &) {
	return false;
}

void R_EndVRFrame() {}

void R_FinishVRFrame() {}

bool R_VR_FrameActive() {
	return false;
}
