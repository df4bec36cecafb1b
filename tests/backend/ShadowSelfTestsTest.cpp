#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/BackEndFixture.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ShadowSelfTestsTest : public BackEndTest {
protected:
	void TearDown() override {
		rb_probeAtlasSelfTestPlacementHook = nullptr;
		BackEndTest::TearDown();
	}
};

// Without a modern context the probe atlas's test checks packing and slot choice alone; a cell
// moved onto another or out of the atlas fails it with the slot and face named.
TEST_F(ShadowSelfTestsTest, ProbeAtlasSelfTestChecksPackingAndSlotChoice) {
	struct row_t {
		void (*hook)(int slot, modernSpecularProbeAtlasPlacement_s &p);
		bool passes;
		const char *text;
	};
	const row_t rows[] = {
	    {nullptr, true, "RendererSpecularProbeAtlas self-test passed (entries=8 faces=6 atlas=2048 face=256)\n"},
	    {[](int slot, modernSpecularProbeAtlasPlacement_s &p) {
		     if (slot == 3) {
			     p.faceRects[2][0] = (0.5f) / MSPA_ATLAS_SIZE;
			     p.faceRects[2][1] = (0.5f) / MSPA_ATLAS_SIZE;
		     }
	     },
	     false, "RendererSpecularProbeAtlas self-test failed: slot 3 face 2 overlaps slot 0 face 0\n"},
	    {[](int slot, modernSpecularProbeAtlasPlacement_s &p) {
		     if (slot == 7) {
			     p.faceRects[5][0] = 0.95f;
		     }
	     },
	     false, "RendererSpecularProbeAtlas self-test failed: slot 7 face 5 escaped packing\n"},
	    {[](int slot, modernSpecularProbeAtlasPlacement_s &p) {
		     if (slot == 1) {
			     p.faceCells[0] = 0;
		     }
	     },
	     false, "RendererSpecularProbeAtlas self-test failed: slot 1 face 0 escaped packing\n"},
	};
	for (const row_t &row : rows) {
		Common().Clear();
		rb_probeAtlasSelfTestPlacementHook = row.hook;
		EXPECT_EQ(RendererSpecularProbeAtlas_RunSelfTest(), row.passes) << row.text;
		EXPECT_EQ(Common().Output(), row.text);
	}
	EXPECT_EQ(recGL::Count("glGenTextures"), 0); // no modern context: no pixel transfer
}

// Without scene packets the projected diagnostic runs its unit tests, the point-face bounds test
// among them, and passes as unavailable.
TEST_F(ShadowSelfTestsTest, ProjectedDiagnosticWithoutThePlannerRunsItsUnitTestsAndPassesAsUnavailable) {
	ASSERT_FALSE(RendererBootstrap_GetState()->featureSet.scenePackets);
	Common().Clear();
	EXPECT_TRUE(RendererShadowProjectedDiagnostic_RunSelfTest()) << Common().Output();
	const std::string out = Common().Output();
	const size_t bounds = out.find("Point-face bounds self-test passed: 960 affine cases, ");
	ASSERT_NE(bounds, std::string::npos) << out;
	EXPECT_GT(std::atoi(out.c_str() + bounds + std::strlen("Point-face bounds self-test passed: 960 affine cases, ")),
	          0);
	EXPECT_NE(out.find("RendererShadowProjectedDiagnostic self-test passed (planner unavailable)\n"), std::string::npos)
	    << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
