/*
 * Provides a world that draws nothing and just remembers which map it holds, plus a light grid
 * bake that reports no loaded world and fails.
 */
#include "renderer/RenderWorld.h"

#include "engine/files/FileSystem.h"
#include "engine/framework/Common.h"
#include "lib/Str.h"
#include "renderer/RenderSystem.h"

namespace {

class kaRenderWorldStandIn : public kaRenderWorld {
public:
	bool InitFromMap(const char *mapName) override {
		if (mapName == nullptr || mapName[0] == '\0') {
			worldName = "";
			return true;
		}
		kaStr procName = mapName;
		procName.SetFileExtension("proc");
		// No buffer is passed, so the call serves as an existence test and -1 means missing. A
		// failed load also forgets the previous world's name.
		if (fileSystem == nullptr || fileSystem->ReadFile(procName.c_str(), nullptr, nullptr) == -1) {
			common->Printf("kaRenderWorldLocal::InitFromMap: %s not found\n", procName.c_str());
			worldName = "";
			return false;
		}
		worldName = mapName;
		return true;
	}
	void FreeDefs() override {}

private:
	kaStr worldName;
};

} // namespace

kaRenderWorld *R_AllocRenderWorldStandIn() {
	return new kaRenderWorldStandIn;
}

bool kaRenderSystem::BakeCurrentLightGrids(const lightGridBakeOptions_s &, const char *) {
	common->Printf("bakeLightGrids: no primary world/view loaded.\n");
	return false;
}
