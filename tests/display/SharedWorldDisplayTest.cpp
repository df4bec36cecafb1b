// The shared world drawers on the real context (Mesa's llvmpipe), each over a view its domain
// prepares from a captured frame and drawn over a depth-filled frame buffer once by the classic path
// and once by the drawer from its record: the two pictures are the same pixel for pixel and what each
// draws shows in them, and the drawer leaves the GL state the view drawer expects (read back by
// glGet). The world-ambient view has an opaque surface before fog and a two-stage one after it; the
// fog/blend view a fog light (its receiver and its cap) and a blend light (its receiver), and a
// refusal of it leaves the frame buffer as it was.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "display/DisplayChild.h"
#include "display/SharedDrawerScenario.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/shared/SharedFogBlendGL.h"
#include "renderer/draw/shared/SharedWorldAmbientGL.h"
#include "renderer/draw/view/ClassicLighting.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace sharedworlddisplay {

const char fbScenario[] = "VELMOR_SHARED_FOG_BLEND_SCENARIO";
const char waScenario[] = "VELMOR_SHARED_WORLD_AMBIENT_SCENARIO";
const int W = 64, H = 48;

enum { REG_RED, REG_GREEN, REG_BLUE, REG_ALPHA, REG_CONDITION, REG_NUM };

// A quad over most of clip space at z = 0, both windings, so that whichever face a primitive culls
// the other draws.
struct fbQuad_t {
	kaDrawVert verts[4] = {};
	glIndex_t indexes[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
	vertCache_s cache{};
	srfTriangles_s tri{};
	fbQuad_t(float x0, float y0, float x1, float y1) {
		const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
		for (int v = 0; v < 4; v++) {
			verts[v].xyz.Set(corners[v][0], corners[v][1], 0.0f);
		}
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		cache.size = int32_t(sizeof(verts));
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 12;
		tri.indexes = indexes;
		tri.vertexCacheEntry = &cache;
		tri.bounds[0] = kaVec3(x0, y0, 0.0f);
		tri.bounds[1] = kaVec3(x1, y1, 0.0f);
	}
	fbQuad_t(const fbQuad_t &) = delete;
	fbQuad_t &operator=(const fbQuad_t &) = delete;
};

std::vector<uint8_t> FbRead() {
	std::vector<uint8_t> pixels(size_t(W) * H * 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// A grey frame whose depth is the receivers' own: the view drawer's start of the view, then a quad
// over the whole view at the receivers' plane through the view's own matrices, depth only.
void FbFillFrame(const viewDef_s &view) {
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	RB_SetDefaultGLState();
	backEnd.viewDef = &view;
	RB_BeginDrawingView();
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_COLOR | GLS_NO_ALPHA);
	GL_Cull(CULL_TWO_SIDED);
	glLoadMatrixf(view.worldEntity.modelViewMat);
	glBegin(GL_QUADS);
	glVertex3f(-1.0f, -1.0f, 0.0f);
	glVertex3f(1.0f, -1.0f, 0.0f);
	glVertex3f(1.0f, 1.0f, 0.0f);
	glVertex3f(-1.0f, 1.0f, 0.0f);
	glEnd();
	GL_Cull(CULL_FRONT);
	GL_State(GLS_DEPTH_ALWAYS);
}

size_t FbChanged(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int x0, int x1) {
	size_t n = 0;
	for (int y = 0; y < H; y++) {
		for (int x = x0; x < x1; x++) {
			const size_t i = (size_t(y) * W + x) * 4;
			n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ? 1 : 0;
		}
	}
	return n;
}

// What both drawers leave for a world view, with the depth test on and unit 0 current in the cache.
void FbExpectWorldState() {
	sharedDrawerScenario::ExpectDrawerState(true);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

// GL's depth function, depth writes and blend factors are those the state cache holds, so that the
// next GL_State call changes what it must.
void FbExpectCacheInGL() {
	const int bits = backEnd.glStateBits;
	GLint depthFunc = 0, src = 0, dst = 0;
	GLboolean depthWrite = GL_FALSE;
	glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
	glGetIntegerv(GL_BLEND_SRC_RGB, &src);
	glGetIntegerv(GL_BLEND_DST_RGB, &dst);
	EXPECT_EQ(depthFunc, (bits & GLS_DEPTH_EQUAL) != 0    ? GL_EQUAL
	                     : (bits & GLS_DEPTH_ALWAYS) != 0 ? GL_ALWAYS
	                                                      : GL_LEQUAL);
	EXPECT_EQ(depthWrite == GL_TRUE, (bits & GLS_NO_DEPTH_WRITE) == 0);
	const GLint sources[] = {GL_ONE, GL_ZERO, -1, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
	                         GL_ONE_MINUS_SRC_ALPHA};
	const GLint destinations[] = {GL_ZERO, -1, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
	                              GL_ONE_MINUS_SRC_ALPHA};
	ASSERT_LT(bits & GLS_SRC_BITS, 7) << "a source factor this test does not name";
	ASSERT_LT((bits & GLS_DST_BITS) >> 4, 7) << "a destination factor this test does not name";
	EXPECT_EQ(src, sources[bits & GLS_SRC_BITS]);
	EXPECT_EQ(dst, destinations[(bits & GLS_DST_BITS) >> 4]);
}

// A 4 x 4 texture of varied colours and alphas, nearest-sampled so both paths sample alike.
void FbVariedImage(kaImage &image, int seed) {
	std::vector<uint8_t> texels(4 * 4 * 4);
	for (size_t i = 0; i < texels.size(); i++) {
		texels[i] = uint8_t((i * 53 + 17 + size_t(seed)) & 0xFF) | 0x40;
	}
	image.GenerateImage(texels.data(), 4, 4, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
}

// A world view of the test's size whose projection puts every vertex at clip z = 0, its world far
// from the eye along the view axis.
void FbWorldView(viewDef_s &view, kaRenderWorldLocal &world) {
	view.request.viewID = 1;
	view.request.origin = kaVec3(0.0f, 0.0f, 100.0f);
	view.world = &world;
	view.entities = &view.worldEntity;
	view.viewportRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	for (int i = 0; i < 16; i++) {
		view.projectionMat[i] = i % 5 == 0 && i != 10 ? 1.0f : 0.0f;
		view.worldEntity.modelViewMat[i] = view.worldEntity.modelMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
	view.worldEntity.modelViewMat[14] = -900.0f;
}

// The small device with the images and frame data the drawers use, around a scenario (which may
// stop at a failed assertion: the device is released all the same).
void FbOnDevice(const std::function<void()> &scenario) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(sharedDrawerScenario::BringUp(videoHeld, error, sizeof(error), W, H)) << error;
	scenario();
	sharedDrawerScenario::Release(videoHeld);
}

void FbScenario() {
	FbOnDevice([] {
		ASSERT_NE(globalImages->fogImage, nullptr);
		ASSERT_NE(globalImages->fogEnterImage, nullptr);
		ScopedCVar fogBlend(r_rendererSharedWorldFogBlend, "1");
		ScopedCVar index(r_useIndexBuffers, "0");
		// Varied texels, so that a wrong projection lands on other colours.
		kaImage blendImage("lights/test/blend");
		FbVariedImage(blendImage, 0);
		kaImage falloffImage("lights/test/falloff");
		std::vector<uint8_t> white(4 * 4 * 4, 0xFF);
		falloffImage.GenerateImage(white.data(), 4, 4, TF_NEAREST, TR_CLAMP, TD_DEFAULT);
		ASSERT_TRUE(blendImage.IsLoaded() && falloffImage.IsLoaded());

		// The fog's colour with a short fog distance, so the far view below is fogged.
		float registers[REG_NUM] = {0.9f, 0.6f, 0.2f, 2.0f, 1.0f};
		float receiverRegisters[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
		kaMaterial receiverMaterial, fogMaterial, blendMaterial;
		receiverMaterial.registerCount = 8;
		MaterialBuilder(receiverMaterial).AddStage(&blendImage);
		receiverMaterial.SetSort(2.0f);
		auto lightStage = [](shaderStage_t &stage) {
			stage.conditionRegister = REG_CONDITION;
			for (int c = 0; c < 4; c++) {
				stage.colorRegisters[c] = REG_RED + c;
			}
		};
		fogMaterial.registerCount = REG_NUM;
		MaterialBuilder(fogMaterial).LightKind(true, false);
		lightStage(MaterialBuilder(fogMaterial).AddStage(&blendImage, STAGE_AMBIENT));
		blendMaterial.registerCount = REG_NUM;
		MaterialBuilder(blendMaterial).LightKind(false, true);
		shaderStage_t &blend = MaterialBuilder(blendMaterial).AddStage(&blendImage, STAGE_AMBIENT);
		lightStage(blend);
		blend.drawStateBits = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;

		fbQuad_t fogReceiver(-0.9f, -0.9f, 0.1f, 0.9f), blendReceiver(-0.1f, -0.9f, 0.9f, 0.9f);
		fbQuad_t cap(-0.5f, -0.5f, 0.5f, 0.5f);
		kaRenderWorldLocal world;
		viewDef_s view{};
		FbWorldView(view, world);

		viewLight_s lights[2]{};
		drawSurf_s receivers[2]{};
		const kaMaterial *lightMaterials[2] = {&fogMaterial, &blendMaterial};
		fbQuad_t *receiverQuads[2] = {&fogReceiver, &blendReceiver};
		for (int n = 0; n < 2; n++) {
			viewLight_s &light = lights[n];
			light.lightMaterial = lightMaterials[n];
			light.registers = registers;
			light.attenuationImage = &falloffImage;
			light.frustumGeometry = &cap.tri;
			light.clipRect = view.viewportRect;
			// Everything, the viewer too, far below the fog's top: the fog-enter image lets it all through.
			light.capPlane = kaPlane(0.0f, 0.0f, 1.0f, -1000.0f);
			// The projection across the receiver: s along x, t along y, q constant; the falloff along x.
			light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
			light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
			light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
			light.projectionPlanes[3] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
			drawSurf_s &s = receivers[n];
			s.triangles = &receiverQuads[n]->tri;
			s.entity = &view.worldEntity;
			s.surfMaterial = &receiverMaterial;
			s.registers = receiverRegisters;
			s.clipRect = view.viewportRect;
			light.globalInteractions = &s;
		}
		lights[0].next = &lights[1];
		view.lights = &lights[0];

		auto frame = std::make_unique<kaScenePacketFrame>();
		auto prepare = [&]() -> const classicFogBlendDomainView_s * {
			frame->Clear();
			R_ClassicDeformDomain_BeginPacketFrame(0);
			EXPECT_TRUE(frame->AddScene(&view, false));
			R_ScenePackets_AddDrawView(*frame, &view);
			R_ClassicFogBlendDomain_PrepareFrame(*frame);
			return R_ClassicFogBlendDomain_FindView(&view);
		};
		const classicFogBlendDomainView_s *record = prepare();
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready) << ClassicFogBlendDomainFailure_Name(record->error.failure);

		backEnd = rbBackEndState_t{};
		// The classic fog pass over the frame, then the shared drawer over the same frame.
		FbFillFrame(view);
		const std::vector<uint8_t> before = FbRead();
		RB_STD_FogAllLights();
		const std::vector<uint8_t> classic = FbRead();
		FbFillFrame(view);
		ASSERT_EQ(FbRead(), before);
		ASSERT_TRUE(RB_ClassicFogBlend_PreflightView(&view));
		ASSERT_TRUE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
		const std::vector<uint8_t> shared = FbRead();
		EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(FbChanged(shared, classic, 0, W), 0u);
		// Left of the cap only the fog receiver draws, right of it only the blend receiver: both
		// change most of their pixels (the receivers cover about 560 of each 768).
		EXPECT_GT(FbChanged(before, shared, 0, W / 4), 400u);
		EXPECT_GT(FbChanged(before, shared, W * 3 / 4, W), 400u);

		FbExpectWorldState();
		EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST)); // as the classic fog pass leaves it
		for (int unit = 1; unit >= 0; unit--) {
			glActiveTexture(GLenum(GL_TEXTURE0 + unit));
			EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S)) << unit;
			EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T)) << unit;
			EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_Q)) << unit;
			EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
			sharedDrawerScenario::ExpectIdentityTextureMatrix();
		}
		// The last primitive's state, the blend receiver's, stays in the cache and in GL alike.
		EXPECT_EQ(backEnd.glStateBits & (GLS_GROUP_DEPTH_FUNC | GLS_GROUP_BLEND | GLS_NO_DEPTH_WRITE),
		          GLS_DEPTH_EQUAL | GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_NO_DEPTH_WRITE);
		FbExpectCacheInGL();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		// A refusal: the scissor setting changed since the record was prepared.
		record = prepare();
		ASSERT_TRUE(record->head.ready);
		{
			ScopedCVar scissor(r_useScissor, r_useScissor.GetBool() ? "0" : "1");
			FbFillFrame(view);
			const std::vector<uint8_t> frameBefore = FbRead();
			EXPECT_FALSE(RB_ClassicFogBlend_PreflightView(&view));
			EXPECT_FALSE(RB_ClassicFogBlend_GLDrawPreparedView(&view, true, 0, -1, -1));
			EXPECT_EQ(FbRead(), frameBefore);
		}
		EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], 200000000);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		R_ClassicFogBlendDomain_ResetFrame();
		for (kaMaterial *m : {&receiverMaterial, &fogMaterial, &blendMaterial}) {
			m->FreeData();
		}
		blendImage.PurgeImage();
		falloffImage.PurgeImage();
	});
}

// The world-ambient drawer: an opaque surface before fog and a two-stage one after it (its second
// stage added), drawn once by the classic shader passes and once by the drawer's two phases.
void WaScenario() {
	FbOnDevice([] {
		// Without ARB2 programs a classic view takes a forced ambient floor, which the drawer refuses.
		const int32_t savedRenderer = tr.backEndRenderer;
		tr.backEndRenderer = BACKEND_NONE;
		ScopedCVar ambient(r_rendererSharedWorldAmbient, "1");
		ScopedCVar index(r_useIndexBuffers, "0");
		kaImage diffuse("textures/test/diffuse"), glow("textures/test/glow");
		FbVariedImage(diffuse, 0);
		FbVariedImage(glow, 91);
		ASSERT_TRUE(diffuse.IsLoaded() && glow.IsLoaded());
		float registers[8] = {1.0f, 0.25f};
		kaMaterial preFog, postFog;
		for (kaMaterial *material : {&preFog, &postFog}) {
			const bool post = material == &postFog;
			material->registerCount = 8;
			material->coverage = COVERAGE_OPAQUE;
			material->SetSort(post ? 4.0f : 3.0f);
			MaterialBuilder(*material).AddStage(&diffuse);
			if (post) {
				// A quarter of the glow added, so that the sum stays below white.
				shaderStage_t &added = MaterialBuilder(*material).AddStage(&glow);
				added.drawStateBits = GLS_SRC_ONE | GLS_DST_ONE;
				for (int c = 0; c < 3; c++) {
					added.colorRegisters[c] = 1;
				}
			}
		}
		fbQuad_t preQuad(-0.9f, -0.9f, 0.1f, 0.9f), postQuad(-0.1f, -0.9f, 0.9f, 0.9f);
		for (fbQuad_t *q : {&preQuad, &postQuad}) {
			for (int v = 0; v < 4; v++) {
				q->verts[v].st.Set(float(v & 1) * 1.5f, float(v >> 1) * 1.25f);
			}
		}
		kaRenderWorldLocal world;
		viewDef_s view{};
		FbWorldView(view, world);
		drawSurf_s surfaces[2]{};
		const drawSurf_s *list[2] = {&surfaces[0], &surfaces[1]};
		const kaMaterial *materials[2] = {&preFog, &postFog};
		fbQuad_t *quads[2] = {&preQuad, &postQuad};
		for (int n = 0; n < 2; n++) {
			surfaces[n].triangles = &quads[n]->tri;
			surfaces[n].entity = &view.worldEntity;
			surfaces[n].surfMaterial = materials[n];
			surfaces[n].registers = registers;
			surfaces[n].clipRect = view.viewportRect;
		}
		view.surfaces = list;
		view.surfaceCount = 2;

		auto frame = sharedDrawerScenario::PreparePacketFrame(view);
		ASSERT_NE(frame, nullptr);
		R_ClassicWorldAmbientDomain_PrepareFrame(*frame);
		const classicWorldAmbientDomainView_s *record = R_ClassicWorldAmbientDomain_FindView(&view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready) << ClassicWorldAmbientDomainFailure_Name(record->head.failure);

		backEnd = rbBackEndState_t{};
		FbFillFrame(view);
		const std::vector<uint8_t> before = FbRead();
		RB_STD_DrawShaderPasses(const_cast<drawSurf_s **>(view.surfaces), 2, nullptr);
		const std::vector<uint8_t> classic = FbRead();

		FbFillFrame(view);
		// The view drawer's stencil state, which the drawer leaves alone.
		glEnable(GL_STENCIL_TEST);
		ASSERT_TRUE(RB_SharedWorldAmbientGLPreflightView(&view));
		RB_DrawSharedWorldAmbientPhase(CWAP_PRE_FOG);
		FbExpectWorldState();
		RB_DrawSharedWorldAmbientPhase(CWAP_POST_FOG);
		const std::vector<uint8_t> shared = FbRead();
		EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CWAC_PRE_FOG_DRAW_PASSES], 1);
		EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CWAC_POST_FOG_DRAW_PASSES], 2);
		EXPECT_EQ(FbChanged(shared, classic, 0, W), 0u);
		EXPECT_GT(FbChanged(before, shared, 0, W / 4), 400u);
		EXPECT_GT(FbChanged(before, shared, W * 3 / 4, W), 400u);
		FbExpectWorldState();
		EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
		FbExpectCacheInGL();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		R_ClassicWorldAmbientDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		preFog.FreeData();
		postFog.FreeData();
		diffuse.PurgeImage();
		glow.PurgeImage();
		tr.backEndRenderer = savedRenderer;
	});
}

} // namespace sharedworlddisplay

TEST(SharedFogBlendDisplayChild, Run) {
	if (std::getenv(sharedworlddisplay::fbScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared fog/blend display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	sharedworlddisplay::FbScenario();
}

TEST(SharedWorldAmbientDisplayChild, Run) {
	if (std::getenv(sharedworlddisplay::waScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared world-ambient display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	sharedworlddisplay::WaScenario();
}

TEST(DeviceBringUp, SharedWorldAmbientViewsDrawOnTheRealContext) {
	displaytest::RunChildTest(sharedworlddisplay::waScenario, "1", "SharedWorldAmbientDisplayChild.Run");
}

TEST(DeviceBringUp, SharedFogBlendViewsDrawOnTheRealContext) {
	displaytest::RunChildTest(sharedworlddisplay::fbScenario, "1", "SharedFogBlendDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
