#pragma once

/*
	The linear form of the screenshot command: the composed HDR scene ("hybridSceneColor") as a PFM
	file of little-endian RGB floats, rows from the bottom, under the save path's screenshots folder.
	The file appears whole or not at all: it is written under a staging name and renamed over the
	old one.
*/

// True when the file was written; prints the outcome.
bool R_ModernGLExecutor_LinearScreenshot(const char *path);

// The names the command accepts: "screenshots/<name>.pfm" (folder and extension in any case), with
// no "..", ':' or '\'.
bool R_LinearScreenshot_PathValid(const char *path);
// The PFM header of a width x height image into out; its length, or -1 when out is too small.
int R_LinearScreenshot_Header(int width, int height, char *out, int size);
