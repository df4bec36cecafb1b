// The modern executor's Hi-Z pyramid, G-buffer framebuffer and deferred resolve gates on Mesa's
// llvmpipe: every mip of "sceneHiZ" built from a random depth equals tests/fixtures/modern/
// hiz_reference.py (which covers the odd lines a halving leaves over) at 640 x 480 and 37 x 23; a
// one-level pyramid is not ready; the build runs once a frame and only after a depth or G-buffer
// pass; a failed mip attach restores with its reason; the G-buffer framebuffer is cached until the
// graph reallocates and then attached to the new textures; the G-buffer pass's byte count, clears
// and depth reuse; the deferred resolve draws nothing and counts one fallback for every lighting it
// cannot resolve, and over an empty cluster grid writes the ambient share of the albedo.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/NpyFiles.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char depthPassesScenario[] = "VELMOR_MODERN_DEPTH_PASSES_SCENARIO";

std::unique_ptr<kaRenderGraph> PacketGraph(const std::vector<renderPassCategory_t> &passes) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	for (renderPassCategory_t p : passes) {
		frame->AddPass(p, true, false);
	}
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	return graph;
}

// Random depth-24 values (stencil 0) into level 0 of the depth-stencil texture.
void FillDepth(const renderGraphResourceHandle_s &depth, uint32_t seed) {
	std::mt19937 random(seed);
	std::vector<uint32_t> texels(size_t(depth.width) * depth.height);
	for (uint32_t &t : texels) {
		t = (random() & 0xffffffu) << 8;
	}
	glTextureSubImage2D(depth.texture, 0, 0, 0, depth.width, depth.height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
	                    texels.data());
}

std::vector<float> ReadDepthLevel(GLuint texture, int level, int width, int height) {
	std::vector<float> out(size_t(width) * height);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureImage(texture, level, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
	return out;
}

// A frame's record as the frame preparation leaves it before the Hi-Z build.
modernGLExecutorStats_s HiZStats() {
	modernGLExecutorStats_s s = {};
	s.requested = s.available = s.initialized = true;
	s.modernVisibility.hiz.req = true;
	s.visibleDepth.exec = true;
	return s;
}

void PyramidMatchesTheReference(int width, int height) {
	SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH});
	R_RenderGraphResources_PrepareFrame(*graph, width, height);
	const renderGraphResourceHandle_s *depth = nullptr, *hiZ = nullptr;
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneHiZ", &hiZ));
	ASSERT_EQ(depth->width, width);
	ASSERT_EQ(hiZ->width, width);
	ASSERT_GT(hiZ->mipLevels, 1);
	FillDepth(*depth, uint32_t(width * 7 + height));
	// A far texel in the last, odd column and row of level 0 must reach every level above.
	modernGLExecutorStats_s s = HiZStats();
	R_ModernGLExecutor_BuildHiZPyramid(s);
	EXPECT_TRUE(s.modernVisibility.hiz.ready);
	ASSERT_TRUE(s.modernVisibility.hiz.built);
	EXPECT_EQ(s.modernVisibility.hiz.levels, hiZ->mipLevels);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	ScopedTempDir dir("hiz-reference");
	const std::vector<float> level0 = ReadDepthLevel(hiZ->texture, 0, width, height);
	EXPECT_EQ(level0, ReadDepthLevel(depth->texture, 0, width, height)) << "level 0 is the depth copied";
	const std::string shape = "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
	displaytest::WriteNpy(dir.Path() + "/level0.npy", "<f4", shape, level0.data(), level0.size() * sizeof(float));
	const CommandResult run =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/hiz_reference.py") + " " +
	               ShellQuote(dir.Path() + "/level0.npy") + " " + std::to_string(hiZ->mipLevels) + " " +
	               ShellQuote(dir.Path()));
	ASSERT_EQ(run.status, 0) << run.out;
	int w = width, h = height;
	for (int level = 1; level < hiZ->mipLevels; level++) {
		w = std::max(1, w / 2);
		h = std::max(1, h / 2);
		char name[16];
		std::snprintf(name, sizeof(name), "/%03d.npy", level);
		const std::vector<uint8_t> bytes = displaytest::ReadNpyData(dir.Path() + name);
		ASSERT_EQ(bytes.size(), size_t(w) * h * sizeof(float)) << level;
		std::vector<float> want(size_t(w) * h);
		std::memcpy(want.data(), bytes.data(), bytes.size());
		const std::vector<float> got = ReadDepthLevel(hiZ->texture, level, w, h);
		// Each level's depth write may round up by one depth-24 step (llvmpipe scales by 2^24), never
		// down: a farther bound is safe for the cull, a nearer one is not.
		const double step = 1.0 / 16777215.0;
		int wrong = 0, first = -1;
		for (size_t i = 0; i < got.size(); i++) {
			if (got[i] < want[i] - step * 0.5 || got[i] > want[i] + step * (level + 0.5)) {
				wrong++;
				first = first < 0 ? int(i) : first;
			}
		}
		EXPECT_EQ(wrong, 0) << "level " << level << " (" << w << " x " << h << "), first at " << first << ": "
		                    << (first >= 0 ? got[size_t(first)] : 0.0f) << " for " << (first >= 0 ? want[size_t(first)] : 0.0f);
	}

	// A second call in the frame does nothing.
	const int restores = s.modernLowOverhead.restores[1];
	R_ModernGLExecutor_BuildHiZPyramid(s);
	EXPECT_EQ(s.modernLowOverhead.restores[1], restores);
}

void HiZGatesAndFailures() {
	// A 1 x 1 scene has a one-level pyramid: not ready, nothing built.
	{
		const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH});
		R_RenderGraphResources_PrepareFrame(*graph, 1, 1);
		ASSERT_NE(R_RenderGraphResources_FindHandle("sceneHiZ"), nullptr);
		EXPECT_EQ(R_RenderGraphResources_FindHandle("sceneHiZ")->mipLevels, 1);
		modernGLExecutorStats_s s = HiZStats();
		s.modernVisibility.hiz.ready = true;
		R_ModernGLExecutor_BuildHiZPyramid(s);
		EXPECT_FALSE(s.modernVisibility.hiz.ready);
		EXPECT_FALSE(s.modernVisibility.hiz.built);
		EXPECT_EQ(s.modernLowOverhead.restores[0] + s.modernLowOverhead.restores[1], 0);
	}
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH});
	R_RenderGraphResources_PrepareFrame(*graph, 64, 48);
	// No depth pass and no G-buffer pass executed: nothing; the G-buffer pass alone is enough.
	{
		modernGLExecutorStats_s s = HiZStats();
		s.visibleDepth.exec = false;
		R_ModernGLExecutor_BuildHiZPyramid(s);
		EXPECT_FALSE(s.modernVisibility.hiz.built);
		s.gbuffer.exec = true;
		R_ModernGLExecutor_BuildHiZPyramid(s);
		EXPECT_TRUE(s.modernVisibility.hiz.built);
	}
	// A mip that cannot be attached stops the build unbuilt, restored with the failure's reason.
	{
		rg_modernGLHiZFailAttachMipForTest = 3;
		modernGLExecutorStats_s s = HiZStats();
		R_ModernGLExecutor_BuildHiZPyramid(s);
		rg_modernGLHiZFailAttachMipForTest = 0;
		EXPECT_TRUE(s.modernVisibility.hiz.ready);
		EXPECT_FALSE(s.modernVisibility.hiz.built);
		EXPECT_STREQ(R_GLStateCache_Stats().last, "modern visibility hiz build failed");
		GLint attached = -1;
		glGetNamedFramebufferAttachmentParameteriv(rg_modernGLExecutorHiZFBO, GL_DEPTH_ATTACHMENT,
		                                           GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
		EXPECT_EQ(attached, 0) << "the failed level is detached";
	}
}

void GBufferFramebufferCache() {
	ScopedCVar opaque(r_rendererModernOpaque, "1");
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH, RPC_AMBIENT});
	R_RenderGraphResources_PrepareFrame(*graph, 64, 48);
	const auto handles = [](const renderGraphResourceHandle_s *(&colors)[4]) {
		for (int i = 0; i < 4; i++) {
			colors[i] = R_RenderGraphResources_FindHandle(rg_modernGLGBufferAttachmentNames[i]);
		}
	};
	const renderGraphResourceHandle_s *colors[4];
	handles(colors);
	for (int i = 0; i < 4; i++) {
		ASSERT_NE(colors[i], nullptr) << rg_modernGLGBufferAttachmentNames[i];
	}
	const renderGraphResourceHandle_s *depth = nullptr;
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	rg_modernGLExecutorGBufferAttachmentCache = {};
	modernGLExecutorStats_s s = {};
	s.modernLowOverhead.dsa = true;
	ASSERT_TRUE(R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s));
	EXPECT_EQ(s.pipeline.fbo[1], 1);
	EXPECT_EQ(s.pipeline.fbo[0], 0);
	EXPECT_TRUE(s.gbuffer.mrt);
	ASSERT_TRUE(R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s));
	EXPECT_EQ(s.pipeline.fbo[0], 1) << "unchanged resources cost one comparison";
	EXPECT_EQ(s.pipeline.fbo[1], 1);

	const auto attachedAreTheHandles = [&] {
		EXPECT_EQ(glCheckNamedFramebufferStatus(rg_modernGLExecutorGBufferFBO, GL_FRAMEBUFFER),
		          GLenum(GL_FRAMEBUFFER_COMPLETE));
		for (int i = 0; i < 4; i++) {
			GLint name = 0;
			glGetNamedFramebufferAttachmentParameteriv(rg_modernGLExecutorGBufferFBO, GL_COLOR_ATTACHMENT0 + i,
			                                           GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
			EXPECT_EQ(GLuint(name), colors[i]->texture) << i;
		}
	};
	// A resize gives new targets: the cache attaches them.
	R_RenderGraphResources_PrepareFrame(*graph, 96, 64);
	handles(colors);
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	ASSERT_TRUE(R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s));
	EXPECT_EQ(s.pipeline.fbo[1], 2);
	EXPECT_EQ(rg_modernGLExecutorGBufferAttachmentCache.width, 96);
	attachedAreTheHandles();

	// A restart deletes every target and may hand the same names out again: the revision changes
	// and the cache attaches again rather than trusting equal names.
	const uint32_t revision = R_RenderGraphResources_AllocationRevision();
	std::vector<GLuint> old;
	for (const renderGraphResourceHandle_s *c : colors) {
		old.push_back(c->texture);
	}
	R_RenderGraphResources_Shutdown();
	for (GLuint name : old) {
		EXPECT_FALSE(glIsTexture(name)) << name;
	}
	R_RenderGraphResources_Init(glConfig.backendCaps, glConfig.featureSet);
	R_RenderGraphResources_PrepareFrame(*graph, 96, 64);
	EXPECT_NE(R_RenderGraphResources_AllocationRevision(), revision);
	handles(colors);
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	ASSERT_TRUE(R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s));
	EXPECT_EQ(s.pipeline.fbo[1], 3);
	attachedAreTheHandles();

	// The bind way attaches the same set.
	rg_modernGLExecutorGBufferAttachmentCache = {};
	s.modernLowOverhead.dsa = false;
	ASSERT_TRUE(R_ModernGLExecutor_PrepareGBufferFBO(colors, *depth, s));
	EXPECT_EQ(s.pipeline.fbo[1], 4);
	EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
	R_ModernGLExecutor_RestoreAfterSubmit(s);
}

void GBufferPassClearsAndReusesDepth() {
	ScopedCVar opaque(r_rendererModernOpaque, "1");
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH, RPC_AMBIENT});
	R_RenderGraphResources_PrepareFrame(*graph, 64, 48);
	std::unique_ptr<kaScenePacketFrame> empty(new kaScenePacketFrame);
	R_MaterialResourceTable_PrepareFrame(*empty);
	rg_modernGLDrawPlan.Build(*empty, *graph);
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	ASSERT_TRUE(rg_modernGLSubmitPlan.Stats().ready);
	const renderGraphResourceHandle_s *depth = nullptr;
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	int expectedBpp = 0;
	for (const char *name : rg_modernGLGBufferAttachmentNames) {
		expectedBpp += R_RenderGraphResources_FindHandle(name)->internalFormat == GL_RGBA16F ? 8 : 4;
	}
	EXPECT_EQ(expectedBpp, 20) << "one RGBA16F target and three 8-bit ones";
	for (int reuse = 0; reuse < 2; reuse++) {
		SCOPED_TRACE(reuse ? "after the depth pass" : "alone");
		// A depth of 0.25 the visible pass would have left.
		std::vector<uint32_t> quarter(size_t(depth->width) * depth->height, (uint32_t(0.25 * 0xffffff) << 8));
		glTextureSubImage2D(depth->texture, 0, 0, 0, depth->width, depth->height, GL_DEPTH_STENCIL,
		                    GL_UNSIGNED_INT_24_8, quarter.data());
		modernGLExecutorStats_s s = {};
		s.requested = true;
		s.gbuffer.req = true;
		s.pipeline.needed[0] = true;
		s.visibleDepth.exec = reuse == 1;
		s.visibleDepth.draws = reuse;
		R_ModernGLExecutor_SubmitGBuffer(s);
		EXPECT_TRUE(s.gbuffer.exec);
		EXPECT_TRUE(s.gbuffer.res);
		EXPECT_EQ(s.gbuffer.att, 4);
		EXPECT_EQ(s.gbuffer.bpp, 20);
		EXPECT_EQ(s.gbuffer.bw, 64 * 48 * 20 / 1024);
		EXPECT_EQ(s.gbuffer.clear, 1);
		EXPECT_EQ(s.gbuffer.depth[0], reuse ? 0 : 1);
		EXPECT_EQ(s.gbuffer.depth[1], reuse ? 1 : 0);
		EXPECT_STREQ(s.status, "gbuffer-legacy-fallback");
		const std::vector<float> d = ReadDepthLevel(depth->texture, 0, depth->width, depth->height);
		EXPECT_NEAR(d[100], reuse ? 0.25f : 1.0f, 1e-6f);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
	rg_modernGLDrawPlan.Clear();
	rg_modernGLSubmitPlan.Clear();
}

rendererClusteredLightingStats_s testClusters;
const rendererClusteredLightingStats_s *TestClusterStats() { return &testClusters; }
bool TestLossless() { return true; }

void DeferredGatesCountOneFallback() {
	ScopedCVar deferred(r_rendererModernDeferred, "1");
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH, RPC_AMBIENT});
	R_RenderGraphResources_PrepareFrame(*graph, 64, 48);
	struct gate_s {
		const char *name;
		void (*edit)(rendererClusteredLightingStats_s &);
	};
	const gate_s gates[] = {
	    {"no cluster grid", [](rendererClusteredLightingStats_s &c) { c.grids = 0; }},
	    {"two grids", [](rendererClusteredLightingStats_s &c) { c.grids = 2; }},
	    {"a fog light", [](rendererClusteredLightingStats_s &c) { c.fog = 1; }},
	    {"a blend light", [](rendererClusteredLightingStats_s &c) { c.blend = 1; }},
	    {"a shadow fallback", [](rendererClusteredLightingStats_s &c) { c.shadowFallback = 1; }},
	    {"a lossy reference", [](rendererClusteredLightingStats_s &c) { c.lossyRefs = 1; }},
	    // Clustered lighting itself has uploaded nothing: its grid cannot be bound.
	    {"grid not bound", [](rendererClusteredLightingStats_s &) {}},
	};
	rg_modernGLDeferredClusterSource = {TestClusterStats, TestLossless};
	for (const gate_s &g : gates) {
		SCOPED_TRACE(g.name);
		testClusters = {};
		testClusters.requested = testClusters.valid = testClusters.buffersUploaded = true;
		testClusters.grids = 1;
		g.edit(testClusters);
		const int bindFailures = R_ModernClusteredLighting_MutableStats().bindFailures;
		modernGLExecutorStats_s s = {};
		s.requested = true;
		s.deferred.req = true;
		s.pipeline.needed[1] = true;
		R_ModernGLExecutor_SubmitDeferredResolve(s);
		EXPECT_EQ(s.deferred.fallback, 1);
		EXPECT_FALSE(s.deferred.exec);
		EXPECT_STRNE(s.status, "deferred-resolve-legacy-fallback");
		EXPECT_EQ(R_ModernClusteredLighting_MutableStats().bindFailures - bindFailures,
		          std::strcmp(g.name, "grid not bound") == 0 ? 1 : 0);
	}
	rg_modernGLDeferredClusterSource = modernGLDeferredClusterSourceDefaults;
	// Clustered lighting's own statistics are not valid yet: the same single fallback.
	modernGLExecutorStats_s s = {};
	s.requested = true;
	s.deferred.req = true;
	s.pipeline.needed[1] = true;
	R_ModernGLExecutor_SubmitDeferredResolve(s);
	EXPECT_EQ(s.deferred.fallback, 1);
	EXPECT_FALSE(s.deferred.cluster);
}

// A frame whose one cluster grid holds no light: the resolve binds clustered lighting's own grid and
// writes the classic branch's ambient, albedo x 0.12 x the debug colour (1, 1, 1) x the exposure 1,
// decoded from sRGB when the scene is linear. The G-buffer is filled directly with a random albedo.
void DeferredResolveOfAnEmptyGridWritesTheAmbient() {
	ScopedCVar deferred(r_rendererModernDeferred, "1");
	ScopedCVar metrics(r_rendererMetrics, "0");
	ScopedCVar debug(r_rendererModernDeferredDebug, "0");
	ScopedCVar pbrDebug(r_pbrDebug, "0");
	const int width = 64, height = 48;
	const std::unique_ptr<kaRenderGraph> graph = PacketGraph({RPC_DEPTH, RPC_AMBIENT});
	R_RenderGraphResources_PrepareFrame(*graph, width, height);
	renderFeatureSet_s features{};
	features.modern = features.shaderLibrary = features.gl41 = features.gpuDriven = features.lowOverhead = true;
	R_ModernClusteredLighting_Init(glConfig.backendCaps, features);
	viewDef_s view;
	view.viewportRect.left = view.viewportRect.bottom = 0;
	view.viewportRect.right = int16_t(width - 1);
	view.viewportRect.top = int16_t(height - 1);
	view.entities = &view.worldEntity;
	kaScenePacketFrame frame;
	frame.AddScene(&view, false);
	frame.FinishScene();
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	const rendererClusteredLightingStats_s &cl = *R_ModernClusteredLighting_Stats();
	ASSERT_TRUE(cl.valid && cl.buffersUploaded) << cl.status;
	ASSERT_EQ(cl.grids, 1);
	ASSERT_EQ(cl.lights, 0);

	std::mt19937 random(265);
	std::vector<float> albedo(size_t(width) * height * 4);
	for (size_t i = 0; i < albedo.size(); i++) {
		albedo[i] = float(random() % 256) / 255.0f;
	}
	const auto fill = [&](const char *name, const std::vector<float> &texels) {
		const renderGraphResourceHandle_s *h = R_RenderGraphResources_FindHandle(name);
		ASSERT_NE(h, nullptr) << name;
		glTextureSubImage2D(h->texture, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, texels.data());
	};
	fill("gbufferAlbedo", albedo);
	std::vector<float> normal(albedo.size()), zero(albedo.size(), 0.0f);
	for (size_t i = 0; i < normal.size(); i += 4) {
		normal[i] = normal[i + 1] = 0.5f;
		normal[i + 2] = normal[i + 3] = 1.0f;
	}
	fill("gbufferNormal", normal);
	fill("gbufferMaterial", zero);
	fill("gbufferEmissive", zero);
	const renderGraphResourceHandle_s *depth = nullptr;
	ASSERT_TRUE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth));
	std::vector<uint32_t> half(size_t(width) * height, uint32_t(0.5 * 0xffffff) << 8);
	glTextureSubImage2D(depth->texture, 0, 0, 0, width, height, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, half.data());

	// What an earlier lit draw may have left on the first shadow unit: the resolve must not compare
	// against it.
	GLuint stale = 0;
	glCreateTextures(GL_TEXTURE_2D, 1, &stale);
	glTextureStorage2D(stale, 1, GL_RGBA8, 4, 4);

	const auto srgbDecode = [](double c) { return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
	for (const bool linear : {false, true}) {
		SCOPED_TRACE(linear ? "linear scene" : "display-referred scene");
		const char *on = linear ? "1" : "0";
		ScopedCVar quality(r_rendererModernQuality, on), pbr(r_pbrMaterials, on), toneMap(r_hdrToneMap, on),
		    linearScene(r_pbrLinearScene, on);
		modernGLExecutorStats_s s = {};
		s.requested = true;
		s.deferred.req = true;
		s.pipeline.needed[1] = true;
		R_GLStateCache().BindTexture(12, GL_TEXTURE_2D, stale);
		R_ModernGLExecutor_SubmitDeferredResolve(s);
		EXPECT_EQ(s.deferred.fallback, 0);
		ASSERT_TRUE(s.deferred.exec);
		EXPECT_STREQ(s.status, "deferred-resolve-legacy-fallback");
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		// The resolve is a shadow receiver: its samplers and state vectors are set up, and its shadow
		// units hold this frame's maps (here none, so the fallback image), not what was bound before.
		EXPECT_TRUE(s.shadowTextures.unitsReady);
		EXPECT_EQ(s.shadowTextures.base, 12);
		EXPECT_EQ(s.shadowTextures.contract, 1);
		GLint active = 0, onUnit12 = -1;
		glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
		glActiveTexture(GL_TEXTURE0 + 12);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &onUnit12);
		glActiveTexture(GLenum(active));
		EXPECT_NE(GLuint(onUnit12), stale);
		const renderGraphResourceHandle_s *out = R_RenderGraphResources_FindHandle("deferredLight");
		ASSERT_NE(out, nullptr);
		std::vector<float> got(albedo.size());
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTextureImage(out->texture, 0, GL_RGBA, GL_FLOAT, GLsizei(got.size() * sizeof(float)), got.data());
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
		double worst = 0;
		size_t worstAt = 0;
		for (size_t i = 0; i < got.size(); i++) {
			const double a = albedo[i];
			const double want = i % 4 == 3 ? a : linear ? srgbDecode(a * 0.12) : a * 0.12;
			if (std::fabs(got[i] - want) > worst) {
				worst = std::fabs(got[i] - want);
				worstAt = i;
			}
		}
		EXPECT_LE(worst, 2e-3) << "texel " << worstAt / 4 << " channel " << worstAt % 4 << ": " << got[worstAt]
		                       << " for albedo " << albedo[worstAt];
	}
	R_GLStateCache().BindTexture(12, GL_TEXTURE_2D, 0);
	glDeleteTextures(1, &stale);
	R_ModernClusteredLighting_Shutdown();
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	if (!rg_modernGLExecutorInitialized) {
		R_ModernGLExecutor_Init(glConfig.backendCaps, glConfig.featureSet);
	}
	ASSERT_TRUE(rg_modernGLExecutorInitialized && rg_modernGLExecutorAvailable);
	ASSERT_NE(rg_modernGLExecutorHiZReduceProgram, 0u);
	ScopedCVar visibleDepth(r_rendererModernVisibleDepth, "1");
	PyramidMatchesTheReference(640, 480);
	PyramidMatchesTheReference(37, 23);
	HiZGatesAndFailures();
	GBufferFramebufferCache();
	GBufferPassClearsAndReusesDepth();
	DeferredGatesCountOneFallback();
	DeferredResolveOfAnEmptyGridWritesTheAmbient();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(ModernDepthPassesDisplayChild, Run) {
	if (std::getenv(depthPassesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern depth passes test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, ModernHiZGBufferAndDeferredPassesOnTheDevice) {
	displaytest::RunChildTest(depthPassesScenario, "1", "ModernDepthPassesDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
