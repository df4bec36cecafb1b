#include "renderer/classic/ClassicSelfTests.h"

#include "renderer/system/standins/RenderStandIns.h"

bool R_GpuSkinning_RunSelfTest() {
	return R_StandInSelfTest("RendererGpuSkinning", "the GPU-skinning contract");
}

bool RendererClassicSpecialFrameDomain_RunSelfTest() {
	return R_StandInSelfTest("RendererClassicSpecialFrameDomain", "the classic special-frame domain");
}

bool RendererGeometryResource_RunSelfTest() {
	return R_StandInSelfTest("RendererGeometryResource", "the geometry-resource packet builder");
}
