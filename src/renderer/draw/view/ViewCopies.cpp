#include "renderer/draw/view/ViewCopies.h"

#include "renderer/system/standins/RenderStandIns.h"

// Until the copies land nothing is copied.
kaImage *RB_CopyWindowToPortalSkyBackdrop(const kaScreenRect &) {
	R_StandInReached("RB_CopyWindowToPortalSkyBackdrop");
	return nullptr;
}
void RB_CaptureCurrentRenderImage(int, int) {
	R_StandInReached("RB_CaptureCurrentRenderImage");
}
void RB_CaptureCurrentDepthImage(int, int) {
	R_StandInReached("RB_CaptureCurrentDepthImage");
}
