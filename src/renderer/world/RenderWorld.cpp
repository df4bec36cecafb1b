#include "renderer/world/RenderWorldLocal.h"

#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "lib/strings/Str.h"

bool kaRenderWorldLocal::InitFromMap(const char *mapName) {
	demoWriteMapName = mapName != nullptr ? mapName : "";
	if (mapName == nullptr || mapName[0] == '\0') {
		FreeWorld();
		ClearWorld();
		CommonChildrenArea_r(&areaNodes[0]);
		worldName = "";
		return true;
	}
	kaStr procName = mapName;
	procName.SetFileExtension("proc");
	if (fileSystem == nullptr || fileSystem->ReadFile(procName.c_str(), nullptr, nullptr) == -1) {
		common->Printf("kaRenderWorldLocal::InitFromMap: %s not found\n", procName.c_str());
		worldName = "";
		return false;
	}
	// The loaders are not in place yet: the map gets the empty world.
	FreeWorld();
	ClearWorld();
	CommonChildrenArea_r(&areaNodes[0]);
	worldName = mapName;
	return true;
}

void kaRenderWorldLocal::DebugArrow(const kaVec4 &color, const kaVec3 &start, const kaVec3 &end, int size,
                                    const int lifetime) {
	debugCalls[DEBUG_ARROW]++;
	numDebugArrows++;
	lastDebugArrow = {color, start, end, size, lifetime};
}

void kaRenderWorldLocal::DebugPolygon(const kaVec4 &color, const kaWinding &winding, const int, const bool) {
	debugCalls[DEBUG_POLYGON]++;
	numDebugPolygons++;
	lastDebugPolygonColor = color;
	lastDebugPolygon = winding;
}
