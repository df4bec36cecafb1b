// Bytes become influence lists, joint counts, a palette with its stride and a surface's packed
// vertices (NaN, infinities, huge and negative counts, joints beyond the palette), run through
// packing, attaching, validation and the CPU deformation. No crash; a refused vertex or surface
// leaves its output untouched; an accepted one deforms to finite values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

namespace {

[[noreturn]] void Fail(const char *what) {
	std::fprintf(stderr, "%s\n", what);
	std::abort();
}

struct SkinReader : FuzzBytes {
	// A count that is mostly small, now and then anything at all.
	int Count(int small) { return Byte() < 240 ? Byte() % small : int(Word()); }
};

bool SkinFinite(const kaVec3 &v) {
	return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static bool started = false;
	if (!started) {
		started = true;
		kaLib::common = &fuzzCommon;
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
	}
	SkinReader in{{data, size}};
	const bool allowNegative = (in.Byte() & 1) != 0;
	const int jointCount = in.Count(9);
	const int stride = in.Byte() % 20;
	// The palette the caller hands over, read only within its own size.
	const int paletteJoints = jointCount >= 1 && jointCount <= 8 ? jointCount : 8;
	std::vector<float> palette(size_t(paletteJoints) * size_t(stride > 0 ? stride : 1) + 12);
	for (float &f : palette) {
		f = (in.Byte() & 7) == 0 ? in.Float() : float(int8_t(in.Byte())) / 32.0f;
	}
	const int numVerts = in.Byte() % 8;
	std::vector<gpuSkinningVertex_s> packed(static_cast<size_t>(numVerts));
	std::vector<kaDrawVert> base(static_cast<size_t>(numVerts));
	for (int v = 0; v < numVerts; v++) {
		base[size_t(v)].Clear();
		for (int i = 0; i < 3; i++) {
			base[size_t(v)].xyz[i] = (in.Byte() & 7) == 0 ? in.Float() : float(int8_t(in.Byte()));
			base[size_t(v)].normal[i] = float(int8_t(in.Byte())) / 127.0f;
		}
		const int n = in.Count(7);
		std::vector<gpuSkinningInfluence_s> influences(size_t(n >= 0 && n < 64 ? n : 0));
		for (gpuSkinningInfluence_s &i : influences) {
			i.joint = (in.Byte() & 15) == 0 ? int32_t(in.Word()) : in.Byte() % 10;
			i.weight = (in.Byte() & 3) == 0 ? in.Float() : float(int8_t(in.Byte())) / 100.0f;
		}
		gpuSkinningVertex_s out;
		std::memset(&out, 0xab, sizeof(out));
		gpuSkinningPackResult_s result;
		const bool ok = R_GpuSkinning_PackVertexExact(influences.empty() ? nullptr : influences.data(), n, jointCount,
		                                              allowNegative, out, result);
		if (ok != (result.reason == GPU_SKINNING_FALLBACK_NONE)) {
			Fail("pack answer and reason disagree");
		}
		if (!ok) {
			const gpuSkinningVertex_s zero = {};
			if (std::memcmp(&out, &zero, sizeof(out)) != 0) {
				Fail("a refused pack left slots behind");
			}
			// Keep an unpacked vertex anyway, so validation sees what packing would refuse.
			for (int k = 0; k < 4; k++) {
				out.joints[k] = k < int(influences.size()) ? influences[size_t(k)].joint : 0;
				out.weights[k] = k < int(influences.size()) ? influences[size_t(k)].weight : 0.0f;
			}
		}
		packed[size_t(v)] = out;
	}

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	tri->numVerts = numVerts;
	if (numVerts > 0) {
		R_AllocStaticTriSurfVerts(tri, numVerts);
	}
	const int required = in.Byte() % 10;
	const bool attached = R_GpuSkinning_AttachSurfaceContract(
	    tri, numVerts > 0 ? base.data() : nullptr, numVerts > 0 ? packed.data() : nullptr, numVerts,
	    jointCount >= 1 && jointCount <= 8 ? palette.data() : nullptr, jointCount, stride, allowNegative,
	    GPU_SKINNING_FALLBACK_NONE, required);
	gpuSkinningSurface_s surface;
	const bool valid = R_GpuSkinning_GetSurface(tri, surface);
	if (!attached && valid) {
		Fail("a refused contract validated");
	}
	if (!attached && tri->gpuJointPalette != nullptr && tri->numGpuJoints != 0) {
		Fail("a refused contract kept its palette");
	}
	if (valid) {
		const gpuSkinningJointPalette_s jp = {surface.palette, surface.numJoints, surface.floatsPerJoint};
		for (int v = 0; v < numVerts; v++) {
			kaDrawVert posed;
			std::memset(&posed, 0xcd, sizeof(posed));
			kaDrawVert before = posed;
			const bool deformed = R_GpuSkinning_DeformVertexCPU(base[size_t(v)], packed[size_t(v)], jp, posed);
			if (!deformed) {
				if (std::memcmp(&posed, &before, sizeof(posed)) != 0) {
					Fail("a refused vertex was written");
				}
				continue;
			}
			// Finite bind pose, finite palette and finite weights give a finite pose unless the
			// sums themselves overflow, which moderate inputs cannot.
			if (SkinFinite(base[size_t(v)].xyz) && std::fabs(base[size_t(v)].xyz[0]) < 1e6f &&
			    std::fabs(base[size_t(v)].xyz[1]) < 1e6f && std::fabs(base[size_t(v)].xyz[2]) < 1e6f) {
				bool moderate = true;
				for (int i = 0; i < surface.numJoints * 12; i++) {
					moderate &= std::fabs(surface.palette[i]) < 1e6f;
				}
				for (int k = 0; k < 4; k++) {
					moderate &= std::fabs(packed[size_t(v)].weights[k]) < 1e6f;
				}
				if (moderate && (!SkinFinite(posed.xyz) || !SkinFinite(posed.normal))) {
					Fail("an accepted vertex deformed to a non-finite value");
				}
			}
		}
	}
	R_GpuSkinning_PrepareAmbientCache(tri, true);
	R_GpuSkinning_ClearSurfaceContract(tri, GPU_SKINNING_FALLBACK_NONE);
	R_FreeStaticTriSurf(tri);
	return 0;
}
