// The shared GUI drawer over the recording GL layer: the pass mapping tables on evaluated passes,
// and the preflight over GUI records made by the domain's own preparation from captured frames,
// with every refusal recorded before the first GL call.

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicGuiDomainLocal.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A root GUI pass as the evaluator gives one: alpha blended, no depth test, back-sided.
rendererEvaluatedMaterialPass_s GuiPass() {
	// Value initialisation zeroes the fields not set here, so blendOp and depthTest start at zero.
	// A mapping case then differs from this base only by what its change writes.
	rendererEvaluatedMaterialPass_s p{};
	p.category = 4;
	p.condition = 1.0f;
	p.enabled = true;
	p.blendEnabled = true;
	// Colour and alpha factors start equal. A case that sets just one of the pair turns the pass
	// into a separate-alpha blend, which has rules of its own.
	p.srcBlend = p.srcAlphaBlend = RENDERER_BLEND_SRC_ALPHA;
	p.dstBlend = p.dstAlphaBlend = RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
	// These values add no state bits: the plain case expects the blend bits alone, with cull 2
	// giving CULL_BACK and alphaFunc 7 giving GL_ALWAYS.
	p.depthFunc = 3;
	p.depthWrite = true;
	p.cull = 2;
	// One bit per channel, and 15 masks nothing. A mask of 6 leaves bits 0 and 3 clear and is
	// expected as GLS_NO_RED | GLS_NO_ALPHA; 16 has a bit outside the four and is refused.
	p.colourMask = 15;
	p.alphaFunc = 7;
	return p;
}

// The mapped values count only while ok is true; after a refusal the table test does not look at
// them.
struct stateResult_t {
	bool ok;
	int bits, cull;
	uint32_t alphaFunc;
};

// One flag drives two opposite arguments, so a case cannot ask for separate alpha and the depth
// test at once.
stateResult_t Build(const rendererEvaluatedMaterialPass_s &p, bool gui = true) {
	stateResult_t r{};
	// A GUI pass allows separate alpha and wants no depth test; a world-ambient pass neither.
	r.ok = RB_SharedGuiGLBuildPassState(p, gui, !gui, r.bits, r.cull, r.alphaFunc);
	return r;
}

// Each row changes a fresh GuiPass(), builds its state through Build() and compares the outcome. A
// row may therefore be added, moved or removed without touching the others.
TEST(SharedGuiGLMapping, TheTablesOnEvaluatedPasses) {
	const int blend = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;
	struct mappingCase {
		const char *what;
		std::function<void(rendererEvaluatedMaterialPass_s &)> change;
		bool gui;
		bool ok;
		int bits, cull;
		uint32_t alphaFunc;
	};
	// Sets the colour and alpha factors together, so a row tests the factor table and not the
	// separate-alpha rule. The factor is captured by value because the returned lambda outlives
	// this call.
	auto source = [](uint32_t f) {
		return [f](rendererEvaluatedMaterialPass_s &p) { p.srcBlend = p.srcAlphaBlend = f; };
	};
	// Source and destination accept different sets: factor 4 maps to GLS_SRC_DST_COLOR on the
	// source side but is refused here, as are 5 and 10.
	auto destination = [](uint32_t f) {
		return [f](rendererEvaluatedMaterialPass_s &p) { p.dstBlend = p.dstAlphaBlend = f; };
	};
	const int dst = GLS_DST_ONE_MINUS_SRC_ALPHA;
	// Refused rows hold zeros as fillers that are not compared. Factors one and zero are refused
	// while blending is on, yet the same pass with blendEnabled false succeeds with state bits 0.
	const mappingCase cases[] = {
	    {"the plain alpha blend", [](auto &) {}, true, true, blend, CULL_BACK, GL_ALWAYS},
	    {"source zero", source(0), true, true, GLS_SRC_ZERO | dst, CULL_BACK, GL_ALWAYS},
	    {"source one", source(1), true, true, GLS_SRC_ONE | dst, CULL_BACK, GL_ALWAYS},
	    {"source colour", source(2), true, true, GLS_SRC_SRC_COLOR | dst, CULL_BACK, GL_ALWAYS},
	    {"source one minus source colour", source(3), true, true, GLS_SRC_ONE_MINUS_SRC_COLOR | dst, CULL_BACK,
	     GL_ALWAYS},
	    {"source destination colour", source(4), true, true, GLS_SRC_DST_COLOR | dst, CULL_BACK, GL_ALWAYS},
	    {"source one minus destination colour", source(5), true, true, GLS_SRC_ONE_MINUS_DST_COLOR | dst, CULL_BACK,
	     GL_ALWAYS},
	    {"source destination alpha", source(8), true, true, GLS_SRC_DST_ALPHA | dst, CULL_BACK, GL_ALWAYS},
	    {"source one minus destination alpha", source(9), true, true, GLS_SRC_ONE_MINUS_DST_ALPHA | dst, CULL_BACK,
	     GL_ALWAYS},
	    {"source alpha saturate", source(10), true, true, GLS_SRC_ALPHA_SATURATE | dst, CULL_BACK, GL_ALWAYS},
	    {"source 11", source(11), true, false, 0, 0, 0},
	    {"destination zero", destination(0), true, true, GLS_SRC_SRC_ALPHA | GLS_DST_ZERO, CULL_BACK, GL_ALWAYS},
	    {"destination source colour", destination(2), true, true, GLS_SRC_SRC_ALPHA | GLS_DST_SRC_COLOR, CULL_BACK,
	     GL_ALWAYS},
	    {"destination destination alpha", destination(8), true, true, GLS_SRC_SRC_ALPHA | GLS_DST_DST_ALPHA,
	     CULL_BACK, GL_ALWAYS},
	    {"destination colour", destination(4), true, false, 0, 0, 0},
	    {"destination one minus destination colour", destination(5), true, false, 0, 0, 0},
	    {"destination alpha saturate", destination(10), true, false, 0, 0, 0},
	    {"an opaque pass with blending on", [=](auto &p) { source(1)(p), destination(0)(p); }, true, false, 0, 0, 0},
	    {"an opaque pass", [=](auto &p) { source(1)(p), destination(0)(p), p.blendEnabled = false; }, true, true, 0,
	     CULL_BACK, GL_ALWAYS},
	    {"a subtracting blend", [](auto &p) { p.blendOp = 1; }, true, false, 0, 0, 0},
	    {"alpha compare never", [](auto &p) { p.alphaFunc = 0; }, true, true, blend, CULL_BACK, GL_NEVER},
	    {"alpha compare less", [](auto &p) { p.alphaFunc = 1; }, true, true, blend, CULL_BACK, GL_LESS},
	    {"alpha compare equal", [](auto &p) { p.alphaFunc = 2; }, true, true, blend, CULL_BACK, GL_EQUAL},
	    {"alpha compare less or equal", [](auto &p) { p.alphaFunc = 3; }, true, true, blend, CULL_BACK, GL_LEQUAL},
	    {"alpha compare greater", [](auto &p) { p.alphaFunc = 4; }, true, true, blend, CULL_BACK, GL_GREATER},
	    {"alpha compare not equal", [](auto &p) { p.alphaFunc = 5; }, true, true, blend, CULL_BACK, GL_NOTEQUAL},
	    {"alpha compare greater or equal", [](auto &p) { p.alphaFunc = 6; }, true, true, blend, CULL_BACK, GL_GEQUAL},
	    {"alpha compare 8", [](auto &p) { p.alphaFunc = 8; }, true, false, 0, 0, 0},
	    {"depth greater", [](auto &p) { p.depthFunc = 4; }, true, false, 0, 0, 0},
	    {"depth always", [](auto &p) { p.depthFunc = 7; }, true, true, blend | GLS_DEPTH_ALWAYS, CULL_BACK, GL_ALWAYS},
	    {"depth equal without depth writes", [](auto &p) { p.depthFunc = 2, p.depthWrite = false; }, true, true,
	     blend | GLS_DEPTH_EQUAL | GLS_NO_DEPTH_WRITE, CULL_BACK, GL_ALWAYS},
	    {"a GUI pass with the depth test on", [](auto &p) { p.depthTest = true; }, true, false, 0, 0, 0},
	    {"cull front", [](auto &p) { p.cull = 1; }, true, true, blend, CULL_FRONT, GL_ALWAYS},
	    {"cull two-sided", [](auto &p) { p.cull = 0; }, true, true, blend, CULL_TWO_SIDED, GL_ALWAYS},
	    {"cull 3", [](auto &p) { p.cull = 3; }, true, false, 0, 0, 0},
	    {"red and alpha masked", [](auto &p) { p.colourMask = 6; }, true, true, blend | GLS_NO_RED | GLS_NO_ALPHA,
	     CULL_BACK, GL_ALWAYS},
	    {"a colour mask of 16", [](auto &p) { p.colourMask = 16; }, true, false, 0, 0, 0},
	    {"premultiplied alpha on a GUI pass",
	     [](auto &p) { p.srcAlphaBlend = RENDERER_BLEND_ONE; }, true, true, blend | GLS_RETAINED_ALPHA, CULL_BACK,
	     GL_ALWAYS},
	    {"premultiplied alpha on a world-ambient pass",
	     [](auto &p) { p.srcAlphaBlend = RENDERER_BLEND_ONE, p.depthTest = true; }, false, false, 0, 0, 0},
	    {"the same colour factors with alpha factors one, zero",
	     [](auto &p) { p.srcAlphaBlend = RENDERER_BLEND_ONE, p.dstAlphaBlend = RENDERER_BLEND_ZERO; }, true, false, 0,
	     0, 0},
	    {"a world-ambient pass without the depth test", [](auto &) {}, false, false, 0, 0, 0},
	    {"a world-ambient pass", [](auto &p) { p.depthTest = true; }, false, true, blend, CULL_BACK, GL_ALWAYS},
	};
	for (const mappingCase &c : cases) {
		SCOPED_TRACE(c.what);
		rendererEvaluatedMaterialPass_s p = GuiPass();
		c.change(p);
		const stateResult_t r = Build(p, c.gui);
		// Stops the whole test on a mismatch, since the mapped values below mean something only
		// when both sides agree on success.
		ASSERT_EQ(r.ok, c.ok);
		if (c.ok) {
			EXPECT_EQ(r.bits, c.bits);
			EXPECT_EQ(r.cull, c.cull);
			EXPECT_EQ(r.alphaFunc, c.alphaFunc);
		}
	}
}

TEST(SharedGuiGLMapping, FarTranslationsKeepTheirFraction) {
	const struct {
		float in, out;
	} cases[] = {{41.25f, 0.25f}, {-41.25f, -0.25f}, {-40.0f, -40.0f}, {40.0f, 40.0f}, {12.5f, 12.5f}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.in);
		// Two rows of three, with the translation last in each. The result is column-major, so
		// rows[1] lands in m[4], rows[3] in m[1], and the translations in m[12] and m[13]. Both
		// rows carry the same translation to cover both reductions.
		const float rows[6] = {2.0f, 3.0f, c.in, 5.0f, 7.0f, c.in};
		float m[16];
		RB_SharedGuiGLTextureMatrix(rows, m);
		EXPECT_FLOAT_EQ(m[12], c.out);
		EXPECT_FLOAT_EQ(m[13], c.out);
		EXPECT_EQ(m[0], 2.0f);
		EXPECT_EQ(m[4], 3.0f);
		EXPECT_EQ(m[1], 5.0f);
		EXPECT_EQ(m[5], 7.0f);
		EXPECT_EQ(m[10], 1.0f);
		EXPECT_EQ(m[15], 1.0f);
	}
}

// A detail packs category x 1000000, then (draw + 1) x 256, then pass + 1. An index of -1 gives 0
// in its field, meaning no particular draw or pass.
TEST(SharedGuiGLMapping, DetailFieldsStopAtTheirLimits) {
	// Draw 9999 would become 10000 after the added one, and is held at 9999.
	EXPECT_EQ(RB_SharedGuiGLFailureDetail(4, 9999, -1), 4000000 + 9999 * 256);
	// Draw 0 gives 1 x 256; pass 299 would become 300 and is held at 255, so that it cannot spill
	// into the draw field.
	EXPECT_EQ(RB_SharedGuiGLFailureDetail(9, 0, 299), 9000000 + 256 + 255);
	EXPECT_EQ(RB_SharedGuiGLFailureDetail(1, -1, -1), 1000000);
}

// Register 0 is 1.0 and is the condition register the fixture gives its stages, so they count as
// active. The eight entries match the registerCount set on the materials.
const float guiRegisters[8] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Builds views from real surfaces and materials, runs them through the capture and the domain's
// preparation, and hands out the resulting record for a test to spoil or draw. The objects refer
// to one another by raw pointer, so the fixture owns them all until the test ends.
class SharedGuiGLTest : public BackEndImagesTest {
public:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		kaSIMD::InitProcessor("test", true);
		for (int i = 0; i < 4; i++) {
			auto image = std::make_unique<kaImage>(("guis/test/image" + std::to_string(i)).c_str());
			// Texture names 9 to 12 are distinct, so the two stages of one material have different
			// bindings. The case that swaps a binding depends on this.
			image->texnum = 9 + i;
			image->resourceIdentity = 1;
			image->opts.width = image->opts.height = 4;
			images.push_back(std::move(image));
		}
		white = std::make_unique<kaImage>("_white");
		white->texnum = 3;
		white->opts.width = white->opts.height = 1;
		// A borrowed pointer to a fixture-owned image; TearDown() clears it before the image is
		// destroyed.
		globalImages->whiteImage = white.get();
		// Must follow the image loop, because Material() takes images[0] and images[1] for the
		// stages.
		Material(two, 2);
		Material(one, 1);
		// These limits go to the resource table. The drawer's own unit limit is changed through
		// glConfig in the refusal cases, after the table has been set up.
		renderBackendCaps_s caps{};
		caps.maxTextureUnits = caps.maxTextureImageUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);
		R_ClassicGuiDomain_ResetFrame();
		for (int i = 0; i < 6; i++) {
			// Gives 0, 1, 2, 3, 0, 1, all within the four vertexes of a surface.
			indexes[i] = i % 4;
		}
		glConfig.maxTextureCoords = 8;
		// This override must stay the first element of cvars: the refusal loop shrinks the vector
		// to one entry to drop whatever a case added.
		cvars.push_back(std::make_unique<ScopedCVar>(r_rendererSharedGui, "1"));
	}
	void TearDown() override {
		rbSharedGuiGLRecordOwned = R_ClassicGuiDomain_RecordOwned;
		cvars.clear();
		R_ClassicGuiDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		two.FreeData();
		one.FreeData();
		R_ShutdownFrameData();
		renderSystem = savedRenderSystem;
		globalImages->whiteImage = nullptr;
		BackEndImagesTest::TearDown();
	}
	void Material(kaMaterial &m, int stages) {
		m.registerCount = 8;
		m.coverage = COVERAGE_TRANSLUCENT;
		for (int i = 0; i < stages; i++) {
			shaderStage_t &stage = MaterialBuilder(m).AddStage(images[size_t(i)].get());
			stage.conditionRegister = 0;
		}
	}
	// A surface whose vertexes sit in a client-memory cache entry of their own.
	drawSurf_s *Surface(const kaMaterial *material) {
		// A deque keeps its elements in place when it grows at the end, so the pointers stored
		// below stay valid as more surfaces are added.
		srfTriangles_s &t = tris.emplace_back();
		std::memset(&t, 0, sizeof(t));
		t.numVerts = 4;
		t.verts = verts;
		t.numIndexes = 6;
		t.indexes = indexes;
		vertCache_s &cache = caches.emplace_back();
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		// The byte size is the limit that the preflight checks against the vertex count; one
		// refusal case lowers it by hand to just under four vertexes of 64 bytes.
		cache.size = int32_t(sizeof(verts));
		t.vertexCacheEntry = &cache;
		drawSurf_s &s = surfaces.emplace_back();
		s.triangles = &t;
		s.entity = &guiSpace;
		s.surfMaterial = material;
		s.registers = guiRegisters;
		s.clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
		return &s;
	}
	// The returned reference stays valid when further views are added, which the case without a
	// record does while the first view is still in use.
	viewDef_s &RootView(std::vector<const drawSurf_s *> list) {
		viewDef_s &view = views.emplace_back();
		view.request.viewID = 0;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		lists.push_back(std::move(list));
		// Taken from the stored list, not from the parameter, which has been moved from. An empty
		// list gives a count of 0.
		view.surfaces = lists.back().data();
		view.surfaceCount = int(lists.back().size());
		return view;
	}
	// Captures the frame and prepares the GUI domain over it; the view's record.
	classicGuiDomainView_s *Prepare(const viewDef_s &view) {
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		// EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
		// a value.
		EXPECT_TRUE(frame->AddScene(&view, false));
		R_ScenePackets_AddDrawView(*frame, &view);
		R_MaterialResourceTable_PrepareFrame(*frame);
		R_ClassicGuiDomain_PrepareFrame(*frame);
		// The lookup gives a const record, and the tests need to alter it. It can be null, so
		// callers check before use.
		return const_cast<classicGuiDomainView_s *>(R_ClassicGuiDomain_FindView(&view));
	}
	// The index counts the view's draws, not its surfaces: with a null surface between two real
	// ones, draws 0 and 1 belong to surfaces 0 and 2. The draws of a view sit together in a shared
	// array from firstDraw on, and no range is checked here.
	static classicGuiDomainDraw_s &Draw(const classicGuiDomainView_s &v, int i) {
		return R_ClassicGuiDomain_MutableState().draws[v.firstDraw + i];
	}
	// Goes through the draw to its first pass in the shared pass array, so both indexes are
	// relative and unchecked.
	static rendererEvaluatedMaterialPass_s &Pass(const classicGuiDomainView_s &v, int draw, int pass) {
		return R_ClassicGuiDomain_MutableState().passes[Draw(v, draw).firstPass + pass];
	}

	kaRenderSystem *savedRenderSystem = nullptr;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	std::vector<std::unique_ptr<kaImage>> images;
	std::unique_ptr<kaImage> white;
	kaMaterial two, one;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	// Deques, because triangles, caches, surfaces and views are pointed to while more are being
	// added.
	std::deque<srfTriangles_s> tris;
	std::deque<vertCache_s> caches;
	std::deque<drawSurf_s> surfaces;
	std::deque<std::vector<const drawSurf_s *>> lists;
	std::deque<viewDef_s> views;
	viewEntity_s guiSpace;
	glIndex_t indexes[6] = {};
	kaDrawVert verts[4] = {};
};

// Each case starts from a view of two draws, with two passes and one pass, that is known to be
// ready, and spoils one thing. The expected detail names the place: 9000000 + 256 + 2 is category
// 9, draw 0, pass 1.
TEST_F(SharedGuiGLTest, RefusalsRecordTheirDetailBeforeAnyGLCall) {
	struct refusalCase {
		const char *what;
		// Spoils the prepared record or the state; answers the view offered.
		std::function<const viewDef_s *(SharedGuiGLTest &, viewDef_s &, classicGuiDomainView_s &)> spoil;
		bool recorded; // false: declined without a report
		int reason, detail;
	};
	const int rejected = CGDF_BACKEND_REJECTED;
	const refusalCase cases[] = {
	    {"a view without a record", [](auto &t, auto &, auto &) { return &t.RootView({}); }, false, 0, 0},
	    {"a record already declined",
	     [](auto &, auto &view, auto &r) {
		     // A record already in fallback is left alone, so no second report is made for it.
		     r.head.state[CLASSIC_DOMAIN_GL] = CLASSIC_DOMAIN_FALLBACK;
		     return &view;
	     },
	     false, 0, 0},
	    {"a record not ready keeps its own reason",
	     [](auto &, auto &view, auto &r) {
		     // The record's own failure and its detail of 7 must arrive unchanged, without being
		     // replaced by the back end's reason or packed with a category.
		     r.head.ready = false;
		     r.head.failure = CGDF_DEFORM_CONTRACT;
		     r.head.failureDetail = 7;
		     return &view;
	     },
	     true, CGDF_DEFORM_CONTRACT, 7},
	    {"a view with a subview surface",
	     [](auto &, auto &view, auto &) {
		     view.subviewSource = view.surfaces[0];
		     return &view;
	     },
	     true, rejected, 2000000},
	    {"r_showOverDraw 1",
	     [](auto &t, auto &view, auto &) {
		     t.cvars.push_back(std::make_unique<ScopedCVar>(r_showOverDraw, "1"));
		     return &view;
	     },
	     true, rejected, 2000000},
	    {"a companion target without a current one",
	     [](auto &, auto &view, auto &) {
		     // The integer merely lends a non-null address. The loop sets the slot back to null
		     // after the case.
		     static int companion;
		     backEnd.currentRenderTargets[1] = reinterpret_cast<kaRenderTexture *>(&companion);
		     return &view;
	     },
	     true, rejected, 2000000},
	    {"a projection that differs from the record's",
	     [](auto &, auto &view, auto &) {
		     // The capture saw 1.0 here, so the live view and its record now disagree.
		     view.projectionMat[5] = 2.0f;
		     return &view;
	     },
	     true, rejected, 2000000},
	    {"no texture unit", [](auto &, auto &view, auto &) { glConfig.maxTextureUnits = 0; return &view; }, true,
	     rejected, 3000000},
	    {"a draw index not above the previous one",
	     [](auto &, auto &view, auto &r) {
		     // The two draws hold surface indexes 0 and 1. Setting the second to 0 makes it equal
		     // to the previous one, which is enough for refusal, and the detail names draw 1 as 2
		     // x 256.
		     Draw(r, 1).surfaceIndex = 0;
		     return &view;
	     },
	     true, rejected, 4000000 + 2 * 256},
	    {"a vertex cache smaller than count x 64 bytes",
	     [](auto &t, auto &view, auto &) {
		     // Braced lists are evaluated from left to right, so the last cache belongs to the
		     // second surface, hence 2 x 256. Four vertexes need 256 bytes and this leaves 255.
		     t.caches.back().size = 4 * 64 - 1;
		     return &view;
	     },
	     true, rejected, 6000000 + 2 * 256},
	    {"257 passes in one draw",
	     [](auto &, auto &view, auto &r) {
		     // Only the count changes and no passes are added. The refusal names the draw and
		     // leaves the pass field at 0.
		     Draw(r, 0).passCount = 257;
		     return &view;
	     },
	     true, rejected, 8000000 + 256},
	    {"a destination factor of destination colour",
	     [](auto &, auto &view, auto &r) {
		     // Both factors change together, so the refusal comes from the destination table and
		     // not from the separate-alpha rule.
		     Pass(r, 0, 1).dstBlend = Pass(r, 0, 1).dstAlphaBlend = RENDERER_BLEND_DST_COLOUR;
		     return &view;
	     },
	     true, rejected, 9000000 + 256 + 2},
	    {"a texture handle that resolves to another binding",
	     [](auto &, auto &view, auto &r) {
		     // The handle still stands for the first stage's image while the stored binding is now
		     // the second's.
		     Pass(r, 0, 0).binding = Pass(r, 0, 1).binding;
		     return &view;
	     },
	     true, rejected, 10000000 + 256 + 1},
	    {"a vertex-coloured pass with one texture unit",
	     [](auto &, auto &view, auto &r) {
		     // One unit is enough to get past the category 3 check, which refuses zero units; it
		     // falls short for this vertex-coloured pass, draw 1, pass 0.
		     Pass(r, 1, 0).vertexColour = 1;
		     glConfig.maxTextureUnits = 1;
		     return &view;
	     },
	     true, rejected, 11000000 + 2 * 256 + 1},
	    {"draw counts that do not add up",
	     [](auto &, auto &view, auto &r) {
		     // Upsets a single draw's sum, so the detail carries that draw. The next case upsets
		     // only the view's total and its draw field stays 0.
		     Draw(r, 1).counts.drawPasses++;
		     return &view;
	     },
	     true, rejected, 12000000 + 2 * 256},
	    {"view totals that do not add up",
	     [](auto &, auto &view, auto &r) {
		     r.counts.noopPasses++;
		     return &view;
	     },
	     true, rejected, 12000000},
	};
	for (const refusalCase &c : cases) {
		SCOPED_TRACE(c.what);
		const int savedUnits = glConfig.maxTextureUnits;
		viewDef_s &view = RootView({Surface(&two), Surface(&one)});
		classicGuiDomainView_s *record = Prepare(view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready);
		// The spoiler runs after the record is known to be good, so the refusal can be put down to
		// its one change.
		const viewDef_s *offered = c.spoil(*this, view, *record);
		const int untracked = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked;
		// Cleared right before the call under test, so the count of zero below covers the drawer
		// alone.
		recGL::Clear();
		EXPECT_FALSE(RB_DrawSharedGuiView(offered));
		EXPECT_EQ(recGL::Calls().size(), 0u) << "a refusal touched GL";
		if (c.recorded) {
			EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
			EXPECT_EQ(record->head.backendFailure[CLASSIC_DOMAIN_GL], c.reason);
			EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], c.detail);
		} else if (offered == &view) {
			EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK);
			EXPECT_EQ(R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->fallbackViews, 0);
		} else {
			// backendNotReady for a view the domain holds no record of.
			EXPECT_EQ(R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked, untracked + 1);
		}
		glConfig.maxTextureUnits = savedUnits;
		backEnd.currentRenderTargets[1] = nullptr;
		// Drops overrides added by a case but keeps the first, r_rendererSharedGui, which the
		// remaining cases still need.
		cvars.resize(1);
	}
	// A null view: the fallback is recorded without a view to hold it.
	const int untracked = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked;
	EXPECT_FALSE(RB_DrawSharedGuiView(nullptr));
	EXPECT_EQ(R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->untracked, untracked + 1);
}

TEST_F(SharedGuiGLTest, AReadyViewIsDrawnWholeAndClaimedWithItsCounts) {
	// The null entry yields no draw but still counts as a surface, which is why c_surfaces is
	// expected to be 3.
	viewDef_s &view = RootView({Surface(&two), nullptr, Surface(&one)});
	classicGuiDomainView_s *record = Prepare(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(record->head.ready);
	// The second stage of the first draw is skipped as an alpha blend with zero alpha.
	Pass(*record, 0, 1).skipReason = RENDERER_PASS_SKIP_ALPHA_TRANSPARENT;
	// The draw's counts and the view's totals must move together with the skipped pass, or the
	// preflight refuses the view with category 12.
	Draw(*record, 0).counts.drawPasses--;
	Draw(*record, 0).counts.activeNoopPasses++;
	Draw(*record, 0).counts.noopPasses++;
	record->counts.drawPasses--;
	record->counts.activeNoopPasses++;
	record->counts.noopPasses++;
	recGL::Clear();
	ASSERT_TRUE(RB_DrawSharedGuiView(&view));
	// Two stages plus one, less the skipped one, leaves 2 draw calls and 1 no-op pass in the
	// claim.
	EXPECT_EQ(recGL::Count("glDrawElements"), 2);
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CGD_CLAIM_DRAW_PASSES], 2);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CGD_CLAIM_NOOP_PASSES], 1);
	EXPECT_EQ(backEnd.viewDef, &view);
	EXPECT_EQ(backEnd.pc.c_surfaces, 3);
	// What the restore leaves.
	EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(backEnd.glStateBits, 0);
	EXPECT_EQ(backEnd.currentTextureUnit, 0);
}

// Having nothing to draw is a success and not a refusal: the view is still claimed, with zero
// counts.
TEST_F(SharedGuiGLTest, AnEmptyRootViewDrawsNothingAndClaimsZeroPasses) {
	viewDef_s &view = RootView({});
	classicGuiDomainView_s *record = Prepare(view);
	ASSERT_NE(record, nullptr);
	ASSERT_TRUE(record->head.ready);
	EXPECT_TRUE(RB_DrawSharedGuiView(&view));
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CGD_CLAIM_DRAW_PASSES], 0);
	EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][CGD_CLAIM_NOOP_PASSES], 0);
}

// By the time coverage is refused the draw calls have been issued, so the answer must remain true;
// false would say the view was turned away undrawn.
TEST_F(SharedGuiGLTest, ACoverageRefusalAfterDrawingWarnsAndStillAnswersDrawn) {
	viewDef_s &view = RootView({Surface(&one)});
	ASSERT_NE(Prepare(view), nullptr);
	rbSharedGuiGLRecordOwned = [](const viewDef_s *, int, int32_t, int32_t) { return false; };
	EXPECT_TRUE(RB_DrawSharedGuiView(&view));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	EXPECT_TRUE(Common().Warned("RB_DrawSharedGuiView: GL ownership coverage rejected after committed draw"))
	    << Common().WarningLines();
}

// With no target or the scene target current, the companion must be null. With any other target
// current, the companion must be that same target.
TEST(SharedDomainTarget, ForeignTargetsNeedThemselvesAsCompanion) {
	kaRenderTexture *const scene = rbSceneRenderTexture;
	// The integers supply two distinct addresses to stand for targets.
	static int a, b;
	kaRenderTexture *foreign = reinterpret_cast<kaRenderTexture *>(&a);
	kaRenderTexture *other = reinterpret_cast<kaRenderTexture *>(&b);
	rbSceneRenderTexture = other;
	const struct {
		kaRenderTexture *current, *companion;
		bool allowed;
	} cases[] = {{nullptr, nullptr, true},  {nullptr, foreign, false}, {other, nullptr, true},
	             {other, other, false},     {foreign, foreign, true},  {foreign, nullptr, false},
	             {foreign, other, false}};
	for (const auto &c : cases) {
		backEnd.currentRenderTargets[0] = c.current;
		backEnd.currentRenderTargets[1] = c.companion;
		// EXPECT lets the loop finish, so the globals below are reset even when a row fails.
		EXPECT_EQ(RB_SharedDomainTargetAllowed(), c.allowed);
	}
	backEnd.currentRenderTargets[0] = backEnd.currentRenderTargets[1] = nullptr;
	rbSceneRenderTexture = scene;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
