// Which cascade tiles and cube faces a caster box is drawn into, against
// tests/fixtures/classic/shadowmaps/shadow_depth.py's reach of the box's hull: a box that reaches a
// tile or face is always drawn there (a culled one would leave a hole in the map), and one that
// clearly misses it is left out; over hand-made boxes and a seeded spread of turned ones.

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "backend/shadowmaps/RecordedCaster.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct reachBox_t {
	float lo[3], hi[3];
	float model[16]; // column-major
};

// A box turned by `angle` about z and moved to (x, y, z).
reachBox_t ReachBox(const float lo[3], const float hi[3], float angle, float x, float y, float z) {
	const float at[3] = {x, y, z};
	reachBox_t b{};
	for (int i = 0; i < 3; i++) {
		b.lo[i] = lo[i];
		b.hi[i] = hi[i];
	}
	const float c = std::cos(angle), s = std::sin(angle);
	const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, at[0], at[1], at[2], 1};
	for (int i = 0; i < 16; i++) {
		b.model[i] = m[i];
	}
	return b;
}

std::string ReachNumbers(const reachBox_t &b) {
	std::ostringstream out;
	out.precision(9);
	for (float v : b.lo) {
		out << v << " ";
	}
	for (float v : b.hi) {
		out << v << " ";
	}
	for (float v : b.model) {
		out << v << " ";
	}
	return out.str();
}

// The oracle's answer words, one line of them per query line.
std::vector<std::vector<std::string>> ReachQueries(const std::vector<std::string> &lines) {
	ScopedTempDir dir("caster-reach");
	const std::string path = dir.Path() + "/queries.txt";
	{
		std::ofstream file(path);
		for (const std::string &line : lines) {
			file << line << "\n";
		}
	}
	const CommandResult run = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/shadow_depth.py") +
	    " query " + ShellQuote(path) + " 2>&1");
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::vector<std::string>> answers;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::vector<std::string> w;
		for (std::string word; words >> word;) {
			w.push_back(word);
		}
		if (!w.empty()) {
			w.erase(w.begin());
		}
		answers.push_back(w);
	}
	EXPECT_EQ(answers.size(), lines.size()) << run.out;
	answers.resize(lines.size());
	return answers;
}

class CasterReachOracleTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		savedProgram = g_shadowMapCasterProgram;
		savedState = g_projectedShadowMapState;
		g_shadowMapCasterProgram = RB_EmptyGLSLProgramRecord();
		g_shadowMapCasterProgram.program = 77;
		g_shadowMapCasterProgram.loaded = true;
		// Four tiles: orthographic ones over x 0..16, 16..32 and 32..48 (y 0..16), and a
		// perspective one looking down +z from the origin, x and y within z.
		g_projectedShadowMapState = shadowMapProjectedLightState_s{};
		g_projectedShadowMapState.valid = true;
		g_projectedShadowMapState.cascadeCount = 4;
		for (int k = 0; k < 3; k++) {
			SetPlanes(k, {0.125f, 0, 0, -1.0f - 2.0f * float(k)}, {0, 0.125f, 0, -1.0f}, {0, 0, 0.01f, 0}, {0, 0, 0, 1});
		}
		SetPlanes(3, {2, 0, -1, 0}, {0, 2, -1, 0}, {0, 0, 0.01f, 0}, {0, 0, 1, 0});
	}
	void TearDown() override {
		g_shadowMapCasterProgram = savedProgram;
		g_projectedShadowMapState = savedState;
		BackEndTest::TearDown();
	}
	void SetPlanes(int k, std::vector<float> p0, std::vector<float> p1, std::vector<float> p2, std::vector<float> p3) {
		const std::vector<float> *rows[4] = {&p0, &p1, &p2, &p3};
		for (int p = 0; p < 4; p++) {
			const std::vector<float> &r = *rows[p];
			g_projectedShadowMapState.projectedClipPlanes[k][p] = kaPlane(r[0], r[1], r[2], r[3]);
		}
	}
	std::string CascadeQuery(const reachBox_t &b) const {
		std::ostringstream out;
		out.precision(9);
		out << "cascades " << ReachNumbers(b) << "4";
		for (int k = 0; k < 4; k++) {
			for (int p = 0; p < 4; p++) {
				const kaPlane &plane = g_projectedShadowMapState.projectedClipPlanes[k][p];
				for (int i = 0; i < 4; i++) {
					out << " " << plane[i];
				}
			}
		}
		return out.str();
	}
	// Per cascade, whether the chain drew the box.
	std::vector<bool> CascadesDrawn(const reachBox_t &b) {
		recordedCaster_t caster(1);
		caster.tri.bounds.Clear();
		caster.tri.bounds.AddPoint(kaVec3(b.lo[0], b.lo[1], b.lo[2]));
		caster.tri.bounds.AddPoint(kaVec3(b.hi[0], b.hi[1], b.hi[2]));
		for (int i = 0; i < 16; i++) {
			caster.entity.modelMat[i] = b.model[i];
		}
		std::vector<bool> drawn;
		for (int k = 0; k < 4; k++) {
			recGL::Reset();
			backEnd.currentSpace = nullptr;
			EXPECT_TRUE(RB_ShadowMapDrawCasterChain(&caster.surf, k, false));
			drawn.push_back(!recGL::Named("glDrawElements").empty());
		}
		backEnd.currentSpace = nullptr;
		return drawn;
	}

	glslProgramRecord_s savedProgram;
	shadowMapProjectedLightState_s savedState;
};

const float reachOrigin[3] = {1.0f, 2.0f, 3.0f};

std::string ReachCubeQuery(const reachBox_t &b, float grow) {
	std::ostringstream out;
	out.precision(9);
	out << "cubefaces " << ReachNumbers(b) << reachOrigin[0] << " " << reachOrigin[1] << " " << reachOrigin[2] << " "
	    << grow;
	return out.str();
}

std::vector<reachBox_t> ReachSpreadBoxes(unsigned seed, float centreRange, float zLo, float zHi) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> centre(-centreRange, centreRange), height(zLo, zHi), half(0.2f, 6.0f),
	    angle(0.0f, 6.2831853f);
	std::vector<reachBox_t> boxes;
	for (int n = 0; n < 60; n++) {
		const float h[3] = {half(rng), half(rng), half(rng)};
		const float lo[3] = {-h[0], -h[1], -h[2]}, hi[3] = {h[0], h[1], h[2]};
		const float at[3] = {centre(rng) + centreRange, centre(rng), height(rng)};
		boxes.push_back(ReachBox(lo, hi, angle(rng), at[0], at[1], at[2]));
	}
	return boxes;
}

TEST_F(CasterReachOracleTest, ACasterIsDrawnIntoEveryCascadeItReachesAndLeftOutOfThoseItClearlyMisses) {
	const float unit[3] = {1, 1, 1}, none[3] = {-1, -1, -1};
	const float flat[3] = {0.5f, 0.5f, 0.5f}, flatLow[3] = {-0.5f, -0.5f, -0.5f};
	const struct {
		const char *what;
		reachBox_t box;
		std::vector<bool> drawn;
		std::vector<std::string> reach;
	} cases[] = {
	    // Within the first tile and in front of the perspective one.
	    {"in the first tile", ReachBox(none, unit, 0.0f, 8, 8, 20), {true, false, false, true}, {"in", "out", "out", "in"}},
	    // Left of the third tile's side planes, right of the first's.
	    {"in the second tile", ReachBox(flatLow, flat, 0.0f, 24, 8, 40), {false, true, false, true},
	     {"out", "in", "out", "in"}},
	    // Straddling the first two tiles, turned.
	    {"across two tiles", ReachBox(none, unit, 0.7f, 16, 8, 40), {true, true, false, true}, {"in", "in", "out", "in"}},
	    // Beside every tile, but with corners behind the perspective light (w at or below 1e-5),
	    // which cannot be judged there: drawn into that tile.
	    {"behind the light", ReachBox(none, unit, 0.0f, 60, 60, 0.5f), {false, false, false, true},
	     {"out", "out", "out", "out"}},
	};
	std::vector<std::string> queries;
	for (const auto &c : cases) {
		queries.push_back(CascadeQuery(c.box));
	}
	const std::vector<std::vector<std::string>> answers = ReachQueries(queries);
	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].what);
		const std::vector<bool> drawn = CascadesDrawn(cases[i].box);
		EXPECT_EQ(drawn, cases[i].drawn);
		EXPECT_EQ(answers[i], cases[i].reach);
	}

	// A spread of turned boxes over the tiles: none reaching a tile is left out of it.
	const std::vector<reachBox_t> boxes = ReachSpreadBoxes(166, 24.0f, 2.0f, 60.0f);
	queries.clear();
	for (const reachBox_t &b : boxes) {
		queries.push_back(CascadeQuery(b));
	}
	const std::vector<std::vector<std::string>> spread = ReachQueries(queries);
	int reached = 0, missedAndSkipped = 0;
	for (size_t i = 0; i < boxes.size(); i++) {
		const std::vector<bool> drawn = CascadesDrawn(boxes[i]);
		ASSERT_EQ(spread[i].size(), 4u);
		for (size_t k = 0; k < 4; k++) {
			if (spread[i][k] == "in") {
				reached++;
				EXPECT_TRUE(drawn[k]) << queries[i] << " cascade " << k;
			} else if (spread[i][k] == "out" && !drawn[k]) {
				missedAndSkipped++;
			}
		}
	}
	// Both kinds occur in the spread.
	EXPECT_GT(reached, 40);
	EXPECT_GT(missedAndSkipped, 40);
}

TEST(CasterReachOracle, ACubeFaceSkipsOnlyBoxesClearOfItsFrustumAndKeepsEveryBoxReachingIt) {
	viewLight_s light;
	light.globalOrigin = kaVec3(reachOrigin[0], reachOrigin[1], reachOrigin[2]);
	const float h1[3] = {-0.5f, -0.5f, -0.5f}, h2[3] = {0.5f, 0.5f, 0.5f};
	// A small box on the light's +x axis reaches face 0 alone; behind face 0's planes (on -x) it is
	// skipped there only.
	const reachBox_t ahead = ReachBox(h1, h2, 0.0f, 11, 2, 3);
	const reachBox_t behind = ReachBox(h1, h2, 0.0f, -9, 2, 3);
	for (int face = 0; face < 6; face++) {
		EXPECT_EQ(R_ShadowMapCasterOutsidePointFace(&light, ahead.model, ahead.lo, ahead.hi, face), face != 0) << face;
		EXPECT_EQ(R_ShadowMapCasterOutsidePointFace(&light, behind.model, behind.lo, behind.hi, face), face != 1)
		    << face;
	}
	std::vector<reachBox_t> boxes = ReachSpreadBoxes(1660, 15.0f, -15.0f, 18.0f);
	boxes.push_back(ahead);
	boxes.push_back(behind);
	std::vector<std::string> queries;
	for (const reachBox_t &b : boxes) {
		queries.push_back(ReachCubeQuery(b, 0.0f));
		queries.push_back(ReachCubeQuery(b, 0.5f));
	}
	const std::vector<std::vector<std::string>> answers = ReachQueries(queries);
	int reached = 0, skipped = 0;
	for (size_t i = 0; i < boxes.size(); i++) {
		const std::vector<std::string> &exact = answers[2 * i], &grown = answers[2 * i + 1];
		ASSERT_EQ(exact.size(), 6u);
		ASSERT_EQ(grown.size(), 6u);
		for (int face = 0; face < 6; face++) {
			const bool outside = R_ShadowMapCasterOutsidePointFace(&light, boxes[i].model, boxes[i].lo, boxes[i].hi, face);
			// A box reaching the face is drawn there; one skipped stays clear of it even grown by half
			// a unit (the test keeps a unit of margin).
			if (exact[size_t(face)] == "in") {
				reached++;
				EXPECT_FALSE(outside) << queries[2 * i] << " face " << face;
			}
			if (outside) {
				skipped++;
				EXPECT_EQ(grown[size_t(face)], "out") << queries[2 * i + 1] << " face " << face;
			}
		}
	}
	EXPECT_GT(reached, 60);
	EXPECT_GT(skipped, 60);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
