/*
 * Hands the material resource table's test to R_StandInSelfTest and returns its answer.
 */
#include "renderer/materials/MaterialSelfTests.h"

#include "renderer/system/RenderStandIns.h"

bool RendererMaterialResourceTable_RunSelfTest() {
	return R_StandInSelfTest("RendererMaterialResourceTable", "the material resource table");
}
