/*
 * Each function here frees or rebuilds nothing itself; it just hands a fixed name to
 * R_StandInReached, one name per function.
 */
#include "renderer/system/RenderSystemStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/system/RenderStandIns.h"

void R_VR_DestroyTargets() {
	R_StandInReached("R_VR_DestroyTargets");
}

void R_FreeModelVertexCaches() {
	R_StandInReached("FreeModelVertexCaches");
}

void R_FreeDerivedData() {
	R_StandInReached("R_FreeDerivedData");
}

void R_RegenerateWorld() {
	R_StandInReached("R_RegenerateWorld_f");
}
