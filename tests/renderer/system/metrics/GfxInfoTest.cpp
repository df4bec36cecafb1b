// The graphics report's anti-aliasing decision over the facts it gathers, and its two lines.

#include <string>

#include <gtest/gtest.h>

#include "renderer/system/metrics/GfxInfo.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Before the first frame in the context, with multisample textures and a known maximum of 8.
rendererAntiAliasingFacts_s Base() {
	// The empty braces give the facts not set below their default or zero value, so a case differs
	// from this baseline only in what it changes itself.
	rendererAntiAliasingFacts_s f{};
	f.multiSamples = 4;
	f.screenFraction = 100;
	f.hasGlsl = f.hasGlsl130 = true;
	f.maxSamples = 8;
	f.multisampleTextures = true;
	return f;
}

TEST(GfxInfoTest, TheSampleCountAndItsReason) {
	struct aaCase_t {
		const char *what;
		// A plain function pointer is enough because the lambdas in the table capture nothing; one
		// with a capture would not convert to it.
		void (*change)(rendererAntiAliasingFacts_s &);
		int effective;
		const char *reason;
	};
	const aaCase_t cases[] = {
		{"active", [](rendererAntiAliasingFacts_s &) {}, 4, "active"},
		{"8 over a maximum of 4", [](rendererAntiAliasingFacts_s &f) { f.multiSamples = 8; f.maxSamples = 4; }, 4,
		 "gl-max-clamp"},
		{"8 over a maximum of 1", [](rendererAntiAliasingFacts_s &f) { f.multiSamples = 8; f.maxSamples = 1; }, 0,
		 "gl-max-disabled"},
		{"unknown maximum", [](rendererAntiAliasingFacts_s &f) { f.multiSamples = 16; f.maxSamples = 0; }, 16,
		 "active"},
		{"off", [](rendererAntiAliasingFacts_s &f) { f.multiSamples = 1; }, 0, "off"},
		{"negative request", [](rendererAntiAliasingFacts_s &f) { f.multiSamples = -3; }, 0, "off"},
		{"supersampling", [](rendererAntiAliasingFacts_s &f) { f.screenFraction = 150; }, 0, "supersampling"},
		{"no multisample textures", [](rendererAntiAliasingFacts_s &f) { f.multisampleTextures = false; }, 0,
		 "texture-msaa-unavailable"},
		{"modern forward target", [](rendererAntiAliasingFacts_s &f) {
			 // The request stays at 4, so the expected 2 can only come from the forward target's
			 // own sample count.
			 f.modernVisibleForPost = f.modernVisibleActive = true;
			 f.forwardSamples = 2;
			 f.forwardWidth = 640;
			 f.forwardHeight = 480;
		 }, 2, "modern-forward-resolve"},
		{"modern without a target", [](rendererAntiAliasingFacts_s &f) {
			 // The forward target's samples and size stay 0 here, and the answer is 0 rather than
			 // a fall back to the requested 4.
			 f.modernVisibleForPost = f.modernVisibleActive = true;
		 }, 0, "modern-scene-single-sample"},
		{"default framebuffer", [](rendererAntiAliasingFacts_s &f) {
			 f.backEndDrewInContext = f.drawsToDefaultFramebuffer = true;
			 f.defaultFramebufferSamples = 4;
		 }, 4, "default-framebuffer"},
		{"single-sample window", [](rendererAntiAliasingFacts_s &f) {
			 // defaultFramebufferSamples is left at 0, so the window's count decides even though 4
			 // samples were requested.
			 f.backEndDrewInContext = f.drawsToDefaultFramebuffer = true;
		 }, 0, "default-framebuffer-single-sample"},
		{"scene target clamped", [](rendererAntiAliasingFacts_s &f) {
			 // A request of 16 over the maximum of 8 clamps to 8, which is what the scene target
			 // has, so the reason names the clamp and not the target.
			 f.backEndDrewInContext = true;
			 f.multiSamples = 16;
			 f.sceneTargetSamples = 8;
		 }, 8, "gl-max-clamp"},
		{"scene target of another count", [](rendererAntiAliasingFacts_s &f) {
			 // The request of 4 fits under the maximum of 8, so no clamp explains a target with 2
			 // samples and the target itself becomes the reason.
			 f.backEndDrewInContext = true;
			 f.sceneTargetSamples = 2;
		 }, 2, "scene-target"},
		{"single-sample scene target", [](rendererAntiAliasingFacts_s &f) { f.backEndDrewInContext = true; }, 0,
		 "scene-target-single-sample"},
	};
	for (const aaCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case starts from a fresh baseline; sharing one object would carry the changes of
		// earlier cases into later ones.
		rendererAntiAliasingFacts_s f = Base();
		c.change(f);
		rendererAntiAliasing_s aa;
		R_DecideAntiAliasing(f, aa);
		EXPECT_EQ(aa.effective, c.effective);
		// Compares the text of the reasons, not their pointers.
		EXPECT_STREQ(aa.reason, c.reason);
	}
}

class GfxInfoLinesTest : public LibTest {
protected:
	std::string Lines(const rendererAntiAliasingFacts_s &f) {
		rendererAntiAliasing_s aa;
		R_DecideAntiAliasing(f, aa);
		// Clearing first lets one test call this repeatedly and get just the report of the latest
		// call.
		Common().Clear();
		R_PrintAntiAliasing(aa);
		return Common().Output();
	}
};

TEST_F(GfxInfoLinesTest, PostAAScreenFractionAndTheResolveCounts) {
	rendererAntiAliasingFacts_s f = Base();
	f.postAA = 2;
	// hasGlsl stays true, so the reason must name the missing 1.30 support and not GLSL as a
	// whole.
	f.hasGlsl130 = false;
	// A maximum of 0 means unknown: it prints as "unavailable" and leaves the request of 4
	// unclamped.
	f.maxSamples = 0;
	EXPECT_EQ(Lines(f), "Renderer AA: MSAA requested=4 effective=4 reason=active GL_MAX_SAMPLES=unavailable "
	                    "alphaToCoverage=0 PostAA=2(SMAA1xHigh) postAAEffective=0 postAAReason=glsl-130-unavailable "
	                    "screenFraction=100% supersampling=off resolutionScaleMode=0\n"
	                    "Renderer AA: MSAA resolves last frame: color=0 depth=0 (scene samples 4)\n");

	struct postCase_t {
		int postAA;
		bool skip, glsl, glsl130;
		const char *expected;
	};
	// Out-of-range modes are clamped before printing: -1 becomes 0 and 9 becomes 4. With both GLSL
	// facts false, the general "glsl-unavailable" is the reason reported.
	const postCase_t posts[] = {
		{0, false, true, true, "PostAA=0(Off) postAAEffective=0 postAAReason=off"},
		{-1, false, true, true, "PostAA=0(Off) postAAEffective=0 postAAReason=off"},
		{1, true, true, true, "PostAA=1(SMAA1xMedium) postAAEffective=0 postAAReason=r_skipPostProcess"},
		{3, false, false, false, "PostAA=3(SMAA1xUltra) postAAEffective=0 postAAReason=glsl-unavailable"},
		{3, false, true, true, "PostAA=3(SMAA1xUltra) postAAEffective=1 postAAReason=SMAA1xUltra"},
		{9, false, true, true, "PostAA=4(SMAA1xColorPrototype) postAAEffective=1 postAAReason=SMAA1xColorPrototype"},
	};
	for (const postCase_t &c : posts) {
		rendererAntiAliasingFacts_s p = Base();
		p.postAA = c.postAA;
		p.skipPostProcess = c.skip;
		p.hasGlsl = c.glsl;
		p.hasGlsl130 = c.glsl130;
		// Searches for a fragment, since the exact comparison above already covers the full text.
		// The second Lines call runs only when the check fails.
		EXPECT_NE(Lines(p).find(c.expected), std::string::npos) << c.expected << "\n" << Lines(p);
	}

	struct fractionCase_t {
		int fraction;
		const char *expected;
	};
	// The printed fraction is held to 10 through 200, so 500 shows as 200 and 5 as 10.
	// Supersampling shows a percentage only above 100; exactly 100 is off.
	const fractionCase_t fractions[] = {{150, "screenFraction=150% supersampling=150%"},
	                                    {500, "screenFraction=200% supersampling=200%"},
	                                    {5, "screenFraction=10% supersampling=off"},
	                                    {100, "screenFraction=100% supersampling=off"}};
	for (const fractionCase_t &c : fractions) {
		rendererAntiAliasingFacts_s s = Base();
		s.screenFraction = c.fraction;
		EXPECT_NE(Lines(s).find(c.expected), std::string::npos) << Lines(s);
	}

	// Counted in the previous back-end frame: the current pair; in this frame: the pair before.
	rendererAntiAliasingFacts_s r = Base();
	r.backEndFrame = 10;
	r.resolves[0] = 3;
	r.resolves[1] = 1;
	r.resolvesLast[0] = 7;
	r.resolvesLast[1] = 5;
	// Frame 9 is the one just before back-end frame 10, so resolves still holds the last frame's
	// counts, 3 and 1.
	r.resolveFrame = 9;
	EXPECT_NE(Lines(r).find("resolves last frame: color=3 depth=1 (scene samples 4)"), std::string::npos);
	// The current pair now belongs to frame 10 itself, so the last frame's counts are the 7 and 5
	// in resolvesLast.
	r.resolveFrame = 10;
	EXPECT_NE(Lines(r).find("resolves last frame: color=7 depth=5 "), std::string::npos);
	// Frame 7 is older than the previous frame, so neither pair describes frame 9 and both counts
	// print as 0.
	r.resolveFrame = 7;
	EXPECT_NE(Lines(r).find("resolves last frame: color=0 depth=0 "), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
