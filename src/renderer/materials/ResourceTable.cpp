#include "renderer/materials/ResourceTable.h"

#include "engine/common/Common.h"
#include "renderer/system/RenderStandIns.h"

void R_MaterialResourceTable_Shutdown() {
	R_StandInReached("R_MaterialResourceTable_Shutdown");
}

void R_MaterialResourceTable_PrintGfxInfo() {
	common->Printf("Material resource table: initialized=0 available=0 prepared=0 records=0 status='not built'\n");
}

void R_MaterialResourceTable_DumpLatest() {
	common->Printf("MaterialResourceTable dump: prepared=0 available=0 records=0 status='not built'\n");
}
