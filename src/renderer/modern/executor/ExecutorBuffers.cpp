/*
 * Creates and fills the executor's GL buffers and hands GL state back after modern passes. Buffer
 * work prefers named-object calls when the low-overhead path is ready and otherwise binds to a
 * target. There are two ways back after a pass: a soft restore resets a few settings and raises
 * the dirty flag, while a full restore unbinds modern objects and lowers it. With soft handoffs
 * on, the full legacy handoff must therefore run before classic code relies on its own state
 * again. The alpha coverage scope stands apart and undoes its own switch on destruction.
 */
#include "renderer/modern/executor/ExecutorBuffers.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderSystemLocal.h"

// Raised by the soft restores and lowered by the full ones. While it is down, an unforced legacy
// handoff has nothing to undo and returns early.
bool rg_modernGLExecutorModernStateDirty = false;

namespace {

void CountDSAUpdate(modernGLExecutorStats_s &stats) { stats.modernLowOverhead.dsaUpdates++; }

// The executor's texture-unit limit, or 0 when the capabilities do not know it.
int TextureUnitLimit() {
	return std::max(rg_modernGLExecutorCaps.maxTextureImageUnits, 0);
}

// The bind comes first because glReadBuffer and glDrawBuffer act on the bound framebuffer, and
// GL_BACK is meant for the default one.
void DefaultFramebuffer() {
	R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glDrawBuffer(GL_BACK);
}

void WritesOnFullDepthRange() {
	kaGLStateCache &cache = R_GLStateCache();
	cache.SetColorMask(1, 1, 1, 1);
	cache.SetDepthMask(1);
	glDepthRange(0.0, 1.0);
}

void WholeWindowViewportAndScissor() {
	const int width = std::max(glConfig.windowWidth, 1), height = std::max(glConfig.windowHeight, 1);
	R_GLStateCache().SetViewport(0, 0, width, height);
	R_GLStateCache().SetScissor(0, 0, width, height);
}

} // namespace

// On success the caller owns the new name; on failure nameOut is 0. A null data pointer allocates
// storage with undefined contents, and a size of 0 is accepted. The target matters only to the
// route that has to bind.
bool R_ModernGLExecutor_CreateBuffer(uint32_t target, int64_t size, const void *data, uint32_t usage,
                                     uint32_t &nameOut) {
	nameOut = 0;
	if (size < 0) {
		return false;
	}
	GLuint name = 0;
	if (rg_modernGLExecutorLowOverheadReady && glCreateBuffers != nullptr && glNamedBufferData != nullptr) {
		glCreateBuffers(1, &name);
		if (name == 0) {
			return false;
		}
		glNamedBufferData(name, GLsizeiptr(size), data, usage);
		nameOut = name;
		return true;
	}
	if (glGenBuffers == nullptr || glBindBuffer == nullptr || glBufferData == nullptr) {
		return false;
	}
	glGenBuffers(1, &name);
	if (name == 0) {
		return false;
	}
	glBindBuffer(target, name);
	glBufferData(target, GLsizeiptr(size), data, usage);
	glBindBuffer(target, 0);
	// The binds above went round the state cache, so its record of this target is dropped;
	// otherwise a later bind could be skipped as already done.
	R_GLStateCache_InvalidateBufferBinding(target, "modern buffer create");
	nameOut = name;
	return true;
}

// Overwrites from offset 0 and cannot grow the buffer, so size must fit what it was created with.
// Empty input is ignored, and the binding route leaves the buffer bound to target.
void R_ModernGLExecutor_UpdateBuffer(uint32_t target, uint32_t buffer, int64_t size, const void *data,
                                     modernGLExecutorStats_s &stats) {
	if (buffer == 0 || size < 1 || data == nullptr) {
		return;
	}
	if (rg_modernGLExecutorLowOverheadReady && glNamedBufferSubData != nullptr) {
		glNamedBufferSubData(buffer, 0, GLsizeiptr(size), data);
		CountDSAUpdate(stats);
		return;
	}
	if (glBufferSubData == nullptr) {
		return;
	}
	R_GLStateCache().BindBuffer(target, buffer);
	glBufferSubData(target, 0, GLsizeiptr(size), data);
}

bool R_ModernGLExecutor_StreamBufferData(const void *data, int64_t size, int alignment,
                                         modernGLStreamBufferBinding_s &bindingOut, modernGLExecutorStats_s &) {
	bindingOut = {};
	if (size < 1 || size > int64_t(0x7fffffff) || data == nullptr || !R_RendererUpload_DynamicFrameBridgeAvailable()) {
		return false;
	}
	rendererUploadAllocation_s allocation;
	if (!R_RendererUpload_AllocFrameTemp(data, size, std::max(alignment, 1), allocation) || allocation.buffer == 0) {
		return false;
	}
	bindingOut.valid = true;
	bindingOut.buffer = allocation.buffer;
	bindingOut.offset = allocation.offset;
	bindingOut.size = allocation.size;
	return true;
}

// Slots 0 to 3 hold width, height, aspect ratio and 1, slots 4 to 7 the frame number and work
// counts, 8 to 11 capabilities, and 12 to 15 stay 0. The size is that of sceneColor when it is
// found, otherwise the window's: 1920x1080 gives an aspect of about 1.78, and a height of 0 gives
// 1.
void R_ModernGLExecutor_FrameConstants(float out[16]) {
	std::fill(out, out + 16, 0.0f);
	int width = glConfig.windowWidth, height = glConfig.windowHeight;
	if (const renderGraphResourceHandle_s *scene = R_RenderGraphResources_FindHandle("sceneColor")) {
		width = scene->width;
		height = scene->height;
	}
	out[0] = float(width);
	out[1] = float(height);
	out[2] = height > 0 ? float(width) / float(height) : 1.0f;
	out[3] = 1.0f;

	const modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	const modernGLSubmitPlanStats_s &submit = rg_modernGLSubmitPlan.Stats();
	const modernGLDrawPlanStats_s &draw = rg_modernGLDrawPlan.Stats();
	int draws = s.material, batches = s.resources;
	// Counts come from the furthest stage that is ready: the submit plan, then the draw plan, then
	// the executor's own stats.
	if (submit.ready) {
		draws = rg_modernGLSubmitPlan.NumCommands();
		batches = submit.programChanges;
	} else if (draw.ready) {
		draws = rg_modernGLDrawPlan.NumEntries();
		batches = draw.stateBatches;
	}
	out[4] = float(tr.frameCount);
	out[5] = float(s.prepared);
	out[6] = float(draws);
	out[7] = float(batches);
	out[8] = float(rg_modernGLExecutorCaps.majorVersion);
	out[9] = float(rg_modernGLExecutorCaps.minorVersion);
	out[10] = rg_modernGLExecutorCaps.ubo ? 1.0f : 0.0f;
	out[11] = rg_modernGLExecutorCaps.vao ? 1.0f : 0.0f;
}

void R_ModernGLExecutor_UpdateFrameUBO(modernGLExecutorStats_s &stats) {
	if (!stats.requested || !rg_modernGLExecutorAvailable || !rg_modernGLExecutorInitialized ||
	    rg_modernGLExecutorFrameUBO == 0) {
		return;
	}
	float constants[16];
	R_ModernGLExecutor_FrameConstants(constants);
	static_assert(sizeof(constants) == MODERN_GL_EXECUTOR_FRAME_UBO_BYTES, "the frame block is 64 bytes");
	if (rg_modernGLExecutorLowOverheadReady && glNamedBufferSubData != nullptr) {
		glNamedBufferSubData(rg_modernGLExecutorFrameUBO, 0, sizeof(constants), constants);
		CountDSAUpdate(stats);
	} else if (glBufferSubData != nullptr) {
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindBuffer(GL_UNIFORM_BUFFER, rg_modernGLExecutorFrameUBO);
		glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(constants), constants);
		cache.BindBuffer(GL_UNIFORM_BUFFER, 0);
	} else {
		return;
	}
	stats.modernGpuDrivenMDI.uploadGpu[0]++;
	stats.modernGpuDrivenMDI.uploadGpu[1] += MODERN_GL_EXECUTOR_FRAME_UBO_BYTES;
	// Each submit binds the block again.
	R_GLStateCache().BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
}

// These settings live in the vertex array object bound at the time, so both restores call this
// before they bind another one.
void R_ModernGLExecutor_DisableDrawRecordIndexAttribute() {
	if (glDisableVertexAttribArray != nullptr) {
		glDisableVertexAttribArray(12);
	}
	if (glBindVertexBuffer != nullptr) {
		glBindVertexBuffer(1, 0, 0, 4);
	}
	if (glVertexBindingDivisor != nullptr) {
		glVertexBindingDivisor(1, 0);
	}
}

// The soft route leaves program, textures and framebuffer as the pass had them, which spares
// rebinding between modern passes; the raised flag makes a later legacy handoff do the rest.
void R_ModernGLExecutor_RestoreAfterSubmit(modernGLExecutorStats_s &stats) {
	if (!rg_modernGLExecutorSoftPassHandoffs) {
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
		return;
	}
	R_ModernGLExecutor_ForgetSubmitMemos();
	R_ModernGLExecutor_DisableDrawRecordIndexAttribute();
	R_GLStateCache().ActiveTextureUnit(0);
	WritesOnFullDepthRange();
	stats.modernLowOverhead.restores[0]++;
	rg_modernGLExecutorModernStateDirty = true;
}

void R_ModernGLExecutor_FullRestoreForLegacyHandoff(modernGLExecutorStats_s &stats, bool force) {
	R_ModernGLExecutor_ForgetSubmitMemos();
	if (!force && !rg_modernGLExecutorModernStateDirty) {
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	R_ModernGLExecutor_DisableDrawRecordIndexAttribute();
	// Vertex input is set up either through binding points or through attribute pointers, and the
	// cache's flags tell whether there is something to undo. The cache is forgotten only
	// afterwards, since these tests read it.
	if (rg_modernGLExecutorVertexBindingReady && rg_modernGLVertexInputCache.sourceValid &&
	    rg_modernGLExecutorVAO != 0) {
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		glBindVertexBuffer(0, 0, 0, 64);
		// The decal colour stream's binding goes with it.
		glBindVertexBuffer(2, 0, 0, 4);
	} else if (!rg_modernGLExecutorVertexBindingReady && rg_modernGLVertexInputCache.pointerValid &&
	           rg_modernGLExecutorVAO != 0) {
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		for (GLuint attribute : {0u, 3u, 8u, 9u, 10u, 11u}) {
			glDisableVertexAttribArray(attribute);
		}
	}
	R_ModernGLExecutor_ForgetVertexInputCache();
	cache.BindBuffer(GL_ARRAY_BUFFER, 0);
	cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	if (rg_modernGLExecutorCaps.drawIndirect) {
		cache.BindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
	}
	const int limit = TextureUnitLimit();
	// With a limit of 16 the loop covers at most 16 units, fewer if the table is smaller; an
	// unknown limit arrives as 0 and gives 7.
	const int units = limit > 0 ? std::min(limit, MODERN_GL_TEXTURE_TABLE_UNITS) : 7;
	for (int unit = 0; unit < units; unit++) {
		cache.BindTexture(unit, GL_TEXTURE_2D, 0);
		cache.BindSampler(unit, 0);
	}
	cache.ActiveTextureUnit(0);
	cache.BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
	R_ModernGLExecutor_UnbindGpuDrivenBuffers();
	cache.UseProgram(0);
	cache.BindVertexArray(0);
	DefaultFramebuffer();
	WritesOnFullDepthRange();
	R_ModernGLExecutor_RestoreLegacyStateInvariants();
	vertexCache.InvalidateBufferBindings();
	rg_modernGLExecutorModernStateDirty = false;
	stats.modernLowOverhead.restores[1]++;
}

// Turns the listed enables on and sets the classic back end's memory to unknown values, so that
// its next requests reach GL instead of being skipped as already set.
void R_ModernGLExecutor_RestoreLegacyStateInvariants() {
	kaGLStateCache &cache = R_GLStateCache();
	cache.SetDepthTestEnabled(true);
	cache.SetScissorTestEnabled(true);
	cache.SetBlendEnabled(true);
	cache.SetCullFaceEnabled(true);
	for (trackedTextureUnit &unit : backEnd.textureUnits) {
		unit.current2DMap = unit.current3DMap = unit.currentCubeMap = unit.current2DArray = -1;
	}
	backEnd.glStateBits = -1;
	backEnd.currentScissor.Clear();
	// The modern draws set the culled face behind GL_Cull's back.
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_ClearStateDelta();
	// Unknown, so that the selection below reaches GL whatever the tracking held.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
}

// Both routes go back to the default framebuffer, a whole-window viewport and GL_LEQUAL, since the
// reduction leaves a small viewport and GL_ALWAYS behind. The route without soft handoffs also
// unbinds the objects used and drops the cache's tracking.
void R_ModernGLExecutor_RestoreAfterHiZBuild(modernGLExecutorStats_s &stats, const char *reason) {
	R_ModernGLExecutor_ForgetSubmitMemos();
	kaGLStateCache &cache = R_GLStateCache();
	if (rg_modernGLExecutorSoftPassHandoffs) {
		DefaultFramebuffer();
		cache.ActiveTextureUnit(0);
		WholeWindowViewportAndScissor();
		cache.SetDepthFunc(GL_LEQUAL);
		WritesOnFullDepthRange();
		stats.modernLowOverhead.restores[0]++;
		rg_modernGLExecutorModernStateDirty = true;
		return;
	}
	cache.BindTexture(0, GL_TEXTURE_2D, 0);
	cache.UseProgram(0);
	cache.BindVertexArray(0);
	cache.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	glReadBuffer(GL_BACK);
	glDrawBuffer(GL_BACK);
	WholeWindowViewportAndScissor();
	cache.SetDepthFunc(GL_LEQUAL);
	WritesOnFullDepthRange();
	R_GLStateCache_InvalidateAll(reason != nullptr ? reason : "modern Hi-Z build");
	GL_ClearStateDelta();
	stats.modernLowOverhead.restores[1]++;
	rg_modernGLExecutorModernStateDirty = false;
}

// GL is asked once on entry; after that, current stands for its state and repeated Set calls cost
// nothing. Alpha to coverage must therefore not be switched elsewhere while the scope lives.
modernAlphaCoverageScope_t::modernAlphaCoverageScope_t() {
	entry = current = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE) != GL_FALSE;
}

modernAlphaCoverageScope_t::~modernAlphaCoverageScope_t() { Set(entry); }

void modernAlphaCoverageScope_t::Set(bool enabled) {
	if (enabled == current) {
		return;
	}
	if (enabled) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	} else {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	current = enabled;
}
