#pragma once

#include <cstdint>

/*
	What the graphics report reads of the modern GL path: the executor and clustered lighting (the
	upload manager's and the render graph's resources read their own statistics). Until those land
	their statistics are all zero and their report lines print those zeros.
*/

void R_ModernGLExecutor_PrintGfxInfo();
void R_ModernClusteredLighting_PrintGfxInfo();
// Whether the executor would take the visible frame's post-processing: never while a skip
// switch or a shared classic domain holds it, always with r_rendererModernVisible, else as the
// bootstrap promotes it.
bool R_ModernGLExecutor_ModernVisibleRequestedForPost();

// Drops the executor's cached draw and submit plans.
void R_ModernGLExecutor_InvalidatePlans();
