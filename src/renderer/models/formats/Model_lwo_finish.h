#pragma once

#include "renderer/models/formats/Model_lwo.h"

// What the reader keeps across the layers of one object while finishing them.
struct lwoSurfaceResolver_t;
struct lwoFinishState_t {
	lwoFinishState_t();
	~lwoFinishState_t();
	lwoFinishState_t(const lwoFinishState_t &) = delete;
	lwoFinishState_t &operator=(const lwoFinishState_t &) = delete;

	lwoSurfaceResolver_t *resolver;
	st_lwSurface *emptyTagSurface = nullptr; // shared by polygons of an object without tags
	int highValence = 0;                     // points too shared to smooth
};

// The finishing steps of one layer in order; false when the object must be rejected.
bool lwoFinishLayer(st_lwObject *obj, st_lwLayer *layer, bool lwo2, lwoFinishState_t &state);
