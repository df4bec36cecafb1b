#pragma once

// The renderer's service pointers beside the engine's, put back when a fixture is done with them.

#include "../engine/BenchArchive.h"
#include "renderer/models/ModelManager.h"
#include "renderer/system/RenderSystem.h"

struct BenchSavedRendererServices : BenchSavedServices {
	kaRenderModelManager *savedModelManager = renderModelManager;
	kaRenderSystem *savedRenderSystem = renderSystem;

	~BenchSavedRendererServices() {
		renderModelManager = savedModelManager;
		renderSystem = savedRenderSystem;
	}
};
