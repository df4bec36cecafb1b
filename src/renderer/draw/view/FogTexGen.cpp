/*
 * Holds the storage for the fog pass's planes, zeroed at start.
 */
#include "renderer/draw/view/FogTexGen.h"

kaPlane fogTexGenPlanes[4] = {};
