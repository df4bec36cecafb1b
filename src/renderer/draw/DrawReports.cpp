#include "renderer/draw/DrawReports.h"

#include "engine/common/Common.h"

void R_Volumetric_PrintStatus() {
	common->Printf("Volumetric lighting: requested=0 leaf=0 master=0 (not built)\n");
}

void RB_HDRPrintGfxInfo() {
	common->Printf("OpenGL HDR: linear=0 toneMap=0 auto=0 initialized=0 luminance=%.7f target=%.7f adapted=%.7f "
	               "effective=%.7f levels=0 async=0\n",
	               0.0, 0.0, 0.0, 0.0);
}

void RB_GLPBR_PrintInfo() {
	common->Printf("OpenGL PBR: programs=0 draws=0 environment=0 (not built)\n");
}
