/*
 * Fills a set of four colour targets and a depth target with opaque geometry, then lights them
 * into one output with a full-screen draw. Both passes find their targets by name in the render
 * graph, and the resolve samples what the geometry pass wrote, so the geometry pass has to run
 * first. Commands come from the shared submit plan, and those refused here are counted as
 * fallbacks. The framebuffer's attachments are remembered between calls and redone only when the
 * recorded state no longer matches. Results, refusals and byte estimates go into the stats object
 * passed through both passes, which also carries the flags that decide whether each pass runs.
 */
#include "renderer/modern/executor/GBufferPasses.h"

#include <GL/glew.h>

#include <algorithm>

#include "lib/strings/Str.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"

// Zero-initialised, so valid starts false and the first prepare call attaches instead of trusting
// the record.
modernGLFramebufferAttachmentCache_s rg_modernGLExecutorGBufferAttachmentCache = {};
// The index is the colour attachment number in the geometry pass and the texture unit in the
// resolve, so reordering these names means reordering the first four sampler uniforms too.
const char *const rg_modernGLGBufferAttachmentNames[4] = {"gbufferAlbedo", "gbufferNormal", "gbufferMaterial",
                                                          "gbufferEmissive"};
const uint32_t rg_modernGLGBufferColorAttachments[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                                        GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
// Entry i is pointed at texture unit i. The first four follow the attachment names above, and the
// last one takes the scene depth.
const char *const rg_modernGLDeferredTextureUniforms[5] = {"uMainTexture", "uGBufferNormal", "uGBufferMaterial",
                                                           "uGBufferEmissive", "uSceneDepth"};

const modernGLDeferredClusterSource_s modernGLDeferredClusterSourceDefaults = {R_ModernClusteredLighting_Stats,
                                                                              R_ModernClusteredLighting_FrameLossless};
// Starts as a copy of the defaults. The resolve calls both pointers without checking them, so a
// replacement has to fill in both entries.
modernGLDeferredClusterSource_s rg_modernGLDeferredClusterSource = modernGLDeferredClusterSourceDefaults;

namespace {

// Four G-buffer colours plus scene depth, on units 0 to 4.
const int DEFERRED_UNITS = 5;
const int SHADOW_BASE_UNIT = 12;
const int SHADOW_UNIT_COUNT = 8;

void GBufferPassStatus(modernGLExecutorStats_s &s, const char *status) { kaStr::Copynz(s.status, status, sizeof(s.status)); }

// The 2D check matters because the colour textures are attached and later bound as GL_TEXTURE_2D.
// A null handle is simply not ready.
bool GBufferColorTarget(const renderGraphResourceHandle_s *h) {
	return h != nullptr && h->type == RG_RESOURCE_COLOR && h->target == GL_TEXTURE_2D && h->texture != 0 && h->ready;
}

// One G-buffer command's admission; false counts its reason.
bool AdmitGBufferCommand(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &s) {
	// A null record makes eligible false, so the first test below returns before anything
	// dereferences it.
	const materialResourceTableRecord_s *record = R_ModernGLExecutor_CommandMaterialRecord(c);
	const bool eligible = record != nullptr && (R_MaterialResourceTable_ClassicModernPathEligible(*record) ||
	                                            R_MaterialResourceTable_PBRModernPathEligible(*record));
	// Perforated commands are let in whatever their material class; otherwise the class must be
	// opaque.
	const bool surfaceClass = record != nullptr && (record->materialClass == RMC_OPAQUE || R_ModernGLExecutor_CommandPerforated(c, *record));
	// Slots: 0 for the material, 1 for a perforated surface whose colour texture is not ready, 2
	// for an unsupported deform, 3 for unsupported GPU skinning, 4 for other geometry reasons.
	// Checking stops at the first failure, so a refused command is counted once.
	int32_t *refused = s.gbuffer.refused;
	if (!eligible || !surfaceClass || !R_ModernGLExecutor_MaterialContractPromotable(*record, false, false, false, false)) {
		refused[0]++;
		return false;
	}
	if (R_ModernGLExecutor_CommandPerforated(c, *record) && !R_ModernGLExecutor_PrimaryColorTextureReady(*record)) {
		refused[1]++;
		return false;
	}
	// Walks entry, packet and geometry with a null check at each step. The submit loop later
	// follows the same chain unchecked, relying on this function having returned true.
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	const scenePacketGeometryRecord_s *g = packet != nullptr ? packet->geometry : nullptr;
	if (g == nullptr || g->fallbackReason != GRF_NONE) {
		// Missing geometry has no reason of its own to read, so it is given one here and ends up
		// in slot 4.
		const int reason = g != nullptr ? g->fallbackReason : GRF_MISSING_GEOMETRY;
		refused[reason == GRF_UNSUPPORTED_DEFORM ? 2 : reason == GRF_UNSUPPORTED_GPU_SKINNING ? 3 : 4]++;
		return false;
	}
	return true;
}

// A combined depth-stencil texture must be attached to both planes at once; a depth-only one would
// leave the framebuffer incomplete at that point.
uint32_t GBufferDepthAttachmentPoint(const renderGraphResourceHandle_s &depth) {
	return depth.type == RG_RESOURCE_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// Sizes are clamped to at least 1. The scissor matches the viewport because glClear obeys the
// scissor, and a smaller rectangle left by an earlier pass would leave part of the target
// uncleared.
void GBufferTargetState(int width, int height) {
	kaGLStateCache &cache = R_GLStateCache();
	const int w = std::max(1, width), h = std::max(1, height);
	cache.SetViewport(0, 0, w, h);
	cache.SetScissor(0, 0, w, h);
	cache.SetScissorTestEnabled(true);
}

} // namespace

// Call only after the framebuffer has tested complete with these attachments, since a later match
// skips both attaching and checking. The colour handles must be non-null.
void R_ModernGLExecutor_RecordGBufferAttachmentCache(const renderGraphResourceHandle_s *const colors[4],
                                                     const renderGraphResourceHandle_s &depth, uint32_t depthAttachment) {
	modernGLFramebufferAttachmentCache_s &c = rg_modernGLExecutorGBufferAttachmentCache;
	c.valid = true;
	// Texture names alone are not enough: GL may hand a deleted name out again for a new texture,
	// and the revision tells the two apart.
	c.revision = R_RenderGraphResources_AllocationRevision();
	c.framebuffer = rg_modernGLExecutorGBufferFBO;
	for (int i = 0; i < 4; i++) {
		c.color[i] = colors[i]->texture;
	}
	c.depth = depth.texture;
	c.depthTarget = depth.target;
	c.depthAttachment = depthAttachment;
	c.width = colors[0]->width;
	c.height = colors[0]->height;
}

// Returns false before touching GL if the framebuffer object, the needed entry points, four colour
// outputs or a colour texture are lacking. Otherwise it reuses the recorded attachments or
// attaches again and checks completeness.
bool R_ModernGLExecutor_PrepareGBufferFBO(const renderGraphResourceHandle_s *const colors[4],
                                          const renderGraphResourceHandle_s &depth, modernGLExecutorStats_s &s) {
	const renderBackendCaps_s &caps = rg_modernGLExecutorCaps;
	const GLuint fbo = rg_modernGLExecutorGBufferFBO;
	if (fbo == 0 || glCheckFramebufferStatus == nullptr || glDrawBuffers == nullptr || !caps.mrt ||
	    caps.maxColorAttachments < 4 || caps.maxDrawBuffers < 4) {
		return false;
	}
	for (int i = 0; i < 4; i++) {
		if (colors[i] == nullptr || colors[i]->texture == 0) {
			return false;
		}
	}
	kaGLStateCache &cache = R_GLStateCache();
	const uint32_t point = GBufferDepthAttachmentPoint(depth);
	modernGLFramebufferAttachmentCache_s &c = rg_modernGLExecutorGBufferAttachmentCache;
	bool hit = c.valid && c.revision == R_RenderGraphResources_AllocationRevision() && c.framebuffer == fbo &&
	           c.depth == depth.texture && c.depthTarget == depth.target && c.depthAttachment == point;
	// Stops at the first differing texture; one changed target is enough to attach all of them
	// again.
	for (int i = 0; hit && i < 4; i++) {
		hit = c.color[i] == colors[i]->texture;
	}
	if (hit) {
		// Slot 0 counts reuses of the recorded attachments, slot 1 counts fresh attaches.
		s.pipeline.fbo[0]++;
		s.gbuffer.mrt = true;
		cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
		return true;
	}
	const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
	GLenum status;
	// The direct-state path edits the framebuffer by name without binding it, and is taken only if
	// the feature flag is set and all four entry points were loaded.
	if (s.modernLowOverhead.dsa && glNamedFramebufferTexture != nullptr && glNamedFramebufferDrawBuffers != nullptr &&
	    glNamedFramebufferReadBuffer != nullptr && glCheckNamedFramebufferStatus != nullptr) {
		for (int i = 0; i < 4; i++) {
			glNamedFramebufferTexture(fbo, buffers[i], colors[i]->texture, 0);
		}
		glNamedFramebufferTexture(fbo, point, depth.texture, 0);
		glNamedFramebufferDrawBuffers(fbo, 4, buffers);
		glNamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
		status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
		s.modernLowOverhead.framebufferDSA++;
		s.pipeline.fbo[1]++;
	} else {
		cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
		for (int i = 0; i < 4; i++) {
			glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], GL_TEXTURE_2D, colors[i]->texture, 0);
		}
		glFramebufferTexture2D(GL_FRAMEBUFFER, point, depth.target, depth.texture, 0);
		// Draw and read buffers are stored in the framebuffer object itself, so setting them here
		// is enough for later calls that take the reuse path.
		glDrawBuffers(4, buffers);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
		s.pipeline.fbo[1]++;
	}
	if (status != GL_FRAMEBUFFER_COMPLETE) {
		// The attachments have already been changed, so the old record no longer describes the
		// framebuffer. Clearing it forces the next call to attach again.
		c = {};
		return false;
	}
	s.gbuffer.mrt = true;
	R_ModernGLExecutor_RecordGBufferAttachmentCache(colors, depth, point);
	// Needed after the direct-state path, which has not bound anything; the caller clears and
	// draws into the bound framebuffer straight away.
	cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
	return true;
}

// Runs the geometry pass: resolve targets, prepare the framebuffer, set state, clear, then submit
// the plan's G-buffer commands. If the targets cannot be prepared, nothing is drawn and those
// commands are counted as fallbacks.
void R_ModernGLExecutor_SubmitGBuffer(modernGLExecutorStats_s &s) {
	auto &gb = s.gbuffer;
	if (!gb.req || !s.requested || !rg_modernGLExecutorAvailable || !rg_modernGLSubmitPlan.Stats().ready ||
	    !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0) {
		return;
	}
	if (!s.pipeline.needed[0]) {
		s.pipeline.skippedEmpty++;
		return;
	}
	gb.res = true;
	gb.att = 4;
	gb.bpp = 0;
	const renderGraphResourceHandle_s *colors[4];
	for (int i = 0; i < 4; i++) {
		colors[i] = R_RenderGraphResources_FindHandle(rg_modernGLGBufferAttachmentNames[i]);
		// Keeps going after a bad target so that the remaining handles are still looked up; res
		// stays false and stops the pass below.
		if (!GBufferColorTarget(colors[i])) {
			gb.res = false;
			continue;
		}
		// RGBA16F takes 8 bytes per pixel and other formats are counted as 4. One RGBA16F target
		// with three others gives 8 + 4 + 4 + 4 = 20.
		gb.bpp += colors[i]->internalFormat == GL_RGBA16F ? 8 : 4;
	}
	const renderGraphResourceHandle_s *depth = nullptr;
	const bool depthReady = R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth);
	// The order of the tests matters: depth is dereferenced only once it is known to be ready, and
	// the colour handles are non-null only if res held.
	if (!gb.res || !depthReady || !R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s)) {
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			// Counts by pipeline alone, without the visibility test that the normal loop applies.
			if (rg_modernGLSubmitPlan.Command(i).pipeline == MGDP_GBUFFER) {
				gb.fallback++;
			}
		}
		// Also needed on failure, because preparing may have left the G-buffer framebuffer bound.
		R_ModernGLExecutor_RestoreAfterSubmit(s);
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	// Colour size in KiB: 1920 x 1080 at 20 bytes gives 41472000 / 1024 = 40500. The product is
	// widened first, as 16384 x 16384 x 20 would overflow 32 bits.
	gb.bw = int32_t(int64_t(colors[0]->width) * colors[0]->height * gb.bpp / 1024);
	// Depth the visible pass filled this frame is tested against, never written again.
	const bool reuseDepth = s.visibleDepth.exec && s.visibleDepth.draws > 0;
	GBufferTargetState(colors[0]->width, colors[0]->height);
	cache.SetDepthTestEnabled(true);
	// Equal depth has to pass: when the depth was filled earlier, the same surface comes back at
	// the same depth, and a strict less test would reject it.
	cache.SetDepthFunc(GL_LEQUAL);
	// The depth mask also gates glClear, so it must be on before the clear below when depth is not
	// reused.
	cache.SetDepthMask(reuseDepth ? 0 : 1);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	// Colour writes must be on before the clear too, as glClear honours the colour mask.
	cache.SetColorMask(1, 1, 1, 1);
	{
		kaGLDebugScope scope("ModernGLExecutor G-buffer clear", 0);
		glClearColor(0, 0, 0, 0);
		if (reuseDepth) {
			// Colour only: clearing depth here would throw away the values the draws are about to
			// be tested against.
			glClear(GL_COLOR_BUFFER_BIT);
			gb.depth[1]++;
		} else {
			GLbitfield mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
			glClearDepth(1.0);
			if (depth->type == RG_RESOURCE_DEPTH_STENCIL) {
				glClearStencil(R_ModernGLExecutor_StencilClearValue(glConfig.stencilBits));
				mask |= GL_STENCIL_BUFFER_BIT;
			}
			glClear(mask);
			gb.depth[0]++;
		}
		gb.clear++;
	}
	{
		kaGLDebugScope scope("ModernGLExecutor opaque G-buffer pass", 0);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			// Commands of other pipelines and those that are not visible are passed over without
			// counting as fallbacks.
			if (c.pipeline != MGDP_GBUFFER || !R_ModernGLExecutor_CommandVisibleForModernPath(c, &s, false)) {
				continue;
			}
			// Admission runs first, so a refused command is never submitted. A failed submission
			// counts as a fallback as well, but adds no refusal reason.
			if (!AdmitGBufferCommand(c, s) || !R_ModernGLExecutor_SubmitCommand(c, s, false, nullptr)) {
				gb.fallback++;
				continue;
			}
			gb.draws++;
			gb.alpha += R_ModernGLExecutor_CommandPerforated(c, *R_ModernGLExecutor_CommandMaterialRecord(c)) ? 1 : 0;
			const scenePacketGeometryRecord_s *g = c.entry->packet->geometry;
			gb.skinned += g->gpuSkinned != 0 ? 1 : 0;
		}
	}
	R_ModernGLExecutor_RestoreAfterSubmit(s);
	// A pass that cleared its targets but drew nothing still counts as executed.
	if (gb.draws > 0 || gb.clear > 0) {
		gb.exec = true;
		GBufferPassStatus(s, "gbuffer-legacy-fallback");
	} else {
		gb.exec = false;
	}
}

// Lights the G-buffer in one draw. It gives up with a fallback count if the program, a complete
// cluster result or a target is lacking, so lighting that the clusters do not fully cover is not
// resolved here.
void R_ModernGLExecutor_SubmitDeferredResolve(modernGLExecutorStats_s &s) {
	auto &df = s.deferred;
	if (!df.req || !s.requested || !rg_modernGLExecutorAvailable || !rg_modernGLExecutorInitialized ||
	    rg_modernGLExecutorVAO == 0) {
		return;
	}
	if (!s.pipeline.needed[1]) {
		s.pipeline.skippedEmpty++;
		return;
	}
	const modernGLShaderProgramInfo_s *program = R_ModernGLShaderLibrary_FindProgram(
	    MGSP_DEFERRED_LIGHT_RESOLVE, R_ModernGLShaderLibrary_Stats().highestGLSL);
	if (program == nullptr || program->program == 0) {
		df.fallback++;
		return;
	}
	df.program = true;

	const rendererClusteredLightingStats_s *cl = rg_modernGLDeferredClusterSource.stats();
	// The null test comes first to protect the field reads. Exactly one grid is required, as one
	// grid is bound for the whole screen.
	df.cluster = cl != nullptr && cl->requested && cl->valid && rg_modernGLDeferredClusterSource.lossless() &&
	             cl->buffersUploaded && cl->grids == 1;
	// Copied before the decision below, so the counters are filled in even when the resolve is
	// refused.
	if (cl != nullptr) {
		df.lights = cl->lights;
		df.point = cl->point;
		df.projected = cl->projected;
		df.fog = cl->fog;
		df.special = cl->blend + cl->special;
		df.overflow = cl->spillEvents + cl->overflowClusters;
		// The first grid is free and each further one counts: two grids and one fog light give 1 +
		// 1 = 2. Any value above zero refuses the resolve. Overflowed clusters are not in this
		// sum; they reach the shader as a fraction.
		df.unsupported = (std::max(cl->grids, 1) - 1) + cl->special + cl->fog + cl->blend + cl->shadowFallback +
		                 cl->lossyRefs + cl->lightsDropped;
	}
	if (!df.cluster || df.unsupported > 0) {
		df.fallback++;
		return;
	}

	const renderGraphResourceHandle_s *inputs[DEFERRED_UNITS];
	bool present = true;
	for (int i = 0; i < 4; i++) {
		inputs[i] = R_RenderGraphResources_FindHandle(rg_modernGLGBufferAttachmentNames[i]);
		present = present && GBufferColorTarget(inputs[i]);
	}
	// The call stands on the left of the && so that it runs, and fills the depth input, even if a
	// colour target was already missing.
	present = R_ModernGLExecutor_DepthResourceReady("sceneDepth", &inputs[4]) && present;
	const renderGraphResourceHandle_s *out = R_RenderGraphResources_FindHandle("deferredLight");
	df.out = GBufferColorTarget(out);
	// df.out is false for a null handle, which keeps the framebuffer read from dereferencing it.
	df.res = present && df.out && out->framebuffer != 0;
	if (!df.res) {
		df.fallback++;
		return;
	}

	df.lightGrid++;
	const int width = std::max(1, out->width), height = std::max(1, out->height);
	df.pixels = df.reads = width * height;
	df.debug = r_rendererModernDeferredDebug.GetInteger();
	// The returns above all come before this point, and both outcomes below reach the matching end
	// call.
	R_RendererMetrics_BeginGpuTimer(7);
	kaGLStateCache &cache = R_GLStateCache();
	{
		kaGLDebugScope scope("ModernGLExecutor deferred light resolve", 0);
		cache.BindFramebuffer(GL_FRAMEBUFFER, out->framebuffer);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		GBufferTargetState(width, height);
		// Must follow GBufferTargetState, which turns the scissor test on.
		cache.SetScissorTestEnabled(false);
		cache.SetDepthTestEnabled(false);
		cache.SetDepthMask(0);
		cache.SetStencilTestEnabled(false);
		cache.SetBlendEnabled(false);
		cache.SetCullFaceEnabled(false);
		cache.SetColorMask(1, 1, 1, 1);
		glClearColor(0, 0, 0, 0);
		// Clearing before the cluster blocks are bound means that a failed bind leaves a zeroed
		// target, not an earlier frame's light.
		glClear(GL_COLOR_BUFFER_BIT);
		df.clear++;
		// The resolve's cluster blocks carry no binding of their own in the text: without pointing
		// them at the grid's buffers they read the frame constants at binding 0.
		if (!R_ModernClusteredLighting_BindGridForView(nullptr) ||
		    !R_ModernGLExecutor_BindClusterBlocks(program->program)) {
			df.fallback++;
		} else {
			const GLuint p = program->program;
			// Has to precede the glUniform calls, which write to the program currently in use.
			cache.UseProgram(p);
			cache.BindBufferBase(GL_UNIFORM_BUFFER, 0, rg_modernGLExecutorFrameUBO);
			const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
			glUniformMatrix4fv(glGetUniformLocation(p, "uModelViewProjection"), 1, GL_FALSE, identity);
			glUniform4f(glGetUniformLocation(p, "uDebugColor"), 1, 1, 1, float(r_pbrDebug.GetInteger()));
			// Share of clusters that overflowed: 50 of 200 gives 0.25. Zero clusters gives 0
			// instead of a division by zero.
			const float overflow =
			    cl->clusters > 0 ? std::clamp(float(cl->overflowClusters) / float(cl->clusters), 0.0f, 1.0f) : 0.0f;
			glUniform4f(glGetUniformLocation(p, "uLocalParams"), 1, float(df.debug), df.unsupported > 0 ? 1.0f : 0.0f,
			            overflow);
			float ibl[4];
			R_ModernGLExecutor_PBRIBLValue(ibl);
			glUniform4fv(glGetUniformLocation(p, "uPBRIBL"), 1, ibl);
			uint32_t textures[DEFERRED_UNITS];
			uint32_t samplers[DEFERRED_UNITS];
			for (int unit = 0; unit < DEFERRED_UNITS; unit++) {
				glUniform1i(glGetUniformLocation(p, rg_modernGLDeferredTextureUniforms[unit]), unit);
				textures[unit] = inputs[unit]->texture;
				samplers[unit] = rg_modernGLExecutorLowOverheadSampler;
			}
			for (int unit = 0; unit < DEFERRED_UNITS; unit++) {
				cache.BindTexture(unit, GL_TEXTURE_2D, textures[unit]);
				// The pointer is null where sampler objects are not supported; the textures then
				// use their own filtering state.
				if (glBindSampler != nullptr) {
					cache.BindSampler(unit, samplers[unit]);
				}
			}
			s.shadowTextures.base = SHADOW_BASE_UNIT;
			s.shadowTextures.units = SHADOW_UNIT_COUNT;
			// Prefers the executor's own limit and uses the general configuration value when that
			// is zero.
			const int units = rg_modernGLExecutorCaps.maxTextureImageUnits > 0 ? rg_modernGLExecutorCaps.maxTextureImageUnits
			                                                                   : glConfig.maxTextureImageUnits;
			// Units count from zero, so reaching unit 22 takes at least 23: a limit of 16 skips
			// the shadow maps, 32 binds them.
			if (units > 22) {
				// The resolve is a shadow receiver: without its maps on units 12 to 22 it would compare
				// against whatever the last lit draw left there.
				modernGLSubmitCommand_s resolve{};
				// A zeroed command carrying just the program, because the resolve has no plan
				// command of its own to pass to the shadow binding.
				resolve.program = p;
				R_ModernGLExecutor_BindModernShadowTextures(resolve, s);
				s.shadowTextures.unitsReady = true;
			}
			// Four strip vertices make the two triangles of one rectangle.
			glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
			df.exec = true;
		}
	}
	R_RendererMetrics_EndGpuTimer();
	// With soft handoffs on, the inputs stay bound for what follows. Otherwise units 0 to 4 are
	// released, so the targets do not remain bound as textures.
	if (!rg_modernGLExecutorSoftPassHandoffs) {
		for (int unit = 0; unit < DEFERRED_UNITS; unit++) {
			cache.BindTexture(unit, GL_TEXTURE_2D, 0);
			if (glBindSampler != nullptr) {
				cache.BindSampler(unit, 0);
			}
		}
	}
	R_ModernGLExecutor_RestoreAfterSubmit(s);
	// The status text is replaced only if the draw was issued; a failed cluster bind leaves the
	// earlier status in place.
	if (df.exec) {
		GBufferPassStatus(s, "deferred-resolve-legacy-fallback");
	}
}
