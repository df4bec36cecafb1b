#include <gtest/gtest.h>

#include <string>

#include "backend/BackEndFixture.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"
#include "renderer/shadows/selftests/ShadowSelfTests.h"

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
	    {nullptr, true, ""},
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

} // namespace
