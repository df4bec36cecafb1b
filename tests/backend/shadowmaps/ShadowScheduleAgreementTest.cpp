// The pass signature against tests/fixtures/shadows/schedule.py: random point and projected lights
// and views, with and without the whole-light identity, all answered by one oracle run. The
// projected state and the tile are built by the engine and handed to the oracle with the cvars as
// the engine read them, so the oracle checks how they are folded, not how they are built.

#include "backend/BackEndFixture.h"
#include "backend/ShadowCacheImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One answer per case line: what follows "answer": up to the closing brace, quotes dropped.
std::vector<std::string> ScheduleOracleAnswerTexts(const std::vector<std::string> &cases) {
	// Declared before the streams, so it is destroyed after them, when both files are closed.
	ScopedTempDir dir("shadow-schedule");
	// One case to a line here and one answer to a line in the other file: answer i belongs to case
	// i by position alone, so neither side may skip or reorder a line.
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		// The inner block closes the stream, which flushes the last cases to disk before the
		// command below opens the file.
		std::ofstream file(in);
		for (const std::string &line : cases) {
			file << line << "\n";
		}
	}
	// One process answers the whole batch, which spares a Python start for each case. -B keeps
	// Python from writing bytecode files beside the fixtures.
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/shadows/schedule.py") +
	               " answer " + ShellQuote(in) + " " + ShellQuote(out));
	// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
	// function must return one. After a failed run the answers that are absent become "?" below.
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> answers;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		// The key with its quotes, colon and space is 10 characters, so at + 10 is the start of
		// the value; the length leaves off the last character of the line, the brace. For
		// {"answer": 42} the line has 14 characters and at is 1, so substr(11, 2) gives 42. This
		// needs "answer" to be the last key on its line.
		const size_t at = line.find("\"answer\": ");
		std::string text = at == std::string::npos ? "?" : line.substr(at + 10, line.size() - at - 11);
		// A string answer loses its quotes, a number passes as it is. Nothing is unescaped, so the
		// text between the quotes is compared as it was written.
		if (text.size() >= 2 && text.front() == '"') {
			text = text.substr(1, text.size() - 2);
		}
		answers.push_back(text);
	}
	// A wrong number of answers fails the test here; the resize then pads with "?" or cuts the
	// surplus, so that callers can index the result by case number.
	EXPECT_EQ(answers.size(), cases.size());
	answers.resize(cases.size(), "?");
	return answers;
}

// The numeric form of the answers. A "?" turns into 0x7fffffffffff, which lies beyond a 32-bit int
// and so equals no signature: a lost answer shows up as a mismatch of its own case. Any other text
// must start with a number, or std::stoll throws.
std::vector<long long> ScheduleOracleAnswers(const std::vector<std::string> &cases) {
	std::vector<long long> numbers;
	for (const std::string &text : ScheduleOracleAnswerTexts(cases)) {
		numbers.push_back(text == "?" ? 0x7fffffffffffLL : std::stoll(text));
	}
	return numbers;
}

// Nine significant digits bring a float back exactly; the ".0" keeps -0 a float in JSON.
std::string SchedF(float v) {
	// The longest output for a float is a form such as -1.23456789e-38, 15 characters, so 40 is
	// ample.
	char text[40];
	std::snprintf(text, sizeof(text), "%.9g", double(v));
	std::string s = text;
	// A text with neither point nor exponent would be read as an integer: 2048 becomes 2048.0 and
	// -0 becomes -0.0, while 0.5 and 1e+10 stay as they are. The input must be finite, since inf
	// would come out as inf.0.
	if (s.find_first_of(".e") == std::string::npos) {
		s += ".0";
	}
	return s;
}

// Writes planes as an array of four-number arrays. The outer bracket is there even for a single
// plane, and the fog entry of the signature case counts on that when it strips it.
std::string SchedPlanes(const kaPlane *planes, int count) {
	std::string s = "[";
	for (int i = 0; i < count; i++) {
		// The comma goes in front of each element but the first, because JSON allows none after
		// the last.
		s += i ? ",[" : "[";
		for (int j = 0; j < 4; j++) {
			s += (j ? "," : "") + SchedF(planes[i][j]);
		}
		s += "]";
	}
	return s + "]";
}

// Reads count floats in a row from v. The callers hand it &vector.x with a count of 3, so x, y and
// z have to lie next to each other in that order.
std::string SchedFloats(const float *v, int count) {
	std::string s = "[";
	for (int i = 0; i < count; i++) {
		s += (i ? "," : "") + SchedF(v[i]);
	}
	return s + "]";
}

// Writes the projected state as one JSON object. The arrays go out at full length whatever
// cascadeCount says, so it is up to the oracle to pick the cascades that enter the signature, just
// as the engine does from the same data.
std::string SchedState(const shadowMapProjectedLightState_s &st) {
	std::ostringstream o;
	o << "{\"valid\":" << (st.valid ? "true" : "false") << ",\"tileSize\":" << st.tileSize
	  << ",\"cascadeCount\":" << st.cascadeCount << ",\"atlasGrid\":" << st.atlasGrid
	  << ",\"wholeLightCascade\":" << st.wholeLightCascade
	  << ",\"basePlanes\":" << SchedPlanes(st.projectedBaseClipPlanes, 4) << ",\"planes\":[";
	// Runs to the array's limit and not to cascadeCount, which keeps a cascade's index the same on
	// both sides.
	for (int c = 0; c < SHADOW_MAP_MAX_CASCADES; c++) {
		o << (c ? "," : "") << SchedPlanes(st.projectedClipPlanes[c], 4);
	}
	o << "],\"split\":" << SchedFloats(st.cascadeSplitDepths, 4) << ",\"biasScale\":" << SchedFloats(st.cascadeBiasScale, 4)
	  << ",\"texelDepthBias\":" << SchedFloats(st.texelDepthBias, 4)
	  << ",\"worldTexelSize\":" << SchedFloats(st.worldTexelSize, 4)
	  << ",\"sliceNear\":" << SchedFloats(st.sliceNear, 4) << ",\"sliceFar\":" << SchedFloats(st.sliceFar, 4)
	  << ",\"depthRange\":" << SchedFloats(st.depthRange, 4) << ",\"clipZExtent\":" << SchedFloats(st.clipZExtent, 4)
	  << "}";
	return o.str();
}

// Keeps the cvars and the texture limit as they were before a test and puts them back afterwards.
// The table tests derive from it and add their own cvars to the same map, so one loop in TearDown
// restores them all.
class ShadowScheduleAgreementTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		// A cvar that a test sets has to be in this list or in the derived one; otherwise its last
		// random value would stay in force for the tests that run later in the process.
		for (const char *name :
		     {"r_shadowMapHashedAlpha", "r_shadowMapStableAlphaHash", "r_shadowMapPolygonFactor",
		      "r_shadowMapPolygonOffset", "r_shadowMapDebugMode", "r_shadowMapCasterCulling", "r_shadowMapPointSize",
		      "r_shadowMapPointHighPrecision", "r_shadowMapPointDepthCompare", "r_shadowMapPointFarScale",
		      "r_shadowMapProjectionPad", "r_shadowMapTexelBiasScale", "r_shadowMapCSM", "r_shadowMapCascadeCount",
		      "r_shadowMapCascadeFarMap", "r_shadowMapPointLights", "r_shadowMapSize", "r_shadowMapPointBias",
		      "r_shadowMapPointNormalBias", "r_shadowMapPointMaxWorldBias"}) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		// The projected tile size is computed from this limit, so a fixed 8192 keeps the cases
		// from depending on the driver's own maximum.
		savedMaxTexture = glConfig.maxTextureSize;
		glConfig.maxTextureSize = 8192;
	}
	void TearDown() override {
		// Covers the names added by a derived SetUp too, and runs before the base fixture is torn
		// down.
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		glConfig.maxTextureSize = savedMaxTexture;
		BackEndTest::TearDown();
	}
	// Cvar name to the string it held before the test.
	std::map<std::string, std::string> saved;
	int savedMaxTexture = 0;
};

// Each turn draws a case, writes it as JSON and takes the engine's signature for the same inputs,
// so cases[i] and engine[i] describe one draw. The oracle runs once after the loop, and the two
// lists are then compared by index.
TEST_F(ShadowScheduleAgreementTest, TenThousandSignaturesEqualTheOracle) {
	// The fixed seed repeats the same cases on one build. Another compiler or standard library may
	// draw others, because the float distribution's algorithm and the order in which arguments are
	// evaluated are left open by the language; the comparison does not mind, as both sides get the
	// case that was drawn.
	std::mt19937 rng(165);
	auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
	// Gives 0 to n - 1. n must be above zero, since it is a divisor.
	auto below = [&](int n) { return int(rng() % uint32_t(n)); };
	// Small integers, zeros of both signs and wide values: the fold must take each as its bits.
	auto value = [&]() {
		// Draws 0, 1 and 2 take a sixth each for the special values; the remaining half falls to
		// default. Case 2 gives whole numbers from -1000 to 999.
		switch (below(6)) {
		case 0: return 0.0f;
		case 1: return -0.0f;
		case 2: return float(below(2000) - 1000);
		default: return uniform(-4096.0f, 4096.0f);
		}
	};

	const int count = 10000;
	std::vector<std::string> cases;
	std::vector<int> engine;
	cases.reserve(count);
	engine.reserve(count);
	// Tallies of the rarer kinds of case, checked at the end so that a change to the odds cannot
	// empty a branch unnoticed.
	int wholeIndexed = 0, withWorld = 0, nullLights = 0, points = 0;

	// Both objects serve all the cases: def is reset at the start of its block in each turn, and
	// the world's name and checksum are overwritten.
	kaRenderWorldLocal world;
	kaRenderLightLocal def;
	for (int i = 0; i < count; i++) {
		// The cvars the signature reads, as strings the engine then clamps and parses.
		cvarSystem->SetCVarBool("r_shadowMapHashedAlpha", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapStableAlphaHash", below(2) != 0);
		// The float reaches the cvar as text. The case line later reads it back with GetFloat, so
		// whatever clamping or parsing happens in between is the same for both sides.
		cvarSystem->SetCVarString("r_shadowMapPolygonFactor", SchedF(uniform(0.0f, 16.0f)).c_str());
		// One draw in four sets the offset to exactly zero, which the continuous range would
		// hardly ever hit.
		cvarSystem->SetCVarString("r_shadowMapPolygonOffset", SchedF(below(4) ? uniform(0.0f, 64.0f) : 0.0f).c_str());
		// Mode 10 gets a third of the draws to itself plus its share of the rest: 1/3 + 2/3 x
		// 1/15, about 38 percent in place of 7.
		cvarSystem->SetCVarInteger("r_shadowMapDebugMode", below(3) == 0 ? 10 : below(15));
		// Runs from -1 to 5.
		cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", below(7) - 1);
		// Gives 64, 128 and so on up to 4096. The two ends lie outside the 128 to 2048 range used
		// for the turned-away offset below, so that clamp is exercised on both sides.
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", 64 << below(7));
		cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", below(2) != 0);
		cvarSystem->SetCVarString("r_shadowMapPointFarScale", SchedF(uniform(0.5f, 4.0f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapProjectionPad", SchedF(uniform(0.0f, 0.5f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapTexelBiasScale", SchedF(uniform(0.0f, 2.0f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapPointBias", SchedF(uniform(0.0f, 0.01f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapPointNormalBias", SchedF(uniform(0.0f, 0.01f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapPointMaxWorldBias",
		                          SchedF(below(2) ? uniform(0.0f, 16.0f) : 0.0f).c_str());
		cvarSystem->SetCVarBool("r_shadowMapCSM", below(2) != 0);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", 1 + below(4));
		cvarSystem->SetCVarBool("r_shadowMapCascadeFarMap", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
		// Gives 256, 512, 1024 or 2048.
		cvarSystem->SetCVarInteger("r_shadowMapSize", 256 << below(4));

		// A world needs a view, a def needs a light, and the whole-light identity goes only with a
		// projected pass. Out of 10000 cases about 5000 are point passes, 6000 have a world and
		// 500 have no light. The short circuits skip draws, so changing one of these odds shifts
		// all the cases that follow.
		const bool point = below(2) != 0;
		const bool whole = !point && below(2) != 0;
		const bool hasView = below(4) != 0;
		const bool hasWorld = hasView && below(5) != 0;
		const bool hasLight = below(20) != 0;
		const bool hasDef = hasLight && below(10) != 0;

		std::string name;
		// A quarter of the names are 300 bytes long, the others 0 to 39, so the empty name occurs
		// as well. The bytes run from 1 to 255; a zero would end the C string early and make the
		// engine's name shorter than the one in the case.
		for (int n = below(4) == 0 ? 300 : below(40); n > 0; n--) {
			name.push_back(char(1 + below(255)));
		}
		world.worldName = name.c_str();
		world.worldCrc = uint32_t(rng());
		viewDef_s view;
		// A view without a world is a case of its own, different from no view. The case line still
		// carries a checksum and a name then, and the "world" flag tells the oracle that they do
		// not count.
		view.world = hasWorld ? &world : nullptr;
		view.request.origin = kaVec3(value(), value(), value());

		// Starts from a fresh record, so that nothing set for the last case leaks into this one.
		def = kaRenderLightLocal();
		def.index = below(5000);
		// A projected pass also gets a point light one time in three, so the pass's point flag and
		// the light's own class vary apart from each other.
		def.parms.isPointLight = point || below(3) == 0;
		def.parms.isParallel = below(6) == 0;
		def.parms.lightRadius = kaVec3(uniform(16.0f, 2048.0f), uniform(16.0f, 2048.0f), uniform(16.0f, 2048.0f));
		// One centre in three is exactly zero.
		def.parms.lightCenter = below(3) ? kaVec3(value(), value(), value()) : kaVec3(0.0f, 0.0f, 0.0f);
		viewLight_s light;
		// Without a def the view light still carries the class, radius and planes copied from it.
		// Only the pointer is missing, so the cases cover a light that has data but no def.
		light.def = hasDef ? &def : nullptr;
		light.isPoint = def.parms.isPointLight;
		light.isParallel = def.parms.isParallel;
		light.globalOrigin = kaVec3(value(), value(), value());
		light.radius = def.parms.lightRadius;
		for (kaPlane &plane : light.projectionPlanes) {
			plane = kaPlane(value(), value(), value(), value());
		}
		light.capPlane = kaPlane(value(), value(), value(), value());
		light.staticCasterCount = uint32_t(below(5));
		light.casterSignature = uint32_t(rng());
		// These masks do not go into the case raw. The line gives what the hybrid, link-failed and
		// unshadowable queries make of them, so the oracle needs no copy of those rules; a fault
		// in the queries themselves would not show here.
		light.shadowFlags = uint32_t(below(8));
		light.fallbackFailedMask = uint32_t(below(8));
		light.casterVolumeMissingMask = uint32_t(below(4));
		light.pendingShadowFlags = uint32_t(below(8));
		const int cacheKind = below(2);

		// A null subject stands for a pass without a light. Classification, far distance, tile
		// size, state and signature are all called with it, about once in twenty cases.
		const viewLight_s *subject = hasLight ? &light : nullptr;
		const shadowMapLightClassification_s cls = R_ClassifyShadowMapLight(subject);
		// The cvars are read back through their objects, not repeated from the draws. Bools
		// streamed directly print as 1 or 0; the others are spelled true or false.
		std::ostringstream o;
		o << "{\"op\":\"signature\",\"cacheKind\":" << cacheKind << ",\"point\":" << (point ? "true" : "false")
		  << ",\"whole\":" << (whole ? "true" : "false") << ",\"lightClass\":" << int(cls.lightClass)
		  << ",\"cascadeCount\":" << cls.cascadeCount << ",\"hashedAlpha\":" << r_shadowMapHashedAlpha.GetBool()
		  << ",\"stableAlpha\":" << r_shadowMapStableAlphaHash.GetBool()
		  << ",\"polygonFactor\":" << SchedF(r_shadowMapPolygonFactor.GetFloat())
		  << ",\"polygonOffset\":" << SchedF(r_shadowMapPolygonOffset.GetFloat())
		  << ",\"debugMode\":" << r_shadowMapDebugMode.GetInteger()
		  << ",\"cullMode\":" << R_ShadowMapCasterCullingMode();
		if (hasView) {
			// The name travels as byte numbers because random bytes are rarely valid UTF-8, and
			// quotes or control characters would need escaping in a JSON string.
			o << ",\"view\":{\"world\":" << (hasWorld ? "true" : "false") << ",\"checksum\":" << world.worldCrc
			  << ",\"mapNameBytes\":[";
			for (size_t c = 0; c < name.size(); c++) {
				// Through unsigned char, since a plain char may be signed and would print 200 as
				// -56.
				o << (c ? "," : "") << int(static_cast<unsigned char>(name[c]));
			}
			o << "]}";
		} else {
			o << ",\"view\":null";
		}
		// A point pass and a projected pass carry different keys. "pointSize" is the cvar as read,
		// whereas the turned-away offset is computed with the clamped size: for 64 the oracle sees
		// 64 and an offset worked out for 128. It also takes the far distance as the engine gives
		// it.
		if (point) {
			o << ",\"pointSize\":" << r_shadowMapPointSize.GetInteger()
			  << ",\"highPrecision\":" << r_shadowMapPointHighPrecision.GetBool()
			  << ",\"depthCompare\":" << RB_PointShadowMapDepthCompareEnabled()
			  << ",\"farScale\":" << SchedF(r_shadowMapPointFarScale.GetFloat())
			  << ",\"far\":" << SchedF(R_ShadowMapPointFarDistance(subject)) << ",\"turnedAwayOffset\":"
			  << SchedF(R_ShadowMapPointTurnedAwayCasterOffset(R_ShadowMapPointFarDistance(subject),
			                                                   std::clamp(r_shadowMapPointSize.GetInteger(), 128, 2048),
			                                                   RB_PointShadowMapDepthCompareEnabled(),
			                                                   r_shadowMapPointHighPrecision.GetBool()));
			points++;
		} else {
			// The tile size has to come first, since the state is built for it. Both go into the
			// case, so that the oracle folds the very numbers the engine should have used.
			const int tile = R_ShadowMapProjectedTileSize(subject, cls.mapKind, glConfig.maxTextureSize);
			shadowMapProjectedLightState_s state;
			R_BuildShadowMapProjectedLightState(subject, hasView ? &view : nullptr, tile, state);
			// Counts the whole-light cases whose state names a cascade from 0 to 3. The number
			// depends on the cvars drawn, which is why the check at the end asks only for more
			// than none.
			wholeIndexed += whole && state.wholeLightCascade >= 0 && state.wholeLightCascade <= 3;
			o << ",\"tile\":" << tile << ",\"mapKind\":" << cls.mapKind
			  << ",\"pad\":" << SchedF(r_shadowMapProjectionPad.GetFloat())
			  << ",\"texelBiasScale\":" << SchedF(r_shadowMapTexelBiasScale.GetFloat())
			  << ",\"state\":" << SchedState(state);
		}
		if (hasLight) {
			// "index" and "center" are written even when the light has no def, with "def" telling
			// the oracle whether they apply. For the fog plane SchedPlanes returns [[a,b,c,d]];
			// dropping the first and last characters leaves [a,b,c,d].
			o << ",\"light\":{\"def\":" << (hasDef ? "true" : "false") << ",\"index\":" << def.index
			  << ",\"lightClass\":" << int(cls.lightClass) << ",\"staticCount\":" << light.staticCasterCount
			  << ",\"staticSignature\":" << light.casterSignature
			  << ",\"hybrid\":" << R_ShadowMapHybridPasses(&light)
			  << ",\"hybridLinkFailed\":" << R_ShadowMapHybridLinkFailedPasses(&light)
			  << ",\"unshadowable\":" << R_ShadowMapUnshadowablePasses(&light)
			  << ",\"origin\":" << SchedFloats(&light.globalOrigin.x, 3)
			  << ",\"radius\":" << SchedFloats(&light.radius.x, 3)
			  << ",\"projection\":" << SchedPlanes(light.projectionPlanes, 4)
			  << ",\"fog\":" << SchedPlanes(&light.capPlane, 1).substr(1, SchedPlanes(&light.capPlane, 1).size() - 2)
			  << ",\"center\":" << SchedFloats(&def.parms.lightCenter.x, 3) << "}";
		} else {
			// The oracle has to tell a missing light from one with zero fields, hence an explicit
			// null.
			o << ",\"light\":null";
			nullLights++;
		}
		o << "}";
		cases.push_back(o.str());
		// Taken in the same turn, before the next draw changes the cvars, the light or the world's
		// name that the case text describes.
		engine.push_back(RB_ShadowMapBuildPassSignatureForView(subject, hasView ? &view : nullptr, cacheKind, point,
		                                                       whole));
		withWorld += hasWorld;
	}
	// The answers have been padded to the number of cases, so the loop below can index them even
	// after a failed oracle run.
	const std::vector<long long> want = ScheduleOracleAnswers(cases);
	int mismatches = 0;
	for (int i = 0; i < count; i++) {
		// The int is widened with its sign, so the oracle must give a negative signature as a
		// negative number. The counter moves only on a difference; the first five are printed with
		// their case line and the rest are merely counted, to keep the log readable.
		if (engine[i] != want[i] && ++mismatches <= 5) {
			ADD_FAILURE() << "case " << i << ": engine " << engine[i] << ", oracle " << want[i] << "\n" << cases[i];
		}
	}
	EXPECT_EQ(mismatches, 0);
	// The draw must have reached every branch.
	EXPECT_GT(withWorld, 1000);
	// The odds above lead to about 6000 cases with a world, 500 without a light and 5000 point
	// passes, so these bounds leave wide room for another random sequence.
	EXPECT_GT(nullLights, 100);
	EXPECT_GT(points, 1000);
	EXPECT_GT(wholeIndexed, 0);
}


// The schedule's decisions for one light, as a table: the engine's answer, counters, target and
// history against the oracle's for the same light, view, cvars and cache.
class ShadowScheduleTableTest : public ShadowScheduleAgreementTest, public shadowCacheImages_t {
protected:
	// The base SetUp comes first: it records r_shadowMapCSM, which this one then turns off, so the
	// old value is still restored.
	void SetUp() override {
		ShadowScheduleAgreementTest::SetUp();
		// These names join the base fixture's map, whose TearDown puts them back.
		for (const char *name : {"r_shadowMapMaxUpdatesPerView", "r_shadowMapSubviewPolicy", "r_shadowMapPointCompose",
		                         "r_shadowMapStaticHysteresisFrames", "r_shadowMapStaticCache",
		                         "r_shadowMapProjectedCacheSize", "r_shadowMapPointCacheMegs", "r_shadowMapCacheCSM",
		                         "r_shadowMapCacheMovingLights", "r_shadowMapPointCacheSize"}) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		InstallShadowCacheImages();
		cvarSystem->SetCVarBool("r_shadowMapCSM", false);
		// Frame number, view pointer, statistics and the two subview counters are plain globals
		// that a test overwrites row by row. The subview counters lie outside the statistics
		// record and so need saving by themselves.
		savedFrame = backEnd.frameCount;
		savedView = backEnd.viewDef;
		savedStats = g_shadowMapStats;
		savedSubviewReuses = g_shadowMapSubviewReusePasses;
		savedSubviewFallbacks = g_shadowMapSubviewFallbackPasses;
	}
	void TearDown() override {
		// The entries hold pointers to this fixture's images and render targets, so they are
		// emptied before the images are removed.
		Clear();
		RemoveShadowCacheImages();
		backEnd.frameCount = savedFrame;
		// The tests point this at a view that lives inside their loop, so it has to be put back
		// before anything else reads it.
		backEnd.viewDef = savedView;
		g_shadowMapStats = savedStats;
		g_shadowMapSubviewReusePasses = savedSubviewReuses;
		g_shadowMapSubviewFallbackPasses = savedSubviewFallbacks;
		ShadowScheduleAgreementTest::TearDown();
	}
	// Gives a row an empty cache, no light history and admissions switched off. The list of
	// admitted indexes is left as it is; its count goes to zero.
	static void Clear() {
		ClearShadowCacheEntries();
		for (shadowMapLightHistoryEntry_s &e : g_shadowMapLightHistory) {
			e = {};
		}
		g_shadowMapAdmissionsActive = false;
		g_shadowMapAdmittedLightCount = 0;
	}
	// Fills a slot by hand, without the engine's allocator. The caller's light index, kind and
	// signature decide whether the entry is current, stale or another light's, while images,
	// target and identities are the fixture's own live ones.
	void StorePoint(int slot, int index, int kind, int signature, int used, int rendered) {
		pointShadowMapCacheEntry_t &e = g_pointShadowMapCache[slot];
		// Starts from an empty record, so that no field of an earlier entry in this slot survives.
		e = {};
		e.inUse = true;
		e.lightIndex = index;
		e.passKind = kind;
		e.signature = signature;
		e.faceSize = 128;
		// Whether a colour cube is needed follows the cvars. Image and target must be chosen
		// together: the colour cube with the two-image target, or no colour image with the
		// depth-only target.
		const bool colour = RB_PointShadowMapColorCubeNeeded();
		e.colorImage = colour ? &colourCube : nullptr;
		e.depthImage = &depthCube;
		e.renderTexture = colour ? &cubeTarget : &depthCubeTarget;
		// An identity records which storage of the image the entry was made with; taking the
		// present generation makes the entry match the image as it is now.
		e.colorIdentity = colourCube.storageGeneration;
		e.depthIdentity = depthCube.storageGeneration;
		e.lastUsedFrame = used;
		e.renderedFrame = rendered;
	}
	void StoreProjected(int slot, int index, int kind, int signature, int used, int stored, int span, int cellX,
	                    int cellY) {
		// The projected twin of StorePoint. An entry here is a place in the shared atlas, given by
		// span and cell, so callers must choose cells that do not overlap. The stamp goes to
		// storedFrame where the point version fills renderedFrame.
		projectedShadowMapCacheEntry_t &e = g_projectedShadowMapCache[slot];
		e = {};
		e.inUse = true;
		e.lightIndex = index;
		e.passKind = kind;
		e.signature = signature;
		e.atlasIdentity = atlas.storageGeneration;
		e.lastUsedFrame = used;
		e.storedFrame = stored;
		e.span = span;
		e.cellX = cellX;
		e.cellY = cellY;
		// The reset comes before the marker, which it would otherwise wipe out.
		R_ShadowMapResetProjectedLightState(e.state);
		e.state.tileSize = 1000 + slot; // tells the copied state apart
	}

	int savedFrame = 0;
	const viewDef_s *savedView = nullptr;
	shadowMapStats_s savedStats = {};
	int savedSubviewReuses = 0, savedSubviewFallbacks = 0;
};

TEST_F(ShadowScheduleTableTest, DecisionsCountersTargetsAndHistoryEqualTheOracle) {
	// The current frame of every row. An entry last used in F - 1 belongs to the frame before, one
	// used in F is in use right now, and the history rows count back from here in the same way.
	const int F = 100;
	const int none = -2000000000;
	// cache: 0 empty; 1 the light's entry with this signature; 2 its stale entry (another
	// signature); 3 another light's entry with this signature; 4 every slot taken this frame by
	// other lights; 5 two stale entries of the light, one used this frame.
	struct Row {
		const char *what;
		bool point;
		int kind;
		// The budget: the maximum for one view and the passes already rendered in it. 2 and 1
		// leave room for one more, 1 and 1 leave none, and a maximum of 0 stands for no limit.
		int maxUpdates, rendered;
		bool subview;
		int policy;
		int admission; // 0 off, 1 on and listed, 2 on and not listed
		bool compose;
		int hysteresis;
		bool staticCache, statics, globalOnlyStatics, dynamics, translucent;
		int required; // 0 not, 1 a caster's volume missing, 2 prelight volumes unlinked, 3 prelight volumes linked
		// Used both as the last dynamic frame and as the last seen frame of the light.
		int lastDynamic; // none: no history entry
		int cache;
	};
	// The names are printed when a row fails. The column for required is an int, so false and true
	// there mean 0 and 1. For the hysteresis rows with 2 frames, F - 1 is one frame ago and still
	// waits, while F - 2 is two frames ago and is over.
	const Row rows[] = {
	    {"projected miss renders into a new entry", false, 0, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"projected hit reuses at its cell", false, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 1},
	    {"stale own block recycled", false, 1, 0, 3, false, 1, 0, true, 2, true, true, false, false, false, false, none, 2},
	    {"another light's entry is no hit", false, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 3},
	    {"full cache renders to scratch", false, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 4},
	    {"own block used this frame is kept", false, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 5},
	    {"budget spent: second light falls back", false, 0, 1, 1, false, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"budget spent: required renders", false, 0, 1, 1, false, 1, 0, true, 2, true, true, false, false, false, true, none, 0},
	    {"budget spent: cached reuses over budget", false, 1, 1, 1, false, 1, 0, true, 2, true, true, false, false, false, false, none, 1},
	    {"budget left renders", false, 0, 2, 1, false, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"not admitted below the maximum: denial", false, 0, 2, 1, false, 1, 2, true, 2, true, true, false, false, false, false, none, 0},
	    {"not admitted at the maximum: no denial", false, 0, 2, 2, false, 1, 2, true, 2, true, true, false, false, false, false, none, 0},
	    {"not admitted but required", false, 0, 2, 0, false, 1, 2, true, 2, true, true, false, false, false, true, none, 0},
	    {"budget spent: unlinked prelight volumes render", false, 0, 1, 1, false, 1, 0, true, 2, true, true, false, false, false, 2, none, 0},
	    {"budget spent: linked prelight volumes fall back", false, 0, 1, 1, false, 1, 0, true, 2, true, true, false, false, false, 3, none, 0},
	    {"admitted renders", false, 0, 2, 1, false, 1, 1, true, 2, true, true, false, false, false, false, none, 0},
	    {"admissions ignored without a maximum", false, 0, 0, 1, false, 1, 2, true, 2, true, true, false, false, false, false, none, 0},
	    {"subview policy 2 falls back", false, 1, 0, 0, true, 2, 0, true, 2, true, true, false, false, false, false, none, 1},
	    {"subview policy 2 required renders", false, 1, 0, 0, true, 2, 0, true, 2, true, true, false, false, false, true, none, 1},
	    {"subview policy 1 reuses", false, 1, 0, 0, true, 1, 0, true, 2, true, true, false, false, false, false, none, 1},
	    {"subview policy 1 miss falls back", false, 1, 0, 0, true, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"subview policy 1 over budget falls back", false, 1, 1, 1, true, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"subview policy 0 renders", false, 1, 0, 0, true, 0, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"static cache off", false, 1, 0, 0, false, 1, 0, true, 2, false, true, false, false, false, false, none, 1},
	    {"translucent casters: not cached, dynamic stamped", false, 1, 0, 0, false, 1, 0, true, 2, true, true, false, true, true, false, none, 1},
	    {"no static casters: not cached", false, 1, 0, 0, false, 1, 0, true, 2, true, false, false, false, false, false, none, 1},
	    {"projected dynamic casters still cache", false, 1, 0, 0, false, 1, 0, false, 2, true, true, false, true, false, false, 90, 1},
	    {"only global-only statics: the local pass has none", false, 0, 0, 0, false, 1, 0, true, 2, true, false, true, false, false, false, none, 0},
	    {"only global-only statics: global pass under kind 1", false, 1, 0, 0, false, 1, 0, true, 2, true, false, true, false, false, false, none, 0},
	    {"global-only statics: local pass cached under kind 0", false, 0, 0, 0, false, 1, 0, true, 2, true, true, true, false, false, false, none, 1},
	    {"global-only statics: point local pass under kind 0", true, 0, 0, 0, false, 1, 0, true, 2, true, true, true, false, false, false, none, 0},
	    {"point hit reuses", true, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 1},
	    {"point miss renders into a new slot", true, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 0},
	    {"point stale own slot recycled", true, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 5},
	    {"point all slots used this frame", true, 1, 0, 0, false, 1, 0, true, 2, true, true, false, false, false, false, none, 4},
	    {"point dynamic without compose drops entries", true, 1, 0, 0, false, 1, 0, false, 2, true, true, false, true, false, false, 90, 1},
	    {"point dynamic with compose reuses", true, 1, 0, 0, false, 1, 0, true, 2, true, true, false, true, false, false, 90, 1},
	    {"point hysteresis waits", true, 1, 0, 0, false, 1, 0, false, 2, true, true, false, false, false, false, F - 1, 1},
	    {"point hysteresis over", true, 1, 0, 0, false, 1, 0, false, 2, true, true, false, false, false, false, F - 2, 1},
	    {"point hysteresis 0", true, 1, 0, 0, false, 1, 0, false, 0, true, true, false, false, false, false, F, 1},
	    {"point first seen caches at once", true, 1, 0, 0, false, 1, 0, false, 5, true, true, false, false, false, false, none, 1},
	    {"point translucent casters", true, 0, 0, 0, false, 1, 0, true, 2, true, true, false, false, true, false, none, 1},
	};
	// Light 7 is the one under test in every row; other lights in the cache are 9 or 100 and up,
	// and 8 stands for another light in the admission list.
	kaRenderLightLocal def;
	def.index = 7;
	// Left as constructed: a row needs them only as the heads of caster chains that are not empty.
	drawSurf_s both, globalOnly, dynamic;
	std::vector<std::string> cases, engine;
	for (const Row &row : rows) {
		// Rows must not see each other's entries, history or admissions, since the order of the
		// table would then matter.
		Clear();
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", row.maxUpdates);
		cvarSystem->SetCVarInteger("r_shadowMapSubviewPolicy", row.policy);
		cvarSystem->SetCVarBool("r_shadowMapPointCompose", row.compose);
		cvarSystem->SetCVarInteger("r_shadowMapStaticHysteresisFrames", row.hysteresis);
		cvarSystem->SetCVarBool("r_shadowMapStaticCache", row.staticCache);
		cvarSystem->SetCVarInteger("r_shadowMapProjectedCacheSize", 64);
		// Has to agree with the cacheMoving of 0 that is written as a literal into the case below.
		cvarSystem->SetCVarBool("r_shadowMapCacheMovingLights", false);
		backEnd.frameCount = F;
		viewDef_s view;
		view.subview = row.subview;
		// The view lives for one turn only, so this pointer is renewed in each.
		backEnd.viewDef = &view;
		viewLight_s light;
		light.def = &def;
		light.isPoint = row.point;
		light.radius = kaVec3(300.0f, 300.0f, 300.0f);
		// The same four planes for all rows, so that differences in the answers come from the
		// row's fields and not from the geometry.
		light.projectionPlanes[0] = kaPlane(0.5f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.5f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 0.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.01f, 0.0f);
		// The chain fields do not match the surfaces' names: the shared casters go into
		// staticGlobalCasters, and those meant for the global pass alone into staticLocalCasters.
		light.staticGlobalCasters = row.statics ? &both : nullptr;
		light.staticLocalCasters = row.globalOnlyStatics ? &globalOnly : nullptr;
		light.dynamicGlobalCasters = row.dynamics ? &dynamic : nullptr;
		light.staticCasterCount = row.statics || row.globalOnlyStatics ? 1u : 0u;
		light.dynamicCasterCount = row.dynamics ? 1u : 0u;
		// Bit 1 belongs to kind 0 and bit 2 to kind 1. With kind 1, required 1 sets the
		// missing-volume mask to 2, required 2 sets the prelight bits to 2 with nothing linked,
		// and required 3 sets the linked bits to 2 as well.
		const uint32_t bit = row.kind == 1 ? 2u : 1u;
		light.casterVolumeMissingMask = row.required == 1 ? bit : 0u;
		light.prelightShadowBits = row.required >= 2 ? bit : 0u;
		light.linkedPrelightBits = row.required == 3 ? bit : 0u;
		// The list holds a single light: 7 admits the light under test, 8 shuts it out.
		if (row.admission != 0) {
			g_shadowMapAdmissionsActive = true;
			g_shadowMapAdmittedLightIndexes[0] = row.admission == 1 ? 7 : 8;
			g_shadowMapAdmittedLightCount = 1;
		}
		// The table was emptied above, so the finder is relied on to hand out a new entry for
		// light 7 here.
		if (row.lastDynamic != none) {
			shadowMapLightHistoryEntry_s *h = RB_ShadowMapFindLightHistory(7);
			h->lastDynamicFrame = row.lastDynamic;
			h->lastSeenFrame = row.lastDynamic;
		}
		// Comes after the light is complete, since casters and masks may change the cache kind and
		// the signature, and before the seeding, which needs both: a current entry takes this
		// signature, a stale one takes it plus a small number.
		const int cacheKind = RB_ShadowMapCachePassKind(&light, row.kind);
		const int signature = RB_ShadowMapBuildPassSignatureForView(&light, &view, cacheKind, row.point, false);
		const int span = RB_ShadowMapAtlasSpanForLight(&light);
		// The seeded entries, as the oracle sees them.
		std::vector<int> seeded;
		std::ostringstream cache;
		// Writes one entry twice, into the engine's cache and into the case text, so that the two
		// sides start from the same cache. Entries of light 7 get that light's own span, others a
		// span of 2. For a point row the cell is still written to the text, but the engine's entry
		// has no use for it.
		auto seed = [&](int slot, int index, int sig, int used, int stamp, int cellX, int cellY) {
			if (row.point) {
				StorePoint(slot, index, cacheKind, sig, used, stamp);
			} else {
				StoreProjected(slot, index, cacheKind, sig, used, stamp, index == 7 ? span : 2, cellX, cellY);
			}
			cache << (seeded.empty() ? "" : ",") << "{\"id\":" << slot << ",\"index\":" << index
			      << ",\"kind\":" << cacheKind << ",\"signature\":" << sig << ",\"usedFrame\":" << used
			      << ",\"renderedFrame\":" << stamp << ",\"storedFrame\":" << stamp << ",\"cell\":[" << cellX << ","
			      << cellY << "],\"span\":" << (index == 7 ? span : 2) << "}";
			// Must follow the text above, which puts a comma in front unless the list is still
			// empty.
			seeded.push_back(slot);
		};
		switch (row.cache) {
		case 1: seed(3, 7, signature, F - 1, 50, 2, 1); break;
		case 2: seed(3, 7, signature + 1, F - 1, 50, 2, 1); break;
		case 3: seed(3, 9, signature, F - 1, 50, 2, 1); break;
		case 4:
			// Fills the whole pool, each slot in use in this very frame. The signature is the
			// right one, so it is the foreign light index that must prevent a hit. Cells step by
			// the span of 2, eight to a row: slot 9 lies at (2, 2), and no two overlap.
			for (int i = 0; i < (row.point ? RB_ShadowMapPointCacheSlotLimit() : SHADOW_MAP_PROJECTED_CACHE_ENTRIES);
			     i++) {
				seed(i, 100 + i, signature, F, 50, 2 * (i % 8), 2 * (i / 8));
			}
			break;
		case 5:
			// All three belong to light 7 and carry a wrong signature. Slots 2 and 4 were last
			// used in frame 99, slot 5 in frame 100, so the row shows which of them are given up
			// and which one is kept.
			seed(2, 7, signature + 1, F - 1, 40, 0, 0);
			seed(4, 7, signature + 2, F - 1, 60, 4, 0);
			seed(5, 7, signature + 3, F, 70, 8, 0);
			break;
		default: break;
		}
		// Cleared before the one call below, so that the counters read afterwards are what that
		// call added. passesRendered is the exception: it is an input, the part of the budget
		// already spent.
		g_shadowMapStats = {};
		g_shadowMapStats.passesRendered = row.rendered;
		// A subview's reuses and fallbacks are counted apart, for the main view to take over.
		g_shadowMapSubviewReusePasses = g_shadowMapSubviewFallbackPasses = 0;

		// The call under test. Besides its return value it leaves the active target, the slot
		// origin, the counters, the cache and the history in globals, which are read out below
		// before the next row clears them.
		const shadowMapPassSchedule_s got = RB_ShadowMapSchedulePass(&light, row.kind, row.point, row.translucent);

		// The engine's answer in the oracle's words.
		const void *entryPointer = row.point ? static_cast<const void *>(got.pointEntry) : got.projectedEntry;
		// The distance from the start of the array is the slot number; -1 stands for a schedule
		// without an entry.
		const int slot = entryPointer == nullptr ? -1
		                 : row.point         ? int(got.pointEntry - g_pointShadowMapCache)
		                                     : int(got.projectedEntry - g_projectedShadowMapCache);
		// A new entry is written as "alloc", since the free slot it lands in is the allocator's
		// own choice and not part of the comparison. A seeded slot that is taken again keeps its
		// number.
		const bool wasSeeded = std::find(seeded.begin(), seeded.end(), slot) != seeded.end();
		const std::string entry = slot < 0 ? "none" : wasSeeded ? std::to_string(slot) : "alloc";
		const void *active = row.point ? static_cast<const void *>(g_activePointShadowMapCache)
		                               : static_cast<const void *>(g_activeProjectedShadowMapCache);
		// A null active pointer counts as scratch, even when the schedule returned no entry and
		// both pointers are equal.
		const bool targetIsEntry = active != nullptr && active == entryPointer;
		std::string origin = "-";
		// The origin of a new block depends on where the allocator put it, so it is left out for
		// the same reason; for seeded entries and the scratch target it is compared.
		if (!row.point && entry != "alloc") {
			origin = std::to_string(g_shadowMapActiveSlotOriginX) + "," + std::to_string(g_shadowMapActiveSlotOriginY);
		}
		std::string dropped;
		// Lists the seeded entries that are no longer in use, in the order they were seeded,
		// without the one the schedule returned.
		for (int s : seeded) {
			const bool inUse = row.point ? g_pointShadowMapCache[s].inUse : g_projectedShadowMapCache[s].inUse;
			if (!inUse && s != slot) {
				dropped += (dropped.empty() ? "" : ",") + std::to_string(s);
			}
		}
		std::string history = "none";
		// Light 7 has at most one line in the text: the first entry in use wins, and "none" shows
		// that the schedule made no entry.
		for (const shadowMapLightHistoryEntry_s &h : g_shadowMapLightHistory) {
			if (h.inUse && h.lightIndex == 7) {
				history = std::to_string(h.lastDynamicFrame) + "," + std::to_string(h.lastSeenFrame);
				break;
			}
		}
		const shadowMapStats_s &n = g_shadowMapStats;
		std::ostringstream words;
		// Compared as one string, so names, order and spacing must match the oracle's word for
		// word. A new counter has to be added on both sides.
		words << "action=" << got.action << " cacheable=" << got.cacheable << " hit=" << got.cacheHit
		      << " over=" << got.overBudget << " kind=" << cacheKind << " entry=" << entry
		      << " target=" << (targetIsEntry ? "entry" : "scratch") << " origin=" << origin << " counts=" << n.cacheHits
		      << "," << n.cacheMisses << "," << n.passesReused << "," << n.budgetReuses << "," << g_shadowMapSubviewReusePasses << ","
		      << g_shadowMapSubviewFallbackPasses << "," << n.hysteresisDeferrals << "," << n.admissionDenials
		      << " dropped=" << (dropped.empty() ? "-" : dropped) << " history=" << history;
		engine.push_back(words.str());
		// StoreProjected planted 1000 plus the slot as the tile size, so a hit on slot 3 must
		// leave 1003 in the global state.
		if (got.cacheHit && !row.point) {
			EXPECT_EQ(g_projectedShadowMapState.tileSize, 1000 + slot) << row.what << ": the entry's state is copied";
		}
		// Shows that the schedule arrives at the same cache kind and view as the calls made before
		// the seeding.
		EXPECT_EQ(got.signature, signature) << row.what;

		// The statics as this pass sees them, not as the light counts them. A light with only
		// global-only statics has a count of 1, yet its local pass (kind 0) must be given to the
		// oracle with 0.
		const bool passStatics = row.statics || (row.kind == 1 && row.globalOnlyStatics);
		std::ostringstream c;
		// The inputs come from the row and from values fixed before the call, not from what the
		// call left behind. The two gl names are GLEW function pointers, null where the driver
		// lacks them, so "blits" tells the oracle what this machine can do.
		c << "{\"op\":\"schedulewords\",\"kind\":" << row.kind << ",\"point\":" << (row.point ? "true" : "false")
		  << ",\"translucent\":" << (row.translucent ? "true" : "false") << ",\"frame\":" << F
		  << ",\"signature\":" << signature << ",\"blits\":"
		  << (glBlitFramebuffer != nullptr && glBindFramebuffer != nullptr ? "true" : "false")
		  << ",\"cellSize\":" << g_shadowMapAtlasCellSize << ",\"span\":" << span << ",\"cvars\":{\"maxUpdates\":"
		  << row.maxUpdates << ",\"subviewPolicy\":" << row.policy << ",\"compose\":" << row.compose
		  << ",\"hysteresis\":" << row.hysteresis << ",\"staticCache\":" << row.staticCache
		  << ",\"cacheCSM\":0,\"cacheMoving\":0},\"light\":{\"index\":7,\"staticCount\":" << (passStatics ? 1 : 0)
		  << ",\"dynamic\":" << (row.dynamics ? "true" : "false")
		  << ",\"moving\":" << (R_ShadowMapMovingLightSkipsCache(&light, F) ? "true" : "false")
		  << ",\"cascadeCount\":" << R_ClassifyShadowMapLight(&light).cascadeCount
		  << ",\"staticGlobal\":" << (row.globalOnlyStatics ? "true" : "false") << ",\"unmapped\":"
		  << light.prelightShadowBits << ",\"covered\":" << light.linkedPrelightBits
		  << ",\"linkFailed\":" << light.casterVolumeMissingMask << "},\"view\":{\"subview\":" << (row.subview ? "true" : "false")
		  << ",\"rendered\":" << row.rendered << ",\"admissionsActive\":" << (row.admission != 0 ? "true" : "false")
		  << ",\"admitted\":[" << (row.admission == 1 ? 7 : 8) << "]},\"history\":";
		// One history record: in use, light index, last dynamic frame, last seen frame.
		if (row.lastDynamic != none) {
			c << "[[true,7," << row.lastDynamic << "," << row.lastDynamic << "]]";
		} else {
			c << "[]";
		}
		// The oracle is told whether a new entry can be had instead of modelling the allocator.
		// Only cache 4 fills the pool, so a new way of seeding that leaves no room must be added
		// to this test.
		c << ",\"allocOk\":" << (row.cache == 4 ? "false" : "true") << ",\"" << (row.point ? "point" : "projected")
		  << "\":[" << cache.str() << "]}";
		cases.push_back(c.str());
	}
	const std::vector<std::string> want = ScheduleOracleAnswerTexts(cases);
	// One case was pushed for each row, so the same index finds the row's name.
	for (size_t i = 0; i < engine.size(); i++) {
		EXPECT_EQ(engine[i], want[i]) << rows[i].what << "\n" << cases[i];
	}
}


// Counts what a light's passes would do to the cache, without drawing. A row may have several
// passes that add to one estimate, and the oracle gets them as a list in the same order.
TEST_F(ShadowScheduleTableTest, CacheEstimatesEqualTheOracle) {
	const int F = 100;
	kaMaterial surfaceMaterial;
	// The surfaces keep only a pointer to these, so they have to outlive the loop over the rows.
	const float registers[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	// A drawing surface together with the things it points to. Once wired up below, surf holds
	// addresses of its own siblings, so such an object must not be copied or moved.
	struct estSurface_t {
		glIndex_t indexes[3] = {0, 1, 2};
		srfTriangles_s tri{};
		viewEntity_s entity;
		drawSurf_s surf;
	};
	// Two receivers that can take a map, one that cannot (no material), casters and volumes.
	estSurface_t good[2], bad, statics, globalOnly, dynamic, translucent, volume;
	for (estSurface_t *r : {&good[0], &good[1], &bad, &statics, &globalOnly, &dynamic, &translucent, &volume}) {
		r->tri.numIndexes = 3;
		r->tri.indexes = r->indexes;
		r->surf.triangles = &r->tri;
		r->surf.entity = &r->entity;
		r->surf.surfMaterial = &surfaceMaterial;
		r->surf.registers = registers;
	}
	// After the loop, which gives this surface a material like the others.
	bad.surf.surfMaterial = nullptr;
	// receivers: 0 none, 1 all can take a map, 2 one of two cannot, 3 none can.
	struct EstPass {
		int kind, receivers;
		bool stencil;
	};
	struct Row {
		const char *what;
		bool point;
		int maxUpdates;
		bool statics, globalOnly, dynamics, translucent, noMap, compose;
		int lastDynamic;
		bool cached; // an entry under the pass's cache kind with its signature
		// Order matters: a later pass may find the update that an earlier one of the same light
		// has left pending.
		std::vector<EstPass> passes;
	};
	const int none = -2000000000;
	// The paired rows differ mostly in globalOnly: without it the two passes share one depth map,
	// with it each kind has its own. With a maximum of 1, the shared pair ends as a miss and a
	// pending hit, the separate pair as one admitted update and one over budget.
	const std::vector<Row> rows = {
	    {"no receivers count nothing", false, 0, true, false, false, false, false, true, none, false, {{0, 0, false}}},
	    {"empty", false, 0, false, false, false, false, false, true, none, false, {{0, 1, false}}},
	    {"empty with translucent casters is not empty", false, 0, false, false, false, true, false, true, none, false, {{0, 1, false}}},
	    {"stencil only", false, 0, false, false, false, false, false, true, none, false, {{1, 1, true}}},
	    {"no receiver takes a map", false, 0, true, false, false, false, false, true, none, false, {{0, 3, false}}},
	    {"some receivers fall back, the pass goes on", false, 0, true, false, false, false, false, true, none, false, {{0, 2, false}}},
	    {"no map or hybrid", false, 0, true, false, false, false, true, true, none, false, {{0, 1, false}}},
	    {"a hit", false, 0, true, false, false, false, false, true, none, true, {{1, 1, false}}},
	    {"shared depth: a miss then a pending hit", false, 1, true, false, false, false, false, true, none, false,
	     {{0, 1, false}, {1, 1, false}}},
	    {"shared depth: both hit", false, 0, true, false, false, false, false, true, none, true, {{0, 1, false}, {1, 1, false}}},
	    {"kinds apart: one admitted, one over budget", false, 1, true, true, false, false, false, true, none, false,
	     {{0, 1, false}, {1, 1, false}}},
	    {"kinds apart: no budget admits both", false, 0, true, true, false, false, false, true, none, false,
	     {{0, 1, false}, {1, 1, false}}},
	    {"not cacheable still admitted", false, 1, true, false, false, true, false, true, none, false, {{0, 1, false}, {1, 1, false}}},
	    {"dynamic casters only render", false, 1, false, false, true, false, false, true, none, false, {{0, 1, false}, {1, 1, false}}},
	    {"point hysteresis read from the history", true, 0, true, false, false, false, false, false, F - 1, true, {{1, 1, false}}},
	    {"point after the hysteresis", true, 0, true, false, false, false, false, false, F - 5, true, {{1, 1, false}}},
	    {"point dynamic without compose", true, 0, true, false, true, false, false, false, none, true, {{1, 1, false}}},
	    {"point dynamic with compose", true, 0, true, false, true, false, false, true, none, true, {{1, 1, false}}},
	};
	kaRenderLightLocal def;
	def.index = 7;
	std::vector<std::string> cases, engine;
	for (const Row &row : rows) {
		Clear();
		cvarSystem->SetCVarInteger("r_shadowMapMaxUpdatesPerView", row.maxUpdates);
		cvarSystem->SetCVarBool("r_shadowMapPointCompose", row.compose);
		// Fixed for all rows and repeated as literals in the case text below, as is the static
		// cache switch; the two places must change together. The history rows lie one and five
		// frames back, on either side of these 2 frames.
		cvarSystem->SetCVarInteger("r_shadowMapStaticHysteresisFrames", 2);
		cvarSystem->SetCVarBool("r_shadowMapStaticCache", true);
		cvarSystem->SetCVarInteger("r_shadowMapProjectedCacheSize", 64);
		backEnd.frameCount = F;
		viewDef_s view;
		backEnd.viewDef = &view;
		viewLight_s light;
		light.def = &def;
		light.isPoint = row.point;
		light.radius = kaVec3(300.0f, 300.0f, 300.0f);
		light.staticGlobalCasters = row.statics ? &statics.surf : nullptr;
		light.staticLocalCasters = row.globalOnly ? &globalOnly.surf : nullptr;
		light.dynamicGlobalCasters = row.dynamics ? &dynamic.surf : nullptr;
		light.translucentGlobalCasters = row.translucent ? &translucent.surf : nullptr;
		// Sets both low bits, so the flag holds for either kind of pass. The same number is handed
		// to the oracle as "hybrid".
		light.shadowFlags = row.noMap ? 3u : 0u;
		if (row.lastDynamic != none) {
			shadowMapLightHistoryEntry_s *h = RB_ShadowMapFindLightHistory(7);
			h->lastDynamicFrame = row.lastDynamic;
			h->lastSeenFrame = row.lastDynamic;
		}
		std::ostringstream pool;
		std::ostringstream passes;
		// The whole row is seeded before any pass is estimated, so the first estimate already sees
		// the entries of the later passes.
		int seeded = 0;
		for (const EstPass &p : row.passes) {
			const int cacheKind = RB_ShadowMapCachePassKind(&light, p.kind);
			const int signature = RB_ShadowMapBuildPassSignatureForView(&light, &view, cacheKind, row.point, false);
			if (row.cached && seeded < 4) {
				// Slots count up from 3. Two passes with the same cache kind leave two equal
				// entries, in slots 3 and 4, and both are listed for the oracle.
				const int slot = 3 + seeded++;
				if (row.point) {
					StorePoint(slot, 7, cacheKind, signature, F - 1, 50);
				} else {
					// Span 1 with the slot number as the column keeps the blocks apart.
					StoreProjected(slot, 7, cacheKind, signature, F - 1, 50, 1, slot, 0);
				}
				// The counter has already moved on, so it is above 1 from the second entry.
				pool << (seeded > 1 ? "," : "") << "{\"id\":" << slot << ",\"index\":7,\"kind\":" << cacheKind
				     << ",\"signature\":" << signature << "}";
			}
			// tellp is above zero once something has been written, which places the comma.
			// "canMap" is how many of the receivers can take a map: 2 of 2 for kind 1, 1 of 2 for
			// kind 2. The global-only statics are reported for kind 1 alone, as in the engine's
			// call below.
			passes << (passes.tellp() > 0 ? "," : "") << "{\"kind\":" << p.kind
			       << ",\"point\":" << (row.point ? "true" : "false") << ",\"signature\":" << signature
			       << ",\"receivers\":" << (p.receivers == 0 ? 0 : 2) << ",\"canMap\":" << (p.receivers == 1 ? 2 : p.receivers == 2 ? 1 : 0)
			       << ",\"staticBoth\":" << row.statics << ",\"staticGlobal\":" << (p.kind == 1 && row.globalOnly)
			       << ",\"dynamicBoth\":" << row.dynamics << ",\"stencilBoth\":" << p.stencil
			       << ",\"translucentBoth\":" << row.translucent << "}";
		}
		// One record for all the passes of the row: the pending and kind bits set by one pass are
		// what the next one is judged by.
		shadowMapArb2CacheEstimate_s est = {};
		for (const EstPass &p : row.passes) {
			const drawSurf_s *receivers = nullptr;
			// The same surfaces serve all passes, so their links are set anew each time; a link
			// left from the pass before would lengthen this chain. Kind 1 gives two good
			// receivers, kind 2 a good one followed by the bad one, kind 3 the bad one alone, kind
			// 0 an empty chain.
			good[0].surf.nextInChain = p.receivers == 1 ? &good[1].surf : nullptr;
			bad.surf.nextInChain = nullptr;
			if (p.receivers == 1) {
				receivers = &good[0].surf;
			} else if (p.receivers == 2) {
				good[0].surf.nextInChain = &bad.surf;
				receivers = &good[0].surf;
			} else if (p.receivers == 3) {
				bad.surf.nextInChain = nullptr;
				receivers = &bad.surf;
			}
			// The chains as the light loop hands them over.
			RB_ShadowMapEstimateArb2CachePass(&light, &view, est, p.kind, row.point, light.staticGlobalCasters,
			                                  p.kind == 1 ? light.staticLocalCasters : nullptr,
			                                  light.dynamicGlobalCasters, nullptr, p.stencil ? &volume.surf : nullptr,
			                                  nullptr, receivers);
		}
		std::ostringstream words;
		// Kinds and cache bits are printed as masks next to the plain counts, so a pass booked
		// under the wrong kind shows even when the totals agree.
		words << "passes=" << est.passes << " cacheable=" << est.cacheable << " hits=" << est.hits
		      << " misses=" << est.misses << " admittedUpdates=" << est.admittedUpdates << " overBudget=" << est.overBudget
		      << " stencilOnly=" << est.stencilOnly << " receiverFallback=" << est.receiverFallback
		      << " empty=" << est.empty << " cacheableKinds=" << est.cacheableKinds << " hitKinds=" << est.hitKinds
		      << " missKinds=" << est.missKinds << " admittedKinds=" << est.admittedKinds
		      << " overBudgetKinds=" << est.overBudgetKinds << " hitCacheBits=" << est.hitCacheBits
		      << " pendingCacheBits=" << est.pendingCacheBits;
		engine.push_back(words.str());

		std::ostringstream c;
		// The literals here restate the settings made at the top of the row. Whether the light
		// counts as moving and how many cascades it has are asked of the engine, since the oracle
		// takes them as given.
		c << "{\"op\":\"estimatewords\",\"frame\":" << F
		  << ",\"blits\":" << (glBlitFramebuffer != nullptr && glBindFramebuffer != nullptr ? "true" : "false")
		  << ",\"cvars\":{\"maxUpdates\":" << row.maxUpdates << ",\"compose\":" << row.compose
		  << ",\"hysteresis\":2,\"staticCache\":1,\"cacheCSM\":0,\"cacheMoving\":0},\"light\":{\"index\":7"
		  << ",\"moving\":" << (R_ShadowMapMovingLightSkipsCache(&light, F) ? "true" : "false")
		  << ",\"cascadeCount\":" << R_ClassifyShadowMapLight(&light).cascadeCount
		  << ",\"staticGlobal\":" << (row.globalOnly ? "true" : "false") << ",\"hybrid\":" << light.shadowFlags
		  << "},\"history\":";
		if (row.lastDynamic != none) {
			c << "[[true,7," << row.lastDynamic << "," << row.lastDynamic << "]]";
		} else {
			c << "[]";
		}
		c << ",\"" << (row.point ? "point" : "projected") << "\":[" << pool.str() << "],\"passes\":[" << passes.str()
		  << "]}";
		cases.push_back(c.str());
	}
	// As in the schedule test, one oracle run answers all rows and the strings must be equal to
	// the letter.
	const std::vector<std::string> want = ScheduleOracleAnswerTexts(cases);
	for (size_t i = 0; i < engine.size(); i++) {
		EXPECT_EQ(engine[i], want[i]) << rows[i].what << "\n" << cases[i];
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
