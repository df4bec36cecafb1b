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
