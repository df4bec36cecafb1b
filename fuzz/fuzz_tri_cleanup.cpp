// Bytes become a vertex array (positions may be NaN, infinite or huge) and an index array,
// range-checked (its error is an expected outcome) and cleaned with every combination of the
// three flags. No crash, and every silhouette index names a vertex. Each cleaned mesh with
// silhouette edges then casts shadow volumes, static and offline, for a light and an entity
// placed by the input's last bytes, through an optimiser that answers with counts and indexes
// taken from the input too: every volume index names one of its vertices.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/common/Exception.h"
#include "lib/math/Angles.h"
#include "lib/math/simd/SIMD.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

[[noreturn]] void Fail(const char *what) {
	std::fprintf(stderr, "%s\n", what);
	std::abort();
}

// Reads the input from its end, wrapping, so short inputs still place a light.
struct TailReader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t Byte() { return size == 0 ? 0 : data[size - 1 - (at++ % size)]; }
	float Float() {
		uint32_t bits = 0;
		for (int i = 0; i < 4; i++) {
			bits = (bits << 8) | Byte();
		}
		float f;
		std::memcpy(&f, &bits, 4);
		return f;
	}
	// A mostly reasonable number, now and then the raw bits (NaN, infinite, huge).
	float Coordinate() {
		const uint8_t kind = Byte();
		return kind < 16 ? Float() : static_cast<float>(static_cast<int8_t>(Byte()));
	}
	kaVec3 Vec() { return kaVec3(Coordinate(), Coordinate(), Coordinate()); }
};

TailReader *optimizerInput;

// Answers with what the input says, lying about counts within what it allocated, or beyond the
// tables.
optimizedShadow_t HostileOptimizer(kaVec4 *, int *, int, kaPlane, kaVec3) {
	TailReader &in = *optimizerInput;
	optimizedShadow_t opt = {};
	const int verts = in.Byte() % 48;
	const int indexes = in.Byte() % 96;
	opt.verts = static_cast<kaVec3 *>(Mem_Alloc(sizeof(kaVec3) * (verts + 1)));
	opt.indexes = static_cast<int *>(Mem_Alloc(sizeof(int) * (indexes + 1)));
	for (int i = 0; i < verts; i++) {
		opt.verts[i] = in.Vec();
	}
	for (int i = 0; i < indexes; i++) {
		opt.indexes[i] = static_cast<int>(in.Byte() % 56) - 4;
	}
	opt.numVerts = verts;
	opt.totalIndexes = indexes;
	const int front = indexes > 0 ? in.Byte() % (indexes + 1) : 0;
	opt.numFrontCapIndexes = front;
	opt.numRearCapIndexes = indexes - front > 0 ? in.Byte() % (indexes - front + 1) : 0;
	switch (in.Byte() % 8) {
		case 0: opt.numVerts = MAX_SHADOW_VERTS + 1 + in.Byte(); break; // more than the tables hold
		case 1: opt.totalIndexes = 0x7fffffff; break;
		case 2: opt.numVerts = -1 - in.Byte(); break;
		case 3: opt.numRearCapIndexes = indexes + in.Byte(); break; // caps beyond the indexes
		case 4: opt.numFrontCapIndexes = -1; break;
		default: // indexes that name its vertices, now and then one that does not
			for (int i = 0; i < indexes; i++) {
				opt.indexes[i] = verts > 0 ? (opt.indexes[i] + 4) % verts : 0;
			}
			if (indexes > 0 && in.Byte() < 16) {
				opt.indexes[in.Byte() % indexes] = in.Byte() < 128 ? -1 : verts;
			}
			break;
	}
	return opt;
}

void CheckVolume(const srfTriangles_s *volume) {
	if (volume == nullptr) {
		return;
	}
	if (volume->numIndexesWithoutCaps < 0 || volume->numIndexesWithoutCaps > volume->numIndexesWithoutFrontCaps ||
	    volume->numIndexesWithoutFrontCaps > volume->numIndexes || volume->numVerts > MAX_SHADOW_VERTS) {
		Fail("a volume's index ranges do not nest");
	}
	for (int i = 0; i < volume->numIndexes; i++) {
		if (volume->indexes[i] < 0 || volume->indexes[i] >= volume->numVerts) {
			Fail("a volume index names no vertex");
		}
	}
}

// The cleaned mesh's shadows for a light and an entity placed by the input.
void CastShadows(const srfTriangles_s *tri, const uint8_t *data, size_t size) {
	static kaMaterial material; // with a falloff, so no declaration is looked up
	material.lightFalloffImage = reinterpret_cast<kaImage *>(&material);
	TailReader in = {data, size};
	optimizerInput = &in;

	kaRenderLightLocal light;
	light.parms.isPointLight = (in.Byte() & 1) != 0;
	light.parms.isParallel = (in.Byte() & 7) == 0;
	light.parms.axis = kaAngles(in.Coordinate(), in.Coordinate(), in.Coordinate()).ToMat3();
	light.parms.origin = in.Vec();
	light.parms.lightRadius = in.Vec();
	light.parms.lightCenter = in.Vec();
	light.parms.projTarget = in.Vec();
	light.parms.projRight = in.Vec();
	light.parms.projUp = in.Vec();
	light.parms.projStart = in.Vec();
	light.parms.projEnd = in.Vec();
	light.parms.lightMaterial = &material;
	kaRenderEntityLocal entity;
	R_AxisToModelMatrix(kaAngles(in.Coordinate(), in.Coordinate(), in.Coordinate()).ToMat3(), in.Vec(),
	                    entity.modelMatrix);
	try {
		R_DeriveLightData(&light);
	} catch (const FuzzError &) {
		R_FreeLightDefFrustum(&light);
		return;
	}
	for (const shadowGen_t gen : {SG_STATIC, SG_OFFLINE}) {
		srfCullInfo_t cullInfo = {};
		try {
			R_CalcInteractionCullBits(&entity, tri, &light, cullInfo);
			srfTriangles_s *volume = R_CreateShadowVolume(&entity, tri, &light, gen, cullInfo);
			CheckVolume(volume);
			if (volume != nullptr) {
				R_FreeStaticTriSurf(volume);
			}
		} catch (const FuzzError &) {
		}
		R_FreeInteractionCullInfo(cullInfo);
	}
	R_FreeLightDefFrustum(&light);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool started = false;
	if (!started) {
		started = true;
		kaLib::common = &fuzzCommon;
		kaSIMD::Init();
		R_InitTriSurfData();
		RenderGeo_SetShadowOptimizer(HostileOptimizer, nullptr);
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
			if ((flags & 2) != 0 && tri->numSilEdges > 0) {
				CastShadows(tri, data, size);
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
