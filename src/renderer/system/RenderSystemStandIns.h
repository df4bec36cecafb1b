#pragma once

// The render system's own services whose subsystems have not landed: VR targets.

// Releases the VR targets.
void R_VR_DestroyTargets();
