#include "renderer/draw/DrawReports.h"

#include "engine/common/Common.h"

void R_Volumetric_PrintStatus() {
	common->Printf("Volumetric lighting: requested=0 leaf=0 master=0 (not built)\n");
}
