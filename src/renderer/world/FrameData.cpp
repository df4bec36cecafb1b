#include "renderer/world/FrameData.h"

#include "renderer/system/RenderStandIns.h"

void R_ShutdownFrameData() {
	R_StandInReached("R_ShutdownFrameData");
}

void R_ShutdownStereoGuiShare() {
	R_StandInReached("R_ShutdownStereoGuiShare");
}

void R_InstallImageToolsHooks() {
	R_StandInReached("R_InstallImageToolsHooks");
}

int R_BackEndFrameDataSlot() {
	// No frame data is allocated yet, so every thread works on the first.
	return 0;
}
