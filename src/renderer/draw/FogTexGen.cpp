/*
 * Storage for four shared planes, value-initialised at startup.
 */
#include "renderer/draw/FogTexGen.h"

kaPlane fogTexGenPlanes[4] = {};
