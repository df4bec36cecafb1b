#include "renderer/system/standins/RenderSystemStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_FreeModelVertexCaches() {
	R_StandInReached("FreeModelVertexCaches");
}
