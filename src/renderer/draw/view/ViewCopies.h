#pragma once

class kaImage;
class kaScreenRect;

// Copies of what the view has drawn so far, for the passes that read it back.

// The window rectangle of viewport (offset by the renderer's viewport offset) in the scratch image
// "_scenePortalSkyBackdrop"; null for an empty rectangle or when the image or the copy fails.
kaImage *RB_CopyWindowToPortalSkyBackdrop(const kaScreenRect &viewport);
// Copies the current colour buffer from the viewport's lower-left corner into "_currentRender" and
// marks it copied; a target that draws into "_currentRender" itself needs no copy.
void RB_CaptureCurrentRenderImage(int width, int height);
// The same for the depth buffer and "_currentDepth".
void RB_CaptureCurrentDepthImage(int width, int height);
