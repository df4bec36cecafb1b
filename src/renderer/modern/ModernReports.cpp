/*
 * Prints one fixed clustered lighting line, with zero counts throughout.
 */
#include "renderer/modern/ModernReports.h"

#include "engine/common/Common.h"

void R_ModernClusteredLighting_PrintGfxInfo() {
	common->Printf("Renderer clustered lighting: req=0 valid=0 grids=0 lights=0 clusters=0 status='not built'\n");
}
