#pragma once

#include <cstdint>

// Decodes BC6H blocks (16 bytes each, row of blocks by row) into four half floats a texel (alpha
// 1.0), as the signed or the unsigned format; every mode, and the reserved ones as black. A size
// that is not a multiple of 4 keeps only the texels inside the image.
void BC6H_DecodeImage(const uint8_t *blocks, bool isSigned, uint16_t *rgba16fOut, int width, int height);
