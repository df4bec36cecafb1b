#pragma once

#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

// What the packed-model benchmarks run on: a quiet common, the cvars, the SIMD processor (surfaces
// are bounded and cleaned up by it), the triangle-surface pools without hooks, and the benchmark's
// own declarations. The common outlives every benchmark, so none leaves the next a dangling one.
inline void MD5RBenchInstall(kaDeclManager &decls) {
	static QuietCommon quiet;
	kaLib::common = &quiet;
	common = &quiet;
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
	}
	kaLib::cvarSystem = cvarSystem;
	static bool registered = false;
	if (!registered) {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		static renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		registered = true;
	}
	declManager = &decls;
}
