#pragma once

// Checks shared by the compiled world reader and the world cache: whatever passes them can be
// walked and drawn without running out of bounds or for ever.

#include "lib/geometry/Bounds.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Vector.h"

struct areaNode_t;

const int RENDER_WORLD_MAX_SAFE_STRING = 4096;
const int RENDER_WORLD_MAX_AREAS = 4096;
const int RENDER_WORLD_MAX_PORTALS = 16384;
const int RENDER_WORLD_MAX_AREA_NODES = 1048576;
const int RENDER_WORLD_MAX_PORTAL_POINTS = 4096;
const int RENDER_WORLD_MAX_NODE_DEPTH = 1024;
const float RENDER_WORLD_MAX_COORD = 1e9f;

// Not null, 1 to 4096 characters, no control character (bytes from 128 up pass).
bool R_RenderWorld_IsSafeString(const char *text);
// Every component finite and at most 1e9 in magnitude.
bool R_RenderWorld_IsValidVector(const kaVec3 &v);
// 3 to 4096 valid points that do not all lie on one line.
bool R_RenderWorld_IsValidWinding(const kaWinding &w);
bool R_RenderWorld_IsValidBounds(const kaBounds &b);
// The area tree can be walked from node 0: sane planes, children in range, no cycle, no node
// left unreached and no path deeper than 1024.
bool R_RenderWorld_IsValidNodeGraph(const areaNode_t *nodes, int numNodes, int numAreas);
