// The pass signature against tests/fixtures/shadows/schedule.py: random point and projected lights
// and views, with and without the whole-light identity, all answered by one oracle run. The
// projected state and the tile are built by the engine and handed to the oracle with the cvars as
// the engine read them, so the oracle checks how they are folded, not how they are built.

#include "backend/BackEndFixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/shadows/ShadowMapPassServices.h"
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

namespace {

// One answer per case line, each the integer after "answer".
std::vector<long long> ScheduleOracleAnswers(const std::vector<std::string> &cases) {
	ScopedTempDir dir("shadow-schedule");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		std::ofstream file(in);
		for (const std::string &line : cases) {
			file << line << "\n";
		}
	}
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/shadows/schedule.py") +
	               " answer " + ShellQuote(in) + " " + ShellQuote(out));
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<long long> answers;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		const size_t at = line.find("\"answer\":");
		answers.push_back(at == std::string::npos ? 0x7fffffffffffLL : std::stoll(line.substr(at + 9)));
	}
	EXPECT_EQ(answers.size(), cases.size());
	answers.resize(cases.size(), 0x7fffffffffffLL);
	return answers;
}

// Nine significant digits bring a float back exactly; the ".0" keeps -0 a float in JSON.
std::string SchedF(float v) {
	char text[40];
	std::snprintf(text, sizeof(text), "%.9g", double(v));
	std::string s = text;
	if (s.find_first_of(".e") == std::string::npos) {
		s += ".0";
	}
	return s;
}

std::string SchedPlanes(const kaPlane *planes, int count) {
	std::string s = "[";
	for (int i = 0; i < count; i++) {
		s += i ? ",[" : "[";
		for (int j = 0; j < 4; j++) {
			s += (j ? "," : "") + SchedF(planes[i][j]);
		}
		s += "]";
	}
	return s + "]";
}

std::string SchedFloats(const float *v, int count) {
	std::string s = "[";
	for (int i = 0; i < count; i++) {
		s += (i ? "," : "") + SchedF(v[i]);
	}
	return s + "]";
}

std::string SchedState(const shadowMapProjectedLightState_s &st) {
	std::ostringstream o;
	o << "{\"valid\":" << (st.valid ? "true" : "false") << ",\"tileSize\":" << st.tileSize
	  << ",\"cascadeCount\":" << st.cascadeCount << ",\"atlasGrid\":" << st.atlasGrid
	  << ",\"wholeLightCascade\":" << st.wholeLightCascade
	  << ",\"basePlanes\":" << SchedPlanes(st.projectedBaseClipPlanes, 4) << ",\"planes\":[";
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

class ShadowScheduleAgreementTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		for (const char *name :
		     {"r_shadowMapHashedAlpha", "r_shadowMapStableAlphaHash", "r_shadowMapPolygonFactor",
		      "r_shadowMapPolygonOffset", "r_shadowMapDebugMode", "r_shadowMapCasterCulling", "r_shadowMapPointSize",
		      "r_shadowMapPointHighPrecision", "r_shadowMapPointDepthCompare", "r_shadowMapPointFarScale",
		      "r_shadowMapProjectionPad", "r_shadowMapTexelBiasScale", "r_shadowMapCSM", "r_shadowMapCascadeCount",
		      "r_shadowMapCascadeFarMap", "r_shadowMapPointLights", "r_shadowMapSize"}) {
			saved[name] = cvarSystem->GetCVarString(name);
		}
		savedMaxTexture = glConfig.maxTextureSize;
		glConfig.maxTextureSize = 8192;
	}
	void TearDown() override {
		for (const auto &[name, value] : saved) {
			cvarSystem->SetCVarString(name.c_str(), value.c_str());
		}
		glConfig.maxTextureSize = savedMaxTexture;
		BackEndTest::TearDown();
	}
	std::map<std::string, std::string> saved;
	int savedMaxTexture = 0;
};

TEST_F(ShadowScheduleAgreementTest, TenThousandSignaturesEqualTheOracle) {
	std::mt19937 rng(165);
	auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
	auto below = [&](int n) { return int(rng() % uint32_t(n)); };
	// Small integers, zeros of both signs and wide values: the fold must take each as its bits.
	auto value = [&]() {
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
	int wholeIndexed = 0, withWorld = 0, nullLights = 0, points = 0;

	kaRenderWorldLocal world;
	kaRenderLightLocal def;
	for (int i = 0; i < count; i++) {
		// The cvars the signature reads, as strings the engine then clamps and parses.
		cvarSystem->SetCVarBool("r_shadowMapHashedAlpha", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapStableAlphaHash", below(2) != 0);
		cvarSystem->SetCVarString("r_shadowMapPolygonFactor", SchedF(uniform(0.0f, 16.0f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapPolygonOffset", SchedF(below(4) ? uniform(0.0f, 64.0f) : 0.0f).c_str());
		cvarSystem->SetCVarInteger("r_shadowMapDebugMode", below(3) == 0 ? 10 : below(15));
		cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", below(7) - 1);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", 64 << below(7));
		cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", below(2) != 0);
		cvarSystem->SetCVarString("r_shadowMapPointFarScale", SchedF(uniform(0.5f, 4.0f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapProjectionPad", SchedF(uniform(0.0f, 0.5f)).c_str());
		cvarSystem->SetCVarString("r_shadowMapTexelBiasScale", SchedF(uniform(0.0f, 2.0f)).c_str());
		cvarSystem->SetCVarBool("r_shadowMapCSM", below(2) != 0);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", 1 + below(4));
		cvarSystem->SetCVarBool("r_shadowMapCascadeFarMap", below(2) != 0);
		cvarSystem->SetCVarBool("r_shadowMapPointLights", true);
		cvarSystem->SetCVarInteger("r_shadowMapSize", 256 << below(4));

		const bool point = below(2) != 0;
		const bool whole = !point && below(2) != 0;
		const bool hasView = below(4) != 0;
		const bool hasWorld = hasView && below(5) != 0;
		const bool hasLight = below(20) != 0;
		const bool hasDef = hasLight && below(10) != 0;

		std::string name;
		for (int n = below(4) == 0 ? 300 : below(40); n > 0; n--) {
			name.push_back(char(1 + below(255)));
		}
		world.worldName = name.c_str();
		world.worldCrc = uint32_t(rng());
		viewDef_s view;
		view.world = hasWorld ? &world : nullptr;
		view.request.origin = kaVec3(value(), value(), value());

		def = kaRenderLightLocal();
		def.index = below(5000);
		def.parms.isPointLight = point || below(3) == 0;
		def.parms.isParallel = below(6) == 0;
		def.parms.lightRadius = kaVec3(uniform(16.0f, 2048.0f), uniform(16.0f, 2048.0f), uniform(16.0f, 2048.0f));
		def.parms.lightCenter = below(3) ? kaVec3(value(), value(), value()) : kaVec3(0.0f, 0.0f, 0.0f);
		viewLight_s light;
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
		light.shadowFlags = uint32_t(below(8));
		light.fallbackFailedMask = uint32_t(below(8));
		light.casterVolumeMissingMask = uint32_t(below(4));
		const int cacheKind = below(2);

		const viewLight_s *subject = hasLight ? &light : nullptr;
		const shadowMapLightClassification_s cls = R_ClassifyShadowMapLight(subject);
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
			o << ",\"view\":{\"world\":" << (hasWorld ? "true" : "false") << ",\"checksum\":" << world.worldCrc
			  << ",\"mapNameBytes\":[";
			for (size_t c = 0; c < name.size(); c++) {
				o << (c ? "," : "") << int(static_cast<unsigned char>(name[c]));
			}
			o << "]}";
		} else {
			o << ",\"view\":null";
		}
		if (point) {
			o << ",\"pointSize\":" << r_shadowMapPointSize.GetInteger()
			  << ",\"highPrecision\":" << r_shadowMapPointHighPrecision.GetBool()
			  << ",\"depthCompare\":" << RB_PointShadowMapDepthCompareEnabled()
			  << ",\"farScale\":" << SchedF(r_shadowMapPointFarScale.GetFloat())
			  << ",\"far\":" << SchedF(R_ShadowMapPointFarDistance(subject));
			points++;
		} else {
			const int tile = R_ShadowMapProjectedTileSize(subject, cls.mapKind, glConfig.maxTextureSize);
			shadowMapProjectedLightState_s state;
			R_BuildShadowMapProjectedLightState(subject, hasView ? &view : nullptr, tile, state);
			wholeIndexed += whole && state.wholeLightCascade >= 0 && state.wholeLightCascade <= 3;
			o << ",\"tile\":" << tile << ",\"mapKind\":" << cls.mapKind
			  << ",\"pad\":" << SchedF(r_shadowMapProjectionPad.GetFloat())
			  << ",\"texelBiasScale\":" << SchedF(r_shadowMapTexelBiasScale.GetFloat())
			  << ",\"state\":" << SchedState(state);
		}
		if (hasLight) {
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
			o << ",\"light\":null";
			nullLights++;
		}
		o << "}";
		cases.push_back(o.str());
		engine.push_back(RB_ShadowMapBuildPassSignatureForView(subject, hasView ? &view : nullptr, cacheKind, point,
		                                                       whole));
		withWorld += hasWorld;
	}
	const std::vector<long long> want = ScheduleOracleAnswers(cases);
	int mismatches = 0;
	for (int i = 0; i < count; i++) {
		if (engine[i] != want[i] && ++mismatches <= 5) {
			ADD_FAILURE() << "case " << i << ": engine " << engine[i] << ", oracle " << want[i] << "\n" << cases[i];
		}
	}
	EXPECT_EQ(mismatches, 0);
	// The draw must have reached every branch.
	EXPECT_GT(withWorld, 1000);
	EXPECT_GT(nullLights, 100);
	EXPECT_GT(points, 1000);
	EXPECT_GT(wholeIndexed, 0);
}

} // namespace
