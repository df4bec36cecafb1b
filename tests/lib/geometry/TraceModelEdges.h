#pragma once

#include "lib/geometry/TraceModel.h"

// The vertices a signed edge number walks from and to: a negative edge runs backwards.
inline int StartVertex(const kaTraceModel &trm, int e) {
	return e < 0 ? trm.edges[-e].vertexNums[1] : trm.edges[e].vertexNums[0];
}

inline int EndVertex(const kaTraceModel &trm, int e) {
	return e < 0 ? trm.edges[-e].vertexNums[0] : trm.edges[e].vertexNums[1];
}
