/*
 * Plays the demo bolt effect, draws its electricity particle into a triangle surface and checks
 * the resulting vertices and indexes. The fixture points the global effect manager at the local
 * one, clears the global game and pins the shared random seed, then puts the three back at the
 * end. A test calls Bolt() first, because Draw() uses the effect and template that Bolt() stores.
 * Draw() fills the shared surface and Geometry() copies it out, so two draws can be compared. The
 * first test compares a draw with a Python reference, the second walks through lengths, fork
 * counts and surface capacities at their limits.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/GameModule.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/Random.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Binary mode keeps the line endings as they are on disk. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Nine significant digits are enough to carry a 32-bit float through text and back unchanged, so
// the script starts from the same values as the particle.
std::string Num(float v) {
	char b[48];
	std::snprintf(b, sizeof(b), "%.9g", static_cast<double>(v));
	return b;
}

class ElectricityParticleTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
		for (const char *file : {"effects/demo_bolt.fx", "tables/demo.tbl"}) {
			Put(file, ReadText(pak + file));
		}
		// The files have to be in place before Init(), and the table folder is registered after
		// it; the tests then look tables up by name.
		declManagerLocal.Init();
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		savedVuz = vuz;
		vuz = &vuzLocal;
		savedGame = game;
		game = nullptr;
		savedSeed = moRandom::mSeed;
		moRandom::mSeed = 999;
		moParticleTemplate::RefreshStaticTables();
		// Three indexes for every two vertices: 8192 x 3 / 2 = 12288. The capacity test sizes its
		// own surfaces by the same ratio.
		tri = model.AllocSurfaceTriangles(8192, 12288);
		// From here the surface is in the model's list, and TearDown() does not free it.
		model.AddSurface(modelSurface_s{0, nullptr, tri});
	}
	void TearDown() override {
		// A test that never called Bolt() has no def. The effect is freed before its def is
		// deleted, while the global manager is still the local one.
		if (def != nullptr) {
			vuzLocal.FreeEffect(def);
			delete def;
		}
		moRandom::mSeed = savedSeed;
		game = savedGame;
		vuz = savedVuz;
		DeclFixture::TearDown();
	}

	// The demo bolt at (320, 352, 16), played and serviced at time 1.
	moElectricityParticle *Bolt() {
		def = new moRenderEffectLocal;
		def->parms.axis = mat3_identity;
		def->parms.origin.Set(320.0f, 352.0f, 16.0f);
		def->parms.effectParm1 = 1.0f;
		const kaDecl *decl = declManagerLocal.FindEffect("effects/demo_bolt", false);
		EXPECT_NE(decl, nullptr);
		if (decl == nullptr) {
			return nullptr;
		}
		def->parms.effectDecl = decl->base;
		def->parms.effectStartTime = 1.0f;
		EXPECT_TRUE(vuzLocal.PlayEffect(def, 1.0f));
		// The def keeps milliseconds, the calls here take seconds: 1000 matches the 1.0 passed to
		// the service.
		def->startTime = 1000;
		vuzLocal.ServiceEffect(def, 1.0f, 1.0f);
		effect = static_cast<moVUZ *>(def->effect);
		// Neutral tint and brightness, so the drawn colour is not scaled by whatever the service
		// left in the effect.
		effect->tint.Set(1, 1, 1, 1);
		effect->brightness = 1.0f;
		// Points into the segment's template and owns nothing.
		pt = &effect->segments[0].GetSegmentTemplate()->particleTemplate;
		// The cast is unchecked: it relies on the demo effect's first segment being the
		// electricity one. The used list is read after the service, which is what spawns the
		// particle.
		return static_cast<moElectricityParticle *>(effect->segments[0].usedHead);
	}

	bool Draw(moElectricityParticle *p, float time) {
		// Starting from zero counts makes the surface hold this draw alone, which the comparisons
		// between draws depend on.
		tri->numVerts = 0;
		tri->numIndexes = 0;
		return p->Render(effect, pt, view, tri, time, 1.0f);
	}

	// Five floats per vertex, then the indexes as floats. Index values under 8192 are exact in a
	// float, so comparing two results with == loses nothing. Colours are not included.
	std::vector<float> Geometry() const {
		std::vector<float> out;
		for (int i = 0; i < tri->numVerts; i++) {
			const kaDrawVert &v = tri->verts[i];
			out.insert(out.end(), {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y});
		}
		for (int i = 0; i < tri->numIndexes; i++) {
			out.push_back(static_cast<float>(tri->indexes[i]));
		}
		return out;
	}

	// The first row is the one passed to the reference script, so both sides work from the same
	// view.
	kaMat3 view{kaVec3(200.0f, -50.0f, 40.0f), kaVec3(0, 1, 0), kaVec3(0, 0, 1)};
	kaRenderModelStatic model;
	srfTriangles_s *tri = nullptr;
	moRenderEffectLocal *def = nullptr;
	moVUZ *effect = nullptr;
	const moParticleTemplate *pt = nullptr;
	moVUZManager *savedVuz = nullptr;
	kaGame *savedGame = nullptr;
	uint32_t savedSeed = 0;
};

TEST_F(ElectricityParticleTest, DemoBoltAgreesWithTheOracle) {
	moElectricityParticle *p = Bolt();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->numForks, 2);
	EXPECT_EQ(p->jitterSize, kaVec3(3.0f, 7.0f, 7.0f));
	EXPECT_FLOAT_EQ(p->jitterRate, 0.1f);
	ASSERT_NE(p->jitterTable, nullptr);
	EXPECT_STREQ(p->jitterTable->GetName(), "halfsintable");
	// 96 units: 6 steps, summed by the segment.
	EXPECT_EQ(p->boltCount, 6);
	EXPECT_EQ(effect->segments[0].activeCount, 6);

	// With a jitter rate of 0.1 and the last jitter at 1.0, the next one is due at 1.1. The draws
	// at 1.05 and 1.09 both fall before that and keep seed 4242, which is also given to the
	// script.
	p->seed = 4242;
	p->lastJitterTime = 1.0f;
	moRandom::mSeed = 999;
	ASSERT_TRUE(Draw(p, 1.05f));
	EXPECT_EQ(moRandom::mSeed, 999u);
	const std::vector<float> first = Geometry();
	kaVec3 pos;
	p->EvaluatePosition(effect, pt, pos, 1.05f);
	const CommandResult want = RunPythonFile(
	    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/electricity_reference.py",
	    {"draw", "4242", Num(pos.x), Num(pos.y), Num(pos.z), "0", "0", "96", Num(view[0].x), Num(view[0].y),
	     Num(view[0].z), "3", "7", "7", Num(p->forkMins.x), Num(p->forkMins.y), Num(p->forkMins.z), Num(p->forkMaxs.x),
	     Num(p->forkMaxs.y), Num(p->forkMaxs.z), "2", "6", Num(p->textureScale), "1", "halfsintable"});
	ASSERT_EQ(want.status, 0);
	std::istringstream in(want.out);
	std::vector<std::vector<float>> verts;
	std::vector<int> indexes;
	// A "v" is followed by five numbers (position, then texture coordinates) and an "i" by three
	// indexes. After any other word, one more word is skipped.
	for (std::string word; in >> word;) {
		if (word == "v") {
			std::vector<float> v(5);
			for (float &x : v) {
				in >> x;
			}
			verts.push_back(v);
		} else if (word == "i") {
			for (int k = 0; k < 3; k++) {
				int x = 0;
				in >> x;
				indexes.push_back(x);
			}
		} else {
			in >> word;
		}
	}
	// Main bolt: 6 steps of 9 pairs and the last pair; the forks add their own.
	ASSERT_GE(verts.size(), 110u);
	// The main bolt alone gives 2 x (6 x 9 + 1) = 110 vertices. Both counts are asserted before
	// the loops, which use the surface's counts to index the script's lists.
	ASSERT_EQ(tri->numVerts, static_cast<int>(verts.size()));
	ASSERT_EQ(tri->numIndexes, static_cast<int>(indexes.size()));
	for (int i = 0; i < tri->numVerts; i++) {
		const kaDrawVert &v = tri->verts[i];
		const float got[5] = {v.xyz.x, v.xyz.y, v.xyz.z, v.st.x, v.st.y};
		for (int k = 0; k < 5; k++) {
			EXPECT_NEAR(got[k], verts[i][k], 1e-3f) << i << " " << k;
		}
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		EXPECT_EQ(static_cast<int>(tri->indexes[i]), indexes[i]) << i;
	}
	// Additive blue: blue above green above red.
	EXPECT_GT(tri->verts[0].color[2], 0);

	// Inside the same jitter interval: the same bolt, the shared generator untouched.
	moRandom::mSeed = 31337;
	ASSERT_TRUE(Draw(p, 1.09f));
	EXPECT_EQ(moRandom::mSeed, 31337u);
	p->EvaluatePosition(effect, pt, pos, 1.05f);
	// Exact equality, unlike the tolerance against the script: the same code with the same seed
	// has to repeat itself bit for bit.
	EXPECT_EQ(Geometry(), first);
}

TEST_F(ElectricityParticleTest, EdgeCases) {
	// The finite rows fit one step per 16 units, rounded up and held between 3 and 200: 49 / 16 =
	// 3.06 gives 4, and 96 / 16 gives 6. NaN and negative lengths land on the lower bound,
	// infinity on the upper.
	struct Steps {
		float length;
		int steps;
	} steps[] = {{0.0f, 3}, {10.0f, 3}, {48.0f, 3}, {49.0f, 4}, {96.0f, 6}, {5000.0f, 200}, {1e30f, 200},
	             {std::numeric_limits<float>::quiet_NaN(), 3}, {-5.0f, 3}, {std::numeric_limits<float>::infinity(), 200}};
	for (const Steps &s : steps) {
		EXPECT_EQ(moElectricityParticle::GetBoltCount(s.length), s.steps) << s.length;
	}

	moElectricityParticle *p = Bolt();
	ASSERT_NE(p, nullptr);
	p->lastJitterTime = 1.0f;
	p->seed = 5;
	moRandom::mSeed = 999;
	// Equal start and end values keep the length constant over the particle's life. Clearing
	// boltCount means a step count seen later must come from a new Update().
	const auto setLength = [&](float z) {
		p->length.start[2] = p->length.end[2] = z;
		p->length.start[0] = p->length.end[0] = 0.0f;
		p->length.start[1] = p->length.end[1] = 0.0f;
		p->boltCount = 0;
	};

	// Shorter than 0.1: nothing drawn, still alive; the generator untouched.
	setLength(0.05f);
	EXPECT_TRUE(Draw(p, 1.05f));
	EXPECT_EQ(tri->numVerts, 0);
	EXPECT_EQ(moRandom::mSeed, 999u);

	// Length 10: 3 steps; without forks 3 x 9 + 1 pairs.
	setLength(10.0f);
	p->numForks = 0;
	EXPECT_EQ(p->Update(pt, 1.05f), 3);
	ASSERT_TRUE(Draw(p, 1.05f));
	// Neighbouring pairs are joined by two triangles, so 28 pairs make 56 vertices and 27 x 6 =
	// 162 indexes.
	EXPECT_EQ(tri->numVerts, 2 * (3 * 9 + 1));
	EXPECT_EQ(tri->numIndexes, 6 * (3 * 9));

	// Forks whose ends lie beyond the bolt's length are not drawn.
	setLength(96.0f);
	p->Update(pt, 1.05f);
	ASSERT_TRUE(Draw(p, 1.05f));
	// numForks is still 0 from the length 10 case, so this is the count of the main bolt without
	// forks.
	const int mainOnly = tri->numVerts;
	p->numForks = 4;
	p->forkMins.Set(500.0f, 500.0f, 500.0f);
	p->forkMaxs.Set(600.0f, 600.0f, 600.0f);
	ASSERT_TRUE(Draw(p, 1.05f));
	EXPECT_EQ(tri->numVerts, mainOnly);

	// Twenty forks draw as sixteen.
	p->forkMins.Set(0.0f, 0.0f, 0.0f);
	p->forkMaxs.Set(0.0f, 0.0f, 0.0f);
	p->numForks = 16;
	ASSERT_TRUE(Draw(p, 1.05f));
	const std::vector<float> sixteen = Geometry();
	EXPECT_GT(tri->numVerts, mainOnly);
	p->numForks = 20;
	ASSERT_TRUE(Draw(p, 1.05f));
	EXPECT_EQ(Geometry(), sixteen);

	// A bolt of 1e30 with 16 forks: 200 steps, within the surface, which is never overrun.
	setLength(1e30f);
	p->numForks = 16;
	EXPECT_EQ(p->Update(pt, 1.05f), 200);
	// The main bolt alone would take 2 x (200 x 9 + 1) = 3602 vertices, so a capacity of 64 forces
	// the drawing to stop early, while 8192 leaves room for it.
	for (int capacity : {64, 8192}) {
		srfTriangles_s *small = model.AllocSurfaceTriangles(capacity, capacity * 3 / 2);
		small->numVerts = small->numIndexes = 0;
		EXPECT_TRUE(p->Render(effect, pt, view, small, 1.05f, 1.0f));
		EXPECT_LE(small->numVerts, small->vertCapacity);
		EXPECT_LE(small->numIndexes, small->indexCapacity);
		EXPECT_GT(small->numVerts, 0);
		// A bolt cut short must not leave triangles that refer to vertices it did not write.
		for (int i = 0; i < small->numIndexes; i++) {
			ASSERT_LT(static_cast<int>(small->indexes[i]), small->numVerts);
		}
		// These surfaces were not added to the model, so the test frees them itself.
		model.FreeSurfaceTriangles(small);
	}
	// The seed was set once near the start, so this covers the draws and updates since then.
	EXPECT_EQ(moRandom::mSeed, 999u);

	// The jitter table falls back: an unknown name takes the fallback, then "halfsintable".
	const kaDeclTable *half = moElectricityParticle::ResolveElectricityJitterTable("", nullptr);
	ASSERT_NE(half, nullptr);
	EXPECT_STREQ(half->GetName(), "halfsintable");
	const kaDeclTable *flicker = static_cast<const kaDeclTable *>(declManagerLocal.FindTable("flicker", false));
	ASSERT_NE(flicker, nullptr);
	// The fallback is used just for a name that is not found; the next line shows a known name
	// winning over it.
	EXPECT_EQ(moElectricityParticle::ResolveElectricityJitterTable("no_such_table", flicker), flicker);
	EXPECT_EQ(moElectricityParticle::ResolveElectricityJitterTable("flicker", half), flicker);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
