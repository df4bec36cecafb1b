#pragma once

// Whether the back end's shadow-map resources (kind 0 the projected atlas, 1 the point-light cube
// maps) were made and proved to work. No shadow-map back end exists yet, so they never were; tests
// set the answer.
bool RB_ShadowMapResourcesKnownGood(int kind);
extern bool rb_shadowMapResourcesKnownGood;
