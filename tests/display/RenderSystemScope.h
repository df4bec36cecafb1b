#pragma once

// The whole render system over the demo data, for the scenarios that restart its device: the
// file system (the demo as its base, a temporary save folder), the declarations and tr. Files the
// scenario needs go into the save folder between the constructor and Start.

#include <SDL.h>

#include <filesystem>
#include <string>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystemLocal.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace displaytest {

class RenderSystemScope {
public:
	RenderSystemScope(FakeCommon &common, const char *name) : fake(common), tmp(name) {
		kaSIMD::Init(); // the model manager bounds its built-in models through it
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarBool("r_hiddenWindow", true);
		cvarSystem->SetCVarInteger("r_windowWidth", 640);
		cvarSystem->SetCVarInteger("r_windowHeight", 480);
		videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
		std::filesystem::create_directories(tmp.Path() + "/save/basevlq/materials");
	}
	~RenderSystemScope() {
		if (world != nullptr) {
			tr.FreeRenderWorld(world);
		}
		if (started) {
			tr.Shutdown();
			declManager->Shutdown();
			kaLib::fileSystem = savedLibFileSystem;
			fileSystem->Shutdown(false);
		}
		if (videoHeld) {
			Sys_GetRenderWindowServices()->ReleaseVideoSystem();
		}
		SDL_Quit();
	}
	RenderSystemScope(const RenderSystemScope &) = delete;
	RenderSystemScope &operator=(const RenderSystemScope &) = delete;

	void Start() {
		cvarSystem->SetCVarString("fs_basepath", (std::string(VELMOR_BINARY_DIR) + "/demo").c_str());
		cvarSystem->SetCVarString("fs_savepath", (tmp.Path() + "/save").c_str());
		fileSystem->Init();
		savedLibFileSystem = kaLib::fileSystem;
		kaLib::fileSystem = fileSystem; // the world's lexer reads through it
		R_RendererModule_SetBuiltinRenderer(true);
		renderModelManager = &localModelManager;
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		R_InstallMaterialDeclAllocator();
		vuz->Init();
		declManager->Init();
		renderSystem = &tr;
		tr.Init();
		started = true;
	}

	FakeCommon &fake;
	ScopedConsoleSystems console;
	ScopedTempDir tmp;
	bool videoHeld = false;
	bool started = false;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaRenderWorld *world = nullptr;
};

} // namespace displaytest
