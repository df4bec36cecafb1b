#pragma once

#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullDeclManager.h"

namespace renderViewTest {

inline size_t Occurrences(const std::string &text, const std::string &what) {
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
		count++;
	}
	return count;
}

// A world the test loads or builds, frame memory, and the render system's view state put back
// afterwards.
class RenderViewFixture : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFileSystem = fileSystem;
		fileSystem = &files;
		savedDecls = declManager;
		declManager = &decls;
		savedModels = renderModelManager;
		renderModelManager = &localModelManager;
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitTriSurfData();
		for (const char *name : {"com_binaryRead", "com_binaryWrite", "r_forceConvertMD5R", "r_convertProcToMD5R"}) {
			cvarSystem->SetCVarString(name, "0");
		}
		R_InitFrameData();
		// Surfaces the views cache give their vertex-cache entries back when they are freed.
		savedHooks = *RenderGeo_GetHooks();
		R_InstallRenderGeoHooks();
		tr.worlds.Append(&world);
		// The render system's start sets this up; portal screen rectangles go through it.
		savedIdentitySpace = tr.identitySpace;
		std::memset(&tr.identitySpace, 0, sizeof(tr.identitySpace));
		tr.identitySpace.modelMatrix[0] = tr.identitySpace.modelMatrix[5] = tr.identitySpace.modelMatrix[10] = 1.0f;
		savedViewDef = tr.viewDef;
		savedPrimaryView = tr.primaryView;
		savedPrimaryWorld = tr.primaryWorld;
	}

	void TearDown() override {
		world.FreeDefs();
		world.InitFromMap("");
		tr.worlds.Remove(&world);
		tr.viewDef = savedViewDef;
		tr.identitySpace = savedIdentitySpace;
		tr.primaryView = savedPrimaryView;
		tr.primaryWorld = savedPrimaryWorld;
		R_ShutdownFrameData();
		RenderGeo_SetHooks(&savedHooks);
		fileSystem = savedFileSystem;
		declManager = savedDecls;
		renderModelManager = savedModels;
		renderSystem = savedRenderSystem;
	}

	// A cleared view in frame memory as the scene rendering prepares one, 640 x 480.
	viewDef_s *NewView(const kaVec3 &eye, const kaMat3 &axis, float fovX, float fovY) {
		viewDef_s *view = new (R_ClearedFrameAlloc(sizeof(viewDef_s))) viewDef_s();
		view->request.viewID = 1;
		view->request.width = 640;
		view->request.height = 480;
		view->request.fovX = fovX;
		view->request.fovY = fovY;
		view->request.origin = eye;
		view->request.axis = axis;
		view->world = &world;
		view->viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view->clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view->areaOrigin = eye;
		return view;
	}

	// The whole build; the flow's marks stay for the current view count.
	void RenderUpToVisibility(viewDef_s *view) { R_RenderView(view); }

	ScopedConsoleSystems console;
	FakeFileSystem files;
	ScopedFileSystem useFiles{files};
	NullDeclManager decls;
	kaFileSystem *savedFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	kaRenderModelManager *savedModels = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
	viewDef_s *savedViewDef = nullptr;
	viewDef_s *savedPrimaryView = nullptr;
	kaRenderWorldLocal *savedPrimaryWorld = nullptr;
	renderGeoHooks_s savedHooks = {};
	identitySpace_t savedIdentitySpace = {};
	kaRenderWorldLocal world;
};

} // namespace renderViewTest
