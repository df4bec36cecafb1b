/*
 * Records debug arrows and polygons without drawing them: each call raises its counters and
 * overwrites the last one of its kind, so only the newest can be read back.
 */
#include "renderer/world/RenderWorldLocal.h"

#include "engine/common/Common.h"
#include "lib/strings/Str.h"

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
