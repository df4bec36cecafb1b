// The opaque G-buffer and the deferred light resolve, on the synthetic triangle and lights.

#include <GL/glew.h>

#include <memory>

#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/UploadManager.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// The first name the graph does not know, reported as a negative index, ends the search with
// false. The array must hold at least count names, and a count of zero gives true.
bool HasResources(const kaRenderGraph &graph, const char *const *names, int count) {
	for (int i = 0; i < count; i++) {
		if (graph.FindResource(names[i]) < 0) {
			return false;
		}
	}
	return true;
}

// One ambient pass holding every surface of the scene.
bool BuildAmbientFrame(rendererModernGLSelfTestSurfaceScene_t &scene) {
	kaScenePacketFrame &frame = *scene.frame;
	// The steps depend on each other, so the chain stops at the first that fails: the scene must
	// be open before the pass is added, and the pass must exist before a packet can join it.
	bool built = scene.BeginScene() && frame.AddPass(RPC_AMBIENT, true, true);
	for (int i = 0; built && i < scene.surfaceCount; i++) {
		// A refused packet ends the loop through built. The same index picks the surface and is
		// handed on as the packet's own number, so the packets follow the order of the surfaces.
		built = frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0);
	}
	if (built) {
		// Finishing is left out after a failure, so on false the scene is still half built and the
		// caller must not read its graph.
		frame.FinishScene();
		scene.FinishFrame();
	}
	return built;
}

// The packets of the frame whose material record has no fallback reason.
int SupportedPackets(const kaScenePacketFrame &frame) {
	int n = 0;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		// A packet whose material index has no record counts as unsupported, just like one whose
		// record names a fallback reason.
		const materialResourceTableRecord_s *r = R_MaterialResourceTable_RecordForIndex(frame.DrawPacket(i).materialIndex);
		n += r != nullptr && r->fallbackReason == MRFR_NONE ? 1 : 0;
	}
	return n;
}

} // namespace

// Asks for two surfaces with the given material, the number the packet check in
// RendererGBuffer_RunSelfTest relies on. It has external linkage, so other tests can build the
// same frame. A null material, a failed Init and a refused pass or packet all give false.
bool R_ModernGLExecutor_BuildGBufferSelfTestFrame(rendererModernGLSelfTestSurfaceScene_t &scene,
                                                  rendererModernSelfTest_t &test, const kaMaterial *material) {
	if (material == nullptr || !scene.Init(test, 2, material, false)) {
		return false;
	}
	return BuildAmbientFrame(scene);
}

// Checks how ambient draws are planned without submitting any: it builds the packet frame, runs it
// through a draw plan and a submit plan of its own, and compares their counters with what the
// material table supports. The attachment figures at the end are gathered for the message alone
// and cannot fail the test.
bool RendererGBuffer_RunSelfTest() {
	rendererModernSelfTest_t t("RendererGBuffer");
	// The switches must be read before the cvars are forced below. Afterwards
	// r_rendererModernOpaque would be on and this early exit could not be taken.
	if (!r_rendererModernVisible.GetBool() && !r_rendererModernOpaque.GetBool() &&
	    r_rendererModernGBufferDebug.GetInteger() < 1) {
		return t.Pass("disabled");
	}
	// Forward+ and the visible frame's corridor would take the ambient draws the G-buffer is checked with.
	t.cvars.ForceBool(r_rendererModernOpaque, true);
	t.cvars.ForceBool(r_rendererForwardPlus, false);
	t.cvars.ForceBool(r_rendererModernVisible, false);
	// The checks below hold only with the forced values, so when these cannot be had the test ends
	// without counting as failed.
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	const modernGLShaderProgramInfo_s *opaque = R_ModernSelfTest_ReadyProgram(MGSP_GBUFFER_OPAQUE);
	const modernGLShaderProgramInfo_s *alpha = R_ModernSelfTest_ReadyProgram(MGSP_GBUFFER_ALPHA_TEST);
	if (!t.Require(opaque != nullptr && alpha != nullptr)) {
		return t.Fail("G-buffer programs unavailable");
	}
	// GL reports a uniform that is not active as location -1, so zero is a valid location here.
	// The alpha-test program is asked for its main texture alone.
	if (!t.Require(opaque->uMainTexture >= 0 && opaque->uNormalTexture >= 0 && alpha->uMainTexture >= 0)) {
		return t.Fail("G-buffer texture reflection unavailable");
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	const kaMaterial *material = scene.InitOpaqueMaterial(t);
	if (material == nullptr) {
		return false;
	}
	if (!t.Require(R_ModernGLExecutor_BuildGBufferSelfTestFrame(scene, t, material))) {
		return t.Fail("could not build ambient packet frame");
	}
	const kaRenderGraph &graph = *scene.graph;
	// The names come from the same table that the lookup of the attachment handles uses further
	// down, so both speak of the same four targets.
	if (!t.Require(HasResources(graph, rg_modernGLGBufferAttachmentNames, 4))) {
		return t.Fail("graph G-buffer resources missing");
	}
	// The expectation is all or nothing: two supported packets give 2, while one or none gives 0.
	// The plans are then required to hold exactly that many draws, so a material that needs a
	// fallback must lead to no draw at all.
	const int expected = SupportedPackets(*scene.frame) == 2 ? 2 : 0;
	// These are private plans, not the global rg_modernGLDrawPlan and rg_modernGLSubmitPlan, so
	// the executor's own plans stay as they were. The pointers free them on every early return.
	std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
	std::unique_ptr<kaModernGLSubmitPlan> submit(new kaModernGLSubmitPlan);
	// The submit plan is derived from the draw plan, so this order is fixed.
	plan->Build(*scene.frame, graph);
	submit->Build(*plan);
	const modernGLDrawPlanStats_s &p = plan->Stats();
	const modernGLSubmitPlanStats_s &c = submit->Stats();
	// Both packets must be seen even when none is expected to draw. In that case the submit plan
	// still has to report itself ready, with 0 commands.
	if (!t.Require(p.sourcePackets == 2 && p.materialFamilyDraws == expected && c.ready && c.commands == expected &&
	               c.materialCommands == expected)) {
		return t.Fail("draw/submit coverage mismatch (packets=%d material=%d ready=%d commands=%d expected=%d)",
		              p.sourcePackets, p.materialFamilyDraws, c.ready ? 1 : 0, c.commands, expected);
	}
	// The totals above would also match if a draw had gone to another pipeline, so each entry is
	// checked for its destination.
	for (int i = 0; i < plan->NumEntries(); i++) {
		if (!t.Require(plan->Entry(i).pipeline == MGDP_GBUFFER)) {
			return t.Fail("non-G-buffer ambient entry (pipeline=%d)", plan->Entry(i).pipeline);
		}
	}
	// These stay at zero when the graph has no GL resources, which the final message then shows.
	int allocated = 0, textures = 0, colors = 0, bpp = 0;
	if (R_RenderGraphResources_Stats().available) {
		// The frame is prepared before the handles are looked up, so that what they report belongs
		// to this graph at 640 by 480.
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
		for (const char *name : rg_modernGLGBufferAttachmentNames) {
			const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle(name);
			allocated += h != nullptr && h->physicalId > 0 ? 1 : 0;
			textures += h != nullptr && h->texture != 0 ? 1 : 0;
			colors += h != nullptr && h->type == RG_RESOURCE_COLOR ? 1 : 0;
			// Bytes per pixel summed over the attachments: GL_RGBA16F has four channels of two
			// bytes, so 8, and any other format counts as 4. One such target beside three others
			// gives 8 + 4 + 4 + 4 = 20.
			bpp += h != nullptr && h->internalFormat == GL_RGBA16F ? 8 : 4;
		}
	}
	// The G-buffer writes four color targets in one draw, so fewer than four draw buffers rule it
	// out whatever else is ready.
	const bool mrt = rg_modernGLExecutorCaps.maxDrawBuffers >= 4 && rg_modernGLExecutorGBufferFBO != 0;
	return t.Pass("draws=%d commands=%d allocated=%d textures=%d colorTargets=%d bpp=%d mrt=%d", p.materialFamilyDraws,
	              c.commands, allocated, textures, colors, bpp, mrt ? 1 : 0);
}

// Runs the resolve on the executor's live state and judges it by the counters it leaves in the
// stats. Where the GL side is missing, the program, sampler and graph checks still count, and the
// rest is just reported.
bool RendererDeferredResolve_RunSelfTest() {
	rendererModernSelfTest_t t("RendererDeferredResolve");
	// Unlike its neighbors this test forces no cvars, so it runs with the settings it finds.
	if (!r_rendererModernVisible.GetBool() && !r_rendererModernDeferred.GetBool() &&
	    r_rendererModernDeferredDebug.GetInteger() <= 0) {
		return t.Pass("disabled");
	}
	if (!t.LibraryReady()) {
		return t.Pass("shader library unavailable");
	}
	const modernGLShaderProgramInfo_s *program = R_ModernSelfTest_ReadyProgram(MGSP_DEFERRED_LIGHT_RESOLVE);
	if (!t.Require(program != nullptr)) {
		return t.Fail("deferred resolve program unavailable");
	}
	// The uniform table names every texture the resolve wants to bind. The first one the linked
	// program lacks ends the test and appears in the message.
	for (const char *sampler : rg_modernGLDeferredTextureUniforms) {
		if (!t.Require(R_ModernSelfTest_ProgramHasSampler(*program, sampler))) {
			return t.Fail("missing sampler %s", sampler);
		}
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 2, nullptr, true)) {
		return false;
	}
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene() && frame.AddPass(RPC_AMBIENT, true, true))) {
		return t.Fail("could not build packet scene");
	}
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0))) {
			return t.Fail("could not add ambient draw packet");
		}
	}
	frame.FinishScene();
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	const char *const resources[2] = {"deferredLight", "clusterGrid"};
	// The test adds no resolve pass by hand, only an ambient one, so finding it here shows that
	// the scene's setup or the graph supplied it.
	if (!t.Require(graph.HasPass(RPC_DEFERRED_RESOLVE) && HasResources(graph, resources, 2))) {
		return t.Fail("graph deferred resolve resources missing");
	}
	// A reference to the executor's global stats, not a copy: what is set and counted below is
	// visible to everyone who reads them.
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	const bool graphLive = R_RenderGraphResources_Stats().available;
	if (graphLive) {
		R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	}
	// Shadows, light clusters and light images are prepared ahead of the analysis and the resolve,
	// which work on their results.
	R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	// The lights' images reach the atlas the lit programs read only when the uploads are flushed.
	R_ModernLightImageAtlas_FlushUploads();
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, rg_modernGLExecutorAvailable, rg_modernGLExecutorInitialized,
	                                rg_modernGLExecutorVAO != 0, rg_modernGLExecutorFrameUBO != 0, s);
	// The request stands before the policy is recorded, so the policy is worked out for a frame
	// that wants the resolve.
	s.deferred.req = true;
	R_ModernGLExecutor_RecordPipelinePolicy(s, false);
	// Set once more, because the policy call is given s and may have turned the request down. The
	// test wants the resolve to run whatever the policy decided.
	s.deferred.req = s.pipeline.needed[1] = true;
	R_ModernGLExecutor_UpdateFrameUBO(s);
	// No G-buffer draw precedes this, so the contents of the inputs are arbitrary. That is why the
	// check below looks at bindings and counters and not at the image.
	R_ModernGLExecutor_SubmitDeferredResolve(s);
	// Restored before any check can return, so a failing test hands GL back to the classic
	// renderer in the same state as a passing one.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	const auto &d = s.deferred;
	// Execution is demanded only where it was possible. Without live graph resources or a live
	// executor the test goes on to pass and prints the counters as they are.
	if (graphLive && R_ModernSelfTest_ExecutorLive() &&
	    !t.Require(d.exec && d.res && d.cluster && s.shadowTextures.unitsReady && d.pixels > 0 && d.reads > 0)) {
		return t.Fail("execution mismatch (exec=%d res=%d cluster=%d shadowTextures=%d pixels=%d reads=%d fallback=%d)",
		              d.exec ? 1 : 0, d.res ? 1 : 0, d.cluster ? 1 : 0, s.shadowTextures.unitsReady ? 1 : 0, d.pixels,
		              d.reads, d.fallback);
	}
	return t.Pass("program=%d out=%d res=%d cluster=%d shadowTextures=%d atlas=%d/%d moments=%d/%d pixels=%d "
	              "lights=%d point=%d projected=%d shadows=%d lightGrid=%d reads=%d fallback=%d debug=%d overlay=%d",
	              d.program ? 1 : 0, d.out ? 1 : 0, d.res ? 1 : 0, d.cluster ? 1 : 0, s.shadowTextures.unitsReady ? 1 : 0,
	              s.shadowTextures.atlas[0], s.shadowTextures.atlas[1], s.shadowTextures.moments[0],
	              s.shadowTextures.moments[1], d.pixels, d.lights, d.point, d.projected, s.shadowTextures.bound,
	              d.lightGrid, d.reads, d.fallback, d.debug, d.overlay ? 1 : 0);
}

// Exercises the GL 4.5 path from framebuffer to resolve and proves through counters that its
// operations were really used. The steps build on each other: the framebuffer is prepared twice,
// then the G-buffer is drawn, then it is resolved, with GL state restored between them.
bool RendererLowOverhead_RunSelfTest() {
	rendererModernSelfTest_t t("RendererLowOverhead");
	// Lacking the features is a pass, while having them without the executor's resources, just
	// below, is a failure.
	if (!rg_modernGLExecutorFeatures.lowOverhead) {
		return t.Pass("skipped=1 tier lacks GL45 low-overhead features");
	}
	if (!t.Require(R_ModernSelfTest_ExecutorLive() && rg_modernGLExecutorLowOverheadReady)) {
		return t.Fail("GL45 low-overhead executor resources unavailable");
	}
	if (!t.Require(rg_modernGLExecutorLowOverheadSampler != 0)) {
		return t.Fail("DSA sampler unavailable");
	}
	if (!t.Require(tr.defaultMaterial != nullptr)) {
		return t.Fail("default material unavailable");
	}
	t.cvars.ForceBool(r_rendererModernOpaque, true);
	t.cvars.ForceBool(r_rendererModernDeferred, true);
	t.cvars.ForceInteger(r_rendererModernDeferredDebug, 1);
	// The ambient draws must reach the G-buffer, which forward+ would take over.
	t.cvars.ForceBool(r_rendererForwardPlus, false);
	t.cvars.ForceBool(r_rendererModernVisible, false);
	if (t.ForcedCVarsLocked()) {
		return true;
	}
	rendererModernGLSelfTestSurfaceScene_t scene;
	if (!scene.Init(t, 2, nullptr, true)) {
		return false;
	}
	kaScenePacketFrame &frame = *scene.frame;
	if (!t.Require(scene.BeginScene() && frame.AddPass(RPC_AMBIENT, true, true))) {
		return t.Fail("could not build ambient packet scene");
	}
	for (int i = 0; i < 2; i++) {
		if (!t.Require(frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0))) {
			return t.Fail("could not add ambient draw packet");
		}
	}
	frame.FinishScene();
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	const char *const resources[4] = {"gbufferAlbedo", "sceneDepth", "deferredLight", "clusterGrid"};
	if (!t.Require(HasResources(graph, resources, 4))) {
		return t.Fail("graph resources missing");
	}
	// Called without asking whether resources are available, since the low-overhead flag read next
	// has to be set or the test fails.
	R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	if (!t.Require(R_RenderGraphResources_Stats().lowOverhead)) {
		return t.Fail("graph DSA path unavailable");
	}
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernShadowPlanner_PrepareFrame(frame, r_shadows.GetBool());
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	// The lights' images reach the atlas the lit programs read only when the uploads are flushed.
	R_ModernLightImageAtlas_FlushUploads();
	// The readiness arguments are plain true here, because the checks at the top have already
	// required a live executor.
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, true, true, true, true, s);
	// The global plans are used this time. Each plan's stats are copied into s right after it is
	// built, so the policy and the submissions below find them there.
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	s.gbuffer.req = s.deferred.req = true;
	R_ModernGLExecutor_RecordPipelinePolicy(s, false);
	R_ModernGLExecutor_UpdateFrameUBO(s);

	const renderGraphResourceHandle_s *colors[4];
	bool attachments = true;
	// All four handles are looked up even after a miss, and the flag remembers whether one was
	// null.
	for (int i = 0; i < 4; i++) {
		colors[i] = R_RenderGraphResources_FindHandle(rg_modernGLGBufferAttachmentNames[i]);
		attachments = attachments && colors[i] != nullptr;
	}
	const renderGraphResourceHandle_s *depth = R_RenderGraphResources_FindHandle("sceneDepth");
	// A framebuffer an earlier frame attached is reused as it is.
	const int framebufferDSA = s.modernLowOverhead.framebufferDSA, reused = s.pipeline.fbo[0];
	// The order of the conditions matters: depth is dereferenced only once it is known not to be
	// null, and the handles are passed on only when all four exist.
	const bool prepared = attachments && depth != nullptr && R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s);
	// Either counter may prove the point. A newly attached framebuffer raises framebufferDSA, say
	// from 0 to 1, and a reused one raises fbo[0] instead. If neither moved, the preparation did
	// not take the path under test.
	if (!t.Require(prepared && (s.modernLowOverhead.framebufferDSA > framebufferDSA || s.pipeline.fbo[0] > reused))) {
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
		return t.Fail("G-buffer DSA preparation mismatch");
	}
	// The same attachments are now prepared again and must be found in the cache. If fbo[0] stood
	// at 1 it must become exactly 2; attaching anew would leave it at 1.
	const int hits = s.pipeline.fbo[0];
	const bool again = R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	if (!t.Require(again && s.pipeline.fbo[0] == hits + 1)) {
		return t.Fail("G-buffer FBO cache reuse mismatch");
	}
	// What an earlier test left bound would let the cache skip the binds this test counts.
	R_GLStateCache().InvalidateAll("RendererLowOverhead self-test");
	R_ModernGLExecutor_SubmitGBuffer(s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	// This is a reference, so the checks further down also see what the resolve and the metrics
	// add after this point.
	const auto &lo = s.modernLowOverhead;
	// Unlit G-buffer draws take the table only with shadow descriptors; otherwise their slots bind one by one.
	if (!t.Require(s.gbuffer.exec && s.gbuffer.draws > 0 &&
	               (lo.textureMultiBind > 0 || lo.draws > 0 || lo.classicTextureBinds > 0))) {
		return t.Fail("material texture table was not exercised (exec=%d draws=%d fallback=%d refused=%d/%d/%d/%d/%d)",
		              s.gbuffer.exec ? 1 : 0, s.gbuffer.draws, s.gbuffer.fallback, s.gbuffer.refused[0],
		              s.gbuffer.refused[1], s.gbuffer.refused[2], s.gbuffer.refused[3], s.gbuffer.refused[4]);
	}
	// Comes after the G-buffer draw, so here the resolve reads what the test has drawn.
	R_ModernGLExecutor_SubmitDeferredResolve(s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	if (!t.Require(s.deferred.exec && s.deferred.res)) {
		return t.Fail("deferred low-overhead execution mismatch");
	}
	R_ModernGLExecutor_RecordMetrics(s);
	const auto &mdi = s.modernGpuDrivenMDI;
	// One kind of multi-bind is enough, hence the sum: 0 buffer binds and 2 texture binds pass, 0
	// and 0 do not.
	if (!t.Require(lo.dsaUpdates > 0 && lo.bufferMultiBind + lo.textureMultiBind > 0 && lo.compactedBatches > 0 &&
	               mdi.uploadGpu[0] > 0)) {
		return t.Fail("low-overhead operations were not exercised (dsa=%d multiBind=%d/%d compacted=%d uploads=%d)",
		              lo.dsaUpdates, lo.bufferMultiBind, lo.textureMultiBind, lo.compactedBatches, mdi.uploadGpu[0]);
	}
	// The reported flags must mirror the executor's globals. Both globals were required at the
	// start, so all three flags have to be true here.
	if (!t.Require(lo.dsa == rg_modernGLExecutorLowOverheadReady && lo.multiBind == rg_modernGLExecutorLowOverheadReady &&
	               lo.sampler == (rg_modernGLExecutorLowOverheadSampler != 0))) {
		return t.Fail("low-overhead capability flags mismatch");
	}
	const auto &up = s.modernGpuDrivenMDI;
	// The upload stats may be null, in which case the message shows 0 for both of their values.
	const rendererUploadStats_s *upload = R_RendererUpload_Stats();
	return t.Pass("dsa=%d framebufferDSA=%d bufferMultiBind=%d textureMultiBind=%d samplerMultiBind=%d compacted=%d "
	              "tableDraws=%d slotBinds=%d textureTable=%d/%d streamUpload=%d/%d persistent=%d fences=%d",
	              lo.dsaUpdates, lo.framebufferDSA, lo.bufferMultiBind, lo.textureMultiBind, lo.samplerMultiBind,
	              lo.compactedBatches, lo.draws, lo.classicTextureBinds, lo.textureTable[0] ? 1 : 0, lo.textureTable[1] ? 1 : 0, up.uploadStream[0],
	              up.uploadGpu[0], upload != nullptr && upload->persistent ? 1 : 0, upload != nullptr ? upload->fencesCreated : 0);
}
