#pragma once

// What the material fuzz targets start with: the console, the declaration manager over the
// target's own files, and the shutdown that frees every image and declaration the run made, as
// the render system's does at the end of a run. Header only, as FuzzSupport.h.

#include <cstdlib>

#include "FuzzSupport.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/images/ImageManager.h"

inline void FuzzMaterialShutdown() {
	imageManager.PurgeAllImages();
	imageManager.Shutdown();
	declManagerLocal.Shutdown();
}

// Once per process; then, each input, FuzzMaterialFiles points the engine back at fs.
inline void FuzzMaterialFiles(kaFileSystem &fs) {
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
}

inline void FuzzStartMaterials(kaFileSystem &fs, void (*atExit)() = FuzzMaterialShutdown) {
	FuzzStartConsole();
	kaCVar::RegisterStaticVars();
	FuzzMaterialFiles(fs);
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	declManagerLocal.Init();
	std::atexit(atExit);
}
