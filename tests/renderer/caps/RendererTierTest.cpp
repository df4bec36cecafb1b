// Tier selection, feature sets, tier contracts and the context ladder.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "renderer/caps/RendererSelfTestCaps.h"
#include "renderer/caps/RendererTier.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace rendererSelfTestCaps;

// Checks how a caps record becomes a tier, a feature set and a contract report, and how a
// preference becomes a list of context requests. The tests build records by hand, from TierTop46
// or a bare Context, and change single fields to see which result reacts. Caps go into
// RendererTier_Select, caps and tier into RendererFeatureSet_Build, and both with the preference
// into RendererTierContract_Evaluate, which fills the caller's report. The ladder tests need no
// caps, only a preference, two flags and an array with its capacity.
class RendererTierTest : public LibTest {};

// Returned by value, so a test can switch fields off in its own copy. The glSpirv flag is what
// separates this record from GL45: clearing it alone drops the selection one tier.
renderBackendCaps_s TierTop46() {
	renderBackendCaps_s c = Context(4, 6, RENDERER_CONTEXT_PROFILE_CORE);
	AddBaseline(c);
	AddGpu(c);
	AddLowOverhead(c);
	c.glSpirv = true;
	return c;
}

TEST_F(RendererTierTest, TheThreeSelfTestsPassWithTheirCounts) {
	EXPECT_TRUE(RendererTierSelect_RunSelfTest());
	EXPECT_TRUE(RendererTierContract_RunSelfTest());
	EXPECT_TRUE(RendererContextLadder_RunSelfTest());
	// The whole output is compared, so the order of the three calls counts, and a case added to a
	// self-test changes its number here too.
	EXPECT_EQ(Common().Output(), "RendererTierSelect self-test passed (12 cases)\n"
	                             "RendererTierContract self-test passed (8 cases)\n"
	                             "RendererContextLadder self-test passed (5 cases)\n");
}

TEST_F(RendererTierTest, NamesAndPreferenceTexts) {
	EXPECT_STREQ(RendererTier_Name(5), "LowOverheadGL45");
	EXPECT_STREQ(RendererTier_Name(7), "Unknown");
	EXPECT_STREQ(RendererTier_Name(-1), "Unknown");
	// The two CVar names fall back to a usable value, "null" or "auto", where the display names
	// give an unknown text.
	EXPECT_STREQ(RendererTier_CVarName(7), "null");
	EXPECT_STREQ(RendererTierPreference_CVarName(9), "auto");
	EXPECT_STREQ(RendererContextProfile_Name(3), "es");
	EXPECT_STREQ(RendererContextProfile_Name(4), "unknown");
	// Case is ignored but the whole text must match: "Gl46" gives 6, while "4.60" and " gl33" with
	// its leading space give 0, the same as null or empty text.
	const struct {
		const char *text;
		int preference;
	} cases[] = {{nullptr, 0}, {"", 0},     {"AUTO", 0},  {"Best", 0},   {"legacy", 1}, {"GL2", 1},
	             {"compat", 1}, {"gl33", 2}, {"3.3", 2},   {"GL41", 3},   {"4.1", 3},    {"gl43", 4},
	             {"4.3", 4},    {"gl45", 5}, {"4.5", 5},   {"Gl46", 6},   {"4.6", 6},    {"gl47", 0},
	             {"4.60", 0},   {" gl33", 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererTierPreference_FromString(c.text), c.preference) << (c.text ? c.text : "(null)");
	}
	EXPECT_EQ(RendererTierPreference_ToForcedTier(4), RENDERER_TIER_GPU_DRIVEN_GL43);
	// 7 lies just past the last preference and forces the null tier instead of being clamped to 6.
	EXPECT_EQ(RendererTierPreference_ToForcedTier(7), RENDERER_TIER_NULL);
	EXPECT_FALSE(RendererTier_IsModern(1));
	EXPECT_TRUE(RendererTier_IsModern(2));
}

TEST_F(RendererTierTest, FurtherEdgesOfSelection) {
	renderBackendCaps_s noSpirv = TierTop46();
	noSpirv.glSpirv = false;
	EXPECT_EQ(RendererTier_Select(noSpirv, RENDERER_TIER_PREFERENCE_AUTO), RENDERER_TIER_LOW_OVERHEAD_GL45);

	// Losing bufferStorage costs two tiers, since GL45 needs it as well as GL46; the selection
	// lands on GL43.
	renderBackendCaps_s noStorage = TierTop46();
	noStorage.bufferStorage = false;
	EXPECT_EQ(RendererTier_Select(noStorage, RENDERER_TIER_PREFERENCE_AUTO), RENDERER_TIER_GPU_DRIVEN_GL43);
	// A forced tier the context cannot run gives the best one, not the next lower.
	const rendererTier_t forced = RendererTier_Select(noStorage, RENDERER_TIER_PREFERENCE_GL46);
	EXPECT_EQ(forced, RENDERER_TIER_GPU_DRIVEN_GL43);
	renderFeatureSet_s set = RendererFeatureSet_Build(noStorage, forced);
	// RendererFeatureSet_Build leaves this flag off. Without it the report would also list
	// "rollback", as the contract test below shows, and the missing text would not be
	// "requested-tier" alone.
	set.legacyBridge = true;
	rendererTierContractReport_s r;
	RendererTierContract_Evaluate(noStorage, set, RENDERER_TIER_PREFERENCE_GL46, forced, true, r);
	EXPECT_TRUE(r.degraded);
	EXPECT_TRUE(r.failClosed);
	EXPECT_FALSE(r.requestedReady);
	// The report keeps the tier that was asked for, 6, while the contract name follows the tier
	// that was selected, 4.
	EXPECT_EQ(r.forcedTier, 6);
	EXPECT_STREQ(r.missing, "requested-tier");
	EXPECT_STREQ(r.contract, "gpu-driven-gl43");

	// An invalid record supports the null tier only.
	const renderBackendCaps_s none{};
	EXPECT_TRUE(RendererCaps_SupportsTier(none, RENDERER_TIER_NULL));
	// The null tier is no common minimum: a record good enough for a real tier does not support
	// it.
	EXPECT_FALSE(RendererCaps_SupportsTier(TierTop46(), RENDERER_TIER_NULL));
	EXPECT_FALSE(RendererCaps_SupportsTier(TierTop46(), 7));
	// A forced preference cannot raise an invalid record above the null tier.
	EXPECT_EQ(RendererTier_Select(none, RENDERER_TIER_PREFERENCE_LEGACY), RENDERER_TIER_NULL);
}

TEST_F(RendererTierTest, FeatureSetsFollowTheTier) {
	renderBackendCaps_s caps = TierTop46();
	// One optional capability is switched on and one off, to show that within the top tier these
	// flags follow the caps.
	caps.bindlessTexture = true;
	caps.multiBind = false;
	const renderFeatureSet_s top = RendererFeatureSet_Build(caps, RENDERER_TIER_TOP_GL46);
	EXPECT_TRUE(top.modern && top.gl41 && top.gpuDriven && top.lowOverhead && top.persistentUploads && top.dsa &&
	            top.bindless && top.shaderLibrary && top.scenePackets && top.renderGraph);
	EXPECT_FALSE(top.multiBind || top.legacyBridge);
	// The same caps at a lower tier: bindlessTexture is still set in the record, yet the feature
	// stays off because the tier gates it.
	const renderFeatureSet_s gl43 = RendererFeatureSet_Build(caps, RENDERER_TIER_GPU_DRIVEN_GL43);
	EXPECT_TRUE(gl43.gpuDriven);
	EXPECT_FALSE(gl43.lowOverhead || gl43.persistentUploads || gl43.dsa || gl43.bindless);
	const renderFeatureSet_s legacy = RendererFeatureSet_Build(caps, RENDERER_TIER_LEGACY_GL2_COMPAT);
	EXPECT_FALSE(legacy.modern || legacy.shaderLibrary);
	// Scene packets and the render graph are on even for the legacy tier; only the null tier below
	// turns them off.
	EXPECT_TRUE(legacy.scenePackets && legacy.renderGraph);
	const renderFeatureSet_s null = RendererFeatureSet_Build(caps, RENDERER_TIER_NULL);
	EXPECT_FALSE(null.scenePackets || null.renderGraph);
}

TEST_F(RendererTierTest, ContractMissingListNamesWhatIsAbsent) {
	rendererTierContractReport_s r;
	const renderBackendCaps_s none{};
	RendererTierContract_Evaluate(none, RendererFeatureSet_Build(none, 0), RENDERER_TIER_PREFERENCE_AUTO, 0, false, r);
	EXPECT_STREQ(r.missing, "context,rollback");
	EXPECT_STREQ(r.contract, "null");
	EXPECT_FALSE(r.selectedReady);

	// A 4.6 version number alone satisfies nothing: each capability is checked by its own flag.
	// Only vbo is set, so it is the one buffer feature absent from the list.
	renderBackendCaps_s thin = Context(4, 6, RENDERER_CONTEXT_PROFILE_CORE);
	thin.vbo = true;
	RendererTierContract_Evaluate(thin, RendererFeatureSet_Build(thin, 6), RENDERER_TIER_PREFERENCE_AUTO, 6, true, r);
	EXPECT_STREQ(r.missing, "vao,ubo,mrt,map-range,compute,ssbo,indirect,texture-view,buffer-storage,dsa,multi-bind,"
	                        "sync,gl-spirv,rollback");

	renderBackendCaps_s legacy = Context(2, 1, RENDERER_CONTEXT_PROFILE_COMPATIBILITY);
	legacy.fixedFunction = true;
	renderFeatureSet_s set = RendererFeatureSet_Build(legacy, 1);
	RendererTierContract_Evaluate(legacy, set, RENDERER_TIER_PREFERENCE_LEGACY, 1, true, r);
	EXPECT_STREQ(r.missing, "arb2-bridge,rollback"); // the set's own bridge flag is still off
	// This single flag removes both entries, "arb2-bridge" and "rollback", so the legacy contract
	// is then complete.
	set.legacyBridge = true;
	RendererTierContract_Evaluate(legacy, set, RENDERER_TIER_PREFERENCE_LEGACY, 1, true, r);
	EXPECT_STREQ(r.missing, "none");

	// The next comparison takes all the output, so anything printed earlier must go first.
	Common().prints.clear();
	RendererTierContract_PrintGfxInfoFor(legacy, set, RENDERER_TIER_PREFERENCE_LEGACY, 1, true);
	EXPECT_EQ(Common().Output(),
	          "Renderer tier contract: requested=legacy selected=LegacyGL2Compat contract=legacy-arb2-compat "
	          "selectedReady=1 requestedReady=1 degraded=0 failClosed=0 rollback=1 legacy=1 baseline=0 gl41=0 "
	          "gpuDriven=0 lowOverhead=0 top=0 cpuWorkload=1 gpuWorkload=1 noCompute=1 missing=none\n");
}

// Joins labels with "|" and marks requests that name no version, so a ladder compares as one
// string. The count must not exceed the entries actually built.
std::string Describe(const rendererContextRequest_s *requests, int count) {
	std::string text;
	for (int i = 0; i < count; i++) {
		text += requests[i].label;
		text += requests[i].explicitVersion ? "" : "(implicit)";
		text += i + 1 < count ? "|" : "";
	}
	return text;
}

TEST_F(RendererTierTest, LadderOrdersAndCounts) {
	// The longest ladder below has 22 requests, so 24 slots never cut a row short.
	rendererContextRequest_s requests[24];
	// A debug request doubles the count, 11 to 22 or 7 to 14, because the ladder is repeated
	// without debug. Preference 4 gives three compatibility versions, the fallback and three core
	// versions: 7.
	const struct {
		int preference;
		bool debug, bridge;
		int count;
		const char *first;
	} cases[] = {
	    {0, false, false, 11, "4.6 core"},          {0, false, true, 6, "4.6 compatibility"},
	    {1, true, false, 2, "compatibility fallback debug"}, {1, false, true, 1, "compatibility fallback"},
	    {4, false, false, 7, "4.3 compatibility"},  {2, false, false, 3, "3.3 compatibility"},
	    {6, false, false, 11, "4.6 compatibility"}, {5, false, true, 9, "4.5 compatibility"},
	    {0, true, false, 22, "4.6 core debug"},     {0, true, true, 12, "4.6 compatibility debug"},
	    {4, true, false, 14, "4.3 compatibility debug"}, {2, true, true, 6, "3.3 compatibility debug"},
	    {9, false, true, 11, "4.6 core"}, // outside 1..6 is auto, but only auto itself takes the bridge order
	};
	for (const auto &c : cases) {
		const int count = RendererContextLadder_Build(requests, 24, c.preference, c.debug, c.bridge);
		EXPECT_EQ(count, c.count) << c.preference << c.debug << c.bridge;
		EXPECT_STREQ(requests[0].label, c.first) << Describe(requests, count);
	}
	EXPECT_EQ(RendererContextLadder_Build(requests, 24, 0, false, false), 11);
	EXPECT_EQ(Describe(requests, 11),
	          "4.6 core|4.5 core|4.3 core|4.1 core|3.3 core|4.6 compatibility|4.5 compatibility|4.3 compatibility|"
	          "4.1 compatibility|3.3 compatibility|compatibility fallback(implicit)");
	// The fallback carries version 0 and leaves the choice of version to the driver.
	EXPECT_EQ(requests[10].majorVersion, 0);
	EXPECT_EQ(requests[10].profile, RENDERER_CONTEXT_PROFILE_COMPATIBILITY);
	EXPECT_EQ(RendererContextLadder_Build(requests, 24, 4, true, false), 14);
	EXPECT_EQ(Describe(requests, 14),
	          "4.3 compatibility debug|4.1 compatibility debug|3.3 compatibility debug|compatibility fallback "
	          "debug(implicit)|4.3 core debug|4.1 core debug|3.3 core debug|4.3 compatibility|4.1 compatibility|3.3 "
	          "compatibility|compatibility fallback(implicit)|4.3 core|4.1 core|3.3 core");
	// The debug half comes first, so a debug context is preferred and index 13, the last of 14, is
	// a plain request.
	EXPECT_TRUE(requests[0].debug);
	EXPECT_FALSE(requests[13].debug);

	// A short array keeps the first requests and writes nothing past its end.
	rendererContextRequest_s fenced[4];
	// The fourth element is a guard: the builder is told of only three, so its fill byte must
	// survive.
	std::memset(fenced, 0x5A, sizeof(fenced));
	EXPECT_EQ(RendererContextLadder_Build(fenced, 3, 0, false, false), 3);
	EXPECT_EQ(Describe(fenced, 3), "4.6 core|4.5 core|4.3 core");
	for (const rendererContextRequest_s &r : {fenced[0], fenced[1], fenced[2]}) {
		EXPECT_EQ(r.profile, RENDERER_CONTEXT_PROFILE_CORE);
	}
	EXPECT_EQ(reinterpret_cast<const unsigned char *>(&fenced[3])[0], 0x5A);
	// A null array and a zero or negative capacity all give an empty ladder.
	EXPECT_EQ(RendererContextLadder_Build(nullptr, 24, 0, false, false), 0);
	EXPECT_EQ(RendererContextLadder_Build(requests, 0, 0, false, false), 0);
	EXPECT_EQ(RendererContextLadder_Build(requests, -1, 0, false, false), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
