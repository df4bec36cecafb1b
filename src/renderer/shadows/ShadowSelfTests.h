#pragma once

// The shadow planner's self-tests. Until their subsystems land each says what is missing and fails.
bool RendererShadowPlanner_RunSelfTest();
bool RendererShadowProjectedDiagnostic_RunSelfTest();
