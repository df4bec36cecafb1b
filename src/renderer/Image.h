#pragma once

#include <cstdint>

// Loads an image file as 8-bit RGBA pixels; pixels stay null when it fails. Free them with
// R_StaticFree.
void R_LoadImage(const char *name, uint8_t **pixels, int *width, int *height, int64_t *timestamp,
                 bool makePowerOf2);
void R_StaticFree(void *data);
