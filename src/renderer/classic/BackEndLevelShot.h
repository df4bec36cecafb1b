#pragma once

struct viewDef_s;

// Fills the open level-shot depth request from a main view of exactly its size: windowDepth holds
// the view's depth-buffer values (0..1), viewport-sized, rows from the bottom. Each becomes the
// linear depth P14 / (2d - 1 + P10) of the view's projection, kept when above 0 and below 1048576
// and -1 otherwise, stored rows from the top. False when the request is not open or the view does
// not answer it.
bool RB_LevelShotStoreDepth(const viewDef_s &view, const float *windowDepth);
// The same for a view drawn on the device: its depth buffer read as floats.
void RB_LevelShotCaptureDepth(const viewDef_s *view);
