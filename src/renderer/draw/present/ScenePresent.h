#pragma once

struct rbSceneScaleState_t;
struct viewDef_s;

// Presents the scene render target, current at the call, into the window at the view's place: at
// the view's viewport, or stretched from the scaled size over the viewport the scaling saved.
// Leaves the window bound with no render target current, no program and unit 0 unbound.
void RB_PresentSceneRenderTarget(const viewDef_s *view, const rbSceneScaleState_t &scale);
