#pragma once

/*
	The back end's tests run over the recording GL layer: a compatibility context as llvmpipe
	reports it (16 texture units, 32 image units, 8 stencil bits, 640 x 480) with the state cache
	started on it, GLEW's extension pointers on the recorders, the real cvar system with every static cvar, a zeroed back-end record and the
	stand-in tables as they ship. Each test starts with an empty call list and no reached names;
	what it changes of the cvars, glConfig, backEnd and the tables is put back afterwards.
*/

#include <GL/glew.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullDeclManager.h"
#include "support/recgl/RecordingGL.h"

class BackEndTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
		glConfig.backendCaps.fixedFunction = true;
		glConfig.backendCaps.debugOutput = true; // the recorders stand for GL_KHR_debug
		glConfig.maxTextureUnits = 16;
		glConfig.maxTextureImageUnits = 32;
		glConfig.stencilBits = 8;
		glConfig.alphaBits = 8;
		glConfig.hasTexture3D = true;
		glConfig.hasCubeMap = true;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		glConfig.backendCaps.valid = true;
		glConfig.backendCaps.maxTextureUnits = 16;
		glConfig.backendCaps.maxTextureImageUnits = 32;
		R_GLStateCache_Init(glConfig.backendCaps);
		backEnd = rbBackEndState_t{};
		// The render system's offset moves every viewport and scissor; a tiled capture an earlier
		// test ran may have left one.
		savedOffset[0] = tr.viewportOffset[0];
		savedOffset[1] = tr.viewportOffset[1];
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
		R_RendererMetrics_ResetForTest();
		recGL::Reset();
		reached.clear();
		sink = &reached;
		savedObserver = r_standInObserver;
		r_standInObserver = [](const char *name) { sink->emplace_back(name); };
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	}
	void TearDown() override {
		r_standInObserver = savedObserver;
		rb_drawViewFunction = RB_STD_DrawView;
		rg_modernGLReadinessSources = modernGLReadinessSourceDefaults;
		rg_modernGLPassSkipObserver = nullptr;
		rg_modernGLExecutorMetricsObserver = nullptr;
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		R_GLStateCache_Shutdown();
		glConfig = savedConfig;
		tr.viewportOffset[0] = savedOffset[0];
		tr.viewportOffset[1] = savedOffset[1];
		backEnd = rbBackEndState_t{};
		recGL::Reset();
	}

	// The stand-in and step names reached since the test began, in order.
	std::vector<std::string> reached;
	static inline std::vector<std::string> *sink = nullptr;

	ScopedConsoleSystems console;
	recGLExtensionScope extensions;
	glDeviceConfig_s savedConfig;
	int32_t savedOffset[2] = {};
	renderStandInObserver_t savedObserver = nullptr;
};

// A back-end test with a declaration manager and an image registry of its own, on the recording
// image storage.
class BackEndImagesTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		savedDecls = declManager;
		declManager = &decls;
		R_SelectImageStorage(&R_RecordingImageStorage());
		registry.Init();
		savedImages = globalImages;
		globalImages = &registry;
	}
	void TearDown() override {
		// With a context, destroyed render textures wait in the render system's queue.
		tr.ProcessPendingRenderTextureDeletes();
		globalImages = savedImages;
		registry.Shutdown();
		R_SelectImageStorage(nullptr);
		declManager = savedDecls;
		BackEndTest::TearDown();
	}

public:
	// Public so that the case tables' functions can reach them.
	NullDeclManager decls;
	kaImageManager registry;

private:
	kaDeclManager *savedDecls = nullptr;
	kaImageManager *savedImages = nullptr;
};
