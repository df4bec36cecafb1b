#pragma once

// Installs the render-geometry hooks the triangle-surface code calls back through.
void R_InstallRenderGeoHooks();
