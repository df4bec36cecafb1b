#include "renderer/materials/ResourceTable.h"

#include "renderer/system/RenderStandIns.h"

void R_MaterialResourceTable_Shutdown() {
	R_StandInReached("R_MaterialResourceTable_Shutdown");
}

void R_PurgeFramebufferCopyFBOs() {
	R_StandInReached("R_PurgeFramebufferCopyFBOs");
}
