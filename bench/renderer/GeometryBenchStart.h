#pragma once

// What the model and geometry benchmarks set up before their first load: the quiet console with
// the statically declared cvars, the SIMD processor, the triangle allocators and empty geometry
// hooks; the model loads also a declaration manager that finds nothing.

#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "support/NullDeclManager.h"

inline void StartGeometryBench(QuietCommon &quiet) {
	kaLib::common = &quiet;
	common = &quiet;
	if (kaLib::cvarSystem == nullptr) {
		kaLib::cvarSystem = cvarSystem;
	}
	kaCVar::RegisterStaticVars();
	kaSIMD::Init();
	R_InitTriSurfData();
	static renderGeoHooks_s none = {};
	RenderGeo_SetHooks(&none);
}

inline void StartModelBench(QuietCommon &quiet) {
	StartGeometryBench(quiet);
	static NullDeclManager decls;
	declManager = &decls;
}
