// The interaction domain's primitives against the classic path: for a view whose surfaces hold
// the stage layouts materials use, the drawn primitives the preparation records equal one for one
// the interactions RB_CreateSingleDrawInteractions submits for the same surfaces and light,
// caught by a recording draw callback over the recording GL layer.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/ClassicInteractionComparison.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds one view with one light by hand, runs it through the packet preparation and then through
// the classic loop, and compares the two results by position. The fixture swaps the renderer's
// global pointers for its own objects and puts them back afterwards. Materials come from short
// layout strings, and their stages refer to registers by number, so the register values set at the
// start decide colours, conditions and matrices. The view is prepared first, because the classic
// pass is checked against the light scale stored with it.
std::unique_ptr<kaImage> PreparedImage(const std::string &name) {
	auto image = std::make_unique<kaImage>(name.c_str());
	image->texnum = 9;
	image->resourceIdentity = 1;
	return image;
}

// A function-local static, because the draw callback is a lambda without captures and cannot reach
// the test's locals. The contents outlive a test, so they are cleared before recording.
std::vector<drawInteraction_t> &ClassicDraws() {
	static std::vector<drawInteraction_t> draws;
	return draws;
}

class InteractionPrepareBackendTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		savedImages = globalImages;
		// Both paths fill an absent stage from the image manager, so they must see the same black
		// and flat images for the comparison by identity to hold.
		images.blackImage = black.get();
		images.flatNormalMap = flat.get();
		globalImages = &images;
		savedMaxLight = tr.backEndMaxLightScale;
		tr.backEndMaxLightScale = 2.0f;
		// Eight distinct images cover the longest layout, which has five stages, so no two stages
		// of one material share an image and a mix-up between them shows.
		for (int i = 0; i < 8; i++) {
			imagePool.push_back(PreparedImage("textures/b/image" + std::to_string(i)));
		}
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicInteractionDomain_ResetFrame();
		for (int i = 0; i < 36; i++) {
			// The remainder keeps every index within 0..3, the four vertices that each surface
			// has.
			indexes[i] = i % 4;
		}
		// A translated space, so the local light and view origins differ from the global ones.
		space.modelMat[0] = space.modelMat[5] = space.modelMat[10] = space.modelMat[15] = 1.0f;
		// Elements 12 to 14 hold the translation (5, -6, 7). The light at (10, 20, 30) is then at
		// (5, 26, 23) in local space, and the view origin (-3, 4, 9) at (-8, 10, 2).
		space.modelMat[12] = 5.0f;
		space.modelMat[13] = -6.0f;
		space.modelMat[14] = 7.0f;
		std::memcpy(space.modelViewMat, space.modelMat, sizeof(space.modelMat));
		// Register 0 stays 0 in both arrays. The surface layouts use it as a false condition, as
		// black and as the zero entries of a matrix.
		for (int i = 0; i < 16; i++) {
			surfaceRegisters[i] = 0.0f;
			lightRegisters[i] = 0.0f;
		}
		surfaceRegisters[1] = 1.0f;
		surfaceRegisters[2] = 0.5f;
		surfaceRegisters[3] = 2.0f;  // clamped to 1
		surfaceRegisters[4] = 41.5f; // a translation that is reduced
		lightRegisters[1] = 1.0f;
		lightRegisters[2] = 0.75f;
		lightRegisters[3] = 0.25f;
		lightRegisters[4] = 0.5f;
	}
	// Undoes SetUp in reverse order. The material stages are freed by hand before the container
	// drops the materials.
	void TearDown() override {
		R_ClassicInteractionDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
		materials.clear();
		tr.backEndMaxLightScale = savedMaxLight;
		globalImages = savedImages;
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
		BackEndTest::TearDown();
	}

	// A surface material from a layout: B bump, D diffuse, S specular, K a black diffuse, M a
	// diffuse whose texture matrix translates by the reduced register, 0 a stage that is off.
	kaMaterial &SurfaceMaterial(const std::string &layout) {
		kaMaterial &m = materials.emplace_back();
		m.registerCount = 16;
		m.coverage = COVERAGE_OPAQUE;
		int image = 0;
		for (char c : layout) {
			const stageLightingKind_t kind = c == 'B'   ? STAGE_BUMP
			                                 : c == 'S' ? STAGE_SPECULAR
			                                            : STAGE_DIFFUSE;
			shaderStage_t &stage = MaterialBuilder(m).AddStage(imagePool[image++ % imagePool.size()].get(), kind);
			// Register 0 holds 0 and switches the stage off; register 1 holds 1 and leaves it on.
			stage.conditionRegister = c == '0' ? 0 : 1;
			// Picks a register, not a value: K reads 0, S reads 0.5 and the rest read 2, which has
			// to be clamped. The loop below gives all four components the same register.
			const int colour = c == 'K' ? 0 : c == 'S' ? 2 : 3;
			for (int &r : stage.colorRegisters) {
				r = colour;
			}
			stage.vertexColor = c == 'S' ? VERTEX_COLOR_MODULATE : VERTEX_COLOR_IGNORE;
			if (c == 'M') {
				stage.texture.hasMatrix = true;
				// The entries are register numbers. The first row reads 1, 0 and 41.5, the second
				// 0, 0.5 and 0, so s is moved by 41.5 before reduction and t is halved.
				const int32_t matrix[2][3] = {{1, 0, 4}, {0, 2, 0}};
				std::memcpy(stage.texture.matrix, matrix, sizeof(matrix));
			}
		}
		return m;
	}
	// Every surface shares one space, register array, vertex set and cache entry; the material is
	// what differs. The surface is also added to the view's list, so it must be made before that
	// list is handed to the view.
	drawSurf_s *Surface(const kaMaterial *material) {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 36;
		t.indexes = indexes;
		t.vertexCacheEntry = &vertexCache;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &space;
		s.surfMaterial = material;
		s.registers = surfaceRegisters;
		s.clipRect = {2, 3, 40, 50, 0.0f, 1.0f};
		viewSurfaces.push_back(&s);
		return &s;
	}
	// Links the surfaces in the order given and returns the first, or null for an empty list. That
	// order matters, because the draws are later matched by position.
	const drawSurf_s *Chain(std::initializer_list<drawSurf_s *> list) {
		drawSurf_s *previous = nullptr;
		for (drawSurf_s *s : list) {
			if (previous != nullptr) {
				previous->nextInChain = s;
			}
			previous = s;
		}
		return list.size() > 0 ? *list.begin() : nullptr;
	}

	kaRenderSystem *savedRenderSystem = nullptr;
	kaImageManager *savedImages = nullptr;
	float savedMaxLight = 0.0f;
	kaImageManager images;
	std::unique_ptr<kaImage> black = PreparedImage("_black"), flat = PreparedImage("_flat"),
	                         projection = PreparedImage("lights/b/projection"), falloff = PreparedImage("lights/b/falloff");
	std::vector<std::unique_ptr<kaImage>> imagePool;
	// Deques, because surfaces and chains keep pointers to these elements, and adding to the end
	// of a deque leaves existing elements where they are. A vector could move them.
	std::deque<kaMaterial> materials;
	std::deque<srfTriangles_s> tris;
	std::deque<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> viewSurfaces;
	viewEntity_s space;
	vertCache_s vertexCache{};
	float surfaceRegisters[16];
	float lightRegisters[16];
	glIndex_t indexes[36] = {};
	kaDrawVert verts[4] = {};
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
};

TEST_F(InteractionPrepareBackendTest, TheDrawnPrimitivesEqualTheClassicInteractionsOneForOne) {
	// Light scale 3 over the maximum 2: colours carry the reduced light scale.
	ScopedCVar lightScale(r_lightScale, "3");
	ScopedCVar shadows(r_shadows, "0");
	ScopedCVar skipSpecular(r_skipSpecular, "0");

	kaMaterial lightMaterial;
	lightMaterial.registerCount = 16;
	// Two light stages: one plain, one with a texture matrix folded into the projection.
	for (int i = 0; i < 2; i++) {
		shaderStage_t &stage = MaterialBuilder(lightMaterial).AddStage(projection.get());
		stage.conditionRegister = 1;
		// Four different registers give the light colour (1, 0.75, 0.25, 0.5), so swapped
		// components would show.
		stage.colorRegisters[0] = 1;
		stage.colorRegisters[1] = 2;
		stage.colorRegisters[2] = 3;
		stage.colorRegisters[3] = 4;
		if (i == 1) {
			stage.texture.hasMatrix = true;
			// Register numbers again, this time in the light's array: s becomes 0.75 * s + 0.5 and
			// t becomes t + 0.25.
			const int32_t matrix[2][3] = {{2, 0, 4}, {0, 1, 3}};
			std::memcpy(stage.texture.matrix, matrix, sizeof(matrix));
		}
	}
	viewLight_s light;
	light.lightMaterial = &lightMaterial;
	light.registers = lightRegisters;
	light.attenuationImage = falloff.get();
	light.globalOrigin = kaVec3(10, 20, 30);
	for (int i = 0; i < 4; i++) {
		// Gives every plane different values, so a swapped plane fails. Plane 1, for example, is
		// (1, 1, -0.25, 1.125).
		light.projectionPlanes[i] = kaPlane(0.5f * (i + 1), i == 1, -0.25f * i, 0.125f * i + 1.0f);
	}
	light.localInteractions =
	    Chain({Surface(&SurfaceMaterial("BDS")), Surface(&SurfaceMaterial("BDBD")), Surface(&SurfaceMaterial("DBD")),
	           Surface(&SurfaceMaterial("DD"))});
	// A second stage of a kind already held starts another draw, so BSS yields two draws per light
	// stage. In BMS0D the stage that is off is skipped and the last D opens the second draw.
	light.globalInteractions =
	    Chain({Surface(&SurfaceMaterial("BK")), Surface(&SurfaceMaterial("BMS0D")), Surface(&SurfaceMaterial("BSS"))});
	light.translucentInteractions = Chain({Surface(&SurfaceMaterial("BDSD"))});

	viewDef_s view;
	view.request.viewID = 1;
	view.request.origin = kaVec3(-3, 4, 9);
	view.world = &worldStandIn;
	view.entities = &space;
	view.viewportRect = {0, 0, 99, 99, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
	view.lights = &light;
	view.surfaces = viewSurfaces.data();
	view.surfaceCount = int(viewSurfaces.size());

	auto frame = std::make_unique<kaScenePacketFrame>();
	frame->Clear();
	R_ClassicDeformDomain_BeginPacketFrame(0);
	ASSERT_TRUE(frame->AddScene(&view, false));
	R_ScenePackets_AddDrawView(*frame, &view);
	R_MaterialResourceTable_PrepareFrame(*frame);
	// Runs last, once the frame holds the scene and the draw view and the material resource table
	// has been prepared for it.
	R_ClassicInteractionDomain_PrepareFrame(*frame);
	const classicInteractionDomainView_s *v = R_ClassicInteractionDomain_FindView(&view);
	ASSERT_NE(v, nullptr);
	ASSERT_TRUE(v->head.ready) << ClassicInteractionDomainFailure_Name(v->error.failure) << " detail "
	                           << v->error.detail << " stage " << v->error.stage;

	// The classic loop over the same chains, with the light scale the view prepared.
	backEnd.viewDef = &view;
	backEnd.vLight = &light;
	RB_DetermineLightScale();
	EXPECT_EQ(backEnd.lightScale, v->lightScale);
	EXPECT_EQ(backEnd.overBright, v->overBright);
	ClassicDraws().clear();
	// Walks the chains as local, global, translucent. The prepared primitives must come in the
	// same order, since draw i is compared with primitive i.
	for (const drawSurf_s *chain : {light.localInteractions, light.globalInteractions, light.translucentInteractions}) {
		for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
			RB_CreateSingleDrawInteractions(s, [](const drawInteraction_t *d) { ClassicDraws().push_back(*d); });
		}
	}
	const std::vector<drawInteraction_t> &classic = ClassicDraws();

	std::vector<const classicInteractionDomainPrimitive_s *> drawn;
	int missingBump = 0, blackNoops = 0;
	for (int i = 0; i < v->numPrimitives; i++) {
		const classicInteractionDomainPrimitive_s *p = R_ClassicInteractionDomain_ViewPrimitive(v, i);
		ASSERT_NE(p, nullptr);
		if (p->disposition == CIDP_DRAW) {
			drawn.push_back(p);
		}
		missingBump += p->disposition == CIDP_NOOP_MISSING_BUMP ? 1 : 0;
		blackNoops += p->disposition == CIDP_NOOP_BLACK ? 1 : 0;
	}
	// Per light stage: BDS 1, BDBD 2, DBD 1, DD none (two without a bump), BK none (black),
	// BMS0D 2, BSS 2, BDSD 2.
	ASSERT_EQ(classic.size(), 20u);
	// Stops the test before the comparison loop, which indexes drawn by the classic count. The
	// layouts give 1 + 2 + 1 + 2 + 2 + 2 = 10 draws per light stage, so 20 for the two.
	ASSERT_EQ(drawn.size(), classic.size());
	EXPECT_EQ(v->drawPrimitives, 20);
	// DD leaves two primitives without a bump and BK one black one per light stage. Over two light
	// stages that is 4 and 2, together the 6 that draw nothing.
	EXPECT_EQ(missingBump, 4);
	EXPECT_EQ(blackNoops, 2);
	EXPECT_EQ(v->noopPrimitives, 6);

	for (size_t i = 0; i < classic.size(); i++) {
		SCOPED_TRACE("draw " + std::to_string(i));
		classicInteractionComparison::ExpectPrimitiveIsTheClassicInteraction(*drawn[i], classic[i], black.get());
	}
	// This material is a local and not in the fixture's list, so TearDown does not free its
	// stages.
	lightMaterial.FreeData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
