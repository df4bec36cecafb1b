#include "renderer/system/RenderSystemStandIns.h"

#include "lib/strings/Str.h"
#include "renderer/system/RenderStandIns.h"

void R_VR_DestroyTargets() {
	R_StandInReached("R_VR_DestroyTargets");
}
