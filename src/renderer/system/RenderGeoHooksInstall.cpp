#include "renderer/system/RenderGeoHooksInstall.h"

#include "renderer/system/RenderStandIns.h"

// Until the triangle-surface geometry lands there are no hooks to install.
void R_InstallRenderGeoHooks() {
	R_StandInReached("R_InstallRenderGeoHooks");
}
