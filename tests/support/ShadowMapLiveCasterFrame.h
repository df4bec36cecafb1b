#pragma once

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderSystemLocal.h"

// Makes casters changed at or after `since` (0 or more) count as dynamic, through the frame start
// itself: a first frame without a measured delta opens the widest window, 500 frames back from
// the frame count.
inline void ShadowMapTest_SetLiveCasterSince(int since) {
	R_ShadowMapResetFrameTiming();
	if (since <= 0) {
		return;
	}
	const int saved = tr.frameCount;
	tr.frameCount = since + 500;
	R_ShadowMapBeginFrame(0);
	tr.frameCount = saved;
}
