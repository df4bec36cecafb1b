#pragma once

// The shadow planner's self-tests. The projected diagnostic says it is missing and fails until it lands.
bool RendererShadowPlanner_RunSelfTest();
bool RendererShadowProjectedDiagnostic_RunSelfTest();
