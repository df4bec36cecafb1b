/*
 * Draws the clustered forward+ pass of the modern renderer and, on a separate path, single decal
 * surfaces inside the classic frame. The pass picks programs, cluster data and a framebuffer, then
 * walks the submit plan and draws each accepted command, falling back to decals alone when lit
 * shading is not ready. The shadow functions keep one snapshot of the shadow textures per frame
 * and revision and bind it for the lit programs. The decal entry point expects a surface sealed
 * earlier in the frame; it repeats the checks, draws, and puts the classic state back. Counters go
 * to the shared stats record, and much state is global, so order of calls matters.
 */
#include "renderer/modern/executor/ForwardPlus.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/draw/shared/SharedFogBlendGL.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/view/ViewRecords.h"

// Holds a single framebuffer set-up, so switching between the plain and the multisampled target
// rewrites the attachments each time. A change of the graph's allocation revision makes it stale
// even when the texture names are equal, since GL may hand out a freed name again.
modernGLFramebufferAttachmentCache_s rg_modernGLExecutorForwardPlusAttachmentCache = {};
rendererShadowTextureBindings_s rg_modernGLShadowBindingsSnapshot = {};
// For each shadow unit, counted from MODERN_GL_SHADOW_FIRST_UNIT, the texture whose compare mode
// was last switched off. Zero means not done yet; a new snapshot zeroes all eight.
uint32_t rg_modernGLShadowCompareCleared[8] = {};
// A negative value means no override. From 0 up it replaces the stage's blend byte, and the alpha
// value below then also replaces the alpha register in the 0x65 case.
int rg_modernGLDecalBlendOverrideForTest = -1;
float rg_modernGLDecalAlphaOverrideForTest = 0.0f;
// When set, this answers in place of the whole exactness check, so none of that check's own tests
// run.
bool (*rg_modernGLExactDecalSurfaceForTest)(const viewDef_s *, const drawSurf_s *) = nullptr;

namespace {

// The eleven shadow, light-image and probe uniforms of one lit program.
enum shadowUniform_t {
	// The order is that of shadowUniformNames, which is indexed by these values; an entry moved in
	// one list must move in the other.
	SU_ATLAS,
	SU_POINT_ATLAS,
	SU_CURRENT_POINT_ATLAS,
	SU_MOMENTS,
	SU_POINT_MOMENTS,
	SU_RESOURCE_STATE,
	SU_SAMPLER_STATE,
	SU_MOMENT_STATE,
	SU_CONTRACT_STATE,
	SU_LIGHT_IMAGE_ATLAS,
	SU_PROBE_ATLAS,
	SU_COUNT
};
// The two moment samplers are arrays, and the name of element 0 gives the location from which
// glUniform1iv fills all three.
const char *const shadowUniformNames[SU_COUNT] = {
    "uModernShadowAtlas",          "uModernPointShadowAtlas",    "uModernCurrentPointShadowAtlas",
    "uModernTranslucentShadowMoments[0]", "uModernPointTranslucentShadowMoments[0]", "uModernShadowResourceState",
    "uModernShadowSamplerState",   "uModernShadowMomentState",   "uModernShadowContractState",
    "uModernLightImageAtlas",      "uModernSpecularProbeAtlas"};

// What is remembered for one linked program: its uniform locations, and the snapshot whose state
// vectors it last received. Uniform values belong to the program object, so they need no resend
// until the snapshot changes.
struct shadowUniformProgram_s {
	uint32_t program;
	// A location is -1 when the linked program has no such active uniform; the senders test for
	// that and skip it.
	int32_t locations[SU_COUNT];
	bool unitsSet;
	bool contractComplete;
	// Revision and frame name the snapshot last sent. Both start at -1, which makes the first bind
	// send the vectors.
	int32_t revision;
	int32_t frame;
};
shadowUniformProgram_s shadowPrograms[MODERN_GL_SHADOW_UNIFORM_PROGRAMS];
shadowUniformProgram_s shadowScratch;

// Counts each give-back, including the repeated ones of a set already known to fail, so it can
// exceed the number of different sets. It also chooses the slot to overwrite once the table of
// failed sets is full.
int decalSetsUnsealed = 0;
// The decal sets whose sealed surface could not be drawn: reported once, left to the classic path
// from then on.
const int FAILED_DECAL_SETS = 64;
// Keys from FpDecalSetKey, not view pointers, so that a set is recognised again in later frames.
uint64_t failedDecalSets[FAILED_DECAL_SETS];
int failedDecalSetCount = 0;

void FpSetStatus(modernGLExecutorStats_s &s, const char *status) { kaStr::Copynz(s.status, status, sizeof(s.status)); }

// Gives 0, GL's "no texture", for a missing or unloaded image. The sign is tested before the cast
// because a negative texnum would otherwise turn into a huge texture name.
uint32_t FpImageTexture(const kaImage *image) {
	return image != nullptr && image->IsLoaded() && image->texnum > 0 ? uint32_t(image->texnum) : 0u;
}

uint32_t FpFallbackTexture(uint32_t target) {
	if (globalImages == nullptr) {
		return 0;
	}
	return FpImageTexture(target == GL_TEXTURE_CUBE_MAP ? globalImages->normalCubeMapImage : globalImages->blackImage);
}

// ---- shadow bindings ----

bool FpPointDescriptorMatches(const rendererShadowTextureBindings_s &b) {
	// Looks for a planned point light that stands behind the cube map now bound. Light index, cube
	// signature, content frame and resolution must all agree, since a cube left over from another
	// light or an older rendering would cast the wrong shadows.
	for (int i = 0; i < R_ModernShadowPlanner_NumDescriptors(); i++) {
		const modernShadowLightDescriptor_s *d = R_ModernShadowPlanner_DescriptorByIndex(i);
		// Only lights really drawn from a shadow map count: mapped or reused from the cache, with
		// a valid cube, no fallback reason and no stencil fallback.
		if (d == nullptr || d->mapType != MODERN_SHADOW_MAP_POINT || !d->isPointLight ||
		    d->fallbackReason != MODERN_SHADOW_REASON_NONE ||
		    (d->policy != MODERN_SHADOW_POLICY_MAPPED && d->policy != MODERN_SHADOW_POLICY_CACHE_REUSE) ||
		    !d->pointCubeValid || d->stencilFallback) {
			continue;
		}
		if (d->lightIndex == b.pointSlotLightIndex && d->pointCubeSignature == b.pointSlotSignature &&
		    d->pointCubeContentFrame == b.pointSlotContentFrame && d->resolution == b.pointCube.width &&
		    b.pointCube.width == b.pointCube.height) {
			return true;
		}
	}
	return false;
}

// Rebuilds the snapshot at most once for each pair of revision and frame count. Whoever changes
// shadow textures within a frame must raise the revision, as the decal path does, or the old
// bindings stay in use.
void FpRefreshShadowSnapshot() {
	const int frame = tr.frameCount;
	if (rg_modernGLShadowSnapshotRevision == rg_modernGLShadowBindingsRevision &&
	    rg_modernGLShadowSnapshotFrameCount == frame) {
		return;
	}
	rendererShadowTextureBindings_s &b = rg_modernGLShadowBindingsSnapshot;
	b = {};
	// Clearing the struct leaves 0 in both fields, which would be a possible light index and
	// frame, so they are set to -1 to match nothing.
	b.pointSlotLightIndex = b.pointSlotContentFrame = -1;
	RB_ShadowMapTextureBindings(b);
	// The gathered bindings survive only when they are marked current. If they are, a cube without
	// a matching light loses just its point slot, and the projected atlas stays usable; if they
	// are not, the whole snapshot is emptied below.
	bool kept = true;
	const bool current = rg_modernGLShadowTextureBindingsCurrent;
	if (b.pointCubeBound) {
		if (FpPointDescriptorMatches(b)) {
			kept = current;
		} else if (current) {
			// No planner light stands behind the cube: its point slot must not shade anything.
			b.pointCube = {};
			b.pointCubeBound = false;
			for (rendererShadowTextureBinding_s &m : b.pointMoments) {
				m = {};
			}
			b.pointTranslucentBound = false;
		} else {
			kept = false;
		}
	} else {
		kept = current;
	}
	if (!kept) {
		b = {};
		b.pointSlotLightIndex = b.pointSlotContentFrame = -1;
	}
	// The kept atlas serves as projected depth first; the modern bindings are gathered after it,
	// and after the wipe above, so what they write is not lost to that wipe.
	if (kept && b.atlasBound && b.atlas.bound && b.atlas.texture != 0) {
		b.projectedDepth = b.atlas;
		b.projectedDepthBound = true;
	}
	RB_ModernShadowMapBindings(b);
	// The compare mode is a property of the texture and may have been changed since the last
	// snapshot, so each slot must clear it again.
	std::fill(std::begin(rg_modernGLShadowCompareCleared), std::end(rg_modernGLShadowCompareCleared), 0u);
	rg_modernGLShadowSnapshotRevision = rg_modernGLShadowBindingsRevision;
	rg_modernGLShadowSnapshotFrameCount = frame;
}

// Finds the program's entry or builds one. Building asks for the locations and sets the sampler
// units once; the returned reference points into the table or at the scratch entry, which the next
// program beyond the table overwrites.
shadowUniformProgram_s &FpShadowProgramEntry(uint32_t program) {
	for (int i = 0; i < rg_modernGLShadowUniformProgramCount && i < MODERN_GL_SHADOW_UNIFORM_PROGRAMS; i++) {
		if (shadowPrograms[i].program == program) {
			return shadowPrograms[i];
		}
	}
	// Beyond the table one scratch entry is rebuilt on every call, so a 33rd program still gets its
	// units and state vectors, only without the memo.
	shadowUniformProgram_s &e = rg_modernGLShadowUniformProgramCount < MODERN_GL_SHADOW_UNIFORM_PROGRAMS
	                                ? shadowPrograms[rg_modernGLShadowUniformProgramCount++]
	                                : shadowScratch;
	e = {};
	e.program = program;
	e.revision = e.frame = -1;
	for (int i = 0; i < SU_COUNT; i++) {
		e.locations[i] = glGetUniformLocation(program, shadowUniformNames[i]);
	}
	// The seven uniforms without which the shadow contract counts as incomplete. The current point
	// atlas, the contract state, the light images and the probe atlas are left out here and are
	// simply skipped if absent.
	const int required[] = {SU_ATLAS,          SU_POINT_ATLAS,     SU_MOMENTS,       SU_POINT_MOMENTS,
	                        SU_RESOURCE_STATE, SU_SAMPLER_STATE,   SU_MOMENT_STATE};
	e.contractComplete = true;
	for (int r : required) {
		e.contractComplete = e.contractComplete && e.locations[r] >= 0;
	}
	// glUniform calls write to the program in use, so this one must be made current before the
	// units are set.
	R_GLStateCache().UseProgram(program);
	const auto unit = [&](int u, int value) {
		if (e.locations[u] >= 0) {
			glUniform1i(e.locations[u], value);
		}
	};
	// Samplers start out on unit 0. Each gets its own unit even if nothing is bound there, because
	// GL refuses a draw when samplers of different types share a unit.
	unit(SU_LIGHT_IMAGE_ATLAS, MODERN_GL_LIGHT_IMAGE_UNIT);
	unit(SU_CURRENT_POINT_ATLAS, MODERN_GL_CURRENT_POINT_SHADOW_UNIT);
	unit(SU_PROBE_ATLAS, MODERN_GL_PROBE_ATLAS_UNIT);
	unit(SU_ATLAS, 12);
	unit(SU_POINT_ATLAS, 13);
	// These numbers must equal the units R_ModernGLExecutor_BindModernShadowTextures binds: 12 and
	// 13 for the depth maps, 14 to 16 for the projected moments and 17 to 19 for the point
	// moments.
	const GLint projected[3] = {14, 15, 16}, point[3] = {17, 18, 19};
	if (e.locations[SU_MOMENTS] >= 0) {
		glUniform1iv(e.locations[SU_MOMENTS], 3, projected);
	}
	if (e.locations[SU_POINT_MOMENTS] >= 0) {
		glUniform1iv(e.locations[SU_POINT_MOMENTS], 3, point);
	}
	e.unitsSet = true;
	return e;
}

// Turns the snapshot into four vectors, with flags sent as 1 or 0. The program must already be in
// use. The cvar values travel with them, so a cvar changed in mid-frame reaches a program only at
// its next send.
void FpSendShadowStateVectors(const shadowUniformProgram_s &e) {
	const rendererShadowTextureBindings_s &b = rg_modernGLShadowBindingsSnapshot;
	const auto f = [](bool v) { return v ? 1.0f : 0.0f; };
	const auto send = [&](int u, float x, float y, float z, float w) {
		if (e.locations[u] >= 0) {
			glUniform4f(e.locations[u], x, y, z, w);
		}
	};
	send(SU_RESOURCE_STATE, f(b.projectedDepthBound), f(b.pointCubeBound || b.modernPointAtlas.bound),
	     f(b.projectedTranslucentBound), f(b.pointTranslucentBound));
	send(SU_SAMPLER_STATE, f(b.projectedDepthCompare), f(b.pointDepthCompare), f(b.pointHighPrecision),
	     r_shadowMapCascadeBlend.GetFloat());
	send(SU_MOMENT_STATE, b.translucentDensity, b.translucentFilterRadius, b.translucentMinVariance,
	     b.translucentBleedReduction);
	// The frame number is cut to 20 bits so that it stays exact as a float: 1048575 is followed by
	// 0, well below the 2^24 limit where whole numbers begin to be lost.
	send(SU_CONTRACT_STATE, f(r_shadowMapModernStrict.GetBool()), float(tr.frameCount & 0xfffff), 0.0f, 0.0f);
}

// ---- forward+ pass ----

bool FpColorTarget(const renderGraphResourceHandle_s *h) {
	// The colour target must bring its own framebuffer, because the pass attaches the depth
	// texture to that one. A depth target therefore needs a texture only.
	return h != nullptr && h->type == RG_RESOURCE_COLOR && h->target == GL_TEXTURE_2D && h->texture != 0 &&
	       h->framebuffer != 0;
}

bool FpDepthTarget(const renderGraphResourceHandle_s *h) {
	return h != nullptr && (h->type == RG_RESOURCE_DEPTH || h->type == RG_RESOURCE_DEPTH_STENCIL) &&
	       h->target == GL_TEXTURE_2D && h->texture != 0;
}

// Attaches colour and depth to the colour target's framebuffer and leaves it bound on success.
// When the cached set-up still fits, it only binds. On failure it returns false and the caller
// skips the pass.
bool FpPrepareForwardFramebuffer(const renderGraphResourceHandle_s &color, const renderGraphResourceHandle_s &depth,
                               modernGLExecutorStats_s &s) {
	kaGLStateCache &cache = R_GLStateCache();
	const uint32_t fbo = color.framebuffer;
	// A packed depth-stencil texture goes on the combined attachment point; a plain depth texture
	// is not allowed there.
	const uint32_t point = depth.type == RG_RESOURCE_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
	modernGLFramebufferAttachmentCache_s &c = rg_modernGLExecutorForwardPlusAttachmentCache;
	if (c.valid && c.revision == R_RenderGraphResources_AllocationRevision() && c.framebuffer == fbo &&
	    c.color[0] == color.texture && c.depth == depth.texture && c.depthTarget == depth.target &&
	    c.depthAttachment == point && c.width == color.width && c.height == color.height) {
		s.pipeline.fbo[0]++;
		cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
		return true;
	}
	GLenum status;
	// The direct state access route needs both the readiness flag and all four entry points. It
	// changes the framebuffer without binding it, which is why there is a bind at the end of the
	// function.
	if (s.modernLowOverhead.dsa && glNamedFramebufferTexture != nullptr && glNamedFramebufferDrawBuffer != nullptr &&
	    glNamedFramebufferReadBuffer != nullptr && glCheckNamedFramebufferStatus != nullptr) {
		glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color.texture, 0);
		glNamedFramebufferTexture(fbo, point, depth.texture, 0);
		glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
		glNamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
		status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
		s.modernLowOverhead.framebufferDSA++;
	} else {
		cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.texture, 0);
		glFramebufferTexture2D(GL_FRAMEBUFFER, point, depth.target, depth.texture, 0);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	}
	s.pipeline.fbo[1]++;
	// The cache is emptied before the status is looked at, so an incomplete framebuffer is never
	// remembered as usable and the next call tries again.
	c = {};
	if (status != GL_FRAMEBUFFER_COMPLETE) {
		return false;
	}
	c.valid = true;
	c.revision = R_RenderGraphResources_AllocationRevision();
	c.framebuffer = fbo;
	c.color[0] = color.texture;
	c.depth = depth.texture;
	c.depthTarget = depth.target;
	c.depthAttachment = point;
	c.width = color.width;
	c.height = color.height;
	cache.BindFramebuffer(GL_FRAMEBUFFER, fbo);
	return true;
}

// The state shared by the pass's draws: depth is tested with less-or-equal against what earlier
// passes laid down, and never written. Viewport and scissor cover the full target and are at least
// one pixel wide and high.
void FpForwardTargetState(int width, int height) {
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	cache.SetViewport(0, 0, std::max(1, width), std::max(1, height));
	cache.SetScissor(0, 0, std::max(1, width), std::max(1, height));
	cache.SetScissorTestEnabled(true);
	cache.SetDepthTestEnabled(true);
	cache.SetDepthFunc(GL_LEQUAL);
	cache.SetDepthMask(0);
	cache.SetStencilTestEnabled(false);
	cache.SetCullFaceEnabled(false);
	cache.SetColorMask(1, 1, 1, 1);
}

// Takes the sort value from the resource table, or from the material itself when there is no
// record. With neither, the result is 0, which counts as early.
float FpCommandMaterialSort(const modernGLSubmitCommand_s &c) {
	if (const materialResourceTableRecord_s *r = R_ModernGLExecutor_CommandMaterialRecord(c)) {
		return r->sort;
	}
	const drawPacket_s *p = c.entry != nullptr ? c.entry->packet : nullptr;
	return p != nullptr && p->surface != nullptr && p->surface->surfMaterial != nullptr ? p->surface->surfMaterial->GetSort()
	                                                                                    : 0.0f;
}

// Splits transparent draws around the fog and blend lights. A decal of sort 3 is early and gets
// fogged; glass of sort 5 is late and is drawn over the fog. Opaque and alpha-tested commands are
// never late.
bool FpLateTransparent(const modernGLSubmitCommand_s &c) {
	return c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT && FpCommandMaterialSort(c) >= 4.0f;
}

bool FpForwardPipeline(int pipeline) {
	return pipeline == MGDP_FORWARD_PLUS_OPAQUE || pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST ||
	       pipeline == MGDP_FORWARD_PLUS_TRANSPARENT;
}

// Eligible for this pass at all (before admission): the fallback counts of a failed set-up use it too.
bool FpForwardCandidate(const modernGLSubmitCommand_s &c, bool decalOnly, bool fogView) {
	// In a fog view the classic fog code draws the fog and blend lights itself, so their commands
	// are left out here; drawn twice, they would fog the picture twice.
	return FpForwardPipeline(c.pipeline) && !(fogView && c.passCategory == RPC_FOG_BLEND) &&
	       !(decalOnly && !c.decalTransparent);
}

// Sets blending from the material record, or from the command's own mode when there is none. Modes
// other than add and filter use ordinary alpha blending.
void FpSetBlendClass(const modernGLSubmitCommand_s &c, const materialResourceTableRecord_s *record) {
	kaGLStateCache &cache = R_GLStateCache();
	cache.SetBlendEnabled(true);
	const int mode = record != nullptr ? record->blendMode : c.blendMode;
	if (mode == MRBM_ADD) {
		cache.SetBlendFunc(GL_ONE, GL_ONE);
	} else if (mode == MRBM_FILTER) {
		// Filter decals darken by one minus the source, other filters multiply by it. A source of
		// 0.25 over 0.8 leaves 0.6 for a decal and 0.2 for any other surface.
		if (c.decalTransparent) {
			cache.SetBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
		} else {
			cache.SetBlendFunc(GL_DST_COLOR, GL_ZERO);
		}
	} else {
		cache.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	}
}

// What one run of the pass carries from command to command. It is cleared at the start of the pass
// and lives through both phases, so the sort order is also kept across the fog step.
struct forwardRun_s {
	bool decalOnly;
	bool gridPerCommand;
	bool multisampled;
	// Whether the visible depth or G-buffer pass drew anything this frame; without that, ordinary
	// transparent surfaces are drawn with no depth test.
	bool anyDepth;
	bool haveTransparent;
	uint64_t lastSort;
	int32_t lastRecord;
	uint32_t frameSpecialisation; // the MODERN_GL_SPEC_* features no draw of this frame uses
};

// The frame's cluster build tells which lit features no light of the frame has: then the lit
// programs are specialised without them (their results are what the runtime tests would give).
uint32_t FpFrameSpecialisation(const rendererClusteredLightingStats_s *cl) {
	// With no cluster statistics nothing is known to be absent, so no feature is removed.
	if (cl == nullptr) {
		return 0;
	}
	uint32_t spec = 0;
	spec |= cl->shadowMapped == 0 ? MODERN_GL_SPEC_NO_SHADOWS : 0u;
	// Fog and blend lights share one switch, and a single light of either kind keeps the code in.
	spec |= cl->fog == 0 && cl->blend == 0 ? MODERN_GL_SPEC_NO_FOG_BLEND : 0u;
	spec |= cl->lightImageReads == 0 ? MODERN_GL_SPEC_NO_LIGHT_IMAGE_READS : 0u;
	spec |= R_ModernClusteredLighting_UniformViewsFit() ? MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS : 0u;
	return spec;
}

// The command with the program specialised for it (frame features, its baked grid, its material
// model); false when the full program serves.
bool FpSpecialiseCommand(const modernGLSubmitCommand_s &c, const forwardRun_s &run, modernGLSubmitCommand_s &out) {
	// Builds a set of bits, each naming a feature this draw is known not to use, and asks for the
	// matching variant. Only the four lit forward kinds have one; on false the caller draws the
	// unchanged command.
	const modernGLShaderProgramKind_t kind = modernGLShaderProgramKind_t(c.programKind);
	if (kind != MGSP_CLUSTERED_FORWARD_OPAQUE && kind != MGSP_CLUSTERED_FORWARD_ALPHA_TEST &&
	    kind != MGSP_TRANSPARENT_FORWARD && kind != MGSP_FOG_BLEND) {
		return false;
	}
	uint32_t spec = run.frameSpecialisation;
	const bool gridView = rg_modernGLBakedGridView != nullptr && rg_modernGLBakedGridView == c.view &&
	                      c.entry != nullptr && c.entry->packet != nullptr;
	// The baked grid code is dropped unless this view has a grid and the surface has its own data
	// in it.
	if (!gridView || R_ModernGLExecutor_BakedGridForSurface(c.entry->packet->surface) == nullptr) {
		spec |= MODERN_GL_SPEC_NO_BAKED_GRID;
	}
	float flags[4];
	R_ModernGLExecutor_MaterialFlagsForCommand(c, flags);
	// The same tests the material functions make on the same values (NaN reads nothing there too).
	spec |= !(flags[3] >= 7.5f) ? MODERN_GL_SPEC_CLASSIC_MATERIAL : 0u;
	spec |= flags[0] <= 0.5f ? MODERN_GL_SPEC_NO_NORMAL_MAP : 0u;
	// Specular is a flag with two signs: 1 and -1 both keep the map read, and only values from
	// -0.5 to 0.5 drop it.
	spec |= !(flags[1] > 0.5f) && !(flags[1] < -0.5f) ? MODERN_GL_SPEC_NO_SPECULAR_MAP : 0u;
	spec |= !(flags[2] > 0.5f) ? MODERN_GL_SPEC_NO_EMISSIVE_MAP : 0u;
	spec |= flags[3] == 1.0f ? MODERN_GL_SPEC_FLAT_LIGHTING : 0u;
	spec |= flags[3] == 2.0f ? MODERN_GL_SPEC_ACCUMULATED_LIGHTING : 0u;
	float ibl[4], debug[4];
	R_ModernGLExecutor_PBRIBLValue(ibl);
	spec |= ibl[2] < 0.5f ? MODERN_GL_SPEC_DISPLAY_REFERRED : 0u;
	R_ModernGLExecutor_DebugColorForCommand(c, debug);
	// The debug view is rounded to the nearest whole number before the test: 0.6 becomes view 1
	// and keeps the debug code, while 7.5 becomes 8 and drops it.
	const float view = std::floor(debug[3] + 0.5f);
	spec |= !(view >= 1.0f && view <= 7.0f) ? MODERN_GL_SPEC_NO_DEBUG_VIEW : 0u;
	// A switch over the table's twelve elements behind every map read costs each of them on a
	// software rasteriser, so the variant reads the draw's own elements from fixed units.
	spec |= MODERN_GL_SPEC_DIRECT_TEXTURES;
	return R_ModernGLExecutor_CommandWithVariant(c, spec, out);
}

// Takes one command through visibility, material support and its cluster grid, then sets blend and
// depth state and draws. A command refused by the visibility test is not counted here as a
// fallback; later refusals are.
void FpDrawForwardCommand(const modernGLSubmitCommand_s &c, forwardRun_s &run, modernAlphaCoverageScope_t &coverage,
                        modernGLExecutorStats_s &s) {
	auto &fp = s.modernForwardPlus;
	if (!R_ModernGLExecutor_CommandVisibleForModernPath(c, &s, false)) {
		return;
	}
	if (!R_ModernGLExecutor_ForwardPlusMaterialSupported(c, s)) {
		fp.fallback++;
		return;
	}
	// Each command may belong to another view, and the shader would light it from the wrong
	// clusters without that view's grid. Decal-only runs skip this.
	if (run.gridPerCommand && !R_ModernClusteredLighting_BindGridForView(c.view)) {
		fp.resource++;
		fp.fallback++;
		return;
	}
	kaGLStateCache &cache = R_GLStateCache();
	const materialResourceTableRecord_s *record = R_ModernGLExecutor_CommandMaterialRecord(c);
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	bool offset = false;
	if (c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT) {
		if (packet != nullptr) {
			// Transparent surfaces must come with keys that never fall. After a key of 40 a key of
			// 30 is refused and counted, while another 40 is fine.
			if (run.haveTransparent && packet->sortKey < run.lastSort) {
				// Drawn now it would show what lies behind it through the wrong pane.
				fp.sort++;
				fp.fallback++;
				return;
			}
			// Counts runs of one material record, not different records: 5, 5, 7, 5 makes three
			// batches.
			if (!run.haveTransparent || c.materialRecordIndex != run.lastRecord) {
				fp.batches++;
			}
			run.haveTransparent = true;
			run.lastSort = packet->sortKey;
			run.lastRecord = c.materialRecordIndex;
		}
		// Decals are always depth-tested because they lie on a surface. Other transparent draws
		// are tested only if an earlier pass supplied depth.
		cache.SetDepthTestEnabled(c.decalTransparent || run.anyDepth);
		FpSetBlendClass(c, record);
		cache.SetDepthMask(0);
		if (c.decalTransparent && record != nullptr && record->materialPolygonOffset) {
			// The offset pulls a decal clear of the coplanar surface under it. The material's
			// value scales only the units; the factor comes straight from the cvar.
			glEnable(GL_POLYGON_OFFSET_FILL);
			glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * record->polygonOffset);
			offset = true;
		}
	} else {
		cache.SetDepthTestEnabled(true);
		cache.SetBlendEnabled(false);
		cache.SetDepthMask(0);
	}
	// Called for each command, so coverage goes off again for the first draw after an alpha-tested
	// one. On a single-sample target it stays off.
	coverage.Set(c.pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST && run.multisampled && r_msaaAlphaToCoverage.GetBool());
	modernGLSubmitCommand_s specialised;
	const bool drawn =
	    R_ModernGLExecutor_SubmitCommand(FpSpecialiseCommand(c, run, specialised) ? specialised : c, s, false, nullptr);
	// Taken back whether or not the draw succeeded, or the next surface would be shifted too.
	if (offset) {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
	if (!drawn) {
		fp.fallback++;
		return;
	}
	fp.draws++;
	const int64_t area = R_ModernGLExecutor_ForwardPlusCommandArea(c);
	// Adds up pixels in 64 bits and stops at INT32_MAX, since a few hundred full-screen draws
	// could otherwise make the counter overflow.
	fp.overdraw = int32_t(std::min<int64_t>(INT32_MAX, int64_t(fp.overdraw) + area));
	if (!c.decalTransparent) {
		fp.reads = int32_t(std::min<int64_t>(INT32_MAX, int64_t(fp.reads) + area));
	}
	if (c.uBakedGrid >= 0 && rg_modernGLBakedGridView != nullptr && rg_modernGLBakedGridView == c.view) {
		fp.lightGrid++;
	}
	if (c.pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST) {
		fp.alpha++;
	} else if (c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT) {
		fp.transparent++;
		fp.fog += c.passCategory == RPC_FOG_BLEND ? 1 : 0;
	} else {
		fp.opaque++;
	}
	if (packet != nullptr && packet->sceneCategory == SPC_VIEWMODEL) {
		fp.viewmodel++;
	}
}

// Tests set VELMOR_CLASSIC_LIGHTING_DUMP=PATH to compare the accumulator with the classic frame, and
// VELMOR_SCENE_COLOR_DUMP=PATH to compare "sceneColor" after a forward pass that drew with a
// reference: the first such target is written there once, as "TAG width height\n" and its RGBA
// floats, rows from the bottom. The file must not exist yet. Nothing reads it in play.
void FpDumpTarget(const char *variable, const char *tag, GLuint texture, int width, int height, bool &dumped) {
	// Once dumped is set the environment is no longer read. The flag belongs to the caller, so
	// each kind of dump has its own single chance.
	const char *path = dumped ? nullptr : std::getenv(variable);
	if (path == nullptr || path[0] == '\0' || texture == 0 || glGetTextureImage == nullptr) {
		return;
	}
	// Set before the file is opened, so a failed dump is not tried again every frame.
	dumped = true;
	const int w = std::max(0, width), h = std::max(0, height);
	std::vector<float> pixels(size_t(w) * size_t(h) * 4);
	// Reads four floats per pixel and waits for the GPU: a 1920 by 1080 target takes 33177600
	// bytes.
	glGetTextureImage(texture, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(float)), pixels.data());
	// O_EXCL makes an existing file an error instead of replacing it, and O_NOFOLLOW refuses a
	// symbolic link.
	const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0) {
		common->Warning("%s dump: cannot create '%s'", tag, path);
		return;
	}
	char header[64];
	const int n = std::snprintf(header, sizeof(header), "%s %d %d\n", tag, w, h);
	// A short write counts as a failure too, because both calls must report the full length.
	const bool written = write(fd, header, size_t(n)) == n &&
	                     write(fd, pixels.data(), pixels.size() * sizeof(float)) == ssize_t(pixels.size() * sizeof(float));
	close(fd);
	if (!written) {
		common->Warning("%s dump: writing '%s' failed", tag, path);
	}
}

void FpDumpClassicLighting() {
	static bool dumped = false;
	// The flag is true only if no captured primitive failed, so a partly drawn accumulator is not
	// written.
	if (rg_modernClassicExecuted) {
		FpDumpTarget("VELMOR_CLASSIC_LIGHTING_DUMP", "VCLD", rg_modernClassicTexture, rg_modernClassicWidth,
		             rg_modernClassicHeight, dumped);
	}
}

// Adds up the captured classic light interactions in their own framebuffer. Depth must be exactly
// equal, so only the visible surface is lit, and additive blending sums the lights. It leaves that
// framebuffer bound, and the caller must bind its own target afterwards.
void FpDrawClassicCapture(modernGLExecutorStats_s &s) {
	auto &fp = s.modernForwardPlus;
	kaGLStateCache &cache = R_GLStateCache();
	cache.BindVertexArray(rg_modernGLExecutorVAO);
	cache.BindFramebuffer(GL_FRAMEBUFFER, rg_modernClassicFramebuffer);
	cache.SetViewport(0, 0, std::max(1, rg_modernClassicWidth), std::max(1, rg_modernClassicHeight));
	// The scissor is switched off and the colour mask opened before the clear, because glClear
	// obeys both; an old rectangle would leave last frame's light outside it.
	cache.SetScissorTestEnabled(false);
	cache.SetColorMask(1, 1, 1, 1);
	cache.SetDepthTestEnabled(true);
	cache.SetDepthFunc(GL_EQUAL);
	cache.SetDepthMask(0);
	cache.SetStencilTestEnabled(false);
	cache.SetBlendEnabled(true);
	cache.SetBlendFunc(GL_ONE, GL_ONE);
	glClearColor(0, 0, 0, 0);
	glClear(GL_COLOR_BUFFER_BIT);
	cache.SetScissorTestEnabled(true);
	cache.UseProgram(rg_modernClassicProgram);
	// Starts as true and is lowered by any primitive that cannot be drawn. The loop still goes on
	// with the rest, so false means incomplete, not empty.
	rg_modernClassicExecuted = true;
	for (const modernClassicPrimitive_t &p : rg_modernClassicPrimitives) {
		const modernGLSubmitCommand_s &c = p.command;
		uint32_t indexBuffer = c.indexBuffer;
		intptr_t indexOffset = c.indexOffset;
		// Indexes that are not in a GPU buffer are streamed from memory for this draw, and both
		// buffer and offset then come from the upload. No pointer, no bytes or a failed upload
		// skips the primitive.
		if (p.indexCacheAbsent || indexBuffer == 0) {
			modernGLStreamBufferBinding_s upload = {};
			if (p.indexPointer == nullptr || p.indexBytes <= 0 ||
			    !R_ModernGLExecutor_StreamBufferData(p.indexPointer, p.indexBytes, 4, upload, s) || !upload.valid) {
				rg_modernClassicExecuted = false;
				fp.resource++;
				continue;
			}
			indexBuffer = upload.buffer;
			indexOffset = upload.offset;
		}
		glUniformMatrix4fv(rg_modernClassicMVP, 1, GL_FALSE, c.modelViewProjectionMatrix);
		// Sends fifteen vectors in one call, so the params array must keep at least that many,
		// without gaps and in the order the shader expects.
		glUniform4fv(rg_modernClassicParams, 15, p.params[0].ToFloatPtr());
		// The record lists projection, falloff, bump, diffuse, specular and cube; the accumulator's
		// samplers sit on bump 0, falloff 1, projection 2, diffuse 3, specular 4 and cube 5.
		static const int unitOfTexture[6] = {2, 1, 0, 3, 4, 5};
		for (int i = 0; i < 6; i++) {
			cache.BindTexture(unitOfTexture[i], i == 5 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, p.textures[i]);
			// Sampler object 0 means that the texture's own filter and wrap settings apply.
			cache.BindSampler(unitOfTexture[i], 0);
		}
		cache.ActiveTextureUnit(0);
		R_ModernGLExecutor_ApplyCommandDepthRange(c);
		R_ModernGLExecutor_ApplyCommandCullState(c);
		// The rectangle's right and top are inclusive, as the classic path's.
		cache.SetScissor(p.scissor[0], p.scissor[1], std::max(0, p.scissor[2] - p.scissor[0] + 1),
		                 std::max(0, p.scissor[3] - p.scissor[1] + 1));
		if (!R_ModernGLExecutor_BindDrawVertLayout(c, s)) {
			rg_modernClassicExecuted = false;
			fp.resource++;
			continue;
		}
		// The index buffer binding is part of the vertex array object, so it is made after the
		// vertex layout has been set up.
		cache.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
		const int count = r_singleTriangle.GetBool() ? std::min(p.indexCount, 3) : p.indexCount;
		glDrawElements(GL_TRIANGLES, count, p.indexType, reinterpret_cast<const void *>(indexOffset));
	}
	// The loop changed program, textures and buffers without R_ModernGLExecutor_SubmitCommand, so
	// what that path remembers from its last draw no longer holds.
	R_ModernGLExecutor_ForgetSubmitMemos();
	FpDumpClassicLighting();
}

// Lends the scene target to the classic fog and blend code between the two phases of the pass,
// then puts the forward state back. It goes into classic state, draws, drops every cached
// assumption, and returns to the modern state, in that order.
void FpLinearFogBlendHandoff(const renderGraphResourceHandle_s &target, modernAlphaCoverageScope_t &coverage,
                           modernGLExecutorStats_s &s) {
	auto &fp = s.modernForwardPlus;
	coverage.Set(false);
	{
		kaGLDebugScope scope("ModernGLExecutor exact linear fog/blend", 0);
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
		RB_SetDefaultGLState();
		backEnd.glStateBits = -1;
		// These calls go straight to GL and past the state cache, which is why the cache is
		// invalidated after the drawing.
		glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
		glDrawBuffer(GL_COLOR_ATTACHMENT0);
		glReadBuffer(GL_COLOR_ATTACHMENT0);
		glViewport(0, 0, std::max(1, target.width), std::max(1, target.height));
		rg_modernGLLinearFogBlendExecuted =
		    RB_ClassicFogBlend_DrawLinearView(rg_modernGLLinearFogBlendView, rg_modernGLLinearFogBlendProgram,
		                                      rg_modernGLLinearFogBlendMVP, rg_modernGLLinearFogBlendMode);
		// The draw count is the number the domain expected for this view, not one counted during
		// drawing. A failure costs one resource count, and the pass goes on.
		if (rg_modernGLLinearFogBlendExecuted) {
			const classicFogBlendDomainView_s *v = R_ClassicFogBlendDomain_FindView(rg_modernGLLinearFogBlendView);
			fp.fog += v != nullptr ? v->expectedDraws : 0;
		} else {
			fp.resource++;
		}
	}
	R_GLStateCache_InvalidateAll("linear fog/blend complete");
	R_ModernGLExecutor_ForgetSubmitMemos();
	R_ModernGLExecutor_ForgetVertexInputCache();
	// Phase two needs the target, viewport, depth test and vertex array again, and the invalidated
	// cache now really issues them.
	R_GLStateCache().BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
	FpForwardTargetState(target.width, target.height);
}

// Counts each command the pass would have considered, by the same test as the drawing loop, as
// both a resource failure and a fallback. Then it restores state, as a finished pass does.
void FpCountSetupFailure(modernGLExecutorStats_s &s, bool decalOnly) {
	const bool fogView = rg_modernGLLinearFogBlendView != nullptr;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		if (FpForwardCandidate(rg_modernGLSubmitPlan.Command(i), decalOnly, fogView)) {
			s.modernForwardPlus.resource++;
			s.modernForwardPlus.fallback++;
		}
	}
	R_ModernGLExecutor_RestoreAfterSubmit(s);
}

// ---- decal surface ----

float FpRegister(const drawSurf_s *surface, int reg) {
	// A bad index, missing registers or a missing material reads as 0. For a condition that means
	// the stage is off, and for a colour that it is black.
	const kaMaterial *m = surface->surfMaterial;
	if (surface->registers == nullptr || reg < 0 || m == nullptr || reg >= m->GetNumRegisters()) {
		return 0.0f;
	}
	return surface->registers[reg];
}

int FpStageBlendByte(const shaderStage_t &stage) {
	return rg_modernGLDecalBlendOverrideForTest >= 0 ? rg_modernGLDecalBlendOverrideForTest
	                                                 : (stage.drawStateBits & 0xff);
}

// Answers whether sealed decals may be drawn over the classic frame right now. It needs a world
// view that is no subview, the decal cvars, a ready executor with decal commands, and a frame the
// modern path does not replace.
bool FpDecalGateOpen(const viewDef_s *view, const modernGLExecutorStats_s &s) {
	if (view == nullptr || view->world == nullptr || view->subview || r_skipDecals.GetBool() ||
	    r_showOverDraw.GetInteger() != 0 || !r_rendererModernQuality.GetBool() ||
	    !r_rendererClusteredDecals.GetBool() || r_rendererSharedWorldAmbient.GetBool() || s.canReplace ||
	    s.pipeline.commands[6] <= 0 || !s.requested || !rg_modernGLExecutorAvailable ||
	    !rg_modernGLSubmitPlan.Stats().ready || !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0) {
		return false;
	}
	rendererClusteredDecalViewStats_s v;
	// The view must own at least one decal in the cluster data of this frame; the open gate alone
	// is not enough.
	return R_ModernClusteredLighting_DecalViewStats(view, v) && v.found && v.owned && v.decalCount > 0;
}

// The sealed set of a view, by what stays the same from frame to frame: its surfaces' geometry and
// materials (the draw surfaces themselves are frame memory).
uint64_t FpDecalSetKey(const viewDef_s *view) {
	// Asked once per decal surface: remembered for the view and the set's generation, so a frame of
	// many decals hashes its set once.
	static const viewDef_s *cachedView = nullptr;
	static uint32_t cachedGeneration = 0;
	static int cachedRecords = -1;
	static uint64_t cachedKey = 0;
	const rendererClusteredDecalStats_s &stats = R_ModernClusteredLighting_DecalStats();
	const int records = R_ModernClusteredLighting_DecalFrame().records.Num();
	// The view pointer alone would not do, since its memory can be used again for a later frame;
	// the generation and record count tell such views apart.
	if (cachedView == view && cachedGeneration == stats.generation && cachedRecords == records) {
		return cachedKey;
	}
	uint64_t h = 1469598103934665603ull;
	// Feeds a value in byte by byte, lowest first, with an exclusive or and then a multiplication.
	// The result depends on the order of the records, so the same decals in another order make
	// another key.
	const auto mix = [&h](uint64_t v) {
		for (int i = 0; i < 8; i++) {
			h = (h ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
		}
	};
	for (const modernClusterDecalRecord_s &r : R_ModernClusteredLighting_DecalFrame().records) {
		if (r.source.view != view) {
			continue;
		}
		const drawSurf_s *surface = static_cast<const drawSurf_s *>(r.source.surface);
		mix(uint64_t(uintptr_t(surface != nullptr ? surface->surfMaterial : nullptr)));
		// Decal geometry is copied into frame memory anew each frame: its size and first vertex
		// stand for it.
		const srfTriangles_s *tri = surface != nullptr ? surface->triangles : nullptr;
		if (tri != nullptr) {
			// Packs both counts into one value: 4 vertices and 6 indexes give 4 in the low half
			// and 6 in the high half.
			mix(uint64_t(uint32_t(tri->numVerts)) | (uint64_t(uint32_t(tri->numIndexes)) << 32));
			if (tri->verts != nullptr && tri->numVerts > 0) {
				uint32_t bits[3];
				// Copies the position's bit pattern, so the key changes with the smallest move of
				// the first vertex.
				std::memcpy(bits, &tri->verts[0].xyz, sizeof(bits));
				mix(bits[0] | (uint64_t(bits[1]) << 32));
				mix(bits[2]);
			}
		}
	}
	cachedView = view;
	cachedGeneration = stats.generation;
	cachedRecords = records;
	cachedKey = h;
	return h;
}

bool FpDecalSetFailed(uint64_t key) {
	return std::find(failedDecalSets, failedDecalSets + failedDecalSetCount, key) != failedDecalSets + failedDecalSetCount;
}

// The first record that matches both view and surface, or -1; the unseal call receives that -1 as
// it is.
int FpDecalSourceIndex(const viewDef_s *view, const drawSurf_s *surface) {
	const modernClusterDecalFrameData_s &f = R_ModernClusteredLighting_DecalFrame();
	for (int i = 0; i < f.records.Num(); i++) {
		if (f.records[i].source.view == view && f.records[i].source.surface == surface) {
			return i;
		}
	}
	return -1;
}

// Tests set VELMOR_DECAL_SUBMIT_OVERRIDE=BLEND,ALPHA (say "0x65,0") to break a sealed decal's
// stage as the submit check reads it, once, after the seal: the first sealed surface handed to the
// entry point sees that blend byte and alpha register. Nothing sets it in play.
bool FpExactAtSubmit(const viewDef_s *view, const drawSurf_s *surface) {
	static bool taken = false;
	const char *spec = taken ? nullptr : std::getenv("VELMOR_DECAL_SUBMIT_OVERRIDE");
	if (spec == nullptr || spec[0] == '\0') {
		return R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(view, surface);
	}
	// Spent before the value is parsed, so a malformed one is reported once and then ignored.
	taken = true;
	char *end = nullptr;
	const long blend = std::strtol(spec, &end, 0);
	// The number must be followed directly by a comma and a float, and the text must end there.
	// "0x65,0" gives blend 101 and alpha 0, which the 0x65 case refuses, so the set is given back.
	const float alpha = end != nullptr && *end == ',' ? std::strtof(end + 1, &end) : 0.0f;
	if (end == nullptr || *end != '\0' || blend < 0 || blend > 255 || !std::isfinite(alpha)) {
		common->Warning("VELMOR_DECAL_SUBMIT_OVERRIDE: expected BLEND,ALPHA, got '%s'", spec);
		return R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(view, surface);
	}
	// The overrides last for this one check. They are put back before the blend function is chosen
	// from the stage.
	const int savedBlend = rg_modernGLDecalBlendOverrideForTest;
	const float savedAlpha = rg_modernGLDecalAlphaOverrideForTest;
	rg_modernGLDecalBlendOverrideForTest = int(blend);
	rg_modernGLDecalAlphaOverrideForTest = alpha;
	const bool exact = R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(view, surface);
	rg_modernGLDecalBlendOverrideForTest = savedBlend;
	rg_modernGLDecalAlphaOverrideForTest = savedAlpha;
	return exact;
}

// A sealed surface that cannot be drawn: the error once for its set, the set back to the classic
// path, and the frame goes on. Ending the player's map for one decal's broken invariant would lose
// far more than the decal.
bool FpGiveDecalSetBack(const viewDef_s *view, const drawSurf_s *surface, const char *message) {
	// The key is taken before the set is unsealed. Looking it up first keeps the message to one
	// for each remembered set.
	const uint64_t key = FpDecalSetKey(view);
	if (!FpDecalSetFailed(key)) {
		common->Printf("ERROR: %s\n", message);
		if (failedDecalSetCount < FAILED_DECAL_SETS) {
			failedDecalSets[failedDecalSetCount++] = key;
		} else {
			// With all 64 slots taken an older key is overwritten; if that set fails again it will
			// be reported again.
			failedDecalSets[decalSetsUnsealed % FAILED_DECAL_SETS] = key;
		}
	}
	R_ModernClusteredLighting_UnsealDecals(RCDR_INTERNAL, FpDecalSourceIndex(view, surface));
	decalSetsUnsealed++;
	// The entry point passes this on, so true does not prove that the surface was drawn; it means
	// the failure was dealt with here.
	return true;
}

// Puts back the render target, viewport and scissor the classic view was using. It must come after
// the full state restore, which knows nothing of this view's rectangles.
void FpRestoreClassicViewState(const viewDef_s *view) {
	kaGLStateCache &cache = R_GLStateCache();
	// The window's viewport offset applies only when drawing to the window; an off-screen target
	// starts at 0.
	const bool target = backEnd.currentRenderTargets[0] != nullptr;
	if (target) {
		backEnd.currentRenderTargets[0]->MakeCurrent();
		// MakeCurrent may bind a framebuffer behind the cache, so the cache is emptied before the
		// calls that follow.
		R_GLStateCache_InvalidateAll("forward+ decal overlay render target restore");
	}
	const kaScreenRect &vp = view->viewportRect;
	const int ox = target ? 0 : tr.viewportOffset[0], oy = target ? 0 : tr.viewportOffset[1];
	const int w = vp.right - vp.left + 1, h = vp.top - vp.bottom + 1;
	cache.SetViewport(ox + vp.left, oy + vp.bottom, std::max(1, w), std::max(1, h));
	const kaScreenRect &sc = view->clipRect;
	// The clip rectangle is relative to the viewport, and its edges are inclusive: with the
	// viewport at 100, a clip from 10 to 59 starts at 110 and is 50 wide.
	cache.SetScissor(ox + vp.left + sc.left, oy + vp.bottom + sc.bottom, std::max(0, sc.right - sc.left + 1),
	                 std::max(0, sc.top - sc.bottom + 1));
	// Keeps the classic code's record of the scissor equal to what GL now has.
	backEnd.currentScissor = view->clipRect;
}

} // namespace

// ---- public entry points ----

void R_ModernGLExecutor_ForgetShadowBindings() {
	// Setting the count to 0 is enough to drop the table, since entries beyond the count are never
	// read. This is needed when programs are linked anew: GL can reuse a program name, and the old
	// locations would be wrong.
	rg_modernGLShadowUniformProgramCount = 0;
	rg_modernGLShadowSnapshotRevision = rg_modernGLShadowSnapshotFrameCount = -1;
	std::fill(std::begin(rg_modernGLShadowCompareCleared), std::end(rg_modernGLShadowCompareCleared), 0u);
	shadowScratch = {};
}

int R_ModernGLExecutor_DecalSetsUnsealed() { return decalSetsUnsealed; }

void R_ModernGLExecutor_BindShadowTextureSlot(const rendererShadowTextureBinding_s &binding, uint32_t fallbackTarget,
                                              int unit, modernGLExecutorStats_s &) {
	kaGLStateCache &cache = R_GLStateCache();
	const uint32_t target = binding.target != 0 ? binding.target : fallbackTarget;
	const bool ready = binding.bound && binding.texture != 0;
	const uint32_t texture = ready ? binding.texture : FpFallbackTexture(target);
	cache.BindTexture(unit, target, texture);
	// A sampler object would override the compare mode set on the texture below, so none may stay
	// bound here.
	cache.BindSampler(unit, 0);
	if (!ready || (target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP)) {
		return;
	}
	// Lit programs sample the shadow maps as plain textures and compare themselves.
	const int slot = unit - MODERN_GL_SHADOW_FIRST_UNIT;
	if (slot >= 0 && slot < 8) {
		// The memo saves a texture parameter call per draw. Units outside the eight slots have no
		// memo and are set every time.
		if (rg_modernGLShadowCompareCleared[slot] == texture) {
			return;
		}
		rg_modernGLShadowCompareCleared[slot] = texture;
	}
	// glTexParameteri changes the texture on the active unit, so the unit must be selected even if
	// the cache made the bind a no-op.
	cache.ActiveTextureUnit(unit);
	glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
}

// Prepares all shadow inputs of one command: it refreshes the snapshot, finds the program's entry,
// sends stale state vectors and binds nine textures and the light images. It may change the
// program in use to the command's.
void R_ModernGLExecutor_BindModernShadowTextures(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &s) {
	if (command.program == 0) {
		return;
	}
	FpRefreshShadowSnapshot();
	shadowUniformProgram_s &e = FpShadowProgramEntry(command.program);
	const rendererShadowTextureBindings_s &b = rg_modernGLShadowBindingsSnapshot;
	auto &st = s.shadowTextures;
	// These flags stick: once a command has found a binding ready, later ones cannot reset it
	// within the same record.
	st.contract = st.contract || e.contractComplete ? 1 : 0;
	st.atlas[0] = st.atlas[0] || b.projectedDepthBound ? 1 : 0;
	st.atlas[1] = st.atlas[1] || b.pointCubeBound || b.modernPointAtlas.bound ? 1 : 0;
	st.moments[0] = st.moments[0] || b.projectedTranslucentBound ? 1 : 0;
	st.moments[1] = st.moments[1] || b.pointTranslucentBound ? 1 : 0;
	const rendererShadowTextureBinding_s *slots[9] = {&b.projectedDepth,    &b.pointCube,         &b.projectedMoments[0],
	                                                  &b.projectedMoments[1], &b.projectedMoments[2], &b.pointMoments[0],
	                                                  &b.pointMoments[1],   &b.pointMoments[2],   &b.modernPointAtlas};
	int ready = 0;
	for (const rendererShadowTextureBinding_s *slot : slots) {
		ready += slot->bound && slot->texture != 0 ? 1 : 0;
	}
	// Actual keeps the best single command and bound adds them all up: three commands with four
	// ready slots each give 4 and 12.
	st.actual = std::max(st.actual, ready);
	st.bound += ready;
	// The scratch entry can be shared by several programs in turn, so its vectors are sent on
	// every call.
	if (e.revision != rg_modernGLShadowSnapshotRevision || e.frame != rg_modernGLShadowSnapshotFrameCount ||
	    &e == &shadowScratch) {
		R_GLStateCache().UseProgram(command.program);
		FpSendShadowStateVectors(e);
		e.revision = rg_modernGLShadowSnapshotRevision;
		e.frame = rg_modernGLShadowSnapshotFrameCount;
	}
	const uint32_t targets[9] = {GL_TEXTURE_2D,       GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D, GL_TEXTURE_2D, GL_TEXTURE_2D,
	                             GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D};
	// Slots, targets and units are parallel lists: entry i of one belongs to entry i of the
	// others, and the units repeat those set in FpShadowProgramEntry.
	const int units[9] = {12, 13, 14, 15, 16, 17, 18, 19, MODERN_GL_CURRENT_POINT_SHADOW_UNIT};
	for (int i = 0; i < 9; i++) {
		R_ModernGLExecutor_BindShadowTextureSlot(*slots[i], targets[i], units[i], s);
	}
	R_ModernGLExecutor_BindLightImageAtlases();
}

// A self-test of a linked program against what the CPU side will bind and upload. It prints the
// first mismatch and stops. The label only names the caller in the message.
bool R_ModernGLExecutor_ShadowBindingContractReady(const modernGLShaderProgramInfo_s *info, const char *label) {
	const char *l = label != nullptr ? label : "shadow binding";
	if (info == nullptr || info->program == 0 || !info->ready || !info->requiresShadowTextures) {
		common->Printf("%s self-test failed: shadow/probe binding program contract unavailable\n", l);
		return false;
	}
	const uint32_t p = info->program;
	const char *const required[8] = {"uModernShadowAtlas",
	                                 "uModernPointShadowAtlas",
	                                 "uModernTranslucentShadowMoments[0]",
	                                 "uModernPointTranslucentShadowMoments[0]",
	                                 "uModernShadowResourceState",
	                                 "uModernShadowSamplerState",
	                                 "uModernShadowMomentState",
	                                 "uModernShadowContractState"};
	// This list is stricter than the flag kept for each program: the contract state is required
	// too, and the probe atlas right after.
	for (const char *name : required) {
		if (glGetUniformLocation(p, name) < 0) {
			common->Printf("%s self-test failed: missing shadow binding %s\n", l, name);
			return false;
		}
	}
	if (glGetUniformLocation(p, "uModernSpecularProbeAtlas") < 0) {
		common->Printf("%s self-test failed: missing specular-probe atlas sampler\n", l);
		return false;
	}
	if (glGetUniformBlockIndex == nullptr || glGetActiveUniformBlockiv == nullptr) {
		common->Printf("%s self-test failed: specular-probe UBO introspection unavailable\n", l);
		return false;
	}
	// Returns the linked size of a uniform block, or -1 if the program has no such block.
	const auto blockBytes = [p](const char *name) -> int {
		const GLuint index = glGetUniformBlockIndex(p, name);
		if (index == GL_INVALID_INDEX) {
			return -1;
		}
		GLint size = 0;
		glGetActiveUniformBlockiv(p, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
		return size;
	};
	const int probe = blockBytes("ModernSpecularProbeRecords");
	if (probe < 0) {
		common->Printf("%s self-test failed: missing specular-probe UBO block\n", l);
		return false;
	}
	const int probeCpu = R_ModernClusteredLighting_ProbeUboBlockBytes();
	// The linked size must equal the CPU's block size exactly; a difference would mean records
	// read from the wrong offsets.
	if (probe != probeCpu || probe <= 0) {
		common->Printf("%s self-test failed: specular-probe UBO layout drift (linked=%d bytes, cpu=%d bytes)\n", l, probe,
		               probeCpu);
		return false;
	}
	const int shadow = blockBytes("ModernClusterShadowDescriptors");
	const int shadowCpu = R_ModernClusteredLighting_ShadowDescriptorUboBlockBytes();
	// The descriptor block may be absent, which gives -1 and passes; only a block that exists has
	// to match.
	if (shadow > 0 && shadow != shadowCpu) {
		common->Printf("%s self-test failed: shadow descriptor UBO layout drift (linked=%d bytes, cpu=%d bytes)\n", l,
		               shadow, shadowCpu);
		return false;
	}
	return true;
}

bool R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(const materialResourceTableRecord_s &record,
                                                          const drawPacket_s &packet) {
	// A surface with its own colour stream is treated as a decal even if its material is sorted
	// otherwise.
	const bool ownColors = packet.surface != nullptr && packet.surface->stageColorCache != nullptr;
	if (record.sortClass != MRSC_DECAL && !ownColors) {
		return true;
	}
	// Bits 3, 8, 12, 14 and 15 are tolerated, and any other flag refuses the material. Flags of
	// 0x108 pass, while 0x10 does not.
	const uint32_t allowed = (1u << 3) | (1u << 8) | (1u << 12) | (1u << 14) | (1u << 15);
	return (record.fallbackFlags & ~allowed) == 0;
}

// Decides whether the pass can draw the command's material. Each refusal raises exactly one
// counter, for material, texture or geometry, and the caller adds the fallback count.
bool R_ModernGLExecutor_ForwardPlusMaterialSupported(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s &s) {
	auto &fp = s.modernForwardPlus;
	const materialResourceTableRecord_s *record = R_ModernGLExecutor_CommandMaterialRecord(c);
	if (record == nullptr || (!R_MaterialResourceTable_ClassicModernPathEligible(*record) &&
	                          !R_MaterialResourceTable_PBRModernPathEligible(*record))) {
		fp.material++;
		return false;
	}
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	const bool corridorOnly = R_MaterialResourceTable_ClassicCorridorOnly(*record);
	const bool decalKind = record->sortClass == MRSC_DECAL ||
	                       (packet != nullptr && packet->surface != nullptr && packet->surface->stageColorCache != nullptr);
	// Decals need a command marked as one, a packet and tolerable fallback flags. Materials of the
	// classic corridor skip this and the promotion test below.
	if (decalKind && !corridorOnly &&
	    (!c.decalTransparent || packet == nullptr ||
	     !R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(*record, *packet))) {
		fp.material++;
		return false;
	}
	// These classes are not lit scene surfaces and are refused whatever their blend mode.
	switch (record->materialClass) {
	case RMC_SHADOW_ONLY:
	case RMC_GUI:
	case RMC_SUBVIEW:
	case RMC_POST_PROCESS:
		fp.material++;
		return false;
	default:
		break;
	}
	const bool blended = c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT &&
	                     (record->blendMode == MRBM_BLEND || record->blendMode == MRBM_ADD || record->blendMode == MRBM_FILTER);
	const bool decal = c.decalTransparent;
	if (!corridorOnly && !R_ModernGLExecutor_MaterialContractPromotable(*record, blended, decal, decal, decal)) {
		fp.material++;
		return false;
	}
	// Alpha-tested and transparent surfaces take their shape from the texture's alpha, so they
	// cannot do without it; opaque ones are let through.
	if ((c.pipeline == MGDP_FORWARD_PLUS_ALPHA_TEST || c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT) &&
	    !R_ModernGLExecutor_PrimaryColorTextureReady(*record)) {
		fp.texture++;
		return false;
	}
	const scenePacketGeometryRecord_s *g = packet != nullptr ? packet->geometry : nullptr;
	if (g == nullptr || g->fallbackReason != GRF_NONE) {
		fp.geometry++;
		return false;
	}
	return true;
}

// Accepts only decals that the modern draw can reproduce exactly: one plain ambient stage, one
// colour per vertex and a known blend mode. It is asked again at submit time, since registers can
// differ from what was sealed.
bool R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(const viewDef_s *view, const drawSurf_s *surface) {
	if (rg_modernGLExactDecalSurfaceForTest != nullptr) {
		return rg_modernGLExactDecalSurfaceForTest(view, surface);
	}
	if (view == nullptr || view->world == nullptr || view->subview || surface == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surface->triangles;
	const kaMaterial *m = surface->surfMaterial;
	if (tri == nullptr || tri->numVerts <= 0 || tri->numIndexes <= 0 || surface->registers == nullptr || m == nullptr) {
		return false;
	}
	// One colour per vertex, right after the 64-byte vertices in the same buffer.
	if (surface->stageColorCache == nullptr || surface->stageColorCache != tri->vertexCacheEntry ||
	    surface->stageColorOffset != uint64_t(tri->numVerts) * 64u || surface->stageColorStride != tri->numVerts * 4 ||
	    surface->stageColorCount != 1) {
		// With 24 vertices the colours must begin at byte 1536 and have a stride value of 96; with
		// other numbers the draw would read colours from the wrong place.
		return false;
	}
	// The sort range includes 2 and stops just short of 4, the same limit at which
	// FpLateTransparent begins.
	if (m->GetSort() < 2.0f || m->GetSort() >= 4.0f || m->GetNumStages() != 1 || m->Coverage() != COVERAGE_TRANSLUCENT ||
	    m->HasSubview() || m->IsPortalSky()) {
		return false;
	}
	const shaderStage_t *stage = m->GetStage(0);
	if (stage == nullptr || stage->lighting != STAGE_AMBIENT || stage->newStage != nullptr || stage->texture.hasMatrix ||
	    stage->texture.cinematic != nullptr || stage->texture.texgen != TEXGEN_EXPLICIT || stage->texture.image == nullptr ||
	    FpRegister(surface, stage->conditionRegister) == 0.0f || (stage->drawStateBits & 0x100) == 0 ||
	    stage->drawStateBits > 511 || stage->drawStateBits < 0) {
		return false;
	}
	// The modern draw always multiplies by the colour stream; the classic stage does only when it
	// modulates by vertex colour, so any other stage would darken differently on the two paths.
	if (stage->vertexColor != VERTEX_COLOR_MODULATE) {
		return false;
	}
	// Two modes need more than the right byte, because with a black colour or zero alpha they
	// would leave the picture unchanged.
	switch (FpStageBlendByte(*stage)) {
	case 0x03:
	case 0x31:
	case 0x33:
	case 0x41:
		return true;
	// An additive stage must have at least one positive colour channel.
	case 0x20: {
		const float r = FpRegister(surface, stage->colorRegisters[0]), g = FpRegister(surface, stage->colorRegisters[1]);
		return r > 0.0f || g > 0.0f || FpRegister(surface, stage->colorRegisters[2]) > 0.0f;
	}
	case 0x65: {
		const float a = rg_modernGLDecalBlendOverrideForTest >= 0 ? rg_modernGLDecalAlphaOverrideForTest
		                                                          : FpRegister(surface, stage->colorRegisters[3]);
		return a > 0.0f;
	}
	default:
		return false;
	}
}

// Estimates the pixels a command may touch from its scissor, then the view's clip rectangle, then
// the window. Edges are inclusive: 0 to 639 by 0 to 479 gives 307200. It is an upper bound for
// statistics, not a coverage count.
int64_t R_ModernGLExecutor_ForwardPlusCommandArea(const modernGLSubmitCommand_s &c) {
	int r[4] = {};
	if (c.scissor[2] >= c.scissor[0] && c.scissor[3] >= c.scissor[1]) {
		std::copy(c.scissor, c.scissor + 4, r);
	} else if (c.view != nullptr && !c.view->clipRect.IsEmpty()) {
		r[0] = c.view->clipRect.left;
		r[1] = c.view->clipRect.bottom;
		r[2] = c.view->clipRect.right;
		r[3] = c.view->clipRect.top;
	} else {
		r[0] = r[1] = 0;
		r[2] = glConfig.windowWidth - 1;
		r[3] = glConfig.windowHeight - 1;
	}
	int64_t w = int64_t(r[2]) - r[0] + 1, h = int64_t(r[3]) - r[1] + 1;
	w = w < 0 ? 1 : w;
	h = h < 0 ? 1 : h;
	return w * h;
}

// Runs the whole pass in order: programs, cluster data, targets, framebuffer, drawing, resolve,
// status. The early exits lie before the GPU timer starts, so the timer is always closed.
void R_ModernGLExecutor_SubmitForwardPlus(modernGLExecutorStats_s &s) {
	auto &fp = s.modernForwardPlus;
	if (!fp.req || !s.requested || !rg_modernGLExecutorAvailable || !rg_modernGLSubmitPlan.Stats().ready ||
	    !rg_modernGLExecutorInitialized || rg_modernGLExecutorVAO == 0) {
		return;
	}
	// With no forward work planned, nothing is cleared either; the pass is only counted as
	// skipped.
	if (!s.pipeline.needed[2]) {
		s.pipeline.skippedEmpty++;
		return;
	}
	// 1. Programs.
	const int glsl = R_ModernGLShaderLibrary_Stats().highestGLSL;
	const auto linked = [glsl](modernGLShaderProgramKind_t kind) {
		const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_FindProgram(kind, glsl);
		return p != nullptr && p->program != 0;
	};
	const int decalCommands = s.pipeline.commands[6];
	// Decals are drawn with the transparent program, so without it not even the decal-only mode
	// can run.
	if (!linked(MGSP_TRANSPARENT_FORWARD)) {
		fp.program = false;
		fp.resource++;
		return;
	}
	if (fp.decalOnly || (linked(MGSP_CLUSTERED_FORWARD_OPAQUE) && linked(MGSP_CLUSTERED_FORWARD_ALPHA_TEST))) {
		fp.program = true;
	} else if (decalCommands > 0) {
		// Without the lit programs the pass shrinks to its decals, if it has some.
		fp.decalOnly = fp.program = true;
	} else {
		fp.resource++;
		return;
	}
	// 2. Cluster readiness.
	const bool startedDecalOnly = fp.decalOnly;
	const rendererClusteredLightingStats_s *cl = rg_modernGLDeferredClusterSource.stats();
	if (fp.decalOnly) {
		fp.cluster = true;
	} else {
		// The clusters must be valid, uploaded and free of loss; a light dropped from a full
		// cluster would show as a dark block.
		fp.cluster = cl != nullptr && cl->requested && cl->valid && cl->buffersUploaded &&
		             rg_modernGLDeferredClusterSource.lossless();
	}
	if (cl != nullptr) {
		fp.lights = cl->lights;
		fp.point = cl->point;
		fp.projected = cl->projected;
		fp.shadow.mapped = cl->shadowMapped;
		fp.shadow.fallback = cl->shadowFallback;
		fp.shadow.skipped = cl->shadowSkipped;
		fp.shadow.descriptors = cl->shadowDescriptors;
	}
	// One light whose shadow could not be mapped is enough to give up lit drawing, since its
	// surfaces would be lit without that shadow.
	if (!fp.decalOnly && (!fp.cluster || fp.shadow.fallback >= 1)) {
		if (decalCommands > 0) {
			fp.decalOnly = fp.cluster = true;
		} else {
			fp.resource++;
			return;
		}
	}
	forwardRun_s run = {};
	run.decalOnly = fp.decalOnly;
	run.gridPerCommand = !startedDecalOnly && !fp.decalOnly;
	run.anyDepth = s.visibleDepth.draws > 0 || s.gbuffer.draws > 0;
	run.frameSpecialisation = FpFrameSpecialisation(cl);
	// 3. Resources.
	const renderGraphResourceHandle_s *color = R_RenderGraphResources_FindHandle("sceneColor");
	const renderGraphResourceHandle_s *depth = R_RenderGraphResources_FindHandle("sceneDepth");
	fp.scene = FpColorTarget(color);
	fp.depth = FpDepthTarget(depth);
	const renderGraphResourceHandle_s *target = color, *targetDepth = depth;
	const renderGraphResourceHandle_s *msaaColor = nullptr, *msaaDepth = nullptr;
	// The multisampled pair replaces the plain targets only if the sizes agree, because its colour
	// is resolved into sceneColor afterwards.
	if (fp.scene && fp.depth && s.visibleDepth.msaaSamples >= 2 &&
	    R_ModernGLExecutor_SceneMSAAPair(s, &msaaColor, &msaaDepth) && msaaColor->width == color->width &&
	    msaaColor->height == color->height) {
		run.multisampled = true;
		target = msaaColor;
		targetDepth = msaaDepth;
		glEnable(GL_MULTISAMPLE);
	}
	// 4. Framebuffer.
	fp.res = fp.scene && fp.depth && FpPrepareForwardFramebuffer(*target, *targetDepth, s);
	if (!fp.res) {
		FpCountSetupFailure(s, fp.decalOnly);
		return;
	}
	fp.sceneSamples = run.multisampled ? std::max(2, target->samples) : 1;
	fp.sceneWidth = color->width;
	fp.sceneHeight = color->height;

	R_RendererMetrics_BeginGpuTimer(8);
	fp.lightGrid = 0;
	{
		kaGLDebugScope scope("ModernGLExecutor clustered forward+ pass", 0);
		kaGLStateCache &cache = R_GLStateCache();
		// The capture has its own framebuffer and state, so it runs before the scene target is
		// bound and cleared.
		if (rg_modernClassicView != nullptr && rg_modernClassicFramebuffer != 0 && rg_modernClassicProgram != 0) {
			FpDrawClassicCapture(s);
		}
		cache.BindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
		modernAlphaCoverageScope_t coverage;
		coverage.Set(false);
		// This also sets the scissor to the full target, which the clear below depends on.
		FpForwardTargetState(target->width, target->height);
		glClearColor(0, 0, 0, 0);
		glClear(GL_COLOR_BUFFER_BIT);
		fp.clear++;
		const bool fogView = rg_modernGLLinearFogBlendView != nullptr;
		// A fog view walks the plan twice, with the fog drawn in between; any other view needs one
		// walk.
		const int phases = fogView ? 2 : 1;
		for (int phase = 0; phase < phases; phase++) {
			if (phase == 1) {
				FpLinearFogBlendHandoff(*target, coverage, s);
			}
			for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
				const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
				// In a fog view each candidate belongs to exactly one phase: early ones to phase
				// 0, late transparent ones to phase 1.
				if (!FpForwardCandidate(c, fp.decalOnly, fogView) || (fogView && FpLateTransparent(c) != (phase == 1))) {
					continue;
				}
				FpDrawForwardCommand(c, run, coverage, s);
			}
		}
		// The scope's destructor restores alpha to coverage as the pass found it.
	}
	if (run.multisampled) {
		// Later steps read the plain colour texture, so the samples are merged into it. Depth was
		// not written and needs no resolve here.
		R_ModernGLExecutor_ResolveSceneMSAA(*target, *color, GL_COLOR_BUFFER_BIT);
		s.visibleDepth.msaaColorResolves++;
	}
	R_RendererMetrics_EndGpuTimer();
	R_ModernGLExecutor_RestoreAfterSubmit(s);
	if (fp.draws > 0) {
		static bool sceneDumped = false;
		FpDumpTarget("VELMOR_SCENE_COLOR_DUMP", "VSCD", color->texture, color->width, color->height, sceneDumped);
	}
	// The clear was counted above, so a pass that got this far is marked as executed even if it
	// drew no command.
	if (fp.draws > 0 || fp.clear > 0) {
		fp.exec = true;
		FpSetStatus(s, "forward-plus-legacy-fallback");
	} else {
		fp.exec = false;
	}
}

// Draws one sealed decal in the middle of the classic frame. False leaves the surface to the
// caller. True means it was drawn, or that a broken seal was handled and its set given back.
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *view, const drawSurf_s *surface) {
	if (surface == nullptr || !R_ModernClusteredLighting_DecalOwnsSurface(view, surface)) {
		return false;
	}
	// A set that failed once stays with the classic path: it is given back before anything is drawn.
	if (failedDecalSetCount > 0 && FpDecalSetFailed(FpDecalSetKey(view))) {
		R_ModernClusteredLighting_UnsealDecals(RCDR_INTERNAL, FpDecalSourceIndex(view, surface));
		decalSetsUnsealed++;
		return false;
	}
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	// The seal was made earlier in the frame, so the conditions are tested once more before any GL
	// state is touched.
	if (!FpDecalGateOpen(view, s)) {
		return FpGiveDecalSetBack(view, surface, "Modern clustered decal sealed ownership lost its executor gate");
	}
	bool ambiguous = false;
	const int index = R_ModernClusteredLighting_DecalSealedCommandForSurface(view, surface, ambiguous);
	if (ambiguous) {
		return FpGiveDecalSetBack(view, surface, "Modern clustered decal surface has duplicate sealed commands");
	}
	// The index comes from the seal and is checked against the plan as it is now, before it is
	// used to read a command.
	if (index < 0 || index >= rg_modernGLSubmitPlan.NumCommands()) {
		return FpGiveDecalSetBack(view, surface, "Modern clustered decal surface has no sealed command");
	}
	const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(index);
	const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
	// The command must still belong to this very surface, be an ambient world draw, pass the
	// exactness test and have its view's grid bound.
	if (packet == nullptr || packet->surface != surface || packet->passCategory != RPC_AMBIENT ||
	    packet->sceneCategory != SPC_WORLD || !FpExactAtSubmit(view, surface) ||
	    !R_ModernClusteredLighting_BindGridForView(view)) {
		return FpGiveDecalSetBack(view, surface, "Modern clustered decal sealed command lost submit readiness");
	}
	const shaderStage_t *stage = surface->surfMaterial->GetStage(0);
	if (stage == nullptr) {
		return FpGiveDecalSetBack(view, surface, "Modern clustered decal sealed command lost its material stage");
	}
	auto &fp = s.modernForwardPlus;
	{
		kaGLDebugScope scope("ModernGLExecutor forward+ decal surface", 0);
		// The classic code has been calling GL on its own, so the cache's picture is stale and
		// must not suppress any of the calls below.
		R_GLStateCache_InvalidateAll("forward+ decal overlay");
		// Forces a new shadow snapshot, since the classic code may have changed the shadow
		// textures since the last one.
		rg_modernGLShadowBindingsRevision++;
		kaGLStateCache &cache = R_GLStateCache();
		cache.BindVertexArray(rg_modernGLExecutorVAO);
		cache.SetScissorTestEnabled(true);
		cache.SetDepthTestEnabled(true);
		cache.SetDepthFunc(GL_LEQUAL);
		cache.SetDepthMask(0);
		cache.SetStencilTestEnabled(false);
		cache.SetCullFaceEnabled(false);
		cache.SetColorMask(1, 1, 1, 1);
		cache.SetBlendEnabled(true);
		// Follows the stage's own byte, so the result equals the classic blend. 0x31 and 0x03 both
		// multiply; 0x33 doubles the product, so a source of 0.5 changes nothing. Of the accepted
		// modes only 0x65 reaches the default.
		switch (FpStageBlendByte(*stage)) {
		case 0x31: cache.SetBlendFunc(GL_ZERO, GL_SRC_COLOR); break;
		case 0x03: cache.SetBlendFunc(GL_DST_COLOR, GL_ZERO); break;
		case 0x20: cache.SetBlendFunc(GL_ONE, GL_ONE); break;
		case 0x33: cache.SetBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
		case 0x41: cache.SetBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR); break;
		default: cache.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
		}
		const materialResourceTableRecord_s *record = R_ModernGLExecutor_CommandMaterialRecord(c);
		// The stage's own offset wins over the material's, and 0 means that no offset is applied.
		const float offset = stage->privatePolygonOffset != 0.0f                          ? stage->privatePolygonOffset
		                     : record != nullptr && record->materialPolygonOffset ? record->polygonOffset
		                                                                          : 0.0f;
		if (offset != 0.0f) {
			glEnable(GL_POLYGON_OFFSET_FILL);
			glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * offset);
		}
		const bool drawn = R_ModernGLExecutor_SubmitCommand(c, s, false, surface);
		if (offset != 0.0f) {
			glDisable(GL_POLYGON_OFFSET_FILL);
		}
		// State is restored before the set is given back, because the classic frame goes on
		// drawing right after this.
		if (!drawn) {
			R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
			FpRestoreClassicViewState(view);
			return FpGiveDecalSetBack(view, surface, "Modern clustered decal command failed after complete preflight");
		}
		fp.draws++;
		fp.transparent++;
		const int64_t area = R_ModernGLExecutor_ForwardPlusCommandArea(c);
		fp.overdraw = int32_t(std::min<int64_t>(INT32_MAX, int64_t(fp.overdraw) + area));
		fp.exec = true;
		FpSetStatus(s, "forward-plus-decal-overlay");
		// Reported for every decal, as these draws come one at a time and no later step here sums
		// them up.
		R_ModernGLExecutor_RecordMetrics(s);
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
		FpRestoreClassicViewState(view);
	}
	return true;
}
