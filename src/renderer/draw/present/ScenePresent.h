#pragma once

struct rbSceneScaleState_t;
struct viewDef_s;

// Presents the scene render target, current at the call, into the window at the view's place: at
// the view's viewport, or stretched from the scaled size over the viewport the scaling saved.
// Leaves the window bound with no render target current, no program and unit 0 unbound.
void RB_PresentSceneRenderTarget(const viewDef_s *view, const rbSceneScaleState_t &scale);
// The texture coordinates of the present quad's corners (0,0), (0,1), (1,1), (1,0) for a view drawn
// with a temporal jitter in pixels: the content shifted against the jitter and clamped to it.
void RB_PresentJitteredTexCoords(int contentWidth, int contentHeight, int sourceWidth, int sourceHeight,
                                 const float jitter[2], int destinationWidth, int destinationHeight, float st[4][2]);
