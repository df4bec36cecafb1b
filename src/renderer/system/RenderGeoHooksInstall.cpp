#include "renderer/system/RenderGeoHooksInstall.h"

// Until the triangle-surface geometry lands there are no hooks to install.
void R_InstallRenderGeoHooks() {}
