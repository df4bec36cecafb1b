#include "renderer/system/RenderSystemStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/system/RenderStandIns.h"

void R_FreeModelVertexCaches() {
	R_StandInReached("FreeModelVertexCaches");
}
