#pragma once

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/NamedMaterialDecls.h"

// What a model test runs on: the static cvars, the SIMD processor (surfaces are bounded and cleaned
// up by it), the triangle-surface pools with no geometry hooks, the test's declarations, default
// material and files, and text read without pre-tokenised companions. Restore puts back what
// Install replaced.
class ModelTestServices {
public:
	void Install(NamedMaterialDecls &decls, kaFileSystem &files) {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		static renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		savedDecls = declManager;
		declManager = &decls;
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = &decls.Material("_default");
		savedFiles = fileSystem;
		fileSystem = &files;
		savedLibFiles = kaLib::fileSystem;
		kaLib::fileSystem = &files;
		for (const char *name : {"com_binaryRead", "com_binaryWrite"}) {
			cvarSystem->SetCVarString(name, "0");
		}
	}
	void Restore() {
		kaLib::fileSystem = savedLibFiles;
		fileSystem = savedFiles;
		tr.defaultMaterial = savedDefault;
		declManager = savedDecls;
	}

private:
	kaDeclManager *savedDecls = nullptr;
	const kaMaterial *savedDefault = nullptr;
	kaFileSystem *savedFiles = nullptr;
	kaFileSystem *savedLibFiles = nullptr;
};
