#pragma once

#include "lib/math/Plane.h"

// The fog pass's texture-generation planes in world space, set at the start of each fog light: 0
// the view depth (the fog image's S), 1 the view's horizontal axis, 2 the fog's entry plane (the
// enter image's T) and 3 the constant the enter image's S is read at. Back-end thread only.
extern kaPlane fogTexGenPlanes[4];
