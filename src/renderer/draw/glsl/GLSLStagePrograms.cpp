/*
 * Turns the GLSL stages of materials and built-in effects into linked programs and feeds them
 * uniforms and textures. Validation finds the sources, links or joins a shared program, looks up
 * the locations and caches the outcome in the stage for the current GL context generation. Sharing
 * stages hold a counted, one-based index into a common list, whose entries also remember the
 * uniform values last uploaded. Effects built with different defines keep one record per define
 * text and copy the chosen one into their stage. Freeing clears the cached outcome, so the next
 * validation builds again.
 */
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/glsl/FullscreenPass.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/GlslSource.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/view/ViewRecords.h"

const float RB_STOCK_COLOR_MATRIX_ROWS[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
// Stages refer to entries by position, so a freed entry leaves a null slot for reuse and the
// others never move.
kaList<rbSharedGLSLProgram_t *> rbSharedGLSLPrograms(16);
// Counts link attempts, failed ones included.
int rbGLSLProgramLinks = 0;

// Read only while a stage is being validated, so a change leaves stages that already hold a
// program alone.
kaCVar r_glslSharePrograms("r_glslSharePrograms", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = material stages naming the same GLSL sources share one linked program; applies to programs loaded "
	"afterwards (reloadGLSLprograms)");
// Values are recorded even while this is off, so the cache is current when it is switched on.
kaCVar r_glslSkipRedundantUniforms("r_glslSkipRedundantUniforms", "1", CVAR_RENDERER | CVAR_BOOL,
	"1 = skip uploading a material GLSL uniform that already holds the value");

kaVec4 rbStockGaussianSampleOffsets[GLSL_STOCK_TABLE_VECTORS];
kaVec4 rbStockGaussianSampleWeights[GLSL_STOCK_TABLE_VECTORS];
kaVec4 rbStockGaussianSampleOffsetsHorizontal[GLSL_STOCK_TABLE_VECTORS];
kaVec4 rbStockGaussianSampleOffsetsVertical[GLSL_STOCK_TABLE_VECTORS];
kaVec4 rbStockGaussianSampleWeights2[GLSL_STOCK_TABLE_VECTORS];
// The viewport size the tables above were built for. Zero means not built yet, since the sizes
// compared with it are at least 1.
int rbStockGaussianViewportWidth = 0;
int rbStockGaussianViewportHeight = 0;

newShaderStage_t rbLightGridIndirectStage = {};
newShaderStage_t rbPlayerRimlightStage = {};
newShaderStage_t rbPlayerOutlineStage = {};
newShaderStage_t rbCelOutlineStage = {};
newShaderStage_t rbSSAOStage = {};
newShaderStage_t rbMotionBlurStage = {};
newShaderStage_t rbMotionVectorStage = {};
newShaderStage_t rbBloomExtractStage = {};
newShaderStage_t rbBloomDownsampleStage = {};
newShaderStage_t rbBloomBlurStage = {};
newShaderStage_t rbHDRLuminanceStage = {};
newShaderStage_t rbBloomCompositeStage = {};
newShaderStage_t rbResolutionScaleStage = {};
newShaderStage_t rbCRTStage = {};
newShaderStage_t rbUnderwaterStage = {};
newShaderStage_t rbSoftParticleStage = {};
newShaderStage_t rbMOSpecialDepthStage = {};
newShaderStage_t rbMOSpecialBlurStage = {};
newShaderStage_t rbMOSpecialMedLabsStage = {};
newShaderStage_t rbMOSpecialALStage = {};

// The builds of one effect, records[i] belonging to the text in defines[i]; the first count
// entries are in use. The effect's own stage holds a copy of one record, so two structures name
// the same program and only one of them may delete it.
struct rbEffectVariants_t {
	static const int MAX_VARIANTS = 12;
	newShaderStage_t records[MAX_VARIANTS] = {};
	char defines[MAX_VARIANTS][160] = {};
	int count = 0;
};
rbEffectVariants_t rbSSAOVariants;
rbEffectVariants_t rbBloomCompositeVariants;

namespace {

// Upper bound on the log buffer, whatever length the driver reports.
const int GLSL_MAX_INFO_LOG = 0x100000;
// Texture units the fixed-function state tracks; slots above bind untracked.
const int GLSL_TRACKED_SLOTS = 8;

// Attribute locations given to each program before it links, so the same vertex arrays fit them
// all. A name the shader does not use is harmless.
const struct {
	int index;
	const char *name;
} glslStageAttributes[] = {
    {0, "attr_Position"}, {8, "attr_TexCoord0"}, {9, "attr_Tangent"}, {10, "attr_Bitangent"}, {11, "attr_Normal"},
};

// A fixed-size name field that the material parser may have filled to the brim: copied with a
// terminator, never read past its end.
template <size_t N> kaStr GlslFieldName(const char (&field)[N]) {
	return kaStr(std::string(field, strnlen(field, N)).c_str());
}

int GlslClampedCount(int32_t count, int most) {
	// Counts come from stage records and index fixed arrays, so they are held within the array
	// size.
	return std::clamp<int>(count, 0, most);
}

uint32_t GlslTextHash(const kaStr &text) {
	uint32_t h = 2166136261u;
	for (int i = 0; i < text.Length(); i++) {
		// The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on
		// whether char is signed. The arithmetic wraps at 32 bits.
		h ^= static_cast<uint8_t>(text.c_str()[i]);
		h *= 16777619u;
	}
	return h;
}

newShaderStage_t *GlslMutable(const newShaderStage_t *stage) {
	// The records cache their validation; every stage lives in writable memory.
	return const_cast<newShaderStage_t *>(stage);
}

rbSharedGLSLProgram_t *GlslSharedEntry(const newShaderStage_t *stage) {
	// The index is one-based so that a zeroed stage counts as not sharing. A null result makes
	// callers treat the stage as the owner of its program.
	if (stage == nullptr || stage->glslSharedIndex <= 0 || stage->glslSharedIndex > rbSharedGLSLPrograms.Num()) {
		return nullptr;
	}
	return rbSharedGLSLPrograms[stage->glslSharedIndex - 1];
}

bool GlslObjectStatus(uint32_t object, GLenum parameter) {
	GLint status = 0;
	glGetObjectParameterivARB(object, parameter, &status);
	return status != 0;
}

uint32_t GlslCompileShader(GLenum type, const char *text) {
	const GLhandleARB shader = glCreateShaderObjectARB(type);
	// A null text compiles as an empty one. The caller checks the compile status.
	const GLcharARB *strings[1] = {text != nullptr ? text : ""};
	const GLint lengths[1] = {GLint(std::strlen(strings[0]))};
	glShaderSourceARB(shader, 1, strings, lengths);
	glCompileShaderARB(shader);
	return shader;
}

// Marks the stage tried in this generation; false for the caller to return.
bool GlslInvalid(newShaderStage_t *stage) {
	// Recording the generation makes the failure stick: the stage is not compiled again on each
	// draw, only after a free or in a new context.
	stage->glslValidated = true;
	stage->glslValid = false;
	stage->glslDeviceGeneration = tr.glContextGeneration;
	return false;
}

void GlslUpload4(int location, const float *v, int count = 1) {
	glUniform4fvARB(location, count, v);
}

void GlslUpload2(int location, float x, float y) {
	const float v[2] = {x, y};
	glUniform2fvARB(location, 1, v);
}

void GlslUploadVec(int location, const kaVec4 &v) {
	const float f[4] = {v.x, v.y, v.z, v.w};
	GlslUpload4(location, f);
}

int GlslViewportWidth(const viewDef_s *view) {
	// Both edges are inclusive: 0 to 639 is 640 pixels.
	return view->viewportRect.right - view->viewportRect.left + 1;
}

int GlslViewportHeight(const viewDef_s *view) {
	return view->viewportRect.top - view->viewportRect.bottom + 1;
}

void GlslUploadTable(int location, const kaVec4 *table) {
	// Copied component by component into a plain float array, so the upload does not rely on the
	// vector class's memory layout.
	float f[GLSL_STOCK_TABLE_VECTORS * 4];
	for (int i = 0; i < GLSL_STOCK_TABLE_VECTORS; i++) {
		f[i * 4 + 0] = table[i].x;
		f[i * 4 + 1] = table[i].y;
		f[i * 4 + 2] = table[i].z;
		f[i * 4 + 3] = table[i].w;
	}
	GlslUpload4(location, f, GLSL_STOCK_TABLE_VECTORS);
}

bool glslSlotWarned = false;

} // namespace

/*
==============================================================
	Linking
==============================================================
*/

void RB_PrintGLSLInfoLog(uint32_t object, const char *what, const char *name) {
	GLint length = 0;
	glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
	// The length includes the terminator, so 1 is an empty log.
	if (length < 2) {
		common->Warning("GLSL %s error in '%s' (no info log)", what, name);
		return;
	}
	if (length > GLSL_MAX_INFO_LOG) {
		common->Warning("GLSL %s error in '%s' has oversized info log (%d bytes), truncating", what, name, length);
		length = GLSL_MAX_INFO_LOG;
	}
	// One byte more than the length, so the terminator written below stays in bounds even if the
	// driver fills the whole buffer.
	std::vector<char> log(size_t(length) + 1, '\0');
	GLsizei written = 0;
	glGetInfoLogARB(object, length, &written, log.data());
	log[size_t(std::clamp<GLsizei>(written, 0, length))] = '\0';
	common->Warning("GLSL %s error in '%s':\n%s", what, name, log.data());
}

bool RB_LinkGLSLProgram(const char *name, const char *vertexText, const char *fragmentText, uint32_t &program,
                        uint32_t &vertexShader, uint32_t &fragmentShader) {
	// The outputs stay zero on every failure path, so a failed stage has nothing to free. On
	// success the caller owns all three objects.
	program = vertexShader = fragmentShader = 0;
	// Both shaders are compiled before either status is read, so each failure path below has two
	// objects to delete.
	const uint32_t vertex = GlslCompileShader(GL_VERTEX_SHADER_ARB, vertexText);
	const uint32_t fragment = GlslCompileShader(GL_FRAGMENT_SHADER_ARB, fragmentText);
	const auto deleteShaders = [&] {
		for (const uint32_t shader : {vertex, fragment}) {
			if (shader != 0) {
				glDeleteObjectARB(shader);
			}
		}
	};
	if (!GlslObjectStatus(vertex, GL_OBJECT_COMPILE_STATUS_ARB)) {
		RB_PrintGLSLInfoLog(vertex, "vertex shader compile", name);
		deleteShaders();
		return false;
	}
	if (!GlslObjectStatus(fragment, GL_OBJECT_COMPILE_STATUS_ARB)) {
		RB_PrintGLSLInfoLog(fragment, "fragment shader compile", name);
		deleteShaders();
		return false;
	}
	const uint32_t linked = glCreateProgramObjectARB();
	glAttachObjectARB(linked, vertex);
	glAttachObjectARB(linked, fragment);
	// Bound locations take effect at the link, so this has to come before it.
	for (const auto &attribute : glslStageAttributes) {
		glBindAttribLocationARB(linked, attribute.index, attribute.name);
	}
	glLinkProgramARB(linked);
	rbGLSLProgramLinks++;
	if (!GlslObjectStatus(linked, GL_OBJECT_LINK_STATUS_ARB)) {
		RB_PrintGLSLInfoLog(linked, "program link", name);
		// A shader still attached to a program is only marked for deletion, so both are detached
		// first.
		glDetachObjectARB(linked, vertex);
		glDetachObjectARB(linked, fragment);
		deleteShaders();
		glDeleteObjectARB(linked);
		return false;
	}
	program = linked;
	vertexShader = vertex;
	fragmentShader = fragment;
	return true;
}

/*
==============================================================
	Freeing
==============================================================
*/

void RB_DeleteGLSLObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader) {
	// Without the entry point there is no way to delete anything, and the call does nothing.
	if (glDeleteObjectARB == nullptr) {
		return;
	}
	// Shaders go before the program, as detaching needs the program to exist.
	for (const uint32_t shader : {vertexShader, fragmentShader}) {
		if (shader != 0) {
			if (program != 0 && glDetachObjectARB != nullptr) {
				glDetachObjectARB(program, shader);
			}
			glDeleteObjectARB(shader);
		}
	}
	if (program != 0) {
		glDeleteObjectARB(program);
	}
}

void RB_FreeGLSLProgram(newShaderStage_t *stage) {
	if (stage == nullptr) {
		return;
	}
	// Objects of an earlier context died with it: they are forgotten, never deleted.
	const auto deletable = [](uint32_t program, int32_t generation) {
		// Object names are reused between contexts, so deleting an old number could destroy an
		// unrelated object of the current one. A program of 0 means nothing was built.
		return program != 0 && glConfig.isInitialized && generation == tr.glContextGeneration;
	};
	if (stage->glslSharedIndex > 0) {
		const int index = stage->glslSharedIndex - 1;
		rbSharedGLSLProgram_t *entry = GlslSharedEntry(stage);
		// Only the last stage to let go deletes the objects. With three stages on an entry, the
		// first two frees just lower the count to 2 and then 1.
		if (entry != nullptr && --entry->stageCount <= 0) {
			if (entry->linked && deletable(entry->program, entry->generation)) {
				RB_DeleteGLSLObjects(entry->program, entry->vertexShader, entry->fragmentShader);
			}
			delete entry;
			// The slot is emptied rather than removed, because other stages hold indexes to the
			// entries behind it.
			rbSharedGLSLPrograms[index] = nullptr;
		}
	} else if (deletable(stage->glslProgramObject, stage->glslDeviceGeneration)) {
		RB_DeleteGLSLObjects(stage->glslProgramObject, stage->glslVertexShader, stage->glslFragmentShader);
	}
	// Reset in all cases, including when the objects belonged to an older context. This is what
	// makes the next validation rebuild the stage, and it makes a second free harmless.
	stage->glslProgramObject = 0;
	stage->glslVertexShader = 0;
	stage->glslFragmentShader = 0;
	stage->glslSharedIndex = 0;
	stage->glslValidated = false;
	stage->glslValid = false;
	stage->glslDeviceGeneration = 0;
}

void R_FreeGLSLProgram(newShaderStage_t *stage) {
	RB_FreeGLSLProgram(stage);
}

bool RB_SelectEffectVariant(newShaderStage_t &stage, rbEffectVariants_t &variants, const char *defines) {
	const char *key = defines != nullptr ? defines : "";
	// Refused rather than cut short, since a truncated text could match the key of a different
	// build.
	if (std::strlen(key) >= sizeof(variants.defines[0])) {
		return false;
	}
	int index = 0;
	// Keys are compared as exact text, so the same defines in another order count as another
	// build.
	while (index < variants.count && std::strcmp(variants.defines[index], key) != 0) {
		index++;
	}
	if (index == variants.count) {
		if (!stage.hasGlslProgram) {
			return false;
		}
		// A session that has asked for more cases than are kept starts the builds over.
		if (variants.count == rbEffectVariants_t::MAX_VARIANTS) {
			RB_FreeEffectVariants(stage, variants);
			index = 0;
		}
		// The table is stage's; the program fields are the new build's, none yet.
		newShaderStage_t &record = variants.records[index];
		// Copying brings the names, counts and component sizes along. The program fields are then
		// cleared, because two records owning one program would delete it twice.
		record = stage;
		record.glslProgramObject = record.glslVertexShader = record.glslFragmentShader = 0;
		record.glslValidated = record.glslValid = false;
		record.glslDeviceGeneration = 0;
		// Each build belongs to its record alone, so the shared list plays no part in freeing it.
		record.glslShareable = false;
		record.glslSharedIndex = 0;
		std::snprintf(variants.defines[index], sizeof(variants.defines[index]), "%s", key);
		// Counted before the build is tried: a failing define text keeps its slot and its cached
		// failure, so it is not compiled again on every request.
		variants.count++;
	}
	newShaderStage_t &record = variants.records[index];
	if (!R_ValidateGLSLProgramVariant(&record, key)) {
		return false;
	}
	// Equal program and generation mean stage already shows this build, and the copy is skipped.
	if (stage.glslProgramObject != record.glslProgramObject || stage.glslDeviceGeneration != record.glslDeviceGeneration) {
		// A program stage validated itself is not one of the builds: it goes, as a free would take it.
		bool owned = stage.glslProgramObject == 0;
		for (int i = 0; i < variants.count && !owned; i++) {
			owned = variants.records[i].glslProgramObject == stage.glslProgramObject;
		}
		if (!owned) {
			RB_FreeGLSLProgram(&stage);
		}
		// Takes the uniform and sampler locations too, which can differ from build to build. The
		// record stays the owner of the program.
		stage = record;
	}
	return true;
}

void RB_FreeEffectVariants(newShaderStage_t &stage, rbEffectVariants_t &variants) {
	bool owned = stage.glslProgramObject == 0;
	for (int i = 0; i < variants.count; i++) {
		// The comparison comes before the free, which zeroes the record's program number.
		owned = owned || variants.records[i].glslProgramObject == stage.glslProgramObject;
		RB_FreeGLSLProgram(&variants.records[i]);
		variants.defines[i][0] = '\0';
	}
	variants.count = 0;
	// The program stage named was deleted with its record, so stage only forgets the number.
	// Otherwise it holds a program of its own, which is freed in the usual way.
	if (owned) {
		stage.glslProgramObject = stage.glslVertexShader = stage.glslFragmentShader = 0;
		stage.glslValidated = stage.glslValid = false;
		stage.glslDeviceGeneration = 0;
	} else {
		RB_FreeGLSLProgram(&stage);
	}
}

void RB_FreeBuiltinMaterialGLSLPrograms() {
	// The variants go first: this clears the copies held by the two stages, so the loop below does
	// not delete those programs again.
	RB_FreeEffectVariants(rbSSAOStage, rbSSAOVariants);
	RB_FreeEffectVariants(rbBloomCompositeStage, rbBloomCompositeVariants);
	newShaderStage_t *const stages[] = {
	    &rbLightGridIndirectStage, &rbPlayerRimlightStage,   &rbPlayerOutlineStage,  &rbCelOutlineStage,
	    &rbSSAOStage,              &rbMotionBlurStage,       &rbMotionVectorStage,   &rbBloomExtractStage,
	    &rbBloomDownsampleStage,   &rbBloomBlurStage,        &rbHDRLuminanceStage,   &rbBloomCompositeStage,
	    &rbResolutionScaleStage,   &rbCRTStage,              &rbUnderwaterStage,     &rbSoftParticleStage,
	    &rbMOSpecialDepthStage,    &rbMOSpecialBlurStage,    &rbMOSpecialMedLabsStage, &rbMOSpecialALStage,
	};
	for (newShaderStage_t *stage : stages) {
		RB_FreeGLSLProgram(stage);
	}
}

/*
==============================================================
	Validation
==============================================================
*/

kaStr RB_GLSLTextWithDefines(const char *text, const char *defines) {
	// The defines text has to end with its own line break, since none is added after it. For
	// "#version 120", a line break and "void main", the result is the version line, the defines,
	// then "void main".
	const kaStr source(text != nullptr ? text : "");
	if (defines == nullptr || defines[0] == '\0') {
		return source;
	}
	// The defines go after the "#version" line, which must come first; a text without one takes them
	// at its start.
	const char *version = std::strstr(source.c_str(), "#version");
	if (version == nullptr) {
		return kaStr(defines) + source;
	}
	const char *lineEnd = std::strchr(version, '\n');
	// Just past the line break of the version line, or the end of the text when that line is the
	// last; in that case a break is added so the defines start on a line of their own.
	const size_t split = lineEnd != nullptr ? size_t(lineEnd - source.c_str()) + 1 : size_t(source.Length());
	std::string combined(source.c_str(), split);
	if (lineEnd == nullptr) {
		combined += '\n';
	}
	combined += defines;
	combined += source.c_str() + split;
	return kaStr(combined.c_str());
}

bool R_ValidateGLSLProgram(const newShaderStage_t *constStage) { return R_ValidateGLSLProgramVariant(constStage, nullptr); }

// Returns whether the stage has a usable program in this context, building it on first use. The
// cached answer does not record the defines, so one record must always be asked with the same
// text; RB_SelectEffectVariant keeps a record per text for that reason.
bool R_ValidateGLSLProgramVariant(const newShaderStage_t *constStage, const char *defines) {
	if (constStage == nullptr || !constStage->hasGlslProgram) {
		return false;
	}
	newShaderStage_t *stage = GlslMutable(constStage);
	// A context's GLSL support does not change, so the answer of this generation stands.
	if (stage->glslValidated && stage->glslDeviceGeneration == tr.glContextGeneration) {
		// Failures are answered from here too, without another search for sources or another
		// warning.
		return stage->glslValid;
	}
	if (!RB_GLSLShaderObjectsAvailable()) {
		return GlslInvalid(stage);
	}
	// Releases what an earlier context or validation left and clears the flags, which is why they
	// are set again right after.
	RB_FreeGLSLProgram(stage);
	stage->glslValidated = true;
	stage->glslDeviceGeneration = tr.glContextGeneration;

	const kaStr name = GlslFieldName(stage->glslProgramName);
	kaStr vertexPath, fragmentPath, vertexText, fragmentText;
	if (!R_FindGLSLSourcePair(name.c_str(), vertexPath, fragmentPath, vertexText, fragmentText)) {
		common->Warning("Couldn't find GLSL sources for program '%s'", name.c_str());
		return GlslInvalid(stage);
	}
	const bool variant = defines != nullptr && defines[0] != '\0';
	if (variant) {
		vertexText = RB_GLSLTextWithDefines(vertexText.c_str(), defines);
		fragmentText = RB_GLSLTextWithDefines(fragmentText.c_str(), defines);
	}

	bool linkedHere = false;
	uint32_t program = 0;
	// A variant's texts are its own: it is never shared with the stages naming the plain sources.
	if (stage->glslShareable && !variant) {
		// The key holds the paths and a hash of the texts, so sources changed on disk give a new
		// entry instead of matching the old program. Multiplying one hash keeps the two texts from
		// being interchangeable.
		const uint32_t hash = (GlslTextHash(fragmentText) * 31u) ^ GlslTextHash(vertexText);
		char key[1024];
		std::snprintf(key, sizeof(key), "%s + %s #%08x", vertexPath.c_str(), fragmentPath.c_str(), hash);
		kaStr fullKey(key);
		if (!r_glslSharePrograms.GetBool()) {
			// With sharing off the stage's address makes the key unique. The program still lives
			// in the list, so counting and the uniform cache work the same way.
			std::snprintf(key, sizeof(key), " stage %p", static_cast<const void *>(stage));
			fullKey += key;
		}
		int slot = -1;
		for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
			const rbSharedGLSLProgram_t *entry = rbSharedGLSLPrograms[i];
			// Entries that failed to link match as well, so ten stages naming one broken source
			// cause one link attempt and not ten.
			if (entry != nullptr && entry->generation == tr.glContextGeneration && entry->key == fullKey) {
				slot = i;
				break;
			}
		}
		if (slot < 0) {
			auto *entry = new rbSharedGLSLProgram_t;
			entry->key = fullKey;
			entry->generation = tr.glContextGeneration;
			entry->linked = RB_LinkGLSLProgram(name.c_str(), vertexText.c_str(), fragmentText.c_str(), entry->program,
			                                   entry->vertexShader, entry->fragmentShader);
			// The first empty slot is taken before the list grows. Its old index is free to reuse
			// because the last stage holding it has reset its own.
			for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
				if (rbSharedGLSLPrograms[i] == nullptr) {
					slot = i;
					break;
				}
			}
			if (slot < 0) {
				slot = rbSharedGLSLPrograms.Append(entry);
			} else {
				rbSharedGLSLPrograms[slot] = entry;
			}
			linkedHere = entry->linked;
		}
		rbSharedGLSLProgram_t *entry = rbSharedGLSLPrograms[slot];
		// Counted even for a failed entry: the stage holds the index either way, and its free has
		// to be able to remove the entry.
		entry->stageCount++;
		// One more than the slot, as 0 means not shared.
		stage->glslSharedIndex = slot + 1;
		if (!entry->linked) {
			return GlslInvalid(stage);
		}
		// The stage's own program field stays 0 when it shares, so the program is reached through
		// the entry.
		program = entry->program;
	} else {
		if (!RB_LinkGLSLProgram(name.c_str(), vertexText.c_str(), fragmentText.c_str(), stage->glslProgramObject,
		                        stage->glslVertexShader, stage->glslFragmentShader)) {
			return GlslInvalid(stage);
		}
		program = stage->glslProgramObject;
		linkedHere = true;
	}

	stage->glslValidated = true;
	stage->glslValid = true;
	stage->glslDeviceGeneration = tr.glContextGeneration;
	for (int i = 0; i < GlslClampedCount(stage->numShaderParms, MAX_GLSL_SHADER_PARMS); i++) {
		// A location of -1 is accepted here, since GL reports it for a uniform the shader declares
		// but does not use. A missing sampler, by contrast, fails the stage below.
		stage->shaderParmLocations[i] = glGetUniformLocationARB(program, GlslFieldName(stage->shaderParmNames[i]).c_str());
	}
	for (int i = 0; i < GlslClampedCount(stage->numShaderTextures, MAX_GLSL_SHADER_TEXTURES); i++) {
		const kaStr sampler = GlslFieldName(stage->shaderTextureNames[i]);
		stage->shaderTextureLocations[i] = glGetUniformLocationARB(program, sampler.c_str());
		if (stage->shaderTextureLocations[i] < 0) {
			common->Warning("GLSL program '%s' is missing sampler uniform '%s' declared by the material stage.",
			                name.c_str(), sampler.c_str());
			// The free comes first because it clears the validated flag; marking the stage invalid
			// afterwards is what keeps the failure cached.
			RB_FreeGLSLProgram(stage);
			return GlslInvalid(stage);
		}
	}
	// Stages that joined an existing entry print nothing, so each link is announced once.
	if (linkedHere) {
		common->Printf("Loaded GLSL program '%s' (%s, %s)\n", name.c_str(), vertexPath.c_str(), fragmentPath.c_str());
	}
	return true;
}

/*
==============================================================
	Parameters
==============================================================
*/

bool RB_BindGLSLShaderParm(int binding, int location, const shaderStage_t *stage,
                           const drawInteraction_t *interaction) {
	// Uploads one built-in value to the program in use and returns true, or returns false with
	// nothing uploaded. The uploads bypass the uniform cache.
	const viewDef_s *view = backEnd.viewDef;
	if (location < 0 || view == nullptr) {
		return false;
	}
	// These bindings read the interaction directly. 13 and 14 can fall back to the stage, and the
	// others use view or back-end state.
	if (((binding >= 1 && binding <= 12) || binding == 15 || binding == 16) && interaction == nullptr) {
		return false;
	}
	switch (binding) {
	case 1:
		GlslUploadVec(location, interaction->localLightOrigin);
		return true;
	case 2:
		GlslUploadVec(location, interaction->localViewOrigin);
		return true;
	case 3:
	case 4:
	case 5:
	case 6:
		GlslUploadVec(location, interaction->lightProjection[binding - 3]);
		return true;
	case 7:
	case 8:
		GlslUploadVec(location, interaction->bumpMatrix[binding - 7]);
		return true;
	case 9:
	case 10:
		GlslUploadVec(location, interaction->diffuseMatrix[binding - 9]);
		return true;
	case 11:
	case 12:
		GlslUploadVec(location, interaction->specularMatrix[binding - 11]);
		return true;
	case 13:
	case 14: {
		if (interaction == nullptr && stage == nullptr) {
			return false;
		}
		const int mode = interaction != nullptr ? interaction->vertexColor : int(stage->vertexColor);
		float value = 0.0f;
		// 13 is a scale and 14 a bias for the vertex colour: modulate gives 1 and 0, inverse
		// modulate -1 and 1, anything else 0 and 1. Applied as colour x scale + bias, 0.25 becomes
		// 0.25, 0.75 and 1.
		if (binding == 13) {
			value = mode == VERTEX_COLOR_MODULATE ? 1.0f : mode == VERTEX_COLOR_INVERSE_MODULATE ? -1.0f : 0.0f;
		} else {
			value = mode == VERTEX_COLOR_MODULATE ? 0.0f : 1.0f;
		}
		const float v[4] = {value, value, value, value};
		GlslUpload4(location, v);
		return true;
	}
	case 15:
		GlslUploadVec(location, interaction->diffuseColor);
		return true;
	case 16:
		GlslUploadVec(location, interaction->specularColor);
		return true;
	case 17: {
		const float v[4] = {view->request.origin.x, view->request.origin.y, view->request.origin.z, 1.0f};
		GlslUpload4(location, v);
		return true;
	}
	case 18:
	case 19:
	case 20:
		GlslUpload4(location, RB_STOCK_COLOR_MATRIX_ROWS[binding - 18]);
		return true;
	case 21:
	case 22:
	case 23:
	case 24: {
		const int k = binding - 21;
		const float *m = view->projectionMat;
		// The matrix is stored by columns, so stepping by 4 picks a row: binding 22 sends elements
		// 1, 5, 9 and 13.
		const float v[4] = {m[k], m[k + 4], m[k + 8], m[k + 12]};
		GlslUpload4(location, v);
		return true;
	}
	case 25:
	case 26:
	case 27: {
		// The interaction's surface decides the space when it has one; outside interactions the
		// current space serves. Without either there is no matrix to send.
		const viewEntity_s *space = interaction != nullptr && interaction->surface != nullptr
		                                ? interaction->surface->entity
		                                : nullptr;
		if (space == nullptr) {
			space = backEnd.currentSpace;
		}
		if (space == nullptr) {
			return false;
		}
		const int k = binding - 25;
		const float *m = space->modelMat;
		const float v[4] = {m[k], m[k + 4], m[k + 8], m[k + 12]};
		GlslUpload4(location, v);
		return true;
	}
	case 28:
	case 29:
	case 30:
	case 31:
	case 32: {
		// The tables depend on the viewport size, so they are refreshed before being sent; this
		// costs little while the size is unchanged.
		RB_UpdateStockGLSLShaderConstantCache();
		// The order must follow bindings 28 to 32.
		const kaVec4 *const tables[] = {rbStockGaussianSampleOffsets, rbStockGaussianSampleOffsetsHorizontal,
		                                rbStockGaussianSampleOffsetsVertical, rbStockGaussianSampleWeights,
		                                rbStockGaussianSampleWeights2};
		GlslUploadTable(location, tables[binding - 28]);
		return true;
	}
	case 33:
		GlslUpload2(location, backEnd.postProcessSourceSize.x, backEnd.postProcessSourceSize.y);
		return true;
	case 34:
		GlslUpload2(location, backEnd.postProcessSourceSize.z, backEnd.postProcessSourceSize.w);
		return true;
	case 35:
		GlslUploadVec(location, backEnd.postProcessColorSpace);
		return true;
	case 36:
		GlslUploadVec(location, backEnd.smaaQuality);
		return true;
	case 37:
		GlslUpload2(location, float(view->viewportRect.left), float(view->viewportRect.bottom));
		return true;
	case 38: {
		// An empty viewport is sent as 1 x 1, so a shader dividing by the size does not divide by
		// zero.
		const bool empty = view->viewportRect.IsEmpty();
		GlslUpload2(location, empty ? 1.0f : float(GlslViewportWidth(view)), empty ? 1.0f : float(GlslViewportHeight(view)));
		return true;
	}
	case 39: {
		// Without the image (or with an unsized one) the scale is 1: the source covers the texture.
		const kaImage *current = globalImages != nullptr ? globalImages->currentRenderImage : nullptr;
		// A 1280-wide viewport in a 2048-wide image gives 0.625, the part of the texture that
		// holds the view.
		const auto scale = [](int viewport, int image) { return image >= 1 ? float(viewport) / float(image) : 1.0f; };
		GlslUpload2(location, current != nullptr ? scale(GlslViewportWidth(view), current->opts.width) : 1.0f,
		        current != nullptr ? scale(GlslViewportHeight(view), current->opts.height) : 1.0f);
		return true;
	}
	default:
		return false;
	}
}

/*
==============================================================
	Textures
==============================================================
*/

kaImage *RB_ResolveGLSLShaderTextureImage(const newShaderStage_t *stage, int slot,
                                          const drawInteraction_t *interaction) {
	// A null result means there is nothing to bind, and RB_BindGLSLShaderTexture accepts it as a
	// no-op.
	if (stage == nullptr || slot < 0 || slot >= GlslClampedCount(stage->numShaderTextures, MAX_GLSL_SHADER_TEXTURES)) {
		return nullptr;
	}
	// Without the image registry only the stage's own images resolve.
	const auto intrinsic = [](kaImage *kaImageManager::*image, kaImage *kaImageManager::*fallback) -> kaImage * {
		if (globalImages == nullptr) {
			return nullptr;
		}
		return globalImages->*image != nullptr ? globalImages->*image : globalImages->*fallback;
	};
	// White leaves a multiplied light term unchanged, so it stands in when there is no interaction
	// or no light image.
	const auto lightOr = [](const kaImage *image) -> kaImage * {
		return image != nullptr ? const_cast<kaImage *>(image) : globalImages != nullptr ? globalImages->whiteImage : nullptr;
	};
	switch (stage->shaderTextureKinds[slot]) {
	case 0:
		// Only the sampler called DiffuseMap, in any letter case, is replaced by white on these
		// surfaces; the stage's other images stay.
		if (interaction != nullptr && globalImages != nullptr && RB_FlatDiffuseSurfaceActive(interaction->surface) &&
		    kaStr::Icmp(GlslFieldName(stage->shaderTextureNames[slot]).c_str(), "DiffuseMap") == 0) {
			return globalImages->whiteImage;
		}
		return stage->shaderTextureImages[slot];
	case 1:
		return lightOr(interaction != nullptr ? interaction->lightFalloffImage : nullptr);
	case 2:
		return lightOr(interaction != nullptr ? interaction->lightImage : nullptr);
	case 3:
		return intrinsic(&kaImageManager::ambientNormalMap, &kaImageManager::defaultImage);
	case 4:
		return intrinsic(&kaImageManager::normalCubeMapImage, &kaImageManager::defaultImage);
	case 5:
		return intrinsic(&kaImageManager::specularTableImage, &kaImageManager::defaultImage);
	default:
		return nullptr;
	}
}

int RB_GLSLShaderTextureBindOrder(int count, int i) {
	// Slots from 8 up come first, because binding them goes through unit 0 and slot 0 must have
	// the last word there. With 11 textures the order is 8, 9, 10, then 0 to 7; with 8 or fewer it
	// is simply 0 upwards.
	const int k = std::max(0, count - GLSL_TRACKED_SLOTS);
	return i < k ? i + GLSL_TRACKED_SLOTS : i - k;
}

void RB_BindGLSLShaderTexture(const newShaderStage_t *stage, int slot, kaImage *image, bool trackClientUnit) {
	if (stage == nullptr || image == nullptr || slot < 0 ||
	    slot >= GlslClampedCount(stage->numShaderTextures, MAX_GLSL_SHADER_TEXTURES)) {
		return;
	}
	const auto select = [trackClientUnit](int unit) {
		if (trackClientUnit) {
			GL_SelectTexture(unit);
		} else {
			GL_SelectTextureNoClient(unit);
		}
	};
	if (slot < GLSL_TRACKED_SLOTS) {
		select(slot);
		image->SetSamplerState(stage->shaderTextureFilters[slot], stage->shaderTextureRepeats[slot]);
		image->Bind();
	} else {
		// The context has no such unit, so the slot is left unbound, with one warning per run.
		if (slot >= glConfig.maxTextureImageUnits) {
			if (!glslSlotWarned) {
				glslSlotWarned = true;
				common->Warning("GLSL program '%s' samples texture unit %d; this context has %d",
				                GlslFieldName(stage->glslProgramName).c_str(), slot, glConfig.maxTextureImageUnits);
			}
			return;
		}
		// Unit 0 is selected while the sampler state is set, then the image is bound to its own
		// high unit outside the tracked state.
		select(0);
		image->SetSamplerState(stage->shaderTextureFilters[slot], stage->shaderTextureRepeats[slot]);
		image->BindUntracked(slot);
	}
	const int location = stage->shaderTextureLocations[slot];
	const float unit = float(slot);
	// Sampler i reads unit i. The upload goes to the program in use, so that has to be this
	// stage's.
	if (location >= 0 && RB_SharedGLSLUniformChanged(stage, location, GLSL_UNIFORM_KIND_SAMPLER, &unit)) {
		glUniform1iARB(location, slot);
	}
}

void RB_UnbindGLSLShaderTexture(int unit, bool trackClientUnit) {
	if (unit < 0) {
		return;
	}
	if (unit < GLSL_TRACKED_SLOTS) {
		if (trackClientUnit) {
			GL_SelectTexture(unit);
		} else {
			GL_SelectTextureNoClient(unit);
		}
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
	} else if (unit < glConfig.maxTextureImageUnits) {
		R_BindUntrackedTextureUnit(unit, 0, 0);
	}
}

/*
==============================================================
	Uniform cache
==============================================================
*/

bool RB_SharedGLSLUniformChanged(const newShaderStage_t *stage, int location, int kind, const float *values) {
	// Tells the caller whether to upload. True also records the value as uploaded, so the caller
	// has to follow through. A stage without a shared entry is always told to upload, as it has
	// nowhere to remember values.
	rbSharedGLSLProgram_t *entry = GlslSharedEntry(stage);
	if (entry == nullptr || location < 0 || location >= GLSL_UNIFORM_CACHE_LOCATIONS || values == nullptr ||
	    kind < 1 || kind > GLSL_UNIFORM_KIND_SAMPLER) {
		return true;
	}
	// Grown on demand: location 5 makes room for 6 kinds and 24 floats. New kinds are 0, which no
	// valid request equals, so the first write goes through.
	if (size_t(location) >= entry->cachedKinds.size()) {
		entry->cachedKinds.resize(size_t(location) + 1, 0);
		entry->cachedValues.resize((size_t(location) + 1) * 4, 0.0f);
	}
	// A sampler is one float holding the unit number; the other kinds are their own component
	// count.
	const size_t bytes = kind == GLSL_UNIFORM_KIND_SAMPLER ? 4 : size_t(kind) * 4;
	float *cached = &entry->cachedValues[size_t(location) * 4];
	// The kind has to agree as well as the bytes, as a vec2 must not match the first half of a
	// stored vec4. The comparison is bitwise, so 0 and -0 count as different and cause an extra
	// upload at worst.
	if (r_glslSkipRedundantUniforms.GetBool() && entry->cachedKinds[size_t(location)] == kind &&
	    std::memcmp(cached, values, bytes) == 0) {
		entry->skippedWrites++;
		return false;
	}
	entry->cachedKinds[size_t(location)] = uint8_t(kind);
	std::memcpy(cached, values, bytes);
	entry->uniformWrites++;
	return true;
}

void RB_GLSLStageUniform(const newShaderStage_t *stage, int location, int components, const float *values) {
	if (location < 0 || components <= 0 || values == nullptr) {
		return;
	}
	// More than four components are sent as a vec4, the most a cache entry holds.
	const int kind = std::min(components, 4);
	if (!RB_SharedGLSLUniformChanged(stage, location, kind, values)) {
		return;
	}
	switch (kind) {
	case 1:
		glUniform1fvARB(location, 1, values);
		break;
	case 2:
		glUniform2fvARB(location, 1, values);
		break;
	case 3:
		glUniform3fvARB(location, 1, values);
		break;
	default:
		glUniform4fvARB(location, 1, values);
		break;
	}
}

void RB_GLSLStageSampler(const newShaderStage_t *stage, int location, int unit) {
	if (location < 0) {
		return;
	}
	const float value = float(unit);
	if (RB_SharedGLSLUniformChanged(stage, location, GLSL_UNIFORM_KIND_SAMPLER, &value)) {
		glUniform1iARB(location, unit);
	}
}

void RB_GLSLStageForgetUniform(const newShaderStage_t *stage, int location) {
	rbSharedGLSLProgram_t *entry = GlslSharedEntry(stage);
	if (entry != nullptr && location >= 0 && size_t(location) < entry->cachedKinds.size()) {
		// Kind 0 matches no request, so the next upload goes through. Needed after a location was
		// written without the cache, which would otherwise skip a value the program no longer
		// holds.
		entry->cachedKinds[size_t(location)] = 0;
	}
}

/*
==============================================================
	Stock constants
==============================================================
*/

void RB_UpdateStockGLSLShaderConstantCache() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	const bool empty = view->viewportRect.IsEmpty();
	// At least 1, as the sizes divide the offsets below.
	const int w = empty ? 1 : std::max(GlslViewportWidth(view), 1);
	const int h = empty ? 1 : std::max(GlslViewportHeight(view), 1);
	if (w == rbStockGaussianViewportWidth && h == rbStockGaussianViewportHeight) {
		return;
	}
	rbStockGaussianViewportWidth = w;
	rbStockGaussianViewportHeight = h;
	for (int i = 0; i < GLSL_STOCK_TABLE_VECTORS; i++) {
		rbStockGaussianSampleOffsets[i] = kaVec4(0, 0, 0, 0);
		rbStockGaussianSampleWeights[i] = kaVec4(0, 0, 0, 0);
	}
	int n = 0;
	float sum = 0.0f;
	for (int j = -2; j <= 2; j++) {
		for (int k = -2; k <= 2; k++) {
			// Keeps the diamond |j| + |k| <= 2 of the 5 x 5 grid, rows of 1, 3, 5, 3 and 1 taps:
			// 13 in all. The entries after them keep zero weight.
			if (std::abs(k) + std::abs(j) > 2 || n >= GLSL_STOCK_TABLE_VECTORS) {
				continue;
			}
			// Deviation 1 texel. The centre starts at about 0.399 and ends near 0.184 once divided
			// by the sum.
			const float weight = std::exp(-float(k * k + j * j) / 2.0f) / std::sqrt(2.0f * float(M_PI));
			rbStockGaussianSampleOffsets[n] = kaVec4(float(k) / float(w), float(j) / float(h), 0, 0);
			rbStockGaussianSampleWeights[n] = kaVec4(weight, weight, weight, weight);
			sum += weight;
			n++;
		}
	}
	// Dividing by the sum makes the weights add up to 1, so the blur does not change brightness.
	if (sum > 0.0f) {
		for (int i = 0; i < GLSL_STOCK_TABLE_VECTORS; i++) {
			kaVec4 &v = rbStockGaussianSampleWeights[i];
			v = kaVec4(v.x / sum, v.y / sum, v.z / sum, v.w / sum);
		}
	}
	RB_CalculateStockGaussianCoefficients1D(w, rbStockGaussianSampleOffsetsHorizontal, rbStockGaussianSampleWeights2);
	// The weights depend only on the tap number, not on the size, so the horizontal call has
	// already produced those for both directions.
	RB_CalculateStockGaussianCoefficients1D(h, rbStockGaussianSampleOffsetsVertical, nullptr);
	for (kaVec4 &v : rbStockGaussianSampleOffsetsVertical) {
		// The one-dimensional table puts its offsets in x; here they move to y. At height 720, tap
		// 1 goes from (1/720, 0) to (0, 1/720).
		v = kaVec4(0, v.x, v.z, v.w);
	}
}

/*
==============================================================
	Commands
==============================================================
*/

void R_ListGLSLPrograms_f(const kaCmdArgs &) {
	int entries = 0, stages = 0;
	for (int i = 0; i < rbSharedGLSLPrograms.Num(); i++) {
		const rbSharedGLSLProgram_t *entry = rbSharedGLSLPrograms[i];
		if (entry == nullptr) {
			continue;
		}
		// Failed entries are listed as well, since the stages naming them still hold them.
		common->Printf("%5d stages  %s%s: %d uniform writes, %d skipped\n", entry->stageCount, entry->key.c_str(),
		               entry->linked ? "" : " (failed)", entry->uniformWrites, entry->skippedWrites);
		entries++;
		stages += entry->stageCount;
	}
	common->Printf("%d material GLSL programs held by %d stages; %d programs linked since start-up\n", entries, stages,
	               rbGLSLProgramLinks);
}

void R_ReloadGLSLPrograms_f(const kaCmdArgs &) {
	int invalidated = 0;
	{
		parsedMaterials_t &parsed = R_ParsedMaterials();
		// Held over the whole walk, so the list of materials cannot change under the loop.
		std::lock_guard<std::mutex> lock(parsed.mutex);
		for (const kaMaterial *material : parsed.materials) {
			for (int i = 0; i < material->GetNumStages(); i++) {
				newShaderStage_t *stage = material->GetStage(i)->newStage;
				if (stage != nullptr && stage->hasGlslProgram) {
					// Nothing is compiled here: the stage is only reset, and its next validation
					// reads the sources again. A shared program goes when the last stage holding
					// it is freed.
					RB_FreeGLSLProgram(stage);
					invalidated++;
				}
			}
		}
	}
	// The effect stages belong to no material, so the walk above misses them; they are not part of
	// the printed count.
	RB_FreeBuiltinMaterialGLSLPrograms();
	common->Printf("GLSL material programs: invalidated %d authored stages; reload on use\n", invalidated);
}
