// The modern path's console self-tests without a device: the cvar guard, each test stepping aside
// without the shader library, each test's first check failing with its own line, and every forced
// cvar read back unchanged after a test failed half-way.

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/plan/PlanFixture.h"
#include "renderer/modern/selftests/SelfTestFrame.h"
#include "renderer/system/RenderSystemLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace planFixture;

struct selfTestCase_s {
	const char *name;
	bool (*run)();
};

const selfTestCase_s selfTests[] = {
    {"RendererModernGLExecutor", RendererModernGLExecutor_RunSelfTest},
    {"RendererVisiblePath", RendererVisiblePath_RunSelfTest},
    {"RendererGBuffer", RendererGBuffer_RunSelfTest},
    {"RendererDeferredResolve", RendererDeferredResolve_RunSelfTest},
    {"RendererModernCompatibility", RendererModernCompatibility_RunSelfTest},
    {"RendererPassOwnership", RendererPassOwnership_RunSelfTest},
    {"RendererModernVisibility", RendererModernVisibility_RunSelfTest},
    {"RendererLowOverhead", RendererLowOverhead_RunSelfTest},
    {"RendererPBRVisible", RendererPBRVisible_RunSelfTest},
    {"RendererForwardPlus", RendererForwardPlus_RunSelfTest},
    {"RendererGpuDriven", RendererGpuDriven_RunSelfTest},
    {"RendererModernVisible", RendererModernVisible_RunSelfTest},
};

bool (*RunnerFor(const std::string &name))() {
	for (const selfTestCase_s &c : selfTests) {
		if (name == c.name) {
			return c.run;
		}
	}
	return nullptr;
}

// Every cvar a test of the path forces.
kaCVar *const forcedCVars[] = {&r_shadows,
                               &r_rendererOcclusion,
                               &r_rendererHiZ,
                               &r_rendererModernSubmit,
                               &r_rendererModernVisible,
                               &r_rendererModernDeferredDebug,
                               &r_rendererModernLightingParity,
                               &r_rendererModernOpaque,
                               &r_rendererModernDeferred,
                               &r_pbrMaterials,
                               &r_rendererModernQuality,
                               &r_rendererForwardPlus,
                               &r_rendererModernAutoPromote,
                               &r_rendererClusteredDecals};

class ModernSelfTestsTest : public PlanTest {
protected:
	void SetUp() override {
		PlanTest::SetUp();
		savedDefault = tr.defaultMaterial;
		tr.defaultMaterial = s.Material();
		features = rg_modernGLExecutorFeatures;
	}
	void TearDown() override {
		rg_modernSelfTestFailTest = nullptr;
		rg_modernSelfTestFailCheck = 0;
		rg_modernGLExecutorFeatures = features;
		tr.defaultMaterial = savedDefault;
		PlanTest::TearDown();
	}
	// Fails the test's check of that number for one run.
	std::string RunFailing(const char *name, int check, bool mustFail = true) {
		rg_modernSelfTestFailTest = name;
		rg_modernSelfTestFailCheck = check;
		Common().Clear();
		const bool passed = RunnerFor(name)();
		EXPECT_TRUE(!mustFail || !passed) << name << " " << check;
		rg_modernSelfTestFailTest = nullptr;
		return Common().Output();
	}

	const kaMaterial *savedDefault = nullptr;
	renderFeatureSet_s features{};
};

TEST_F(ModernSelfTestsTest, TheCVarGuardPutsBackWhatItForcedOnEveryWayOut) {
	ScopedCVar a(r_rendererForwardPlus, "0"), b(r_rendererModernDeferredDebug, "2");
	{
		rendererModernSelfTestCVars_t outer;
		outer.ForceBool(r_rendererForwardPlus, true);
		outer.ForceInteger(r_rendererModernDeferredDebug, 1);
		{
			// A nested guard saves what the outer one forced and puts that back.
			rendererModernSelfTestCVars_t inner;
			inner.ForceBool(r_rendererForwardPlus, false);
			inner.ForceInteger(r_rendererForwardPlus, 1);
			EXPECT_STREQ(r_rendererForwardPlus.GetString(), "1");
		}
		EXPECT_STREQ(r_rendererForwardPlus.GetString(), "1");
		// Forcing the same cvar again keeps the first saved value.
		outer.ForceInteger(r_rendererModernDeferredDebug, 3);
		EXPECT_EQ(r_rendererModernDeferredDebug.GetInteger(), 3);
	}
	EXPECT_STREQ(r_rendererForwardPlus.GetString(), "0");
	EXPECT_STREQ(r_rendererModernDeferredDebug.GetString(), "2");
}

// Without a ready library each test passes with its own line; the executor after its four
// contract tests.
TEST_F(ModernSelfTestsTest, WithoutAShaderLibraryEachTestStepsAsideWithItsLine) {
	SetLibrary(false);
	ScopedCVar opaque(r_rendererModernOpaque, "1"), deferred(r_rendererModernDeferred, "1"),
	    forward(r_rendererForwardPlus, "1"), visible(r_rendererModernVisible, "1");
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"RendererModernVisible", "RendererModernVisible self-test passed (shader library unavailable)\n"},
	    // The GPU-driven test asks the tier, not the library; a GL 3.3 tier lacks the feature.
	    {"RendererGpuDriven",
	     "RendererGpuDriven self-test passed (resources=0 compute=0 skipped=1 tier lacks GL43 GPU-driven features)\n"},
	    {"RendererVisiblePath", "RendererVisiblePath self-test passed (shader library unavailable)\n"},
	    {"RendererForwardPlus", "RendererForwardPlus self-test passed (shader library unavailable)\n"},
	    {"RendererGBuffer", "RendererGBuffer self-test passed (shader library unavailable)\n"},
	    {"RendererDeferredResolve", "RendererDeferredResolve self-test passed (shader library unavailable)\n"},
	    {"RendererModernCompatibility", "RendererModernCompatibility self-test passed (shader library unavailable)\n"},
	    {"RendererPBRVisible", "RendererPBRVisible self-test skipped: modern shader library unavailable\n"},
	    {"RendererLowOverhead", "RendererLowOverhead self-test passed (skipped=1 tier lacks GL45 low-overhead features)\n"},
	};
	for (const auto &[name, line] : cases) {
		Common().Clear();
		EXPECT_TRUE(RunnerFor(name)()) << name;
		EXPECT_EQ(Common().Output(), line);
	}
	Common().Clear();
	EXPECT_TRUE(RendererModernGLExecutor_RunSelfTest());
	const std::string out = Common().Output();
	const std::string tail = "RendererModernGLSubmitPlan self-test passed (shader library unavailable)\n"
	                         "RendererModernGLExecutor self-test passed (CPU contracts; live modern shader path "
	                         "unavailable)\n";
	ASSERT_GE(out.size(), tail.size()) << out;
	EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// Unless their settings enable them, the G-buffer, deferred, forward+ and visible-frame tests pass disabled.
TEST_F(ModernSelfTestsTest, AtDefaultsTheGBufferAndDeferredTestsAreDisabled) {
	for (const char *name : {"RendererGBuffer", "RendererDeferredResolve", "RendererForwardPlus", "RendererModernVisible"}) {
		Common().Clear();
		EXPECT_TRUE(RunnerFor(name)());
		EXPECT_EQ(Common().Output(), std::string(name) + " self-test passed (disabled)\n");
	}
}

// A hook failing the first check of each test prints that check's line and nothing after it.
TEST_F(ModernSelfTestsTest, EachTestsFirstCheckFailsWithItsOwnLine) {
	ScopedCVar opaque(r_rendererModernOpaque, "1"), deferred(r_rendererModernDeferred, "1"),
	    visible(r_rendererModernVisible, "1");
	rg_modernGLExecutorFeatures.lowOverhead = true;
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"RendererGpuDriven", "empty frame accepted for validation\n"},
	    {"RendererModernVisible", "deferred or forward+ programs unavailable\n"},
	    {"RendererModernGLExecutor", "draw-vertex layout support gate mismatch\n"},
	    {"RendererVisiblePath", "could not build depth/shadow packet frame\n"},
	    {"RendererGBuffer", "G-buffer programs unavailable\n"},
	    {"RendererDeferredResolve", "deferred resolve program unavailable\n"},
	    {"RendererModernCompatibility", "could not add world scene\n"},
	    {"RendererPassOwnership", "ownership mismatch (table=9 modern=3 hazards=0 dropped=0)\n"},
	    {"RendererModernVisibility", "visible command rejected\n"},
	    {"RendererLowOverhead", "GL45 low-overhead executor resources unavailable\n"},
	    {"RendererPBRVisible", "PBR shader corridor unavailable\n"},
	};
	for (const auto &[name, reason] : cases) {
		EXPECT_EQ(RunFailing(name.c_str(), 1), name + " self-test failed: " + reason);
	}
}

// The later checks of the tests that need no device, each broken in turn.
TEST_F(ModernSelfTestsTest, LaterChecksOfTheDevicelessTestsFailWithTheirLines) {
	const std::vector<std::tuple<std::string, int, std::string>> cases = {
	    {"RendererPassOwnership", 2, "view-aware skip mismatch"},
	    {"RendererPassOwnership", 3, "skip accounting mismatch (skips=1)"},
	    {"RendererPassOwnership", 4, "fail-closed restore mismatch (failClosed=1)"},
	    {"RendererModernVisibility", 2, "offscreen scissor command accepted"},
	    {"RendererModernVisibility", 3, "frustum-culled command accepted"},
	    {"RendererModernVisibility", 4, "main-view frustum was applied to shadow caster"},
	    {"RendererModernVisibility", 5, "projected screen bounds did not reject command"},
	    {"RendererModernVisibility", 6, "culling did not disable cleanly"},
	};
	for (const auto &[name, check, reason] : cases) {
		EXPECT_EQ(RunFailing(name.c_str(), check), name + " self-test failed: " + reason + "\n");
	}
	// Failing the table closed marks the composition failed; the test takes that back.
	EXPECT_FALSE(R_ModernGLExecutor_CompositionFailed());
}

// Every forced cvar reads back as it was, whether the test passed or a hook failed a check after
// it forced them. The tests that parse a synthetic material need a declaration manager and run in
// the client's table instead.
TEST_F(ModernSelfTestsTest, ForcedCVarsReadBackUnchangedAfterEachTest) {
	std::vector<std::unique_ptr<ScopedCVar>> values;
	const char *odd[] = {"1", "0", "0", "1", "0", "2", "6", "1", "0", "0", "0", "1", "1", "1"};
	static_assert(sizeof(odd) / sizeof(odd[0]) == sizeof(forcedCVars) / sizeof(forcedCVars[0]));
	for (size_t i = 0; i < sizeof(forcedCVars) / sizeof(forcedCVars[0]); i++) {
		values.emplace_back(new ScopedCVar(*forcedCVars[i], odd[i]));
	}
	const auto snapshot = [] {
		std::vector<std::string> v;
		for (kaCVar *c : forcedCVars) {
			v.push_back(c->GetString());
		}
		return v;
	};
	const std::vector<std::string> before = snapshot();
	const std::vector<std::pair<std::string, std::vector<int>>> cases = {
	    {"RendererModernVisibility", {0, 1, 2, 3}}, {"RendererModernCompatibility", {0, 1, 2, 3}},
	    {"RendererGBuffer", {1, 2}},              {"RendererPassOwnership", {0, 2}},
	    {"RendererVisiblePath", {0, 2}},          {"RendererDeferredResolve", {0, 2}},
	};
	for (const auto &[name, checks] : cases) {
		for (int check : checks) {
			SCOPED_TRACE(name + " " + std::to_string(check));
			if (check == 0) {
				Common().Clear();
				RunnerFor(name)();
			} else {
				RunFailing(name.c_str(), check);
			}
			EXPECT_EQ(snapshot(), before) << Common().Output();
		}
	}
}


// The visible-frame test's checks in turn, and the GPU-driven test on a tier that offers GL 4.3 but
// no buffers to make: each failing line, the executor's ownership table reset at the end, and what
// both forced read back as before.
TEST_F(ModernSelfTestsTest, TheGpuDrivenAndVisibleFrameTestsFailCleanlyAndRestoreWhatTheyForce) {
	ScopedCVar visible(r_rendererModernVisible, "1"), shadows(r_shadows, "1"), debug(r_rendererModernDeferredDebug, "3"),
	    occlusion(r_rendererOcclusion, "0"), hiZ(r_rendererHiZ, "0"), submit(r_rendererModernSubmit, "0");
	const auto snapshot = [] {
		std::vector<std::string> v;
		for (kaCVar *c : forcedCVars) {
			v.push_back(c->GetString());
		}
		return v;
	};
	const std::vector<std::string> before = snapshot();
	std::vector<std::string> resets;
	static std::vector<std::string> *seen = nullptr;
	seen = &resets;
	rg_modernGLPassOwnershipResetObserver = [](const char *reason) { seen->push_back(reason); };
	// Without a device the triangle has no vertex buffer, which blocks the visible frame's owners.
	const std::vector<std::pair<int, std::string>> cases = {
	    {2, "could not build depth packet scene"},
	    {3, "could not add depth draw packet"},
	    {5, "could not add ambient pass"},
	    {6, "could not add ambient draw packet"},
	    {8, "could not add present command packet"},
	    {9, "graph composition resources missing"},
	    {0, "owner selection mismatch (blocked=1 legacy=0 ownerFallback=8 present=0 blocker=view=0 pass=depth "
	        "geometry=0 resource=geometry reason=missing-vertex-buffer)"},
	};
	for (const auto &[check, reason] : cases) {
		SCOPED_TRACE(check);
		resets.clear();
		std::string out;
		if (check == 0) {
			Common().Clear();
			EXPECT_FALSE(RendererModernVisible_RunSelfTest());
			out = Common().Output();
		} else {
			out = RunFailing("RendererModernVisible", check);
		}
		EXPECT_EQ(out, "RendererModernVisible self-test failed: " + reason + "\n");
		EXPECT_EQ(snapshot(), before);
		// Only a frame that ran leaves a table behind, and the test resets it.
		if (check == 0) {
			ASSERT_FALSE(resets.empty());
			EXPECT_EQ(resets.back(), "modern-visible-selftest-complete");
			EXPECT_EQ(rg_modernGLDrawPlan.Stats().plannedDraws, 0);
		}
	}
	rg_modernGLPassOwnershipResetObserver = nullptr;

	// A GL 4.3 tier whose executor made nothing fails at once; one that claims its objects but cannot
	// make the temporary buffers fails after forcing its cvars, and puts them back.
	rg_modernGLExecutorFeatures.gpuDriven = true;
	Common().Clear();
	EXPECT_FALSE(RendererGpuDriven_RunSelfTest());
	EXPECT_EQ(Common().Output(), "RendererGpuDriven self-test failed: GL43 GPU-driven resources unavailable\n");
	const bool available = rg_modernGLExecutorAvailable, initialized = rg_modernGLExecutorInitialized,
	           ready = rg_modernGLExecutorGpuDrivenReady;
	const uint32_t vao = rg_modernGLExecutorVAO;
	rg_modernGLExecutorAvailable = rg_modernGLExecutorInitialized = rg_modernGLExecutorGpuDrivenReady = true;
	rg_modernGLExecutorVAO = 1;
	Common().Clear();
	EXPECT_FALSE(RendererGpuDriven_RunSelfTest());
	EXPECT_EQ(Common().Output(), "RendererGpuDriven self-test failed: temporary GL buffers unavailable\n");
	EXPECT_EQ(snapshot(), before);
	EXPECT_EQ(RunFailing("RendererGpuDriven", 3), "RendererGpuDriven self-test failed: default material unavailable\n");
	rg_modernGLExecutorAvailable = available;
	rg_modernGLExecutorInitialized = initialized;
	rg_modernGLExecutorGpuDrivenReady = ready;
	rg_modernGLExecutorVAO = vao;
}

// A light scissor narrows a lit command's rectangle, never a shadow draw's; a light scissor off the
// command's rectangle leaves nothing to draw.
TEST_F(ModernSelfTestsTest, TheEffectiveScissorIsTheBaseScissorWithinTheLightScissor) {
	viewDef_s view;
	view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	const struct {
		renderPassCategory_t category;
		bool hasLight;
		int light[4];
		bool visible, clipped;
		int rect[4];
	} rows[] = {
	    {RPC_AMBIENT, false, {0, 0, 0, 0}, true, false, {10, 20, 300, 200}},
	    {RPC_ARB2_INTERACTION, true, {100, 50, 639, 479}, true, true, {100, 50, 300, 200}},
	    {RPC_ARB2_INTERACTION, true, {0, 0, 639, 479}, true, false, {10, 20, 300, 200}},
	    {RPC_AMBIENT, true, {400, 300, 639, 479}, false, true, {400, 300, 300, 200}},
	    {RPC_SHADOW_MAP, true, {400, 300, 639, 479}, true, false, {10, 20, 300, 200}},
	    {RPC_STENCIL_SHADOW, true, {400, 300, 639, 479}, true, false, {10, 20, 300, 200}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(RenderPassCategory_Name(row.category)) + " " + std::to_string(row.light[0]));
		modernGLSubmitCommand_s c;
		std::memset(static_cast<void *>(&c), 0, sizeof(c));
		c.view = &view;
		c.passCategory = row.category;
		const int scissor[4] = {10, 20, 300, 200};
		std::copy(scissor, scissor + 4, c.scissor);
		c.hasLightScissor = row.hasLight;
		std::copy(row.light, row.light + 4, c.lightScissor);
		int out[4] = {};
		bool clipped = true;
		EXPECT_EQ(R_ModernGLExecutor_CommandEffectiveScissor(c, out, &clipped), row.visible);
		EXPECT_EQ(clipped, row.clipped);
		EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(row.rect, row.rect + 4));
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
