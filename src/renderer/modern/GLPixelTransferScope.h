#pragma once

// Pixel transfers (uploads and read-backs) inside the scope run on unit 0 with the pixel-store
// parameters at their defaults (alignments 1, the rest 0) and no pixel buffers bound; the scope
// puts the active unit, unit 0's 2D, cube, 3D and array bindings, both pixel buffers and all 16
// pixel-store parameters back as it found them.
class kaGLPixelTransferScope {
public:
	kaGLPixelTransferScope();
	~kaGLPixelTransferScope();
	kaGLPixelTransferScope(const kaGLPixelTransferScope &) = delete;
	kaGLPixelTransferScope &operator=(const kaGLPixelTransferScope &) = delete;

private:
	int activeUnit = 0;
	int bindings[4] = {};
	int packBuffer = 0;
	int unpackBuffer = 0;
	int store[16] = {};
};
