#pragma once

// The render system's own services whose subsystems have not landed: VR targets.

// Releases the VR targets.
void R_VR_DestroyTargets();
// The model manager's vertex caches, the worlds' derived data and their regeneration.
void R_FreeModelVertexCaches();
void R_FreeDerivedData();
void R_RegenerateWorld();
