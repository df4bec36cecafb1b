#pragma once

#include <cstdint>
#include <vector>

// Writes RGBA8 pixels as an uncompressed 32-bit TGA (type 2, pixels blue, green, red, alpha) through
// the file system under the root named by basePath. The rows are stored in the order given: with
// flipVertical the descriptor marks them bottom-up (as GL reads them), else top-down. True only
// when every byte was written; nothing is written for a size the format cannot hold.
bool R_WriteTGA(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                const char *basePath = "fs_savepath");

// Writes 8-bit RGB (bytesPerPixel 3) or RGBA (4) pixels as a PNG at the level of
// "image_pngCompressionLevel". The rows are given top-down, or bottom-up (as GL reads them) with
// flipVertical, and are always stored upright. On failure warns "R_WritePNG( name ): reason".
bool R_WritePNG(const char *name, const uint8_t *pixels, int width, int height, int bytesPerPixel,
                bool flipVertical, const char *basePath = "fs_savepath");
// RGBA8 pixels as a PNG when the name ends in ".png" (any case), else as a 32-bit TGA.
bool R_WriteImageFile(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                      const char *basePath = "fs_savepath");
// Encodes a PNG into memory at the given zlib level; empty with reason set on failure.
bool R_EncodePNG(const uint8_t *pixels, int width, int height, int bytesPerPixel, bool flipVertical, int level,
                 std::vector<uint8_t> &png, const char *&reason);
