// The shader passes on the recording layer: which stages draw and with which units, where the
// list walk stops and what it copies, the soft-particle contract and the surface predicates.

#include <GL/glew.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace shaderpassestest {

// Registers: 0 one, 1 zero, 2 to 5 the stage colour.
struct sptSurface_t : quadTriangles_t {
	// The constructor gives Wire the addresses of this material and of the registers, and the
	// tests go on changing both afterwards. Use the struct in place: the surface in a copy would
	// still refer to the members of the first object.
	kaMaterial material;
	// White with alpha 1 is the starting colour, so a stage draws unless a row changes something.
	// A row turns a stage off by pointing conditionRegister at register 1, which holds 0.
	float registers[6] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
	drawSurf_s surf{};

	// The default sort of 2.0 lands in the decal range of the predicate test below. Tests that
	// need another pass give their own value, such as 5.0 for a soft particle or 100.0 for
	// post-process.
	explicit sptSurface_t(const viewEntity_s *space, float sort = 2.0f) {
		material.coverage = COVERAGE_OPAQUE;
		material.sort = sort;
		Wire(surf, space, &material, registers);
	}
	~sptSurface_t() { material.FreeData(); }
	// Adds a stage and ties its red, green, blue and alpha to registers 2, 3, 4 and 5, the ones
	// Color writes. All stages of a surface therefore share one colour, and Color may be called
	// before or after Stage. The reference lets a row change further fields in the same statement.
	shaderStage_t &Stage(kaImage *image, int blend) {
		shaderStage_t &stage = MaterialBuilder(material).AddStage(image);
		stage.drawStateBits = blend;
		for (int i = 0; i < 4; i++) {
			stage.colorRegisters[i] = 2 + i;
		}
		return stage;
	}
	void Color(float r, float g, float b, float a) {
		registers[2] = r;
		registers[3] = g;
		registers[4] = b;
		registers[5] = a;
	}
};

// With one, one the source is added as it is, so black leaves the target unchanged whatever its
// alpha.
const int SPT_ADD = GLS_SRC_ONE | GLS_DST_ONE;
// Here the source is weighted by its alpha, so alpha 0 leaves the target unchanged even when the
// colour is white.
const int SPT_BLEND = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;

class ShaderPassesTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// The edges are inclusive: 639 and 479 describe a view of 640 by 480, the size of the
		// image made in the walk test.
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		view.entities = &world;
		backEnd.viewDef = &view;
		stageImage.texnum = 77;
		// The renderer choice lives in the global tr, so it is kept here and put back in TearDown
		// for the tests that follow.
		savedRenderer = tr.backEndRenderer;
		tr.backEndRenderer = BACKEND_ARB2;
	}
	void TearDown() override {
		tr.backEndRenderer = savedRenderer;
		// The walk test leaves r_skipPostProcess on and the predicate test changes r_skipDecals
		// per row. Both are global, so they are cleared here, which also covers a test that ends
		// early.
		r_skipPostProcess.SetBool(false);
		r_skipDecals.SetBool(false);
		BackEndImagesTest::TearDown();
	}
	// Selections of texture unit 1.
	static int SptUnit1Selections() {
		int n = 0;
		// A selection may be recorded under the core or the ARB name, so both are counted. The
		// comparison yields 0 or 1 and is added directly.
		for (const recGLCall_t &call : recGL::Named({"glActiveTexture", "glActiveTextureARB"})) {
			n += call.Int(0) == GL_TEXTURE1;
		}
		return n;
	}
	// The arguments of glTexEnvi are target, name and value, hence indices 1 and 2. A match says
	// that the value was set at some point since the last Clear, not on which unit.
	static bool SptHasTexEnv(int pname, int value) {
		for (const recGLCall_t &call : recGL::Named("glTexEnvi")) {
			if (call.Int(1) == pname && call.Int(2) == value) {
				return true;
			}
		}
		return false;
	}

	viewEntity_s world{};
	viewDef_s view{};
	kaImage stageImage{"spt_stage"};
	int32_t savedRenderer = BACKEND_ARB2;
};

// Each row builds its own surface, runs the walk over that single surface and compares the
// recorded calls with the row. The walk returns 1 in all rows, even where nothing is drawn,
// because it reports surfaces walked and not stages drawn.
TEST_F(ShaderPassesTest, EachStageDrawsOrIsSkippedWithTheUnitsItNeeds) {
	struct row_t {
		const char *name;
		std::function<void(sptSurface_t &, kaImage *)> setup;
		// Counts glDrawElements calls, one for each stage that draws, so the row with two stages
		// expects 2.
		int draws;
		bool unit1;          // the constant-colour combine on unit 1
		bool inverse;        // the inverse-modulate combine on unit 0
		bool colorArray;
	};
	const row_t rows[] = {
	    {"plain stage", [](sptSurface_t &s, kaImage *i) { s.Stage(i, 0); }, 1, false, false, false},
	    {"additive black draws nothing",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, SPT_ADD);
		     // Alpha is left at 1 to show that it does not save a black additive stage.
		     s.Color(0, 0, 0, 1);
	     },
	     0, false, false, false},
	    {"additive with one channel draws",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, SPT_ADD);
		     // The reverse case: a single channel at 0.1 is enough to draw, although alpha is 0.
		     s.Color(0, 0, 0.1f, 0);
	     },
	     1, false, false, false},
	    {"blended alpha 0 draws nothing",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, SPT_BLEND);
		     s.Color(1, 1, 1, 0);
	     },
	     0, false, false, false},
	    {"blend zero, one is skipped", [](sptSurface_t &s, kaImage *i) { s.Stage(i, GLS_SRC_ZERO | GLS_DST_ONE); }, 0,
	     false, false, false},
	    {"condition off", [](sptSurface_t &s, kaImage *i) { s.Stage(i, 0).conditionRegister = 1; }, 0, false, false,
	     false},
	    {"not ambient",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0);
		     s.material.stages[0].lighting = STAGE_DIFFUSE;
	     },
	     0, false, false, false},
	    {"refraction render map", [](sptSurface_t &s, kaImage *i) { s.Stage(i, 0).texture.dynamic = DYNAMIC_REFRACTION_RENDER; },
	     0, false, false, false},
	    {"vertex colour, white, touches no unit 1",
	     [](sptSurface_t &s, kaImage *i) { s.Stage(i, 0).vertexColor = VERTEX_COLOR_MODULATE; }, 1, false, false, true},
	    {"vertex colour, tinted, multiplies on unit 1",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0).vertexColor = VERTEX_COLOR_MODULATE;
		     // The texture, the vertex colour and this tint must all be multiplied, which takes a
		     // second combine on unit 1. In the row before, the tint is white and would change
		     // nothing, so that unit is left alone.
		     s.Color(0.5f, 0.25f, 1, 1);
	     },
	     1, true, false, true},
	    {"inverse vertex colour",
	     [](sptSurface_t &s, kaImage *i) { s.Stage(i, 0).vertexColor = VERTEX_COLOR_INVERSE_MODULATE; }, 1, false, true,
	     true},
	    // The decal's own stream carries the colour: no unit 1 even when tinted.
	    {"per-stage colour stream",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0).vertexColor = VERTEX_COLOR_MODULATE;
		     s.Color(0.5f, 0.5f, 0.5f, 1);
		     // Both objects are static because the surface keeps the address of the stream after
		     // this setup function has returned, and the draw happens later.
		     static unsigned char colors[64];
		     static vertCache_s stream{};
		     stream.clientMemory = colors;
		     s.surf.stageColorCache = &stream;
		     s.surf.stageColorCount = 1;
		     s.surf.stageColorStride = 16;
	     },
	     1, false, false, true},
	    {"no ambient cache",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0);
		     s.tri.vertexCacheEntry = nullptr;
	     },
	     0, false, false, false},
	    {"portal sky",
	     [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0);
		     s.material.portalSky = true;
	     },
	     0, false, false, false},
	    {"two stages", [](sptSurface_t &s, kaImage *i) {
		     s.Stage(i, 0);
		     // The colour is still white, so the additive stage is not dropped and adds the second
		     // draw.
		     s.Stage(i, SPT_ADD);
	     },
	     2, false, false, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		sptSurface_t s(&world);
		row.setup(s, &stageImage);
		drawSurf_s *list[1] = {&s.surf};
		// The rows share one entity. Clearing the current space keeps a row from starting with the
		// space the previous row left behind.
		backEnd.currentSpace = nullptr;
		// The message searched for at the end of the row must come from this row. Without the
		// clear, the text printed for the missing cache would still be found in the portal sky
		// row.
		Common().prints.clear();
		// Cleared last, just before the walk, so that calls made during setup are not counted.
		recGL::Clear();
		EXPECT_EQ(RB_STD_DrawShaderPasses(list, 1, nullptr), 1);
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		// The walk's own unbind of unit 1 is the one selection every row has.
		EXPECT_EQ(SptUnit1Selections() > 1, row.unit1);
		// The constant colour is set through glTexEnvfv, so this call must appear exactly in the
		// rows that use the combine on unit 1.
		EXPECT_EQ(recGL::Count("glTexEnvfv") > 0, row.unit1);
		EXPECT_EQ(SptHasTexEnv(GL_OPERAND1_RGB_ARB, GL_ONE_MINUS_SRC_COLOR), row.inverse);
		int colorArrays = 0;
		for (const recGLCall_t &call : recGL::Named("glEnableClientState")) {
			colorArrays += call.Int(0) == GL_COLOR_ARRAY;
		}
		EXPECT_EQ(colorArrays > 0, row.colorArray);
		if (row.colorArray) {
			// And off again for the next stage.
			int off = 0;
			for (const recGLCall_t &call : recGL::Named("glDisableClientState")) {
				off += call.Int(0) == GL_COLOR_ARRAY;
			}
			// Comparing the two counts catches an array left enabled, which would make the next
			// stage read vertex colours it did not ask for.
			EXPECT_EQ(off, colorArrays);
		}
		const bool noCache = s.tri.vertexCacheEntry == nullptr;
		// Checked in both directions: the message must appear when the cache entry is null and
		// must be absent in the other rows.
		EXPECT_EQ(Common().Output().find("RB_T_RenderShaderPasses: !tri->ambientCache\n") != std::string::npos, noCache);
	}
}

// Two surfaces are used, an opaque one with sort 2.0 and a post-process one with sort 100.0. The
// return value shows where the walk stopped: 1 means that it ended before the second surface, 2
// that it got through the list.
TEST_F(ShaderPassesTest, TheWalkStopsAtAnUncopiedPostProcessSurfaceAndCopiesOnlyWhatIsRead) {
	kaImageOpts opts;
	opts.format = FMT_RGBA8;
	opts.width = 640;
	opts.height = 480;
	opts.numLevels = 1;
	kaImage *foreignColor = registry.ScratchImage("_sptForeign", &opts, TF_LINEAR, TR_CLAMP, TD_DEFAULT);
	kaRenderTexture foreign(foreignColor, nullptr);
	// The scene target draws into the copies' own images, so a copy it asks for only marks them
	// copied: the marks show which copies the walk asked for.
	kaRenderTexture scene(globalImages->currentRenderImage, globalImages->currentDepthImage);
	// This global now points at a local object, so it has to be reset before the test returns.
	rbSceneRenderTexture = &scene;
	struct row_t {
		const char *name;
		std::function<void(sptSurface_t &, sptSurface_t &, kaImage *)> setup;
		bool postFirst;  // the list is the post-process surface alone
		bool rejectAll;
		bool preCopied;
		bool foreignTarget;
		// Surfaces refused by the filter still count as walked, which is why the row that rejects
		// all expects 2 walked and 0 drawn.
		int walked;
		int draws;
		bool renderCopied;
		bool depthCopied;
	};
	const auto plain = [](sptSurface_t &o, sptSurface_t &p, kaImage *i) {
		o.Stage(i, 0);
		p.Stage(i, 0);
	};
	const row_t rows[] = {
	    {"post-process surface without a copy stops the walk", plain, false, false, false, false, 1, 1, false, false},
	    {"with the copy made it draws", plain, false, false, true, false, 2, 2, true, false},
	    {"a filter taking nothing walks the whole list", plain, false, true, false, false, 2, 0, false, false},
	    // The opaque surface reads the current render: its copy lets the post-process surface draw too.
	    {"needCurrentRender copies before drawing",
	     [](sptSurface_t &o, sptSurface_t &p, kaImage *i) {
		     o.Stage(i, 0);
		     p.Stage(i, 0);
		     // The flag is on the opaque surface, which comes first. The copy made for it is still
		     // marked when the walk reaches the post-process surface, so both draw.
		     o.material.materialFlags = MTL_NEEDS_CURRENT_RENDER;
	     },
	     false, false, false, false, 2, 2, true, false},
	    {"a post-process list copies the render", plain, true, false, false, false, 1, 1, true, false},
	    {"and the depth when a stage reads it",
	     [](sptSurface_t &, sptSurface_t &p, kaImage *) { p.Stage(globalImages->currentDepthImage, 0); }, true, false,
	     false, false, 1, 1, true, true},
	    // Another pass's target: nothing is copied out of it, yet the surfaces draw.
	    {"a foreign target is never copied from",
	     [](sptSurface_t &, sptSurface_t &p, kaImage *) { p.Stage(globalImages->currentDepthImage, 0); }, true, false,
	     false, true, 1, 1, true, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		sptSurface_t opaque(&world, 2.0f), post(&world, 100.0f);
		row.setup(opaque, post, &stageImage);
		drawSurf_s *list[2] = {&opaque.surf, &post.surf};
		// Skipping the first entry makes the list start with the post-process surface. The walk
		// then makes the copy itself, where the same surface later in the list would stop it.
		drawSurf_s **first = row.postFirst ? list + 1 : list;
		const int count = row.postFirst ? 1 : 2;
		// The marks outlive a walk, so both are set for each row. Otherwise a copy made in one row
		// would let the next one pass its post-process surface.
		backEnd.currentRenderCopied = row.preCopied;
		backEnd.currentDepthCopied = 0;
		backEnd.currentRenderTargets[0] = row.foreignTarget ? &foreign : &scene;
		recGL::Clear();
		// The cast is needed because a lambda and nullptr have no common type for the conditional
		// operator. The filter returns false for all surfaces.
		const int walked =
		    RB_STD_DrawShaderPasses(first, count, row.rejectAll ? static_cast<rbDrawSurfFilter_t>([](const drawSurf_s *) { return false; }) : nullptr);
		EXPECT_EQ(walked, row.walked);
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		EXPECT_EQ(backEnd.currentRenderCopied != 0, row.renderCopied);
		EXPECT_EQ(backEnd.currentDepthCopied != 0, row.depthCopied);
		// The render mark is set in this row too, so the mark alone does not prove that pixels
		// were copied. The check therefore looks for the GL calls that could do it: two texture
		// copies and the framebuffer blit.
		if (row.foreignTarget) {
			EXPECT_EQ(recGL::Count("glCopyTexSubImage2D") + recGL::Count("glCopyTexImage2D") +
			              recGL::Count("glBlitFramebuffer"),
			          0);
		}
		// The targets are local to this test, so the back end must not keep a pointer to one of
		// them.
		backEnd.currentRenderTargets[0] = nullptr;
	}
	rbSceneRenderTexture = nullptr;
	// Skipped post-process surfaces walk nothing.
	sptSurface_t post(&world, 100.0f);
	post.Stage(&stageImage, 0);
	drawSurf_s *only[1] = {&post.surf};
	r_skipPostProcess.SetBool(true);
	// The last row leaves the render marked as copied. It is cleared so that the final check can
	// show that a skipped list does not ask for a copy either.
	backEnd.currentRenderCopied = 0;
	recGL::Clear();
	EXPECT_EQ(RB_STD_DrawShaderPasses(only, 1, nullptr), 0);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	EXPECT_EQ(backEnd.currentRenderCopied, 0);
}

// Starts from a stage that meets the contract and breaks one condition at a time. The predicate is
// asked directly and nothing is drawn.
TEST_F(ShaderPassesTest, EachFailedSoftParticleConditionSendsTheStageDownTheStandardPath) {
	// Only the address matters, as a non-null mesh reference. Being static, it can be used by a
	// lambda that captures nothing.
	static int packedMesh;
	const std::function<void(sptSurface_t &, viewEntity_s &)> breaks[] = {
	    [](sptSurface_t &s, viewEntity_s &) { s.surf.surfFlags = 0; },
	    [](sptSurface_t &s, viewEntity_s &) { s.tri.modeFlag = 0; },
	    [](sptSurface_t &s, viewEntity_s &) { s.tri.packedMeshRef = &packedMesh; },
	    [](sptSurface_t &s, viewEntity_s &) { s.surf.entity = nullptr; },
	    [](sptSurface_t &, viewEntity_s &e) { e.depthHackInView = true; },
	    [](sptSurface_t &, viewEntity_s &e) { e.modelDepthHack = 0.5f; },
	    [](sptSurface_t &s, viewEntity_s &) { MaterialBuilder(s.material).AddProgram(); },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.stages[0].lighting = STAGE_DIFFUSE; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.stages[0].hasAlphaTest = true; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.stages[0].texture.image = nullptr; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.stages[0].texture.texgen = TEXGEN_SCREEN; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.stages[0].drawStateBits = 0; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.sort = 2.0f; },
	    [](sptSurface_t &s, viewEntity_s &) { s.material.sort = 100.0f; },
	};
	// Index -1 is the control run with nothing broken, the only one expected to be supported. The
	// cast keeps the comparison signed: against an unsigned size, -1 would become a huge number
	// and the loop would never run.
	for (int b = -1; b < static_cast<int>(std::size(breaks)); b++) {
		SCOPED_TRACE(b);
		// The entity is new in each pass because two of the cases set a depth hack on it, which
		// would otherwise carry over.
		viewEntity_s space{};
		// Sort 5.0 is accepted. The last two cases move it to 2.0 and 100.0 to show that surfaces
		// on either side are refused.
		sptSurface_t s(&space, 5.0f);
		s.Stage(&stageImage, b == 0 ? SPT_ADD : SPT_BLEND);
		s.surf.surfFlags = drawSurf_s::DSF_EFFECT;
		s.tri.modeFlag = 1;
		if (b >= 0) {
			// Runs after the whole setup, since the first two cases clear the surface flag and the
			// mode flag set just above.
			breaks[b](s, space);
		}
		EXPECT_EQ(RB_SoftParticleStageContractSupported(&s.surf, s.material.GetStage(0)), b < 0);
	}
	// Power-of-two corrected coordinates and the additive blend are both accepted.
	viewEntity_s space{};
	sptSurface_t s(&space, 5.0f);
	s.Stage(&stageImage, SPT_ADD).texture.texgen = TEXGEN_POT_CORRECTION;
	s.surf.surfFlags = drawSurf_s::DSF_EFFECT;
	s.tri.modeFlag = 1;
	EXPECT_TRUE(RB_SoftParticleStageContractSupported(&s.surf, s.material.GetStage(0)));
}

TEST_F(ShaderPassesTest, PredicatesSortSurfacesBySortAndFlags) {
	struct row_t {
		const char *name;
		float sort;
		int flags;
		// A colour stream puts the surface in both passes: sort 6.0 alone gives the one after the
		// fog, and the stream adds the one before it. Skipping decals takes away only the added
		// one.
		bool stream;
		bool skipDecals;
		bool preFog, postFog, feedback;
	};
	const row_t rows[] = {
	    {"decal", 2.0f, 0, false, false, true, false, false},
	    {"decal with decals skipped", 2.5f, 0, false, true, false, false, false},
	    {"far", 3.0f, 0, false, true, true, false, false},
	    {"medium", 4.0f, 0, false, false, false, true, false},
	    {"post-process", 100.0f, 0, false, false, false, false, false},
	    {"colour stream", 6.0f, 0, true, false, true, true, false},
	    {"colour stream with decals skipped", 6.0f, 0, true, true, false, true, false},
	    {"reads the current render", 5.0f, MTL_NEEDS_CURRENT_RENDER, false, false, false, true, true},
	    {"subview", MATERIAL_SORT_SUBVIEW, 0, false, false, true, false, true},
	};
	static vertCache_s stream{};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		sptSurface_t s(&world, row.sort);
		s.Stage(&stageImage, 0);
		s.material.materialFlags = row.flags;
		s.surf.stageColorCache = row.stream ? &stream : nullptr;
		r_skipDecals.SetBool(row.skipDecals);
		EXPECT_EQ(RB_DrawSurfIsPreFogMaterialPass(&s.surf), row.preFog);
		EXPECT_EQ(RB_DrawSurfIsPostFogMaterialPass(&s.surf), row.postFog);
		EXPECT_EQ(RB_DrawSurfNeedsLegacyFeedback(&s.surf), row.feedback);
		// The two narrower predicates must equal the general one combined with the pass. With sort
		// 5.0 and the current render read, feedback is needed only after the fog; for the subview
		// row it is only before.
		EXPECT_EQ(RB_DrawSurfNeedsPreFogLegacyFeedback(&s.surf), row.feedback && row.preFog);
		EXPECT_EQ(RB_DrawSurfNeedsPostFogLegacyFeedback(&s.surf), row.feedback && row.postFog);
	}
	sptSurface_t none(&world);
	// A surface without a material must be answered with false instead of being read through the
	// null pointer.
	none.surf.surfMaterial = nullptr;
	EXPECT_FALSE(RB_DrawSurfIsPreFogMaterialPass(&none.surf));
	EXPECT_FALSE(RB_DrawSurfNeedsLegacyFeedback(&none.surf));
}

} // namespace shaderpassestest

namespace shaderpassesglsltest {

using shaderpassestest::sptSurface_t;

const char sptGlslVertex[] = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
const char sptGlslFragment[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";

// GLSL stages, linked on the recorders.
class ShaderPassesGLSLTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		glConfig.hasGlsl = true;
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 7;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		for (const char *name : {"glprogs/spt_many", "glprogs/smaa_edge"}) {
			// Each program needs a vertex and a fragment source, stored under the same base name
			// with different endings.
			fs.AddFile((std::string(name) + ".vs").c_str(), sptGlslVertex);
			fs.AddFile((std::string(name) + ".fs").c_str(), sptGlslFragment);
		}
		for (int i = 0; i < 12; i++) {
			names[i] = "sptMap" + std::to_string(i);
			// Names, locations and textures run in step: sptMap3 gets location 23 and texture 103,
			// so a mix-up between two maps would show in the recorded calls.
			recGL::State().uniformLocations[names[i]] = 20 + i;
			images[i].texnum = 100 + i;
		}
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		view.entities = &world;
		backEnd.viewDef = &view;
	}
	void TearDown() override {
		r_postAAStatePoisonTest.SetBool(false);
		// The programs are released while the file system and context generation they were loaded
		// under are still in place.
		RB_FreeBuiltinMaterialGLSLPrograms();
		// The global points into this fixture, so the earlier file system must be back before the
		// fixture is destroyed.
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		BackEndImagesTest::TearDown();
	}
	// Adds a stage and then a GLSL program with all twelve named images. The reference lets a test
	// reduce that setup, as the SMAA test does by setting the texture count to 0.
	newShaderStage_t &Program(sptSurface_t &s, const char *name) {
		MaterialBuilder builder(s.material);
		builder.AddStage();
		newShaderStage_t &program = builder.AddProgram();
		program.hasGlslProgram = true;
		std::strcpy(program.glslProgramName, name);
		program.numShaderTextures = 12;
		for (int i = 0; i < 12; i++) {
			std::strcpy(program.shaderTextureNames[i], names[i].c_str());
			program.shaderTextureImages[i] = &images[i];
		}
		return program;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	std::string names[12];
	kaImage images[12] = {kaImage("spt0"), kaImage("spt1"), kaImage("spt2"),  kaImage("spt3"),
	                      kaImage("spt4"), kaImage("spt5"), kaImage("spt6"),  kaImage("spt7"),
	                      kaImage("spt8"), kaImage("spt9"), kaImage("spt10"), kaImage("spt11")};
	viewEntity_s world{};
	viewDef_s view{};
};

TEST_F(ShaderPassesGLSLTest, TheSMAAPoisonLineIsPrintedOncePerRun) {
	r_postAAStatePoisonTest.SetBool(true);
	const std::string line =
	    "PostAA state-poison validation active: dirtying active texture/client state before SMAA fullscreen draws.\n";
	// Cleared once before the loop and not inside it, so the count at the end covers all three
	// frames.
	Common().prints.clear();
	for (int frame = 0; frame < 3; frame++) {
		sptSurface_t s(&world, 100.0f);
		Program(s, "smaa_edge.fs").numShaderTextures = 0;
		drawSurf_s *list[1] = {&s.surf};
		// Marked again for each frame so that the post-process surface draws without a copy having
		// to be made first.
		backEnd.currentRenderCopied = 1;
		recGL::Clear();
		RB_STD_DrawShaderPasses(list, 1, nullptr);
		// The fullscreen strip, not the surface's elements.
		EXPECT_EQ(recGL::Count("glDrawArrays"), 1);
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	}
	size_t printed = 0;
	// Each search resumes one character after the start of the last match, so a second copy of the
	// line would be counted and the loop ends when none is left.
	for (size_t at = Common().Output().find(line); at != std::string::npos; at = Common().Output().find(line, at + 1)) {
		printed++;
	}
	EXPECT_EQ(printed, 1u) << Common().Output();
}

} // namespace shaderpassesglsltest

}  // namespace VELMOR_FILE_SCOPE
