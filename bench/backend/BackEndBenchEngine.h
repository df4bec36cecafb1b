#pragma once

// The engine pieces the back end reads, set up once for every benchmark of bench_backend: a quiet
// common, the cvar system and the renderer's cvars, a compatibility context's configuration and the
// recorders behind GLEW's pointers.

#include "BenchEngine.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/recgl/RecordingGL.h"

struct backEndBenchEngine_t {
	backEndBenchEngine_t() {
		console = BenchStartEngine(quiet);
		glConfig.isInitialized = true;
		glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
		glConfig.backendCaps.fixedFunction = true;
		glConfig.maxTextureUnits = 16;
		glConfig.maxTextureImageUnits = 32;
		glConfig.stencilBits = 8;
		glConfig.windowWidth = 640;
		glConfig.windowHeight = 480;
		extensions = new recGLExtensionScope;
	}
	QuietCommon quiet;
	ScopedConsoleSystems *console = nullptr;
	recGLExtensionScope *extensions = nullptr;
};

// One for the whole program, whichever benchmark asks first.
inline backEndBenchEngine_t &BackEndBenchEngine() {
	static backEndBenchEngine_t engine;
	return engine;
}
