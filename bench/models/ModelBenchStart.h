#pragma once

// What every packed-model benchmark starts with: the quiet console and cvars, and once per process
// the static cvars, the SIMD processor and the triangle-surface pools with no geometry hooks.

#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

inline void ModelBenchStart(QuietCommon &quiet) {
	kaLib::common = &quiet;
	common = &quiet;
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
	}
	kaLib::cvarSystem = cvarSystem;
	static bool started = false;
	if (!started) {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		static renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		started = true;
	}
}
