// The interaction domain's stencil index choice against the stencil shadow pass itself: for random
// volumes, lights and external-shadow modes, the index count and the external flag the domain
// records are the ones the pass draws with (two draws of the count when it preloads the caps,
// one when the volume is external).

#include <random>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Feeds one hand-built shadow surface through both the domain's index choice and the real stencil
// pass, then compares them through the draw calls the recording GL layer kept. The fixture owns
// the surface, its light and its view, and SetUp links them by pointer, so a case only rewrites
// counts and flags in place. Vertex and index contents stay zero, since only index counts are
// compared.
class ClassicInteractionShadowIndexTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		tr.backEndRenderer = BACKEND_ARB2;
		tr.backEndUsesARB2Programs = true;
		tr.stencilIncr = GL_INCR_WRAP;
		tr.stencilDecr = GL_DECR_WRAP;
		glConfig.hasVertexPrograms = true;
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts);
		tri.numVerts = 4;
		tri.indexes = indexes;
		tri.shadowCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = &space;
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
	}
	// The test leaves a random mode in the cvar, so it is set to 1 again here.
	void TearDown() override {
		cvarSystem->SetCVarInteger("r_useExternalShadows", 1);
		BackEndTest::TearDown();
	}

	// Sixty is the largest count a case can ask for, 3 * 20.
	glIndex_t indexes[60] = {};
	shadowCache_s verts[4] = {};
	vertCache_s cache{};
	srfTriangles_s tri{};
	viewEntity_s space;
	drawSurf_s surf{};
	viewDef_s view;
	viewLight_s light;
};

TEST_F(ClassicInteractionShadowIndexTest, TheDomainsChoiceIsWhatTheStencilPassDraws) {
	// A fixed seed and a plain modulo give the same cases on each run; an extra draw from the
	// generator shifts all later ones.
	std::mt19937 rng(21104);
	auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
	int externals = 0, zero = 0;
	for (int i = 0; i < 10000; i++) {
		const int mode = below(3);
		const int k = 1 + below(20);
		tri.numIndexes = 3 * k;
		// With k = 5 the full count is 15; a quarter of the cases repeat it, the others take a
		// multiple of 3 from 0 to 15. The two reduced counts are drawn independently, so either
		// may be the larger.
		tri.numIndexesWithoutFrontCaps = below(4) == 0 ? 3 * k : 3 * below(k + 1);
		tri.numIndexesWithoutCaps = below(4) == 0 ? 3 * k : 3 * below(k + 1);
		tri.capPlaneBits = static_cast<uint32_t>(below(128));
		surf.surfFlags = below(2);
		light.eyeInsideVolume = below(3) == 0;
		light.nearShadowPlanes = below(64);
		cvarSystem->SetCVarInteger("r_useExternalShadows", mode);

		const classicInteractionShadowIndexChoice_s ours = R_ClassicInteractionDomain_ChooseShadowIndexes(
			mode, (surf.surfFlags & 1) != 0, light.eyeInsideVolume, static_cast<int>(tri.capPlaneBits),
			light.nearShadowPlanes, tri.numIndexes, tri.numIndexesWithoutFrontCaps, tri.numIndexesWithoutCaps);
		// Drops the previous case's calls, so that only this pass's draws are read.
		recGL::Clear();
		RB_StencilShadowPass(&surf);
		std::vector<int64_t> draws;
		for (const recGLCall_t &c : recGL::Named("glDrawElements")) {
			draws.push_back(c.Int(1));
		}
		SCOPED_TRACE(testing::Message() << "case " << i << " mode " << mode << " flag " << surf.surfFlags
		                                << " inside " << light.eyeInsideVolume << " caps " << tri.capPlaneBits
		                                << " planes " << light.nearShadowPlanes << " counts " << tri.numIndexes << "/"
		                                << tri.numIndexesWithoutFrontCaps << "/" << tri.numIndexesWithoutCaps);
		// With nothing to draw, the pass may issue no calls or empty ones; the external flag is
		// not compared.
		if (ours.count == 0) {
			zero++;
			for (int64_t d : draws) {
				ASSERT_EQ(d, 0);
			}
			continue;
		}
		// A count of 12 gives {12} when external, else {12, 12}.
		const std::vector<int64_t> want(ours.external ? 1 : 2, ours.count);
		ASSERT_EQ(draws, want);
		externals += ours.external ? 1 : 0;
	}
	// Guards against a run that passes without reaching the external and empty cases.
	EXPECT_GT(externals, 1000);
	EXPECT_GT(zero, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
