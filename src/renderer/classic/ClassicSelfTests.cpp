#include "renderer/classic/ClassicSelfTests.h"

#include "renderer/system/standins/RenderStandIns.h"

bool RendererGeometryResource_RunSelfTest() {
	return R_StandInSelfTest("RendererGeometryResource", "the geometry-resource packet builder");
}
