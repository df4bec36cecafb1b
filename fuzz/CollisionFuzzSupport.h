#pragma once

// What the collision fuzz targets share: the console, an in-memory file system holding one
// materials file, the engine's declaration manager started once over it, and the collision model
// manager. Both managers go before the leak check at exit.

#include <cstdlib>

#include "FuzzSupport.h"
#include "collision/CollisionModel_local.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "platform/Sys.h"

template<class FileSystem>
void StartCollisionFuzzingOnce(FileSystem &fs, const char *materials) {
	static bool started = false;
	if (started) {
		return;
	}
	FuzzStartConsole();
	kaLib::sys = sys;   // the build times itself
	kaCVar::RegisterStaticVars();
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	fs.files["materials/fuzz.mtr"] = materials;
	declManagerLocal.Init();
	collisionModelManager = &collisionModelManagerLocal;
	collisionModelManagerLocal.Init();
	std::atexit([] {
		collisionModelManagerLocal.Shutdown();
		declManagerLocal.Shutdown();
	});
	started = true;
}
