// Bytes become a vertex array (positions may be NaN, infinite or huge) and an index array,
// range-checked (its error is an expected outcome) and cleaned with every combination of the
// three flags. No crash, and every silhouette index names a vertex.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/common/Exception.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryCleanup.h"

namespace {

[[noreturn]] void Fail(const char *what) {
	std::fprintf(stderr, "%s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool started = false;
	if (!started) {
		started = true;
		kaLib::common = &fuzzCommon;
		kaSIMD::Init();
		R_InitTriSurfData();
	}
	if (size < 2) {
		return 0;
	}
	// First byte: the vertex count; each vertex takes 20 bytes (position and texture coordinates),
	// the rest are indexes of one byte each, so ranges fail now and then.
	const int numVerts = data[0] % 64;
	size_t at = 1;
	std::vector<kaDrawVert> verts(static_cast<size_t>(numVerts));
	for (kaDrawVert &v : verts) {
		v.Clear();
		float f[5] = {};
		for (float &x : f) {
			uint32_t bits = 0;
			if (at + 4 <= size) {
				std::memcpy(&bits, data + at, 4);
				at += 4;
			}
			std::memcpy(&x, &bits, 4);
		}
		v.xyz.Set(f[0], f[1], f[2]);
		v.st.Set(f[3], f[4]);
		v.normal.Set(0, 0, 1);
	}
	std::vector<int> indexes;
	for (; at < size; at++) {
		indexes.push_back(static_cast<int>(data[at] % 80) - 4);
	}

	for (int flags = 0; flags < 8; flags++) {
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		tri->numVerts = numVerts;
		R_AllocStaticTriSurfVerts(tri, numVerts);
		if (numVerts > 0) {
			std::memcpy(tri->verts, verts.data(), verts.size() * sizeof(kaDrawVert));
		}
		tri->numIndexes = static_cast<int>(indexes.size());
		R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
		if (!indexes.empty()) {
			std::memcpy(tri->indexes, indexes.data(), indexes.size() * sizeof(int));
		}
		bool refused = false;
		try {
			R_RangeCheckIndexes(tri);
		} catch (const FuzzError &) {
			refused = true;
		}
		if (!refused) {
			R_CleanupTriangles(tri, flags & 1, flags & 2, flags & 4);
			for (int i = 0; i < tri->numIndexes; i++) {
				if (tri->silIndexes[i] < 0 || tri->silIndexes[i] >= tri->numVerts || tri->indexes[i] < 0 ||
				    tri->indexes[i] >= tri->numVerts) {
					Fail("an index names no vertex");
				}
			}
			for (int i = 0; i < tri->numSilEdges; i++) {
				const silEdge_t &e = tri->silEdges[i];
				if (e.vert1 < 0 || e.vert1 >= tri->numVerts || e.vert2 < 0 || e.vert2 >= tri->numVerts) {
					Fail("a silhouette edge names no vertex");
				}
			}
		}
		R_FreeStaticTriSurf(tri);
	}
	// The deform record of the same mesh, when its indexes pass.
	srfTriangles_s probe;
	std::memset(static_cast<void *>(&probe), 0, sizeof(probe));
	probe.numVerts = numVerts;
	probe.numIndexes = static_cast<int>(indexes.size());
	probe.indexes = indexes.data();
	bool refused = false;
	try {
		R_RangeCheckIndexes(&probe);
	} catch (const FuzzError &) {
		refused = true;
	}
	if (!refused) {
		deformInfo_s *info =
			R_BuildDeformInfo(numVerts, verts.data(), static_cast<int>(indexes.size()), indexes.data(), true);
		R_FreeDeformInfo(info);
	}
	RenderGeo_FreeEmptyBaseBlocks();
	return 0;
}
