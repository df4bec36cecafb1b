#pragma once

// The shadow planner's self-tests. The projected diagnostic says it is missing and fails until it lands.
bool RendererShadowPlanner_RunSelfTest();
bool RendererShadowProjectedDiagnostic_RunSelfTest();
// The probe atlas's: the pixel transfer with a modern context, then packing and slot choice.
bool RendererSpecularProbeAtlas_RunSelfTest();
struct modernSpecularProbeAtlasPlacement_s;
// Tests: may move a slot's placement before it is checked.
extern void (*rb_probeAtlasSelfTestPlacementHook)(int slot, modernSpecularProbeAtlasPlacement_s &placement);
