// The shadow descriptor record the lit programs read, packed from the cluster copy and the shadow
// planner's record, against tests/fixtures/modern/cluster_reference.py byte for byte: every map
// type, policy and readiness combination that changes a word, with and without the planner record.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "support/OracleBatch.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Packs a table of shadow descriptor cases and compares the result with a Python reference that
// gets the same inputs as text. Base supplies a complete record, each case changes a few fields,
// and Line writes the case as one line of named values. All lines go to the reference in one call,
// and its answers are matched to the cases by position. An input the packer uses but Line leaves
// out would be unknown to the reference, so the two have to grow together.
struct shadowCase_s {
	const char *what;
	modernClusterShadowDescriptor_s cluster;
	modernShadowLightDescriptor_s planner;
	bool hasPlanner;
	bool present;
	modernClusterShadowPackContext_s context;
};

// Collects space-separated fields of the form name=v1,v2, with a space before every field but the
// first.
class ShadowLine {
public:
	template <typename T> void Add(const char *name, const T *values, int count) {
		text += text.empty() ? "" : " ";
		text += name;
		for (int i = 0; i < count; i++) {
			char hex[48];
			// Hexadecimal floating point loses no bits, so the reference starts from the same
			// values as the packer: 2.5 is written as 0x1.4p+1. Decimal rounding could change a
			// last bit and fail the byte comparison.
			std::snprintf(hex, sizeof(hex), "%a", double(values[i]));
			text += i == 0 ? "=" : ",";
			text += hex;
		}
	}
	// Bools, enums and integers all pass through double, so false and true arrive as 0 and 1.
	// Integers stay exact up to 2 to the power 53.
	template <typename T> void Add(const char *name, T value) {
		const double v = double(value);
		Add(name, &v, 1);
	}
	std::string text;
};

// Fields are written even when present or hasPlanner is false. The packer gets a null pointer in
// those cases, so the reference has to obey the two flags and ignore the values. The planner's own
// map type and policy are not written, which is why cases change them together with the cluster's.
std::string Line(const shadowCase_s &c) {
	const modernClusterShadowDescriptor_s &d = c.cluster;
	const modernShadowLightDescriptor_s &p = c.planner;
	ShadowLine l;
	l.Add("present", c.present);
	// The 9 stands in when no descriptor exists and must equal the index passed to the packer in
	// the test below.
	l.Add("index", c.present ? d.index : 9);
	l.Add("mapType", d.mapType);
	l.Add("policy", d.policy);
	l.Add("reason", d.fallbackReason);
	l.Add("tileCount", d.tileCount);
	l.Add("cascadeCount", d.cascadeCount);
	l.Add("requestedCascadeCount", d.requestedCascadeCount);
	l.Add("atlasDivision", d.atlasDivision);
	l.Add("flags", d.flags);
	l.Add("pointFar", d.pointFarDistance);
	l.Add("filterParams", d.filterParams, 4);
	l.Add("matricesReady", d.cameraMatricesReady);
	// The four 4 by 4 matrices lie one after another in memory and are sent as 64 values. The
	// rectangles below are sent the same way, as 16.
	l.Add("matrices", &d.cameraMatrices[0][0], 64);
	l.Add("planner", c.hasPlanner);
	l.Add("sceneIndex", p.sceneIndex);
	l.Add("contentKey", double(p.atlasSlotContentKey));
	l.Add("atlasSlotValid", p.atlasSlotValid);
	l.Add("pointCubeValid", p.pointCubeValid);
	l.Add("atlasSlotContentFrame", p.atlasSlotContentFrame);
	l.Add("pointCubeContentFrame", p.pointCubeContentFrame);
	l.Add("stencilFallback", p.stencilFallback);
	l.Add("translucent", p.translucentShadows);
	l.Add("hasAtlasTiles", p.hasAtlasTiles);
	l.Add("receiverReady", p.receiverReady);
	l.Add("hasCasters", p.hasCasters);
	l.Add("cascadesStable", p.cascadesStable);
	l.Add("cacheEligible", p.cacheEligible);
	l.Add("projectedReady", p.projectedReady);
	l.Add("planFrame", p.planFrame);
	l.Add("normalOffsetScale", p.normalOffsetScale);
	l.Add("filterRadiusTexels", p.filterRadiusTexels);
	l.Add("resolution", p.resolution);
	l.Add("casterTotal", p.casterTotal);
	l.Add("receiverTotal", p.receiverTotal);
	l.Add("wholeLightCascadeSlot", p.wholeLightCascadeSlot);
	const float bias[4] = {p.receiverDepthBias, p.receiverNormalBias, p.casterPolygonFactor, p.casterPolygonOffset};
	l.Add("bias", bias, 4);
	l.Add("receiverFirstTile", p.receiverFirstTile);
	l.Add("receiverColumns", p.receiverColumns);
	l.Add("projectionPad", p.projectionPad);
	l.Add("projectionScale", p.projectionScale);
	l.Add("splits", p.cascadeSplitDepths, 4);
	l.Add("biasScale", p.cascadeBiasScale, 4);
	l.Add("texelBias", p.texelDepthBias, 4);
	l.Add("worldTexel", p.worldTexelSize, 4);
	l.Add("slotRects", &p.atlasSlotRects[0][0], 16);
	l.Add("plannerRects", &p.projectedAtlasRect[0][0], 16);
	l.Add("frameCount", c.context.frameCount);
	l.Add("planeBias", c.context.receiverPlaneBias);
	l.Add("highPrecision", c.context.pointHighPrecision);
	return l.text;
}

// A mapped projected light with every planner value distinct, for the rows to vary.
shadowCase_s Base(const char *what) {
	shadowCase_s c = {};
	c.what = what;
	c.present = true;
	c.hasPlanner = true;
	modernClusterShadowDescriptor_s &d = c.cluster;
	d.index = 3;
	d.mapType = MODERN_SHADOW_MAP_PROJECTED;
	d.policy = MODERN_SHADOW_POLICY_MAPPED;
	d.tileCount = 1;
	d.cascadeCount = 1;
	d.requestedCascadeCount = 1;
	d.atlasDivision = 1;
	d.flags = 1u | 2u;
	d.pointFarDistance = 0.0f;
	const float filters[4] = {2.5f, 2 * 32 + 5, 6.0f, 9.0f};
	std::memcpy(d.filterParams, filters, sizeof(filters));
	d.cameraMatricesReady = true;
	// The values run from -3 to 4.875 in steps of 0.125, all distinct and exact in a float, so a
	// transposed or misplaced matrix changes the words.
	for (int i = 0; i < 64; i++) {
		d.cameraMatrices[i / 16][i % 16] = 0.125f * float(i) - 3.0f;
	}
	modernShadowLightDescriptor_s &p = c.planner;
	p.index = 3;
	p.sceneIndex = 2;
	p.mapType = modernShadowMapType_t(d.mapType);
	p.policy = modernShadowPolicy_t(d.policy);
	p.atlasSlotValid = true;
	p.atlasSlotContentKey = 77;
	// Equal to the context's frame count of 500, which makes this a slot rendered in the current
	// frame. Cases for older content lower the content frame, not the count.
	p.atlasSlotContentFrame = 500;
	p.pointCubeContentFrame = -1;
	p.hasAtlasTiles = true;
	p.hasCasters = true;
	p.cascadesStable = true;
	p.receiverSampling = true;
	p.projectedReady = true;
	// This number needs more than 24 bits and is odd, so storing it whole in a float would lose
	// its lowest bit.
	p.planFrame = 0x1234567;
	p.normalOffsetScale = 0.75f;
	p.filterRadiusTexels = 3;
	p.resolution = 512;
	p.casterTotal = 11;
	p.receiverTotal = 13;
	p.wholeLightCascadeSlot = 2;
	p.receiverDepthBias = 0.25f;
	p.receiverNormalBias = 0.5f;
	p.casterPolygonFactor = 1.5f;
	p.casterPolygonOffset = 4.0f;
	p.receiverFirstTile = 6;
	p.receiverColumns = 4;
	p.projectionPad = 0.15f;
	p.projectionScale = 1.0f / 1.3f;
	for (int k = 0; k < 4; k++) {
		p.cascadeSplitDepths[k] = 100.0f * float(k + 1);
		p.cascadeBiasScale[k] = 1.0f + 0.5f * float(k);
		p.texelDepthBias[k] = 0.001f * float(k + 1);
		p.worldTexelSize[k] = 0.25f * float(k + 1);
		for (int i = 0; i < 4; i++) {
			// The two rectangle sets show which source was packed: at k = 1 and i = 2 the slot
			// holds 6 * 0.0625 = 0.375 and the planner 7 * 0.03125 = 0.21875.
			p.atlasSlotRects[k][i] = 0.0625f * float(k * 4 + i);
			p.projectedAtlasRect[k][i] = 0.03125f * float(k * 4 + i + 1);
		}
	}
	c.context.frameCount = 500;
	return c;
}

TEST(ClusterShadowPacking, RecordsEqualTheReferencePacking) {
	std::vector<shadowCase_s> cases;
	cases.push_back(Base("projected, slot rendered this frame"));
	{
		shadowCase_s c = Base("cascade rendered earlier, plane bias, cache eligible");
		c.cluster.mapType = MODERN_SHADOW_MAP_CASCADE;
		c.planner.mapType = MODERN_SHADOW_MAP_CASCADE;
		c.cluster.cascadeCount = c.cluster.tileCount = 3;
		c.cluster.atlasDivision = 2;
		c.planner.cacheEligible = true;
		// Seven frames older than the frame count of 500, so the content counts as rendered
		// earlier.
		c.planner.atlasSlotContentFrame = 493;
		c.context.receiverPlaneBias = true;
		cases.push_back(c);
	}
	{
		shadowCase_s c = Base("projected without a slot: planner rectangles, no key");
		c.cluster.flags = 1u;
		// The content key stays 77, so the expected absence of a key has to come from the slot's
		// valid flag and not from a zero key.
		c.planner.atlasSlotValid = false;
		c.planner.hasAtlasTiles = false;
		cases.push_back(c);
	}
	// The two rounds differ in more than precision. The high-precision one has a cube from frame
	// 480, no receiver and key 0; the other has a cube from the current frame 500, a ready
	// receiver and key 9.
	for (bool highPrecision : {false, true}) {
		shadowCase_s c = Base(highPrecision ? "point cube of an earlier frame, high precision"
		                                    : "point rendered this frame into the receiver atlas");
		c.cluster.mapType = MODERN_SHADOW_MAP_POINT;
		c.planner.mapType = MODERN_SHADOW_MAP_POINT;
		c.cluster.tileCount = 6;
		c.cluster.atlasDivision = 3;
		c.cluster.flags = 1u | 4u | (highPrecision ? 0u : 8u);
		c.cluster.pointFarDistance = 812.5f;
		c.cluster.cameraMatricesReady = false;
		c.planner.atlasSlotValid = false;
		c.planner.pointCubeValid = true;
		c.planner.projectedReady = false;
		c.planner.receiverReady = !highPrecision;
		c.planner.pointCubeContentFrame = highPrecision ? 480 : 500;
		c.planner.atlasSlotContentKey = highPrecision ? 0 : 9;
		c.planner.translucentShadows = true;
		c.context.pointHighPrecision = highPrecision;
		cases.push_back(c);
	}
	{
		shadowCase_s c = Base("cache reuse not sampling-ready: receiver blocked");
		c.cluster.policy = MODERN_SHADOW_POLICY_CACHE_REUSE;
		c.planner.policy = MODERN_SHADOW_POLICY_CACHE_REUSE;
		// Only bit 1 is dropped from the base flags; the slot and its rectangles stay valid.
		c.cluster.flags = 2u;
		cases.push_back(c);
	}
	{
		shadowCase_s c = Base("stencil fallback without a map");
		c.cluster.policy = MODERN_SHADOW_POLICY_STENCIL_FALLBACK;
		c.planner.policy = MODERN_SHADOW_POLICY_STENCIL_FALLBACK;
		c.cluster.mapType = MODERN_SHADOW_MAP_NONE;
		c.planner.mapType = MODERN_SHADOW_MAP_NONE;
		c.cluster.fallbackReason = MODERN_SHADOW_REASON_BUDGET;
		c.cluster.flags = 0u;
		c.planner.stencilFallback = true;
		// The rectangles and matrices of the base stay filled in, so the case also shows what the
		// packer does with leftover values when there is no map.
		c.planner.atlasSlotValid = c.planner.hasAtlasTiles = false;
		cases.push_back(c);
	}
	{
		shadowCase_s c = Base("the planner no longer holds the descriptor");
		c.hasPlanner = false;
		cases.push_back(c);
	}
	{
		shadowCase_s c = Base("no descriptor at the index");
		// The cluster fields stay filled in, but the packer is handed null and index 9.
		c.present = false;
		c.hasPlanner = false;
		cases.push_back(c);
	}
	std::vector<std::string> lines;
	for (const shadowCase_s &c : cases) {
		lines.push_back(Line(c));
	}
	const std::vector<std::string> want = OracleLines("modern/cluster_reference.py", "shadows", lines);
	// A short answer stops the test here, before the loop indexes past its end.
	ASSERT_EQ(want.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++) {
		const shadowCase_s &c = cases[i];
		SCOPED_TRACE(c.what);
		// No initialiser is given, so the packer itself has to write the whole record, padding
		// included, for the byte comparison to be repeatable.
		modernClusterGpuShadowDescriptor_s packed;
		R_ModernClusteredLighting_PackShadowDescriptorFrom(c.present ? &c.cluster : nullptr, c.present ? c.cluster.index : 9,
		                                                   c.hasPlanner ? &c.planner : nullptr, c.context, packed);
		const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&packed);
		std::string got;
		for (size_t b = 0; b < sizeof(packed); b++) {
			char hex[3];
			// Bytes are printed in memory order, so on a little-endian machine 1.0f reads 0000803f
			// and the reference must use the same order.
			std::snprintf(hex, sizeof(hex), "%02x", bytes[b]);
			got += hex;
		}
		ASSERT_EQ(want[i].size(), got.size());
		for (size_t w = 0; w < sizeof(packed) / 4; w++) {
			// Eight hex digits make one 4-byte word, so a failure names a component and not a
			// byte: word 6 is reported as vec4 1.z.
			EXPECT_EQ(got.substr(w * 8, 8), want[i].substr(w * 8, 8))
			    << "float " << w << " (vec4 " << w / 4 << "." << "xyzw"[w % 4] << ")";
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
