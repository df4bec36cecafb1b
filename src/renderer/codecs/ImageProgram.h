#pragma once

#include <cstdint>

#include "lib/strings/Str.h"

// Image programs: an image name, or a function over image programs, as materials write them
// ("heightmap( textures/x_h, 4 )", "addnormals( a, heightmap( b, 2 ) )"). Spacing is free and
// function names are compared without regard to case. The functions:
//   heightmap( image, scale )         normal map of the image's brightness; declares usage 3
//   addnormals( a, b )                two normal maps combined; declares usage 3
//   add( a, b )                       sum per channel, saturating at 255
//   scale( image, r [, g, b, a] )     each channel times its factor (missing factors 1), clamped
//   invertColor( image )              255 - colour, alpha kept
//   invertAlpha( image )              255 - alpha, colour kept
//   makeIntensity( image )            red into all four channels; declares usage 9
//   makeAlpha( image )                alpha from the average colour, colour white; declares usage 10
//   downsize( image, n )              n mip halvings (at most 15)
//   packORM( ao, roughness, metallic ) the three red channels into red, green and blue, alpha 255,
//                                     at the largest input's size
//   packORMH( orm, height )           height's red into orm's alpha, at orm's size
// Inside a program "_white" and "_black" are constant images of the size the other inputs give; a
// second input of another size is resampled to the first's. More than 16 nested calls, an unknown
// function, a wrong argument count or a bad number fail the program.
constexpr int IMAGE_PROGRAM_MAX_DEPTH = 16;

// Evaluates a program. The time is set to 0 first and becomes the newest source's. With pixelsOut
// null only the time (and usage) is found; otherwise the result is new R_StaticAlloc RGBA8 pixels
// with its size. A declared usage is written to usageInOut (when given). True when every source
// was found and the program evaluated.
bool R_LoadImageProgram(const char *program, uint8_t **pixelsOut, int *widthOut, int *heightOut, int64_t *timeOut,
                        int *usageInOut);

// The source files of a program that exist outside archives, comma-separated, each once; returns
// their count (0, with the list empty, for a program that does not parse).
int R_DescribeLooseImageSources(const char *program, kaStr &listOut);
