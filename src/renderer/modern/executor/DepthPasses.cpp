/*
 * Decides which submit commands may write depth, draws them into the scene depth target and
 * reduces the result to a mip chain. The visible depth pass picks the multisampled or the plain
 * target, clears it, filters and draws the plan's commands, resolves if needed and records the
 * outcome in the stats. The pyramid build needs that pass or the G-buffer pass to have executed;
 * it copies sceneDepth into level 0 and renders each further level from the previous one. Both end
 * in a restore call once they have changed GL state.
 */
#include "renderer/modern/executor/DepthPasses.h"

#include <GL/glew.h>

#include <algorithm>

#include "platform/Sys.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

int rg_modernGLHiZFailAttachMipForTest = 0;

const materialResourceTableRecord_s *R_ModernGLExecutor_CommandMaterialRecord(const modernGLSubmitCommand_s &c) {
	if (c.materialRecord != nullptr) {
		return c.materialRecord;
	}
	return c.materialRecordIndex >= 0 ? R_MaterialResourceTable_RecordForIndex(c.materialRecordIndex) : nullptr;
}

bool R_ModernGLExecutor_CommandPerforated(const modernGLSubmitCommand_s &c, const materialResourceTableRecord_s &record) {
	return c.alphaTestOrPerforated || c.alphaTested || record.materialClass == RMC_PERFORATED ||
	       record.blendMode == MRBM_ALPHA_TEST;
}

bool R_ModernGLExecutor_PrimaryColorTextureReady(const materialResourceTableRecord_s &record) {
	// The choice of semantic is final: a PBR-eligible record without an albedo texture is not
	// ready, even when it has a diffuse one.
	const bool pbr = R_MaterialResourceTable_PBRModernPathEligible(record);
	const materialResourceTextureBinding_s *b =
	    R_MaterialResourceTable_TextureBindingForSemantic(record, pbr ? MRTS_PBR_ALBEDO : MRTS_DIFFUSE);
	return b != nullptr && b->textureName != 0;
}

const scenePacketGeometryRecord_s *R_ModernGLExecutor_CommandGeometry(const modernGLSubmitCommand_s &c) {
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	return packet != nullptr ? packet->geometry : nullptr;
}


namespace {

void DepthPassStatus(modernGLExecutorStats_s &s, const char *status) { kaStr::Copynz(s.status, status, sizeof(s.status)); }

bool DepthTypeHandle(const renderGraphResourceHandle_s &h) {
	return h.type == RG_RESOURCE_DEPTH_STENCIL || h.type == RG_RESOURCE_DEPTH;
}

// Draw and read buffers belong to the framebuffer bound at the time of the call, so this must
// follow the bind. A depth-only framebuffer has no colour attachment for them to name.
void DepthNoColorBuffers() {
	glDrawBuffer(GL_NONE);
	glReadBuffer(GL_NONE);
}

} // namespace

// Tests run from material to contract to geometry and the first failure is the one reported, so a
// command that fails several is counted once. DA_OK implies a non-null record, which lets the
// depth pass dereference it without another check.
modernGLDepthAdmission_t R_ModernGLExecutor_VisibleDepthAdmission(const modernGLSubmitCommand_s &c) {
	const materialResourceTableRecord_s *record = R_ModernGLExecutor_CommandMaterialRecord(c);
	if (record == nullptr) {
		return DA_MATERIAL;
	}
	const bool classicModern = R_MaterialResourceTable_ClassicModernPathEligible(*record);
	const bool pbr = R_MaterialResourceTable_PBRModernPathEligible(*record);
	if (!classicModern && !pbr) {
		return DA_MATERIAL;
	}
	// A solid draw is judged by its class alone. A perforated one needs its colour texture to cut
	// holes, so it must also meet the contract with no allowances and have that texture.
	if (!R_ModernGLExecutor_CommandPerforated(c, *record)) {
		if (record->materialClass != RMC_SHADOW_ONLY && record->materialClass != RMC_OPAQUE) {
			return DA_MATERIAL;
		}
	} else if (!R_ModernGLExecutor_MaterialContractPromotable(*record, false, false, false, false) ||
	           !R_ModernGLExecutor_PrimaryColorTextureReady(*record)) {
		return DA_CONTRACT;
	}
	const scenePacketGeometryRecord_s *g = R_ModernGLExecutor_CommandGeometry(c);
	if (g == nullptr) {
		return DA_GEOMETRY;
	}
	switch (g->fallbackReason) {
	case GRF_NONE:
		return DA_OK;
	case GRF_UNSUPPORTED_DEFORM:
		return DA_DEFORM;
	case GRF_UNSUPPORTED_GPU_SKINNING:
		return DA_SKINNING;
	default:
		return DA_GEOMETRY;
	}
}

namespace {

// The reason doubles as an index, shifted down by one because DA_OK has no slot: DA_MATERIAL is 1
// and lands in refused[0], DA_GEOMETRY is 5 and lands in refused[4]. Callers must not pass DA_OK.
void CountDepthRefusal(modernGLExecutorStats_s &s, modernGLDepthAdmission_t why) {
	static_assert(DA_GEOMETRY == 5, "one refusal count per reason");
	s.visibleDepth.refused[why - 1]++;
}

// Prepares the target for both the clear and the draws. glClear obeys the scissor box and the
// depth mask, so the box spans the whole target and depth writes are on before the pass clears.
void DepthTargetState(const renderGraphResourceHandle_s &target) {
	kaGLStateCache &cache = R_GLStateCache();
	const int w = std::max(1, target.width), h = std::max(1, target.height);
	cache.SetViewport(0, 0, w, h);
	cache.SetScissor(0, 0, w, h);
	cache.SetScissorTestEnabled(true);
	cache.SetDepthTestEnabled(true);
	cache.SetDepthFunc(GL_LEQUAL);
	cache.SetDepthMask(1);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(0, 0, 0, 0);
}

} // namespace

// With 8 stencil bits this is 1 << 7 = 128, the same value given when the count is zero or
// negative. The cap on the shift keeps the result a positive int for large counts.
int R_ModernGLExecutor_StencilClearValue(int stencilBits) {
	if (stencilBits <= 0) {
		return 128;
	}
	return 1 << std::min(stencilBits - 1, 29);
}

bool R_ModernGLExecutor_MaterialContractPromotable(const materialResourceTableRecord_s &record, bool allowBlendStages,
                                                   bool allowVertexColor, bool allowStageCondition,
                                                   bool allowPolygonOffset) {
	if (record.textureMatrix || (record.vertexColor && !allowVertexColor) ||
	    (record.stageCondition && !allowStageCondition) || record.stagePolygonOffset ||
	    (record.materialPolygonOffset && !allowPolygonOffset)) {
		return false;
	}
	// An emissive PBR material of these two classes passes here without its blend stages being
	// looked at, even when allowBlendStages is false.
	if (R_MaterialResourceTable_PBRModernPathEligible(record) && record.hasPBREmissive &&
	    (record.materialClass == RMC_OPAQUE || record.materialClass == RMC_PERFORATED)) {
		return true;
	}
	const bool add = record.additiveStages > 0, filter = record.filterStages > 0, blend = record.blendStages > 0;
	if (!add && !filter && !blend) {
		return true;
	}
	if (!allowBlendStages) {
		return false;
	}
	// Blended stages must be of a single kind and agree with the record's blend mode. Two additive
	// stages with MRBM_ADD pass; one additive and one filter stage fail under any mode.
	return (add && !filter && !blend && record.blendMode == MRBM_ADD) ||
	       (filter && !blend && !add && record.blendMode == MRBM_FILTER) ||
	       (blend && !add && !filter && record.blendMode == MRBM_BLEND);
}

bool R_ModernGLExecutor_DepthResourceReady(const char *name, const renderGraphResourceHandle_s **handleOut) {
	const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle(name);
	if (handleOut != nullptr) {
		*handleOut = h;
	}
	return h != nullptr && DepthTypeHandle(*h) && h->target == GL_TEXTURE_2D && h->texture != 0 && h->framebuffer != 0 &&
	       h->ready;
}

bool R_ModernGLExecutor_SceneMSAAPair(const modernGLExecutorStats_s &stats, const renderGraphResourceHandle_s **colorOut,
                                      const renderGraphResourceHandle_s **depthOut) {
	const renderGraphResourceHandle_s *c = R_RenderGraphResources_FindHandle("sceneColorMSAA");
	const renderGraphResourceHandle_s *d = R_RenderGraphResources_FindHandle("sceneDepthMSAA");
	if (colorOut != nullptr) {
		*colorOut = c;
	}
	if (depthOut != nullptr) {
		*depthOut = d;
	}
	// A multisampled frame needs glBlitFramebuffer for its resolve, so without that function the
	// pair is refused and the depth pass draws straight into the single-sampled target.
	if (!stats.modernForwardPlus.req || stats.pipeline.commands[2] > 0 || glBlitFramebuffer == nullptr || c == nullptr ||
	    d == nullptr) {
		return false;
	}
	const auto usable = [](const renderGraphResourceHandle_s &h) {
		return h.target == GL_TEXTURE_2D_MULTISAMPLE && h.texture != 0 && h.framebuffer != 0 && h.ready;
	};
	return c->samples > 1 && c->samples == d->samples && c->width == d->width && c->height == d->height && usable(*c) &&
	       usable(*d);
}

// A colour-only mask reads and writes attachment 0; any other mask turns both colour buffers off.
// The framebuffers are bound first because the buffer selection is stored in them, and they stay
// bound on return.
void R_ModernGLExecutor_ResolveSceneMSAA(const renderGraphResourceHandle_s &source,
                                         const renderGraphResourceHandle_s &destination, uint32_t mask) {
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer);
	cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer);
	const GLenum buffer = mask == GL_COLOR_BUFFER_BIT ? GL_COLOR_ATTACHMENT0 : GL_NONE;
	glReadBuffer(buffer);
	glDrawBuffer(buffer);
	// Blits are clipped by the scissor box, and the depth pass leaves that test on.
	cache.SetScissorTestEnabled(false);
	glBlitFramebuffer(0, 0, source.width, source.height, 0, 0, destination.width, destination.height, mask, GL_NEAREST);
}

// Commands that get through the pipeline and visibility filter are either drawn or counted as a
// fallback, and a refused one is also counted by reason. The early return comes before any GL
// call, so nothing needs restoring there.
void R_ModernGLExecutor_SubmitVisibleDepth(modernGLExecutorStats_s &s) {
	auto &vd = s.visibleDepth;
	if (!vd.req || !s.requested || !rg_modernGLExecutorAvailable || !rg_modernGLSubmitPlan.Stats().ready ||
	    !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0) {
		return;
	}
	const renderGraphResourceHandle_s *depth = nullptr, *shadow = nullptr;
	vd.res[0] = R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth);
	vd.res[1] = R_ModernGLExecutor_DepthResourceReady("shadowMap", &shadow);
	const auto depthCategory = [](const modernGLSubmitCommand_s &c) { return c.passCategory == RPC_DEPTH; };
	if (!vd.res[0]) {
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			if (depthCategory(rg_modernGLSubmitPlan.Command(i))) {
				vd.fallback[0]++;
				vd.mismatch++;
			}
		}
	} else {
		kaGLStateCache &cache = R_GLStateCache();
		const renderGraphResourceHandle_s *msaaColor = nullptr, *msaaDepth = nullptr;
		// The pair has only been checked against itself so far, so its size is compared with
		// sceneDepth as well; a multisample resolve needs rectangles of equal size.
		const bool multisampled = R_ModernGLExecutor_SceneMSAAPair(s, &msaaColor, &msaaDepth) &&
		                          msaaDepth->width == depth->width && msaaDepth->height == depth->height;
		const renderGraphResourceHandle_s &target = multisampled ? *msaaDepth : *depth;
		if (multisampled) {
			glEnable(GL_MULTISAMPLE);
			vd.msaaSamples = msaaDepth->samples;
		}
		cache.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
		DepthNoColorBuffers();
		DepthTargetState(target);
		{
			kaGLDebugScope scope("ModernGLExecutor visible depth clear", 0);
			glClearDepth(1.0);
			glClearStencil(R_ModernGLExecutor_StencilClearValue(glConfig.stencilBits));
			glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
			vd.clear++;
		}
		{
			kaGLDebugScope scope("ModernGLExecutor visible depth pass", 0);
			modernAlphaCoverageScope_t coverage;
			coverage.Set(false);
			cache.BindVertexArray(rg_modernGLExecutorVAO);
			for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
				const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
				if ((c.pipeline != MGDP_DEPTH && c.pipeline != MGDP_SHADOW_DEPTH) || !depthCategory(c) ||
				    !R_ModernGLExecutor_CommandVisibleForModernPath(c, &s, false)) {
					continue;
				}
				const modernGLDepthAdmission_t why = R_ModernGLExecutor_VisibleDepthAdmission(c);
				bool drawn = false;
				if (why != DA_OK) {
					CountDepthRefusal(s, why);
				} else {
					const bool perforated = R_ModernGLExecutor_CommandPerforated(c, *R_ModernGLExecutor_CommandMaterialRecord(c));
					// Alpha to coverage turns the alpha of a perforated draw into a sample mask,
					// which needs a multisampled target; msaaSamples was set above for that case.
					// The switch is chosen again for each admitted command, so a solid draw after
					// a perforated one does not inherit it.
					coverage.Set(vd.msaaSamples > 1 && perforated && r_msaaAlphaToCoverage.GetBool());
					// The depth program's alpha test (and its table switch) is compiled out of an
					// opaque draw: a software rasteriser pays for a branch it does not take.
					const uint32_t spec = MODERN_GL_SPEC_DIRECT_TEXTURES |
					                      (c.alphaTestOrPerforated ? 0u : MODERN_GL_SPEC_NO_ALPHA_TEST);
					modernGLSubmitCommand_s specialised;
					// When no variant is to be had, the command is submitted as it stands, so the
					// draw is not lost with the specialisation.
					const bool variant = R_ModernGLExecutor_CommandWithVariant(c, spec, specialised);
					drawn = R_ModernGLExecutor_SubmitCommand(variant ? specialised : c, s, false, nullptr);
					if (drawn) {
						vd.draws++;
						vd.alpha += perforated ? 1 : 0;
						const scenePacketGeometryRecord_s *g = R_ModernGLExecutor_CommandGeometry(c);
						vd.skinned += g != nullptr && g->gpuSkinned != 0 ? 1 : 0;
					}
				}
				if (!drawn) {
					vd.fallback[0]++;
					vd.mismatch++;
				}
			}
			// The scope's destructor puts alpha to coverage back as it was found.
		}
		{
			kaGLDebugScope scope("ModernGLExecutor visible depth resolve", 0);
			if (multisampled) {
				// The pyramid build reads sceneDepth rather than its multisampled twin, so the
				// depth has to be brought over here.
				R_ModernGLExecutor_ResolveSceneMSAA(*msaaDepth, *depth, GL_DEPTH_BUFFER_BIT);
				vd.msaaDepthResolves++;
			}
			vd.resolve++;
		}
	}
	R_ModernGLExecutor_RestoreAfterSubmit(s);
	// A clear on its own counts as executed, which allows the pyramid to be built from a depth
	// buffer that received no draws.
	if (vd.draws > 0 || vd.shadow > 0 || vd.clear > 0) {
		vd.exec = true;
		DepthPassStatus(s, "visible-depth-legacy-fallback");
	} else {
		vd.exec = false;
	}
}

bool R_ModernGLExecutor_AttachHiZReductionMip(const renderGraphResourceHandle_s &hiZ, int mip) {
	if (rg_modernGLHiZFailAttachMipForTest > 0 && mip == rg_modernGLHiZFailAttachMipForTest) {
		return false;
	}
	const GLuint fbo = rg_modernGLExecutorHiZFBO;
	// The named calls edit the framebuffer without binding it, so the caller has to bind it before
	// drawing. The other route binds it as a side effect.
	if (rg_modernGLExecutorLowOverheadReady && glNamedFramebufferTexture != nullptr &&
	    glNamedFramebufferDrawBuffer != nullptr && glNamedFramebufferReadBuffer != nullptr &&
	    glCheckNamedFramebufferStatus != nullptr) {
		glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, hiZ.texture, mip);
		glNamedFramebufferDrawBuffer(fbo, GL_NONE);
		glNamedFramebufferReadBuffer(fbo, GL_NONE);
		return glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	}
	R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, fbo);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, hiZ.texture, mip);
	DepthNoColorBuffers();
	return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Called after a finished reduction and after a failed attach alike, so the framebuffer does not
// keep a level of the pyramid attached once the build is over.
void R_ModernGLExecutor_DetachHiZReductionMip() {
	const GLuint fbo = rg_modernGLExecutorHiZFBO;
	if (fbo == 0) {
		return;
	}
	if (rg_modernGLExecutorLowOverheadReady && glNamedFramebufferTexture != nullptr) {
		glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, 0, 0);
		return;
	}
	R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, fbo);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
}

// The ready flag says the pyramid's texture can be used, while built says the whole chain was
// finished; a failure on the way leaves built unset. A call after a finished build returns at
// once.
void R_ModernGLExecutor_BuildHiZPyramid(modernGLExecutorStats_s &s) {
	auto &hiz = s.modernVisibility.hiz;
	if (!hiz.req || hiz.built || !s.requested || !rg_modernGLExecutorAvailable ||
	    (!s.visibleDepth.exec && !s.gbuffer.exec) || glBlitFramebuffer == nullptr || glUniform1i == nullptr ||
	    rg_modernGLExecutorHiZReduceProgram == 0 || rg_modernGLExecutorHiZFBO == 0 || rg_modernGLExecutorVAO == 0) {
		return;
	}
	const renderGraphResourceHandle_s *hiZ = nullptr, *depth = nullptr;
	// The readiness check also accepts depth-stencil textures, so the type is tested again here,
	// and a single level would leave nothing to reduce.
	if (!R_ModernGLExecutor_DepthResourceReady("sceneHiZ", &hiZ) || hiZ->type != RG_RESOURCE_DEPTH || hiZ->mipLevels <= 1) {
		hiz.ready = false;
		return;
	}
	hiz.ready = true;
	if (!R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth)) {
		return;
	}
	kaGLDebugScope scope("ModernGLExecutor Hi-Z build", 0);
	const int start = Sys_Milliseconds();
	kaGLStateCache &cache = R_GLStateCache();
	cache.SetScissorTestEnabled(false);
	cache.BindFramebuffer(GL_READ_FRAMEBUFFER, depth->framebuffer);
	cache.BindFramebuffer(GL_DRAW_FRAMEBUFFER, hiZ->framebuffer);
	DepthNoColorBuffers();
	// Earlier errors are not the blit's; a lost context repeats its error, so the drain is bounded.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	glBlitFramebuffer(0, 0, std::max(1, depth->width), std::max(1, depth->height), 0, 0, std::max(1, hiZ->width),
	                  std::max(1, hiZ->height), GL_DEPTH_BUFFER_BIT, GL_NEAREST);
	// A driver stricter about matching depth formats refuses the blit; reducing stale texels would
	// hand the cull a pyramid of an earlier frame.
	if (glGetError() != GL_NO_ERROR) {
		R_ModernGLExecutor_RestoreAfterHiZBuild(s, "modern visibility hiz build failed");
		return;
	}
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	cache.SetDepthTestEnabled(true);
	// GL writes depth only while the depth test is on, so the test stays enabled and is made to
	// pass every time.
	cache.SetDepthFunc(GL_ALWAYS);
	cache.SetDepthMask(1);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(0, 0, 0, 0);
	cache.UseProgram(rg_modernGLExecutorHiZReduceProgram);
	cache.BindTexture(0, GL_TEXTURE_2D, hiZ->texture);
	glUniform1i(rg_modernGLExecutorHiZReduceLocations.texture[0], 0);
	int w = std::max(1, hiZ->width), h = std::max(1, hiZ->height);
	// Level 0 came from the blit. A 1920x1080 base gives 960x540 at level 1 and 120x67 at level 4,
	// and the lower bound of 1 keeps a narrow side drawable down to the last level.
	for (int mip = 1; mip < hiZ->mipLevels; mip++) {
		w = std::max(1, w >> 1);
		h = std::max(1, h >> 1);
		if (!R_ModernGLExecutor_AttachHiZReductionMip(*hiZ, mip)) {
			R_ModernGLExecutor_DetachHiZReductionMip();
			R_ModernGLExecutor_RestoreAfterHiZBuild(s, "modern visibility hiz build failed");
			return;
		}
		cache.BindFramebuffer(GL_FRAMEBUFFER, rg_modernGLExecutorHiZFBO);
		cache.SetViewport(0, 0, w, h);
		// The level passed is the one just before the level attached for writing: the draw into
		// level 3 gets 2. This keeps the source and the destination of a draw apart within the one
		// texture.
		glUniform1i(rg_modernGLExecutorHiZReduceLocations.params, mip - 1);
		glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	}
	R_ModernGLExecutor_DetachHiZReductionMip();
	R_ModernGLExecutor_RestoreAfterHiZBuild(s, "modern visibility hiz build");
	hiz.built = true;
	hiz.levels = hiZ->mipLevels;
	hiz.buildMsec = Sys_Milliseconds() - start;
}
