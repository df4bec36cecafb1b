#include "renderer/shadows/ShadowReports.h"

#include "engine/common/Common.h"

void R_Parallax_PrintInfo() {
	common->Printf("Parallax: draws=0 (not built)\n");
}
