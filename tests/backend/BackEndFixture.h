#pragma once

/*
	The back end's tests run over the recording GL layer: a compatibility context as llvmpipe
	reports it (8 texture units, 32 image units, 8 stencil bits, 640 x 480), GLEW's extension pointers
	on the recorders, the real cvar system with every static cvar, and a zeroed back-end record. Each
	test starts with an empty call list; what it changes of the cvars, glConfig and backEnd is put
	back afterwards.
*/

#include <GL/glew.h>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEnd.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/recgl/RecordingGL.h"

class BackEndTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
		glConfig.maxTextureUnits = 8;
		glConfig.maxTextureImageUnits = 32;
		glConfig.stencilBits = 8;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		backEnd = rbBackEndState_t{};
		recGL::Reset();
	}
	void TearDown() override {
		glConfig = savedConfig;
		backEnd = rbBackEndState_t{};
		recGL::Reset();
	}

	ScopedConsoleSystems console;
	recGLExtensionScope extensions;
	glDeviceConfig_s savedConfig;
};
