#pragma once

// What the model and geometry benchmarks set up before their first load: the quiet console with
// the statically declared cvars, the SIMD processor, the triangle allocators and empty geometry
// hooks; the model loads also a declaration manager that finds nothing. A fixture in place for other
// benchmarks is put away first, as these set the process's services up their own way.

#include "BenchFixture.h"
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

// The common installed lives as long as the program: the caller's own may be gone before the next
// benchmark prints.
inline void StartGeometryBench(QuietCommon &) {
	BenchReleaseFixture();
	static QuietCommon quiet;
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
