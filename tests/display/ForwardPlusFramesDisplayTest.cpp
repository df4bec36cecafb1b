// The forward+ pass over synthetic frames on Mesa's llvmpipe, built through the executor's own
// packet, draw-plan and submit-plan builders: with a linear fog/blend view set, a transparent
// command of material sort 3.9 is in "sceneColor" when the fog/blend hand-off starts and one of
// 4.0 only after it; a transparent packet sorting below its predecessor is skipped and counted;
// an alpha-tested command leaves the pixels whose texel alpha is below the threshold untouched;
// the self-tests' synthetic lights light their triangle as point lights do, through forward+ and
// through the deferred resolve, and the forward+ self-test lays its depth and leaves it lit.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/RenderSystemScope.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/materials/SelfTestMaterial.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ExecutorStats.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/executor/GBufferPasses.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/CVarScope.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/FakeCommon.h"

renderWindowRequest_s HiddenRequest(int width, int height, int samples);

namespace VELMOR_FILE_SCOPE {

namespace {

const char framesScenario[] = "VELMOR_FORWARD_PLUS_FRAMES_SCENARIO";

struct rgba_s {
	float v[4];
};

rgba_s SceneColorAt(int x, int y) {
	rgba_s p = {};
	const renderGraphResourceHandle_s *color = R_RenderGraphResources_FindHandle("sceneColor");
	if (color == nullptr || color->texture == 0) {
		ADD_FAILURE() << "no sceneColor";
		return p;
	}
	glGetTextureSubImage(color->texture, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof(p.v), p.v);
	return p;
}

std::vector<rgba_s> SceneColorRow(int y) {
	std::vector<rgba_s> row(640);
	const renderGraphResourceHandle_s *color = R_RenderGraphResources_FindHandle("sceneColor");
	if (color == nullptr || color->texture == 0) {
		ADD_FAILURE() << "no sceneColor";
		return row;
	}
	glGetTextureSubImage(color->texture, 0, 0, y, 0, 640, 1, 1, GL_RGBA, GL_FLOAT, GLsizei(row.size() * sizeof(rgba_s)),
	                     row.data());
	return row;
}

// "sceneColor" at the centre when the fog/blend hand-off opens its debug group: what phase 0 left.
const char handoffGroup[] = "ModernGLExecutor exact linear fog/blend";
PFNGLPUSHDEBUGGROUPPROC realPushDebugGroup = nullptr;
int handoffs = 0;
rgba_s atHandoff = {};

void GLAPIENTRY RecordingPushDebugGroup(GLenum source, GLuint id, GLsizei length, const GLchar *message) {
	if (message != nullptr && std::string(message, size_t(length < 0 ? std::strlen(message) : size_t(length))) ==
	                              handoffGroup) {
		handoffs++;
		atHandoff = SceneColorAt(320, 240);
	}
	realPushDebugGroup(source, id, length, message);
}

// The scene depth cleared to the far plane, as the visible depth pass would leave it over nothing.
void ClearSceneDepth() {
	const renderGraphResourceHandle_s *depth = R_RenderGraphResources_FindHandle("sceneDepth");
	ASSERT_TRUE(depth != nullptr && depth->texture != 0);
	GLuint fbo = 0;
	glCreateFramebuffers(1, &fbo);
	glNamedFramebufferTexture(fbo, depth->type == RG_RESOURCE_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT
	                                                                         : GL_DEPTH_ATTACHMENT,
	                          depth->texture, 0);
	glDepthMask(GL_TRUE);
	const float one = 1.0f;
	glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &one);
	glDeleteFramebuffers(1, &fbo);
	R_GLStateCache().InvalidateAll("forward+ frames test depth clear");
}

// One synthetic frame: every surface in the ambient pass, in the order given, drawn by the pass.
// `edit` may change the plans before the submit; `fogView` is set as the frame's linear fog/blend view.
template <typename Edit>
modernGLExecutorStats_s Submit(rendererModernGLSelfTestSurfaceScene_t &scene, const std::vector<int> &order,
                               const viewDef_s *fogView, Edit edit) {
	kaScenePacketFrame &frame = *scene.frame;
	EXPECT_TRUE(scene.BeginScene());
	if (scene.view.lights != nullptr) {
		// Each surface lit by both lights, through the interactions its ambient packet takes.
		EXPECT_TRUE(frame.AddPass(RPC_ARB2_INTERACTION, true, false));
		int n = 0;
		for (int i : order) {
			for (int l = 0; l < 2; l++, n++) {
				EXPECT_TRUE(frame.AddInteractionDrawPacket(&scene.surfaces[i], i, &scene.lights[l], l, SFR_LOCAL, n));
			}
		}
	}
	EXPECT_TRUE(frame.AddPass(RPC_AMBIENT, true, false));
	for (int i : order) {
		EXPECT_TRUE(frame.AddDrawPacket(&scene.surfaces[i], RPC_AMBIENT, i, 0));
	}
	frame.FinishScene();
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	EXPECT_TRUE(graph.HasPass(RPC_FORWARD_PLUS));
	R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernShadowPlanner_PrepareFrame(frame, false);
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	// The lights' images reach the atlas the lit programs read only when the uploads are flushed.
	R_ModernLightImageAtlas_FlushUploads();
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, rg_modernGLExecutorAvailable, rg_modernGLExecutorInitialized,
	                                rg_modernGLExecutorVAO != 0, rg_modernGLExecutorFrameUBO != 0, s);
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	edit();
	s.modernForwardPlus.req = true;
	R_ModernGLExecutor_RecordPipelinePolicy(s, false);
	R_ModernGLExecutor_UpdateFrameUBO(s);
	ClearSceneDepth();
	rg_modernGLLinearFogBlendView = fogView;
	R_ModernGLExecutor_SubmitForwardPlus(s);
	rg_modernGLLinearFogBlendView = nullptr;
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	return s;
}

modernGLExecutorStats_s Submit(rendererModernGLSelfTestSurfaceScene_t &scene, const std::vector<int> &order,
                               const viewDef_s *fogView = nullptr) {
	return Submit(scene, order, fogView, [] {});
}

std::string Pipelines() {
	std::string out;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		out += std::to_string(rg_modernGLSubmitPlan.Command(i).pipeline) + ",";
	}
	return out;
}

std::string Counts(const modernGLExecutorStats_s &s) {
	const auto &f = s.modernForwardPlus;
	return "exec=" + std::to_string(f.exec) + " draws=" + std::to_string(f.draws) + " opaque=" +
	       std::to_string(f.opaque) + " alpha=" + std::to_string(f.alpha) + " transparent=" +
	       std::to_string(f.transparent) + " sort=" + std::to_string(f.sort) + " fallback=" +
	       std::to_string(f.fallback) + " material=" + std::to_string(f.material) + " texture=" +
	       std::to_string(f.texture) + " resource=" + std::to_string(f.resource) + " lights=" +
	       std::to_string(f.lights) + " cluster=" + std::to_string(f.cluster) + " status=" + s.status +
	       " requested=" + std::to_string(s.requested) + " needed=" + std::to_string(s.pipeline.needed[2]) +
	       " skippedEmpty=" + std::to_string(s.pipeline.skippedEmpty) + " ready=" +
	       std::to_string(rg_modernGLSubmitPlan.Stats().ready) + " commands=" + Pipelines();
}

// The synthetic frame's two lights, white through a light material of their own.
struct whiteLights_s {
	kaSelfTestMaterial material;
	float registers[MODERN_SELF_TEST_REGISTERS] = {};

	void Light(rendererModernGLSelfTestSurfaceScene_t &scene) {
		ASSERT_TRUE(material.Parse("{ { map _white rgb 0.5 } }"));
		const float parms[12] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
		ASSERT_LE(material.material->GetNumRegisters(), MODERN_SELF_TEST_REGISTERS);
		material.material->EvaluateRegisters(registers, parms, &scene.view, nullptr);
		for (viewLight_s &l : scene.lights) {
			l.lightMaterial = material.material;
			l.registers = registers;
		}
	}
};

// A PBR pane blended by its albedo's alpha over what lies behind it.
std::string Pane(const char *sort, const char *image) {
	return std::string("{ translucent sort ") + sort + " { blend blend map " + image +
	       " } pbr { workflow metallicRoughness albedoMap " + image + " } }";
}

// Two panes over the same pixels, red of alpha 0.75 and sort 3.9, blue of alpha 0.25 and sort 4.0,
// in packet sort order.
void LateTransparentDrawsAfterTheHandoff(rendererModernSelfTest_t &t) {
	kaSelfTestMaterial early, late;
	ASSERT_TRUE(early.Parse(Pane("3.9", "textures/forwardplus/red").c_str()));
	ASSERT_TRUE(late.Parse(Pane("4", "textures/forwardplus/blue").c_str()));
	rendererModernGLSelfTestSurfaceScene_t scene;
	ASSERT_TRUE(scene.Init(t, 2, early.material, true));
	whiteLights_s lights;
	lights.Light(scene);
	scene.surfaces[1].surfMaterial = late.material;
	scene.surfaces[1].sortKey = late.material->GetSort();

	// Without the view both draw in one phase.
	const modernGLExecutorStats_s one = Submit(scene, {0, 1});
	ASSERT_EQ(one.modernForwardPlus.transparent, 2) << Counts(one);
	const rgba_s both = SceneColorAt(320, 240);
	// Blending writes alpha too: the 0.75 pane alone leaves 0.75^2, the 0.25 pane over it
	// 0.25^2 + 0.75^2 * 0.75; the other order would leave 0.75^2 + 0.25^2 * 0.25.
	const float early2 = 0.75f * 0.75f, both2 = 0.25f * 0.25f + early2 * 0.75f;
	ASSERT_NEAR(both.v[3], both2, 4e-3f) << Counts(one);

	realPushDebugGroup = glPushDebugGroup;
	ASSERT_NE(realPushDebugGroup, nullptr);
	glPushDebugGroup = RecordingPushDebugGroup;
	handoffs = 0;
	const modernGLExecutorStats_s split = Submit(scene, {0, 1}, &scene.view);
	glPushDebugGroup = realPushDebugGroup;
	EXPECT_EQ(split.modernForwardPlus.transparent, 2) << Counts(split);
	EXPECT_EQ(split.modernForwardPlus.sort, 0) << Counts(split);
	ASSERT_EQ(handoffs, 1);
	// The 3.9 pane alone when the hand-off starts, the 4.0 one over it after.
	EXPECT_NEAR(atHandoff.v[3], early2, 4e-3f);
	const rgba_s after = SceneColorAt(320, 240);
	for (int c = 0; c < 4; c++) {
		EXPECT_NEAR(after.v[c], both.v[c], 1e-4f) << c;
	}
}

// The second pane's packet is made to sort below the first's: it is refused, not drawn out of order.
void OutOfOrderPacketIsSkipped(rendererModernSelfTest_t &t) {
	kaSelfTestMaterial red, blue;
	ASSERT_TRUE(red.Parse(Pane("3", "textures/forwardplus/red").c_str()));
	ASSERT_TRUE(blue.Parse(Pane("3", "textures/forwardplus/blue").c_str()));
	rendererModernGLSelfTestSurfaceScene_t scene;
	ASSERT_TRUE(scene.Init(t, 2, red.material, true, 0.25f));
	whiteLights_s lights;
	lights.Light(scene);
	scene.surfaces[1].surfMaterial = blue.material;
	const modernGLExecutorStats_s twice = Submit(scene, {0, 1});
	ASSERT_EQ(twice.modernForwardPlus.transparent, 2) << Counts(twice);
	const rgba_s two = SceneColorAt(320, 240);

	const modernGLExecutorStats_s s = Submit(scene, {0, 1}, nullptr, [] {
		std::vector<const drawPacket_s *> transparent;
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			if (c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT && c.entry != nullptr && c.entry->packet != nullptr) {
				transparent.push_back(c.entry->packet);
			}
		}
		ASSERT_EQ(transparent.size(), 2u);
		ASSERT_LT(transparent[0]->sortKey, transparent[1]->sortKey);
		const_cast<drawPacket_s *>(transparent[1])->sortKey = transparent[0]->sortKey - 1;
	});
	const auto &f = s.modernForwardPlus;
	EXPECT_EQ(f.sort, 1) << Counts(s);
	EXPECT_EQ(f.fallback, 1) << Counts(s);
	EXPECT_EQ(f.transparent, 1) << Counts(s);
	EXPECT_EQ(f.draws, 1) << Counts(s);
	// Only the first pane.
	EXPECT_NEAR(two.v[3], 0.25f * 0.25f + 0.75f * 0.75f * 0.75f, 4e-3f);
	EXPECT_NEAR(SceneColorAt(320, 240).v[3], 0.75f * 0.75f, 4e-3f);
}

// A 16 x 16 texture of one colour (BGRA), or with alpha 0 on its left half when `halfAlpha`.
void WriteTarga(const std::string &path, const uint8_t bgra[4], bool halfAlpha) {
	std::vector<uint8_t> file(18, 0);
	file[2] = 2;
	file[12] = file[14] = 16;
	file[16] = 32;
	file[17] = 8;
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			const uint8_t texel[4] = {bgra[0], bgra[1], bgra[2], uint8_t(halfAlpha && x < 8 ? 0 : bgra[3])};
			file.insert(file.end(), texel, texel + 4);
		}
	}
	std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

void AlphaTestDiscardsBelowTheThreshold(rendererModernSelfTest_t &t) {
	kaSelfTestMaterial grate;
	ASSERT_TRUE(grate.Parse("{ { blend bumpmap map _flat } "
	                        "{ blend diffusemap map textures/forwardplus/halfalpha nearest alphaTest 0.5 } "
	                        "{ blend specularmap map _black } }"));
	ASSERT_EQ(grate.material->Coverage(), COVERAGE_PERFORATED);
	rendererModernGLSelfTestSurfaceScene_t scene;
	ASSERT_TRUE(scene.Init(t, 1, grate.material, true));
	const modernGLExecutorStats_s s = Submit(scene, {0});
	ASSERT_EQ(s.modernForwardPlus.alpha, 1) << Counts(s);
	// Along the triangle's middle row the texture's s runs linearly from one edge to the other, so
	// the drawn pixels are one run reaching one edge and stopping at the centre column, where s = 0.5.
	const std::vector<rgba_s> row = SceneColorRow(240);
	int first = -1, last = -1, drawn = 0;
	for (int x = 0; x < 640; x++) {
		if (row[size_t(x)].v[3] > 0.0f || row[size_t(x)].v[0] > 0.0f) {
			first = first < 0 ? x : first;
			last = x;
			drawn++;
		}
	}
	ASSERT_GT(drawn, 40);
	EXPECT_EQ(drawn, last - first + 1) << "one run";
	const int edge = first > 320 - 8 ? first : last;
	EXPECT_NEAR(edge, 320, 3) << first << ".." << last;
}

std::vector<rgba_s> TargetImage(const char *name) {
	std::vector<rgba_s> image(640 * 480);
	const renderGraphResourceHandle_s *color = R_RenderGraphResources_FindHandle(name);
	if (color == nullptr || color->texture == 0) {
		ADD_FAILURE() << "no " << name;
		return image;
	}
	glGetTextureSubImage(color->texture, 0, 0, 0, 0, 640, 480, 1, GL_RGBA, GL_FLOAT,
	                     GLsizei(image.size() * sizeof(rgba_s)), image.data());
	return image;
}

// "sceneColor" after a forward+ frame of one opaque command.
std::vector<rgba_s> SceneColorImage(const modernGLExecutorStats_s &s) {
	EXPECT_EQ(s.modernForwardPlus.opaque, 1) << Counts(s);
	EXPECT_EQ(s.modernForwardPlus.lights, 2) << Counts(s);
	return TargetImage("sceneColor");
}

// The first surface through the G-buffer and the deferred resolve's light view.
std::vector<rgba_s> DeferredLightOf(rendererModernGLSelfTestSurfaceScene_t &scene) {
	kaCVarScope forward("r_rendererForwardPlus", "0"), opaque("r_rendererModernOpaque", "1"),
	    deferred("r_rendererModernDeferred", "1"), view("r_rendererModernDeferredDebug", "1");
	kaScenePacketFrame &frame = *scene.frame;
	EXPECT_TRUE(scene.BeginScene());
	EXPECT_TRUE(frame.AddPass(RPC_AMBIENT, true, true));
	EXPECT_TRUE(frame.AddDrawPacket(&scene.surfaces[0], RPC_AMBIENT, 0, 0));
	frame.FinishScene();
	scene.FinishFrame();
	const kaRenderGraph &graph = *scene.graph;
	R_RenderGraphResources_PrepareFrame(graph, 640, 480);
	modernGLExecutorStats_s &s = rg_modernGLExecutorStats;
	R_ModernShadowPlanner_PrepareFrame(frame, false);
	R_ModernClusteredLighting_PrepareFrame(frame, true);
	R_ModernLightImageAtlas_FlushUploads();
	R_ModernGLExecutor_AnalyzeFrame(frame, graph, true, true, true, true, true, s);
	rg_modernGLDrawPlan.Build(frame, graph);
	R_ModernGLExecutor_CopyDrawPlanStats(s, rg_modernGLDrawPlan.Stats());
	rg_modernGLSubmitPlan.Build(rg_modernGLDrawPlan);
	R_ModernGLExecutor_CopySubmitPlanStats(s, rg_modernGLSubmitPlan.Stats());
	s.gbuffer.req = s.deferred.req = true;
	R_ModernGLExecutor_RecordPipelinePolicy(s, false);
	R_ModernGLExecutor_UpdateFrameUBO(s);
	R_ModernGLExecutor_SubmitGBuffer(s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	R_ModernGLExecutor_SubmitDeferredResolve(s);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(s, true);
	EXPECT_EQ(s.gbuffer.draws, 1);
	EXPECT_TRUE(s.deferred.exec);
	EXPECT_EQ(s.deferred.lights, 2);
	return TargetImage("deferredLight");
}

// The synthetic frame's own two lights on a white, flat, unspecular opaque triangle, each alone
// and both, through forward+ ("sceneColor") and through the G-buffer and the deferred resolve's
// light view ("deferredLight", which shows the light sum): every pixel the triangle covers holds
// the diffuse value of point lights with white projection and falloff images, scale x colour x
// N.L summed over the lit lights, and forward+ draws nothing outside it. The triangle stands at
// world x = 2 facing -x; the camera at the origin looks along +x (y left, z up) with projection
// scales 1 and 4/3. The scale keeps the light sum below the light view's clamp at 1.
void TheSyntheticLightsLightTheTriangle(rendererModernSelfTest_t &t) {
	kaCVarScope lightScale("r_lightScale", "0.5");
	rendererModernGLSelfTestSurfaceScene_t scene;
	const kaMaterial *white = scene.InitOpaqueMaterial(t);
	ASSERT_NE(white, nullptr);
	ASSERT_TRUE(scene.Init(t, 1, white, true));
	ASSERT_NE(scene.lights[0].lightMaterial, nullptr);
	const float colors[2][3] = {{1.0f, 0.6f, 0.3f}, {0.3f, 0.6f, 1.0f}};
	// The flat material's normal: its bump texel (128, 128, 255) leaves the tangent-space normal
	// (k, k, 1), unnormalised, with k = 1/255 along the tangents, world -y and +z, about the face
	// normal -x.
	const float k = 128.0f / 255.0f * 2.0f - 1.0f;
	const kaVec3 normal(-1.0f, -k, k);
	for (bool deferred : {false, true}) {
		for (int lit : {-1, 0, 1}) {
			SCOPED_TRACE(std::string(deferred ? "deferred " : "forward ") + std::to_string(lit));
			// A light is put out by evaluating its colour registers at zero.
			for (int l = 0; l < 2; l++) {
				const bool on = lit < 0 || lit == l;
				const float parms[12] = {on ? colors[l][0] : 0.0f, on ? colors[l][1] : 0.0f, on ? colors[l][2] : 0.0f, 1};
				scene.lights[l].lightMaterial->EvaluateRegisters(scene.lightRegisters[l].data(), parms, &scene.view,
				                                                 nullptr);
			}
			const std::vector<rgba_s> image = deferred ? DeferredLightOf(scene) : SceneColorImage(Submit(scene, {0}));
			int inside = 0, unlit = 0, outside = 0, apart = 0;
			std::string first;
			for (int y = 0; y < 480; y++) {
				for (int x = 0; x < 640; x++) {
					const rgba_s &got = image[size_t(y * 640 + x)];
					// The pixel centre's point on the plane x = 2, and its distance inside the triangle's edges
					// (model x = -y, model y = z).
					const float ndcX = (float(x) + 0.5f) / 320.0f - 1.0f, ndcY = (float(y) + 0.5f) / 240.0f - 1.0f;
					const kaVec3 p(2.0f, -2.0f * ndcX, 1.5f * ndcY);
					const float mx = -p.y, my = p.z, slope = 1.2f / 0.65f;
					const float edge = std::min({my + 0.55f, (0.65f - my) / slope - std::fabs(mx)}) * 160.0f;
					if (got.v[0] + got.v[1] + got.v[2] + got.v[3] == 0.0f) {
						unlit += edge > 1.0f ? 1 : 0;
						continue;
					}
					if (!deferred && edge < -1.0f) {
						outside++;
					}
					// The deferred resolve lights every pixel; only the triangle's are checked.
					if (edge < 1.0f) {
						continue;
					}
					inside++;
					float want[3] = {};
					for (int l = 0; l < 2; l++) {
						if (lit >= 0 && lit != l) {
							continue;
						}
						const kaVec3 toLight = scene.lights[l].globalOrigin - p;
						const float nDotL = std::max(0.0f, normal * toLight / toLight.Length());
						for (int c = 0; c < 3; c++) {
							want[c] += r_lightScale.GetFloat() * colors[l][c] * nDotL;
						}
					}
					for (int c = 0; c < 3; c++) {
						if (std::fabs(got.v[c] - want[c]) > 2e-3f + 3e-3f * want[c] && apart++ == 0) {
							first = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
							        ": " + std::to_string(got.v[c]) + " for " + std::to_string(want[c]);
						}
					}
				}
			}
			EXPECT_EQ(outside, 0);
			EXPECT_EQ(unlit, 0);
			// 208 x 192 / 2 pixels, less a pixel along each edge.
			EXPECT_NEAR(inside, 19500, 500);
			EXPECT_EQ(apart, 0) << first;
		}
	}
}

// The forward+ self-test lays the depth of its two opaque surfaces before it draws them (against a
// depth nothing wrote they would draw nothing), and leaves its triangle in "sceneColor".
void TheForwardPlusSelfTestDrawsALitTriangle(FakeCommon &common) {
	common.Clear();
	ASSERT_TRUE(RendererForwardPlus_RunSelfTest()) << common.Output();
	EXPECT_NE(common.Output().find("RendererForwardPlus self-test passed (programs=3 "), std::string::npos)
	    << common.Output();
	EXPECT_EQ(rg_modernGLExecutorStats.visibleDepth.draws, 2);
	const rgba_s centre = SceneColorAt(320, 240), corner = SceneColorAt(4, 4);
	EXPECT_GT(centre.v[0], 0.0f);
	EXPECT_GT(centre.v[2], 0.0f);
	EXPECT_EQ(corner.v[0] + corner.v[1] + corner.v[2], 0.0f);
}

void Scenario(FakeCommon &common) {
	displaytest::RenderSystemScope scope(common, "forward-plus-frames");
	std::filesystem::create_directories(scope.tmp.Path() + "/save/basevlq/textures/forwardplus");
	const std::string textures = scope.tmp.Path() + "/save/basevlq/textures/forwardplus/";
	const uint8_t white[4] = {255, 255, 255, 255}, red[4] = {0, 0, 255, 191}, blue[4] = {255, 0, 0, 64};
	WriteTarga(textures + "halfalpha.tga", white, true);
	WriteTarga(textures + "red.tga", red, false);
	WriteTarga(textures + "blue.tga", blue, false);
	scope.Start();
	char detail[256] = {};
	renderWindowRequest_s request = HiddenRequest(640, 480, 0);
	ASSERT_TRUE(R_TryInitializeDisplay(&request, detail, sizeof(detail))) << detail << common.Output();
	kaCVarScope forward("r_rendererForwardPlus", "1");
	kaCVarScope occlusion("r_rendererOcclusion", "0");
	kaCVarScope shadows("r_shadows", "0");
	kaCVarScope pbr("r_pbrMaterials", "1");
	kaCVarScope quality("r_rendererModernQuality", "1");
	ASSERT_TRUE(rg_modernGLExecutorInitialized && R_RenderGraphResources_Stats().available);
	rendererModernSelfTest_t t("ForwardPlusFrames");
	LateTransparentDrawsAfterTheHandoff(t);
	OutOfOrderPacketIsSkipped(t);
	AlphaTestDiscardsBelowTheThreshold(t);
	TheSyntheticLightsLightTheTriangle(t);
	TheForwardPlusSelfTestDrawsALitTriangle(common);
}

} // namespace

TEST(ForwardPlusFramesDisplayChild, Run) {
	if (std::getenv(framesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the forward+ frames test";
	}
	ScopedFakeCommon common;
	Scenario(common.fake);
}

TEST(DeviceBringUp, ForwardPlusPhasesSortOrderAndAlphaTestOnSyntheticFrames) {
	displaytest::RunChildTest(framesScenario, "1", "ForwardPlusFramesDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
