#pragma once

#include "lib/strings/Str.h"

// Finds the vertex and fragment sources of a GLSL program name: a file name with or without
// extension and glprogs/ folder, or the built-in "_retained/modelResolve". The paths and texts of
// the pair found go out; texts and lengths are cleared on entry, paths only change on success.
// The found flag tells a program with one of its two sources from a missing one. A null name is an
// empty one.
bool R_FindGLSLSourcePair(const char *programName, kaStr &vertexPath, kaStr &fragmentPath, kaStr &vertexText,
                          kaStr &fragmentText, int *vertexLength = nullptr, int *fragmentLength = nullptr,
                          bool *found = nullptr);
// Slashes for backslashes, and the "glprogs/" folder in front unless the path starts with it.
kaStr RB_NormalizeGLSLPath(const char *path);

// The longest program text read, GLSL or ARB: the longest real one is a few kilobytes, and a
// driver's compiler can take gigabytes of memory for a text of megabytes.
const int R_MAX_PROGRAM_TEXT = 1024 * 1024;
// True, with one warning naming the file, when a program file is longer than R_MAX_PROGRAM_TEXT:
// its reader treats it as missing. Only the length is asked, nothing is read.
bool R_ProgramFileTooLong(const char *path);
