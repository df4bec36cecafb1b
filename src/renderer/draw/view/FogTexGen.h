#pragma once

#include "lib/math/Plane.h"

// The fog pass's texture-generation planes in world space, set before it draws a surface's basic
// fog: 0 and 1 the fog image's S and T, 2 and 3 the enter image's S and T. Back-end thread only.
extern kaPlane fogTexGenPlanes[4];
