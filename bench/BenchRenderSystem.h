#pragma once

// The start of the benchmarks that run the render system over the demo install: the engine, the
// file system with a save folder of the program's own under the temp folder, the window services,
// the built-in renderer and the declarations. The device is the caller's to bring up.

#include <filesystem>
#include <string>

#include "BenchEngine.h"
#include "BenchPaths.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"

// basePath: the install the file system reads, the build's demo unless given.
inline ScopedConsoleSystems *BenchStartRenderSystem(kaCommon &quiet, const char *saveFolder, int width, int height,
                                                   const char *basePath = nullptr) {
	ScopedConsoleSystems *console = BenchStartEngine(quiet);
	cvarSystem->SetCVarInteger("r_windowWidth", width);
	cvarSystem->SetCVarInteger("r_windowHeight", height);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	const std::string save = std::filesystem::temp_directory_path().string() + "/" + saveFolder;
	std::filesystem::create_directories(save);
	cvarSystem->SetCVarString("fs_basepath", basePath != nullptr ? basePath : (std::string(VELMOR_BINARY_DIR) + "/demo").c_str());
	cvarSystem->SetCVarString("fs_savepath", save.c_str());
	fileSystem->Init();
	kaLib::fileSystem = fileSystem;
	SDL3_InstallWindowServices();
	R_RendererModule_SetBuiltinRenderer(true);
	renderModelManager = &localModelManager;
	R_InstallMaterialDeclAllocator();
	vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
	vuz->Init();
	declManager->Init();
	renderSystem = &tr;
	tr.Init();
	return console;
}
