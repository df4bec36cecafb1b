#pragma once

#include <cstddef>

// What the segment's drawing (SegmentDraw.cpp) shares with its tests: the draw records of ordered
// drawing and their back-to-front order, and the sizing of a motion-trail surface.

class moParticle;

struct DrawParticle {
	moParticle *particle;
	// Squared distance to the viewer; 0 when the order is not by depth.
	float depth;
	// In list order.
	size_t position;
};

// Back to front: greater depth first, equal depths by position, depths that are not numbers last.
// A strict weak order, so any introsort gives the one result.
bool SortParticleDepth(const DrawParticle &a, const DrawParticle &b);

// The trail surface for particles of up to maxCount elements over up to maxTime seconds; false
// when the segment gets none.
bool VUZ_TrailSurfaceSize(float maxCount, float maxTime, int particles, int &verts, int &indexes);
