#pragma once

#include <cstdint>

// Writes RGBA8 pixels as an uncompressed 32-bit TGA (type 2, pixels blue, green, red, alpha) through
// the file system under the root named by basePath. The rows are stored in the order given: with
// flipVertical the descriptor marks them bottom-up (as GL reads them), else top-down. True only
// when every byte was written; nothing is written for a size the format cannot hold.
bool R_WriteTGA(const char *name, const uint8_t *rgba, int width, int height, bool flipVertical,
                const char *basePath = "fs_savepath");
