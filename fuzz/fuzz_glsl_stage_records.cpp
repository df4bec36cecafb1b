// Bytes become a GLSL stage record as the material parser can leave it from outside text (counts
// beyond the arrays, names filled to the brim without a terminator, kinds, bindings and component
// counts out of range, uniform locations from -5 to 2048) and the driver's answers (compile and
// link status, info-log lengths from -1 to 3 MiB), run on the recording GL layer through validation,
// the parameter bindings, texture resolution and slots, the uniform cache and the log reader.
// No crash, no read past a field (the sanitizers watch the guarded copy), no cache above 1024
// locations.

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/recgl/RecordingGL.h"

namespace {

struct GlslFuzzReader : FuzzBytes {
	// Mostly from..from + range - 1, now and then anything at all.
	int Small(int range, int from = 0) { return Byte() < 224 ? Byte() % range + from : int32_t(Word()); }
	int Location() { return Byte() < 240 ? int(Word() % 2054) - 5 : int32_t(Word()); }
	// A name field: its bytes from the input, terminated or not.
	template <size_t N> void Name(char (&field)[N]) {
		const size_t n = Byte() < 200 ? Byte() % 12 : N;
		std::memset(field, 0, N);
		for (size_t i = 0; i < n && i < N; i++) {
			field[i] = char('a' + Byte() % 4);
		}
	}
};

const char glslFuzzVertex[] = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";

void CheckCaches() {
	for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
		const rbSharedGLSLProgram_t *entry = rbSharedGLSLPrograms[i];
		if (entry == nullptr) {
			continue;
		}
		Check(entry->cachedKinds.size() <= size_t(GLSL_UNIFORM_CACHE_LOCATIONS));
		Check(entry->cachedValues.size() == entry->cachedKinds.size() * 4);
		Check(entry->stageCount >= 1);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static recGLExtensionScope *extensions = nullptr;
	static WholeFileMemoryFileSystem *files = nullptr;
	if (extensions == nullptr) {
		FuzzStartConsoleWithCVars();
		extensions = new recGLExtensionScope;
		files = new WholeFileMemoryFileSystem;
		fileSystem = files;
		glConfig.isInitialized = true;
		glConfig.hasGlsl = true;
		glConfig.maxTextureUnits = 16;
		glConfig.maxTextureImageUnits = 8;
		tr.glContextGeneration = 1;
	}
	GlslFuzzReader in{{data, size}};
	recGL::Reset();

	// Programs under every name the record may ask for (a to d, up to three letters).
	files->files.clear();
	for (const char *name : {"a", "b", "ab", "ba", "abc", "dd"}) {
		files->files[std::string("glprogs/") + name + ".vs"] = glslFuzzVertex;
		files->files[std::string("glprogs/") + name + ".fs"] = "#version 120\nvoid main() {}\n";
	}

	// The driver: which object fails, with what log length.
	const int failing = in.Byte() % 5; // 0 none, 1 vertex, 2 fragment, 3 program
	const int32_t logLengths[] = {-1, 0, 1, 2, 40, 0x100000, 0x100001, 3 << 20};
	const int32_t logLength = logLengths[in.Byte() % 8];
	if (failing >= 1 && failing <= 3) {
		const uint32_t object = recGL::State().nextName + uint32_t(failing - 1);
		recGL::State().objectParameters[{object, failing == 3 ? GL_OBJECT_LINK_STATUS_ARB
		                                                      : GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
		recGL::State().objectParameters[{object, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = logLength;
		recGL::State().infoLogs[object] = std::string(size_t(in.Byte()) * 7, 'x');
	}

	// Two stage records; the second may name the same program to share it.
	auto stages = std::make_unique<newShaderStage_t[]>(2);
	kaImage image("fuzzImage");
	for (int s = 0; s < 2; s++) {
		newShaderStage_t &stage = stages[s];
		stage = newShaderStage_t{};
		stage.hasGlslProgram = (in.Byte() & 7) != 0;
		in.Name(stage.glslProgramName);
		stage.glslShareable = (in.Byte() & 1) != 0;
		stage.numShaderParms = in.Small(40);
		stage.numShaderTextures = in.Small(20);
		for (int i = 0; i < MAX_GLSL_SHADER_PARMS; i++) {
			in.Name(stage.shaderParmNames[i]);
			stage.shaderParmKinds[i] = in.Small(45, -2);
			stage.shaderParmComponents[i] = in.Small(7, -1);
			recGL::State().uniformLocations[std::string(stage.shaderParmNames[i], strnlen(stage.shaderParmNames[i], 32))] =
			    in.Location();
		}
		for (int i = 0; i < MAX_GLSL_SHADER_TEXTURES; i++) {
			in.Name(stage.shaderTextureNames[i]);
			stage.shaderTextureKinds[i] = in.Small(8, -1);
			stage.shaderTextureImages[i] = (in.Byte() & 1) != 0 ? &image : nullptr;
			recGL::State().uniformLocations[std::string(stage.shaderTextureNames[i],
			                                            strnlen(stage.shaderTextureNames[i], 32))] = in.Location();
		}
	}
	if (in.Byte() & 1) {
		tr.glContextGeneration++; // a restart between the two
	}

	viewDef_s view;
	view.viewportRect = kaScreenRect{0, 0, int16_t(in.Small(2000, -1)), int16_t(in.Small(2000, -1)), 0.0f, 1.0f};
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = (in.Byte() & 3) != 0 ? &view : nullptr;
	drawInteraction_t interaction = {};
	shaderStage_t materialStage = {};
	materialStage.vertexColor = stageVertexColor_t(in.Byte() % 3);

	for (int s = 0; s < 2; s++) {
		newShaderStage_t &stage = stages[s];
		Guarded([&] { R_ValidateGLSLProgram(&stage); });
		const int count = std::clamp<int>(stage.numShaderParms, 0, MAX_GLSL_SHADER_PARMS);
		for (int i = 0; i < count; i++) {
			const drawInteraction_t *with = (in.Byte() & 1) != 0 ? &interaction : nullptr;
			if (!RB_BindGLSLShaderParm(stage.shaderParmKinds[i], in.Location(), &materialStage, with)) {
				float values[4] = {in.Float(), in.Float(), in.Float(), in.Float()};
				RB_GLSLStageUniform(&stage, in.Location(), stage.shaderParmComponents[i], values);
			} else {
				RB_GLSLStageForgetUniform(&stage, in.Location());
			}
		}
		const int textures = in.Small(20, -2);
		for (int i = 0; i < textures && i < 20; i++) {
			const int slot = RB_GLSLShaderTextureBindOrder(stage.numShaderTextures, i);
			kaImage *resolved = RB_ResolveGLSLShaderTextureImage(&stage, slot, nullptr);
			Check(resolved == nullptr || resolved == &image);
			// Only slots the context lacks reach the binding with an image: nothing is loaded here.
			RB_BindGLSLShaderTexture(&stage, slot, slot >= glConfig.maxTextureImageUnits ? resolved : nullptr,
			                         (in.Byte() & 1) != 0);
			RB_GLSLStageSampler(&stage, in.Location(), in.Small(40));
		}
		CheckCaches();
	}
	const int32_t objectLength = logLengths[in.Byte() % 8];
	recGL::State().objectParameters[{77u, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = objectLength;
	recGL::State().infoLogs[77] = std::string(size_t(in.Byte()) * 13, 'y');
	RB_PrintGLSLInfoLog(77, "program link", stages[0].glslProgramName[0] != '\0' ? "named" : "");

	for (int s = 0; s < 2; s++) {
		RB_FreeGLSLProgram(&stages[s]);
	}
	for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
		Check(rbSharedGLSLPrograms[i] == nullptr);
	}
	backEnd = rbBackEndState_t{};
	return 0;
}
