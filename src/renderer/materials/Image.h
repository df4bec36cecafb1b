#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/codecs/ImageToolsAlloc.h"

// Loads an image file of the search chain as 8-bit RGBA pixels, rows from the top. A name without
// an extension is tried as ".tga"; uncompressed and run-length true-colour TGA files of 24 and 32
// bits are read. Pixels stay null (and the sizes 0) when it fails; a damaged file is warned about,
// a missing one is not. The time stamp, when asked for, is the file's, or -1 without a file.
// makePowerOf2 is not used. Free the pixels with R_StaticFree.
void R_LoadImage(const char *name, uint8_t **pixels, int *width, int *height, int64_t *timestamp,
                 bool makePowerOf2);

// Pixel buffers of the image code, and resampling.

// A new RGBA buffer of the output size (free it with R_StaticFree). Each output pixel averages the
// four source pixels at a quarter and three quarters of its footprint across and down. Null for
// null pixels, a size outside 1..32768, or a buffer above 256 MiB.
uint8_t *R_ResampleTexture(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight);
