#pragma once

#include <cstdint>

// In-place turns of tightly packed RGBA8 pictures, rows from the top.

// Transposes a square picture: rows become columns.
void R_RotatePic(uint8_t *pixels, int size);
// Mirrors left to right.
void R_HorizontalFlip(uint8_t *pixels, int width, int height);
// Mirrors top to bottom.
void R_VerticalFlip(uint8_t *pixels, int width, int height);

// The next smaller mip level of an RGBA8 picture (each side halved, at least 1) as new R_StaticAlloc
// pixels, or null for null pixels or a size outside 1..32768. Each texel is the 2 by 2 box of the
// level above, indexes clamped at the last row and column: R_MipMap averages the bytes as they are,
// (sum + 2) >> 2; the others average colour in linear light, through a 2.2 power curve
// (R_MipMapWithGamma) or the sRGB transfer curve (R_MipMapWithSRGB), and alpha as it is.
uint8_t *R_MipMap(const uint8_t *pixels, int width, int height);
uint8_t *R_MipMapWithGamma(const uint8_t *pixels, int width, int height);
uint8_t *R_MipMapWithSRGB(const uint8_t *pixels, int width, int height);

// A new RGBA buffer of the output size from R_StaticAlloc, resampled from the input; null for null
// pixels, a size outside 1..32768, or a buffer above 256 MiB.
uint8_t *R_ResampleTexture(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight);
