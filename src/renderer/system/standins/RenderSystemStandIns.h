#pragma once

// The render system's own services whose subsystems have not landed.

// The model manager's vertex caches.
void R_FreeModelVertexCaches();
