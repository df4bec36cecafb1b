/*
 * Prints one fixed line; common must already be set.
 */
#include "renderer/draw/DrawReports.h"

#include "engine/common/Common.h"

void RB_GLPBR_PrintInfo() {
	common->Printf("OpenGL PBR: programs=0 draws=0 environment=0 (not built)\n");
}
