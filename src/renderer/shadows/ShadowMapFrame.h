#pragma once

// The shadow-map frame. Until shadow maps land there is nothing to start.
void R_ShadowMapBeginFrame(int msec);
