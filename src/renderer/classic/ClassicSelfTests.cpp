#include "renderer/classic/ClassicSelfTests.h"

#include "renderer/system/standins/RenderStandIns.h"

bool R_GpuSkinning_RunSelfTest() {
	return R_StandInSelfTest("RendererGpuSkinning", "the GPU-skinning contract");
}
