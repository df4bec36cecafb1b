#pragma once

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"

// The loading screen's level shot, expanded in memory to the window's shape and uploaded as a
// renderer image. One is kept, so it can be uploaded again after the renderer restarts.
// Pixel buffers are tightly packed RGBA rows.
struct sessionLoadingBackground_t {
	kaStr name; // image name; empty when there is none
	kaList<uint8_t> pixels{16};
	int width = 0;
	int height = 0;
	int uploadRestartCount = 0; // the renderer's restart count at the last upload that worked
};

// The stored background, for the session's own checks.
const sessionLoadingBackground_t &Session_LoadingBackground();

// Path of an existing image file for an image name: the name as given, its extension in lower case,
// then the other picture extensions.
bool Session_ResolveImageFilePath(const char *name, kaStr &out);
// Path of an existing image named like the resolved one with suffix appended to its base name.
bool Session_ResolveSiblingImageFilePath(const char *resolvedPath, const char *suffix, kaStr &out);

// The pixel helpers ignore arguments they cannot honour: a source that does not fit whole is not
// copied at all.
void Session_BlitRGBA(uint8_t *dst, int dstWidth, int dstHeight, int x, int y, const uint8_t *src, int srcWidth,
                      int srcHeight);
// A new buffer (free it with R_StaticFree) holding the rectangle at (x, y) scaled to the output
// size; null when it cannot be made.
uint8_t *Session_CreateResampledImageRegion(const uint8_t *src, int srcWidth, int srcHeight, int x, int y, int width,
                                            int height, int outWidth, int outHeight);
void Session_ReplicateRowIntoRect(uint8_t *buffer, int width, int height, int srcRow, int dstRow, int copyWidth,
                                  int rowCount);
void Session_ReplicateColumnIntoRect(uint8_t *buffer, int width, int height, int srcColumn, int dstColumn,
                                     int columnCount, int rowCount);

bool Session_UploadLoadingBackground();
// Forgets the stored background; with releaseImage, its renderer image is blanked to one black
// pixel so nothing keeps showing it.
void Session_ReleaseLoadingBackground(bool releaseImage);

// Expands the background picture to the window's shape. True with the uploaded image's name; false
// when the plain picture is to be shown, with any stored background released.
bool Session_ComposeExpandedLoadingBackground(const char *background, kaStr &outName);
// Uploads the stored background again when the renderer restarted since its upload.
void Session_RestoreLoadingBackgroundAfterVideoRestart();
