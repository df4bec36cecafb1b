// The stand-in world's demo commands: the map load, portal states and views, read back in the
// same form.

#include "engine/save/DemoFile.h"
#include "renderer/RenderWorld.h"

// STUB(issue59-standin)
void kaRenderWorldStandIn::RenderScene(const renderView_s &) {
	numScenesRendered++;
}
void kaRenderWorldStandIn::StartWritingDemo(kaDemoFile *) {}
void kaRenderWorldStandIn::StopWritingDemo() {}
void kaRenderWorldStandIn::WriteDemoKeyframe(bool) {}
bool kaRenderWorldStandIn::ProcessDemoCommand(kaDemoFile *, renderView_s *, int *) {
	return false;
}
void kaRenderWorldStandIn::SetPortalState(int, int) {}
int kaRenderWorldStandIn::GetPortalState(int) const {
	return 0;
}
void R_WriteDemoGuiModelStandIn(kaDemoFile *) {}
void R_WriteDemoEndFrame(kaDemoFile *) {}
