#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"

struct renderView_s;

/*
	Screenshots: captures of any size up to 16384 x 16384, rendered as a grid of window-sized tiles
	whose projection is shifted so that they join into one picture, read back piece by piece.
*/

static const int SCREENSHOT_MAX_SIDE = 16384;

// The last TakeScreenshot did not write its file.
extern bool r_screenshotCaptureFailed;

// Fills rgb (width x height x 3 bytes, rows from the bottom, no padding) with the tiled capture:
// the view rendered for every tile, or without one the whole game screen redrawn. Without a window
// (the dedicated server) the picture is black.
bool R_ReadTiledPixels(int width, int height, uint8_t *rgb, renderView_s *view);
// The tiled capture of a view in a caller buffer of width x height x 4 bytes, top-down RGBA.
void R_CaptureTiledPixelsRGBA(int width, int height, renderView_s *view, uint8_t *rgba);
// The next free name base + five digits + extension above lastNumber. False, with the name
// cleared, once every number is taken: a taken name is never handed out again.
bool R_ScreenshotFilename(int &lastNumber, const char *base, kaStr &name, const char *extension);
// The image form's file names: under "screenshots/", ending in ".tga" or ".png", with no "..",
// ':' or '\\' that could lead the write anywhere else.
bool R_ScreenshotImageFileIsValid(const char *file);
// The "screenshot" command.
void R_ScreenShot_f(const kaCmdArgs &args);
// Writes the window's stencil buffer to "screenshots/stencilShot.tga".
void R_StencilShot();

// The window rectangle (x, y, width, height, GL order) a view rectangle of the whole tiled picture
// takes in the current tile: shifted by the tile's offset, so each tile shows its part.
void R_TileViewport(int x, int y, int width, int height, int out[4]);
