// The stencil shadow pass over the recording layer: which indexes of a volume each external-shadow
// mode draws, whether the depth-fail preload runs, the faces two-sided drawing gives each
// operation (swapped in a mirror view), and the light origin the shadow program gets per space.

#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class StencilShadowTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		tr.backEndRenderer = BACKEND_ARB2;
		tr.backEndUsesARB2Programs = true;
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		glConfig.hasVertexPrograms = true;
		for (int i = 0; i < 30; i++) {
			indexes[i] = i % 4;
		}
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 4;
		tri.numIndexes = 30;
		tri.numIndexesWithoutFrontCaps = 24;
		tri.numIndexesWithoutCaps = 18;
		tri.indexes = indexes;
		tri.shadowCacheEntry = &cache;
		space.modelMat[12] = 100.0f; // the space sits 100 along x
		surf.triangles = &tri;
		surf.entity = &space;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		light.globalOrigin = kaVec3(110.0f, 20.0f, 30.0f);
	}
	void TearDown() override {
		cvarSystem->SetCVarInteger("r_useExternalShadows", 1);
		cvarSystem->SetCVarBool("r_useTwoSidedStencil", true);
		BackEndTest::TearDown();
	}
	static std::vector<int64_t> DrawCounts() {
		std::vector<int64_t> out;
		for (const recGLCall_t &c : recGL::Named("glDrawElements")) {
			out.push_back(c.Int(1));
		}
		return out;
	}

	glIndex_t indexes[30] = {};
	shadowCache_s verts[4] = {};
	vertCache_s cache{};
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf{};
	viewDef_s view;
	viewLight_s light;
};

TEST_F(StencilShadowTest, TheExternalShadowModesPickTheIndexCountsAndThePreloadAsOneTable) {
	struct row_t {
		const char *name;
		int mode;
		bool viewInsideShadow;
		bool eyeInsideLight;
		uint32_t capPlaneBits;
		int nearShadowPlanes;
		int withoutCaps;
		std::vector<int64_t> draws; // two-sided: the preload's, then the depth pass's
	};
	const row_t rows[] = {
	    {"mode 0 draws every index", 0, false, false, 0, 0, 18, {30, 30}},
	    {"mode 2 draws the sides with the preload", 2, false, false, 0, 0, 18, {18, 18}},
	    {"outside the volume: sides only", 1, false, false, 0, 0, 18, {18}},
	    {"a near plane seen: the rear caps too", 1, true, false, 2, 6, 18, {24}},
	    {"no near plane seen: sides only", 1, true, false, 2, 4, 18, {18}},
	    {"eye inside the light", 1, true, true, 2, 63, 18, {30, 30}},
	    {"caps always needed", 1, true, false, 0x42, 6, 18, {30, 30}},
	    {"a volume without caps is never external", 1, false, false, 0, 0, 30, {30, 30}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarInteger("r_useExternalShadows", row.mode);
		surf.surfFlags = row.viewInsideShadow ? 1 : 0;
		light.eyeInsideVolume = row.eyeInsideLight;
		light.nearShadowPlanes = row.nearShadowPlanes;
		tri.capPlaneBits = row.capPlaneBits;
		tri.numIndexesWithoutCaps = row.withoutCaps;
		recGL::Clear();
		RB_StencilShadowPass(&surf);
		EXPECT_EQ(DrawCounts(), row.draws);
		EXPECT_EQ(recGL::Count("glStencilOpSeparate"), 2 * int(row.draws.size()));
	}
}

// The pass draws without texture coordinates and leaves the array as it found it: the interaction
// passes keep it off, and turning it back on would leave it pointing at an earlier surface's
// vertexes for the next draw to fetch past their end.
TEST_F(StencilShadowTest, TheTextureCoordinateArrayIsOffForThePassAndLeftAsFound) {
	for (const bool before : {false, true}) {
		SCOPED_TRACE(before);
		if (before) {
			glEnableClientState(GL_TEXTURE_COORD_ARRAY);
		} else {
			glDisableClientState(GL_TEXTURE_COORD_ARRAY);
		}
		recGL::Clear();
		RB_StencilShadowPass(&surf);
		EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY) == GL_TRUE, before);
		// Off before the first volume is drawn.
		const recGLCalls calls = recGL::Named({"glDisableClientState", "glDrawElements"});
		ASSERT_GE(calls.size(), 2u);
		EXPECT_EQ(calls[0], (recGLCall_t{"glDisableClientState", {GL_TEXTURE_COORD_ARRAY}}));
		EXPECT_STREQ(calls[1].name, "glDrawElements");
	}
}

TEST_F(StencilShadowTest, TwoSidedDrawingGivesTheViewerFacingSideTheIncrementUnlessMirrored) {
	cvarSystem->SetCVarInteger("r_useExternalShadows", 0);
	const std::vector<recGLCall_t> plain = {
	    {"glStencilOpSeparate", {GL_BACK, GL_KEEP, GL_DECR_WRAP, GL_DECR_WRAP}},
	    {"glStencilOpSeparate", {GL_FRONT, GL_KEEP, GL_INCR_WRAP, GL_INCR_WRAP}},
	    {"glStencilOpSeparate", {GL_BACK, GL_KEEP, GL_KEEP, GL_INCR_WRAP}},
	    {"glStencilOpSeparate", {GL_FRONT, GL_KEEP, GL_KEEP, GL_DECR_WRAP}}};
	for (bool mirrored : {false, true}) {
		SCOPED_TRACE(mirrored);
		view.mirrored = mirrored;
		recGL::Clear();
		RB_StencilShadowPass(&surf);
		std::vector<recGLCall_t> want = plain;
		if (mirrored) {
			for (recGLCall_t &c : want) {
				c.args[0] = c.Int(0) == GL_BACK ? GL_FRONT : GL_BACK;
			}
		}
		EXPECT_EQ(recGL::Named("glStencilOpSeparate"), want);
		// The light origin in the space's own coordinates, with w 0.
		EXPECT_EQ(recGL::Named("glProgramEnvParameter4fARB"),
		          (recGLCalls{{"glProgramEnvParameter4fARB", {GL_VERTEX_PROGRAM_ARB, 4, 10.0, 20.0, 30.0, 0.0}}}));
		EXPECT_EQ(recGL::Named("glStencilFunc").back(), (recGLCall_t{"glStencilFunc", {GL_GEQUAL, 128, 255}}));
	}
	// Without wrapping operations the volumes are drawn one side at a time, each side twice.
	tr.stencilIncr = GL_INCR;
	tr.stencilDecr = GL_DECR;
	backEnd.faceCulling = CULL_UNKNOWN;
	view.mirrored = false;
	recGL::Clear();
	RB_StencilShadowPass(&surf);
	EXPECT_EQ(recGL::Count("glStencilOpSeparate"), 0);
	EXPECT_EQ(recGL::Named({"glStencilOp", "glCullFace"}),
	          (recGLCalls{{"glStencilOp", {GL_KEEP, GL_DECR, GL_DECR}},
	                      {"glCullFace", {GL_FRONT}},
	                      {"glStencilOp", {GL_KEEP, GL_INCR, GL_INCR}},
	                      {"glCullFace", {GL_BACK}},
	                      {"glStencilOp", {GL_KEEP, GL_KEEP, GL_INCR}},
	                      {"glCullFace", {GL_FRONT}},
	                      {"glStencilOp", {GL_KEEP, GL_KEEP, GL_DECR}},
	                      {"glCullFace", {GL_BACK}},
	                      {"glCullFace", {GL_FRONT}},
	                      {"glStencilOp", {GL_KEEP, GL_KEEP, GL_KEEP}}}));
	EXPECT_EQ(DrawCounts(), (std::vector<int64_t>{30, 30, 30, 30}));
}

TEST_F(StencilShadowTest, TheDepthBoundsTestTakesEachVolumesDepthRangeClampedAndNeverInverted) {
	glConfig.hasDepthBounds = true;
	struct row_t {
		float zmin, zmax, lo, hi;
	};
	const row_t rows[] = {{0.25f, 0.75f, 0.25f, 0.75f}, {-0.5f, 2.0f, 0.0f, 1.0f}, {0.7f, 0.3f, 0.7f, 0.7f}};
	for (const row_t &row : rows) {
		surf.clipRect.depthMin = row.zmin;
		surf.clipRect.depthMax = row.zmax;
		recGL::Clear();
		RB_StencilShadowPass(&surf);
		EXPECT_EQ(recGL::Named("glDepthBoundsEXT"), (recGLCalls{{"glDepthBoundsEXT", {row.lo, row.hi}}}));
		int enables = 0, disables = 0;
		for (const recGLCall_t &c : recGL::Named({"glEnable", "glDisable"})) {
			if (c.Int(0) == GL_DEPTH_BOUNDS_TEST_EXT) {
				(std::string(c.name) == "glEnable" ? enables : disables)++;
			}
		}
		EXPECT_EQ(enables, 1);
		EXPECT_EQ(disables, 1);
		EXPECT_FALSE(glIsEnabled(GL_DEPTH_BOUNDS_TEST_EXT));
	}
	// Without the test the ranges are not loaded.
	cvarSystem->SetCVarBool("r_useDepthBoundsTest", false);
	recGL::Clear();
	RB_StencilShadowPass(&surf);
	EXPECT_EQ(recGL::Count("glDepthBoundsEXT"), 0);
	cvarSystem->SetCVarBool("r_useDepthBoundsTest", true);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
