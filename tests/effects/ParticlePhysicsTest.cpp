/*
 * Checks how particles collide, bounce, rest, play child effects and leave smoke, without a real
 * game or collision world. TraceGame takes the game's place: it answers each trace from a prepared
 * list and records traces and played effects. The fixture writes the small effects under test, and
 * PlayWithParticle() plays one, services it once and hands back the spawned particle, whose fields
 * tests then overwrite. Tests call RunPhysics(), UpdateParticles() or EmitSmokeParticles()
 * directly with a chosen time. Bounces, impact points, trace windows and smoke times are also
 * compared with a Python reference.
 */
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionModelManager.h"
#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/GameModule.h"
#include "engine/decls/DeclManagerLocal.h"
#include "game/Game.h"
#include "lib/math/Random.h"
#include "renderer/world/RenderEffectLocal.h"
#include "support/DeclFixture.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Milliseconds, read by the effect manager through PhysicsClock(). Keeping it in the test's hands
// makes rate limiting independent of real time.
int physicsNow = 0;
int PhysicsClock() {
	return physicsNow;
}

// Answers traces from a list (then nothing is hit) and records every trace and played effect.
class TraceGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	void PlayEffect(const kaDecl *decl, const kaVec3 &origin, const kaMat3 &, bool, const kaVec3 &, int, int, int,
	                const kaVec4 &) override {
		// A null declaration is recorded under an empty name, so the call still counts.
		played.push_back({decl != nullptr ? decl->GetName() : "", origin});
	}
	void EffectTrace(trace_s &result, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
	                 int mask) override {
		// Recorded before an answer is looked up, so a trace that hits nothing is counted too.
		traces.push_back({start, end, trm, mask});
		// Clearing by bytes requires trace_s to stay plain data.
		std::memset(&result, 0, sizeof(result));
		// With no answer left, the trace reaches its end: a fraction of 1 means no hit.
		result.fraction = 1.0f;
		result.endPos = end;
		if (!answers.empty()) {
			const Answer a = answers.front();
			answers.erase(answers.begin());
			result.fraction = a.fraction;
			// The end is placed along the path to fit the fraction. A trace from z -80 to -100
			// answered with 0.5 ends at -90.
			result.endPos = start + (end - start) * a.fraction;
			result.contact.normal = a.normal;
		}
	}
	struct Answer {
		float fraction;
		kaVec3 normal;
	};
	// The trace model is kept as a bare pointer and is not owned here.
	struct Traced {
		kaVec3 start;
		kaVec3 end;
		const kaTraceModel *trm;
		int mask;
	};
	struct Played {
		std::string name;
		kaVec3 origin;
	};
	std::vector<Answer> answers;
	std::vector<Traced> traces;
	std::vector<Played> played;
};

class ParticlePhysicsTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The effect name is "effects/s_" plus the first string. Most drop a single sprite at 200
		// units per second, and their impact blocks differ just in what the physics cases need.
		// "puff" is the child that the impact and timeout effects play. In "smoker" the sprite is
		// segment 0 and the smoke trail segment 1, an order the smoke tests rely on.
		const char *const own[][2] = {
		    {"bounce", "spawner \"s\" { count 1, 1 sprite { duration 10, 10 impact { bounce 0.5 } start { velocity "
		               "{ point 0, 0, -200 } } } }"},
		    {"remove", "spawner \"s\" { count 1, 1 sprite { duration 10, 10 impact { remove 1 } start { velocity "
		               "{ point 0, 0, -200 } } } }"},
		    {"removebounce", "spawner \"s\" { count 1, 1 sprite { duration 10, 10 impact { remove 1 bounce 0.5 } "
		                     "start { velocity { point 0, 0, -200 } } } }"},
		    {"impactfx", "spawner \"s\" { count 1, 1 sprite { duration 10, 10 impact { effect \"effects/s_puff\" "
		                 "bounce 0.5 } start { velocity { point 0, 0, -200 } } } }"},
		    {"nophysics", "spawner \"s\" { count 1, 1 sprite { duration 10, 10 start { velocity { point 0, 0, -200 "
		                  "} } } }"},
		    {"timeout", "spawner \"s\" { count 1, 1 sprite { duration 1, 1 timeout { effect \"effects/s_puff\" } "
		                "start { position { point 4, 5, 6 } velocity { point 10, 0, 0 } } } }"},
		    {"puff", "spawner \"s\" { count 1, 1 sprite { duration 0.2, 0.2 } }"},
		    {"smoker", "spawner \"e\" { count 1, 1 sprite { duration 300, 300 trailType "
		               "\"smoke\" start { velocity { point 10, 0, 0 } } } } trail \"smoke\" { rate 100, 100 sprite { "
		               "duration 0.5, 0.5 } }"},
		};
		for (const auto &e : own) {
			Put(std::string("effects/s_") + e[0] + ".fx", std::string("effect effects/s_") + e[0] + " { " + e[1] +
			                                                  " }\n");
		}
		declManagerLocal.Init();
		savedVuz = vuz;
		vuz = &vuzLocal;
		savedGame = game;
		game = &traceGame;
		savedSeed = moRandom::mSeed;
		moRandom::mSeed = 12345;
		moVUZManagerLocal::SetClock(PhysicsClock);
		physicsNow = 1000;
		// Rate limiting keeps its state in static members, so what an earlier test left there
		// could suppress effects in this one.
		vuzLocal.ResetRateTimes();
	}
	void TearDown() override {
		// The effects go first, while the clock, the game and the manager they were played with
		// are still installed.
		for (moRenderEffectLocal *def : defs) {
			vuzLocal.FreeEffect(def);
			delete def;
		}
		defs.clear();
		moVUZManagerLocal::SetClock(nullptr);
		vuzLocal.ResetRateTimes();
		moRandom::mSeed = savedSeed;
		game = savedGame;
		vuz = savedVuz;
		DeclFixture::TearDown();
	}

	moVUZ *Play(const char *name, float time) {
		moRenderEffectLocal *def = new moRenderEffectLocal;
		defs.push_back(def);
		def->index = static_cast<int>(defs.size()) - 1;
		def->parms.axis = mat3_identity;
		def->parms.effectParm1 = 1.0f;
		def->parms.gravity.Set(0.0f, 0.0f, -100.0f);
		const kaDecl *decl = declManagerLocal.FindEffect(name, false);
		EXPECT_NE(decl, nullptr) << name;
		// A missing declaration fails the check above but does not stop the helper, so callers
		// have to test the result for null.
		def->parms.effectDecl = decl != nullptr ? decl->base : nullptr;
		def->parms.effectStartTime = time;
		EXPECT_TRUE(vuzLocal.PlayEffect(def, time));
		return static_cast<moVUZ *>(def->effect);
	}

	moVUZ *PlayWithParticle(const char *name, float time, moParticle *&p) {
		moVUZ *effect = Play(name, time);
		p = nullptr;
		if (effect != nullptr) {
			moRenderEffectLocal *def = defs.back();
			// Seconds to whole milliseconds, so time must stay below about 2.1 million seconds to
			// fit an int. The smoke test with a later time moves the particle after its spawn for
			// this reason.
			def->startTime = static_cast<int>(time * 1000.0f);
			vuzLocal.ServiceEffect(def, time, time);
			// Child effects are played just for effects inside the connected areas. Here nothing
			// else marks the effect, so the flag is set by hand.
			effect->flags |= VUZ_IN_CONNECTED_AREA;
			// Null when the service spawned nothing; the tests assert on it before using the
			// particle.
			p = effect->segments[0].usedHead;
		}
		return effect;
	}

	TraceGame traceGame;
	moVUZManager *savedVuz = nullptr;
	kaGame *savedGame = nullptr;
	uint32_t savedSeed = 0;
	std::vector<moRenderEffectLocal *> defs;
};

TEST_F(ParticlePhysicsTest, RunPhysicsEdgeCases) {
	ScopedCVar physics(vuz_physics, "1");
	ScopedCVar limit(vuz_rateLimit, "5");
	const kaVec3 floor(0.0f, 0.0f, 1.0f);
	const kaVec3 wall(1.0f, 0.0f, 0.0f);
	struct Case {
		const char *name;
		const char *effect;
		// Ages at or above 0.5 s lie well past the trace window of 0.1 s, and the first case's
		// 0.05 s falls inside it.
		float age;           // seconds since the motion started
		float fraction;      // the trace's answer; below 0 answers nothing
		kaVec3 normal;
		float speed;         // the particle's speed straight down, replacing the spawned one
		bool rateLimited;
		bool traced;
		bool removed;
		bool bounced;
		bool rests;
		int played;
	} cases[] = {
	    {"younger than the window", "effects/s_bounce", 0.05f, 0.5f, floor, 200.0f, false, false, false, false, false, 0},
	    {"fraction exactly 1 is no hit", "effects/s_bounce", 0.5f, 1.0f, floor, 200.0f, false, true, false, false, false, 0},
	    {"remove without bounce", "effects/s_remove", 0.5f, 0.5f, floor, 200.0f, false, true, true, false, false, 0},
	    {"remove with bounce", "effects/s_removebounce", 0.5f, 0.5f, floor, 200.0f, false, true, true, true, false, 0},
	    {"slow on a floor rests", "effects/s_bounce", 0.5f, 0.5f, floor, 40.0f, false, true, false, true, true, 0},
	    {"fast on a floor bounces", "effects/s_bounce", 0.5f, 0.5f, floor, 200.0f, false, true, false, true, false, 0},
	    {"slow on a wall never rests", "effects/s_bounce", 0.5f, 0.5f, wall, 1.0f, false, true, false, true, false, 0},
	    {"impact effect plays", "effects/s_impactfx", 0.5f, 0.5f, floor, 200.0f, false, true, false, true, false, 1},
	    {"rate-limited impact still bounces", "effects/s_impactfx", 0.5f, 0.5f, floor, 200.0f, true, true, false, true,
	     false, 0},
	    {"no impact block", "effects/s_nophysics", 0.5f, 0.5f, floor, 200.0f, false, false, false, false, false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A case that does not trace leaves its answer unused, and it would otherwise be given to
		// the next case.
		traceGame.answers.clear();
		traceGame.traces.clear();
		traceGame.played.clear();
		vuzLocal.ResetRateTimes();
		moParticle *p = nullptr;
		moVUZ *effect = PlayWithParticle(c.effect, 10.0f, p);
		ASSERT_NE(p, nullptr);
		// Replaces the spawned velocity, so that one declaration serves both the slow and the fast
		// cases.
		p->velocity.Set(0.0f, 0.0f, -c.speed);
		// Saved now, because a bounce moves initPos to the point of impact and the expected trace
		// is worked out from the old value.
		const kaVec3 start = p->initPos;
		if (c.rateLimited) {
			// Far above the limit of 5, so the impact effect is held back while the bounce itself
			// still has to happen.
			moVUZManagerLocal::mEffectRates[2] = 1e9f;
		}
		traceGame.answers.push_back({c.fraction, c.normal});
		const float now = 10.0f + c.age;
		const bool removed = p->RunPhysics(effect, effect->segments[0].GetSegmentTemplate(), now);
		EXPECT_EQ(removed, c.removed);
		ASSERT_EQ(traceGame.traces.size(), c.traced ? 1u : 0u);
		if (c.traced) {
			EXPECT_EQ(traceGame.traces[0].mask, 0x801);
			// The window reaches back at most 0.1 s.
			const float from = c.age > 0.1f ? c.age - 0.1f : 0.0f;
			// The path is start minus speed times age, with no gravity in these templates. At 200
			// units per second and age 0.5, the trace runs from 80 to 100 units below the start.
			EXPECT_NEAR(traceGame.traces[0].start.z, start.z - c.speed * from, 1e-3f);
			EXPECT_NEAR(traceGame.traces[0].end.z, start.z - c.speed * c.age, 1e-3f);
		}
		// A bounce restarts the motion at the current time, so the two floats are exactly equal.
		// Without one, the motion still starts at 10.
		EXPECT_EQ(p->motionStartTime == now, c.bounced);
		EXPECT_EQ((p->flags & PFLAG_AT_REST) != 0, c.rests);
		if (c.bounced && !c.rests) {
			// Reflected off the surface at half the speed.
			const kaVec3 v(0.0f, 0.0f, -c.speed);
			// On the floor, a velocity of -200 has a dot product of -200 with the normal, so it is
			// mirrored to +200 and halved to 100. On the wall the dot product is 0, so -1 is
			// merely halved to -0.5.
			const kaVec3 want = (v - c.normal * (2.0f * (v * c.normal))) * 0.5f;
			EXPECT_TRUE(p->velocity.Compare(want, 1e-3f)) << p->velocity.x << " " << p->velocity.z;
		}
		if (c.rests) {
			// Resting sets the velocity to exactly zero, and the rest flag then ends RunPhysics()
			// before it traces.
			EXPECT_EQ(p->velocity, kaVec3(0.0f, 0.0f, 0.0f));
			// At rest: no more traces.
			EXPECT_FALSE(p->RunPhysics(effect, effect->segments[0].GetSegmentTemplate(), now + 1.0f));
			EXPECT_EQ(traceGame.traces.size(), 1u);
		}
		ASSERT_EQ(traceGame.played.size(), static_cast<size_t>(c.played));
		if (c.played > 0) {
			EXPECT_EQ(traceGame.played[0].name, "effects/s_puff");
		}
	}
	// Turned off, or without a game, nothing is traced.
	ScopedCVar off(vuz_physics, "0");
	traceGame.traces.clear();
	moParticle *p = nullptr;
	moVUZ *effect = PlayWithParticle("effects/s_bounce", 10.0f, p);
	ASSERT_NE(p, nullptr);
	// One second after the start is old enough for a trace, as the 0.5 s cases show, so the
	// missing trace comes from the setting.
	EXPECT_FALSE(p->RunPhysics(effect, effect->segments[0].GetSegmentTemplate(), 11.0f));
	EXPECT_TRUE(traceGame.traces.empty());
}

TEST_F(ParticlePhysicsTest, ImpactPointOfAFlatBoxAndATraceModel) {
	// A box 0.001 thick on x keeps x undivided: the point moves half the box along the direction.
	kaBounds flat(kaVec3(0.0f, -4.0f, -4.0f), kaVec3(0.001f, 4.0f, 4.0f));
	kaVec3 out;
	moParticle::CalcImpactPoint(out, kaVec3(10.0f, 0.0f, 0.0f), kaVec3(2.0f, 0.0f, 0.0f), flat, kaVec3(0, 0, 0));
	// Half the thickness of 0.001 is 0.0005, added along +x because the particle moves that way.
	EXPECT_NEAR(out.x, 10.0f + 0.0005f, 1e-5f);
	// An empty box or no motion leaves the end position.
	kaBounds empty;
	// A cleared box holds no point, so it has no extent to move the impact point by.
	empty.Clear();
	moParticle::CalcImpactPoint(out, kaVec3(1.0f, 2.0f, 3.0f), kaVec3(2.0f, 0.0f, 0.0f), empty, kaVec3(0, 0, 1));
	EXPECT_EQ(out, kaVec3(1.0f, 2.0f, 3.0f));
	moParticle::CalcImpactPoint(out, kaVec3(1.0f, 2.0f, 3.0f), kaVec3(0.0f, 0.0f, 0.0f), flat, kaVec3(0, 0, 1));
	// Exact equality: without a direction the end position has to come back untouched.
	EXPECT_EQ(out, kaVec3(1.0f, 2.0f, 3.0f));
}

TEST_F(ParticlePhysicsTest, AgreesWithTheOracle) {
	// The script prints one case per line: its kind, the inputs, an arrow and the expected
	// results.
	const CommandResult made = RunPythonFile(
	    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/physics_reference.py", {"cases", "232", "1000"});
	ASSERT_EQ(made.status, 0);
	std::istringstream lines(made.out);
	std::string line;
	// Counts the cases of each kind, so that a script printing little or nothing cannot pass by
	// leaving the loop idle.
	int seen[3] = {0, 0, 0};
	// The tolerance grows with the expected value: 0.001 around 0, about 1 around 1000. Any
	// comparison with NaN is false, so a NaN result fails.
	auto near = [](float got, float want) { return std::fabs(got - want) <= 1e-3f * (1.0f + std::fabs(want)); };
	while (std::getline(lines, line)) {
		std::istringstream in(line);
		std::string kind;
		in >> kind;
		std::vector<float> v;
		std::string word;
		while (in >> word) {
			if (word == "->") {
				continue;
			}
			// The arrow is dropped, so inputs and results share one list with fixed positions.
			// "none" becomes NaN, which the window cases read as "no trace".
			v.push_back(word == "none" ? NAN : std::stof(word));
		}
		SCOPED_TRACE(line);
		if (kind == "bounce") {
			// Positions 0 to 24 are the inputs: effect origin, axis, gravity direction, velocity,
			// two vectors and the bounce factor. Expected velocity, position and rest flag follow
			// from 25 to 31. The size check comes first because everything below indexes without
			// one.
			ASSERT_EQ(v.size(), 32u);
			seen[0]++;
			moVUZ effect;
			effect.origin.Set(v[0], v[1], v[2]);
			effect.axis = kaMat3(kaVec3(v[3], v[4], v[5]), kaVec3(v[6], v[7], v[8]), kaVec3(v[9], v[10], v[11]));
			// This effect is built by hand and not played, so the transposed axis has to be set to
			// match the axis here.
			effect.axisTransposed = effect.axis.Transpose();
			effect.gravityDir.Set(v[12], v[13], v[14]);
			moSpriteParticle p;
			p.velocity.Set(v[15], v[16], v[17]);
			// Starts from empty values, so the bounce factor is the one setting that differs
			// between cases.
			moParticleTemplate pt{};
			pt.bounce = v[24];
			// The vector at 21 to 23 is passed before the one at 18 to 20; the script's order is
			// not the order of the parameters.
			p.Bounce(&effect, &pt, kaVec3(v[21], v[22], v[23]), kaVec3(v[18], v[19], v[20]), 5.0f);
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE(near(p.velocity[k], v[25 + k])) << k << " " << p.velocity[k];
				EXPECT_TRUE(near(p.initPos[k], v[28 + k])) << k << " " << p.initPos[k];
			}
			EXPECT_EQ((p.flags & PFLAG_AT_REST) != 0, v[31] != 0.0f);
			EXPECT_EQ(p.motionStartTime, 5.0f);
		} else if (kind == "impact") {
			// Fifteen inputs, which are the end position, the direction, the box's two corners and
			// a last vector, then the expected point at 15 to 17.
			ASSERT_EQ(v.size(), 18u);
			seen[1]++;
			kaVec3 out;
			moParticle::CalcImpactPoint(out, kaVec3(v[0], v[1], v[2]), kaVec3(v[3], v[4], v[5]),
			                            kaBounds(kaVec3(v[6], v[7], v[8]), kaVec3(v[9], v[10], v[11])),
			                            kaVec3(v[12], v[13], v[14]));
			for (int k = 0; k < 3; k++) {
				EXPECT_TRUE(near(out[k], v[15 + k])) << k << " " << out[k];
			}
		} else if (kind == "window") {
			// Motion start, current time, and the time the trace should begin at, or NaN for no
			// trace.
			ASSERT_EQ(v.size(), 3u);
			seen[2]++;
			// A particle moving at 1 unit/s along x from the origin: the trace starts where it was.
			traceGame.traces.clear();
			ScopedCVar physics(vuz_physics, "1");
			moParticle *p = nullptr;
			moVUZ *effect = PlayWithParticle("effects/s_bounce", 0.0f, p);
			ASSERT_NE(p, nullptr);
			p->initPos.Zero();
			p->velocity.Set(1.0f, 0.0f, 0.0f);
			// The spawn at 0 is just a way to get a particle; its motion is then rebased to the
			// case's own start.
			p->motionStartTime = v[0];
			p->RunPhysics(effect, effect->segments[0].GetSegmentTemplate(), v[1]);
			if (std::isnan(v[2])) {
				EXPECT_TRUE(traceGame.traces.empty());
			} else {
				ASSERT_EQ(traceGame.traces.size(), 1u);
				// At 1 unit per second the distance equals the time since the motion started. For
				// a start at 2.0 and a current time of 2.5, the 0.1 s window begins at 2.4 and the
				// trace at x 0.4.
				EXPECT_NEAR(traceGame.traces[0].start.x, v[2] - v[0], 1e-4f);
			}
			// Freed case by case, so hundreds of effects do not pile up. The entry must also leave
			// the list, or TearDown() would free and delete it again.
			vuzLocal.FreeEffect(defs.back());
			delete defs.back();
			defs.pop_back();
		}
	}
	EXPECT_GT(seen[0], 300);
	EXPECT_GT(seen[1], 300);
	EXPECT_GT(seen[2], 300);
}

TEST_F(ParticlePhysicsTest, TimeoutEffectPlaysAtTheLastPosition) {
	moParticle *p = nullptr;
	moVUZ *effect = PlayWithParticle("effects/s_timeout", 10.0f, p);
	ASSERT_NE(p, nullptr);
	// Run to the end of the particle's life through the segment's own update.
	effect->segments[0].UpdateParticles(effect, 10.999f);
	// The particle lives from 10 to 11, and the update at 10.999 already counts as its end.
	ASSERT_EQ(traceGame.played.size(), 1u);
	EXPECT_EQ(traceGame.played[0].name, "effects/s_puff");
	// Start at 4 plus 10 units per second for 0.999 s gives 13.99: the child plays where the
	// sprite has got to, not where it was born.
	EXPECT_NEAR(traceGame.played[0].origin.x, 4.0f + 10.0f * 0.999f, 1e-2f);
	EXPECT_NEAR(traceGame.played[0].origin.y, 5.0f, 1e-3f);
	EXPECT_NEAR(traceGame.played[0].origin.z, 6.0f, 1e-3f);
	// Outside the connected areas child effects are not played.
	traceGame.played.clear();
	effect = PlayWithParticle("effects/s_timeout", 20.0f, p);
	// The helper has just set this flag, so it is cleared after the particle exists and before the
	// update that would play the child.
	effect->flags &= ~VUZ_IN_CONNECTED_AREA;
	effect->segments[0].UpdateParticles(effect, 20.999f);
	EXPECT_TRUE(traceGame.played.empty());
}

TEST_F(ParticlePhysicsTest, SmokeCatchesUpOneParticlePerInterval) {
	moParticle *p = nullptr;
	moVUZ *effect = PlayWithParticle("effects/s_smoker", 10.0f, p);
	ASSERT_NE(p, nullptr);
	moSegment &smoke = effect->segments[1];
	const moSegmentTemplate *sst = smoke.GetSegmentTemplate();
	ASSERT_NE(sst, nullptr);
	const float interval = smoke.AttenuateInterval(effect, sst);
	// A guard on the setup: with a tiny interval, 0.1 s of catching up would give far more
	// particles than this comparison is meant for.
	ASSERT_GT(interval, 0.002f);
	// A long frame: 0.1 s since the last smoke.
	const float now = 10.1f;
	// The interval is passed on with six decimals, so the two lists of times are compared with a
	// small tolerance.
	const CommandResult want = RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/physics_reference.py",
	                                         {"smoke", "10", "10", std::to_string(interval), "10.1", "1010"});
	ASSERT_EQ(want.status, 0);
	std::vector<float> times;
	std::istringstream in(want.out);
	for (float t; in >> t;) {
		times.push_back(t);
	}
	p->EmitSmokeParticles(effect, &smoke, &effect->segments[0].GetSegmentTemplate()->particleTemplate, now);
	std::vector<float> born;
	for (moParticle *s = smoke.usedHead; s != nullptr; s = s->next) {
		born.push_back(s->startTime);
	}
	// The used list need not be in order of birth, so the times are sorted before they are matched
	// one to one.
	std::sort(born.begin(), born.end());
	ASSERT_EQ(born.size(), times.size());
	for (size_t i = 0; i < born.size(); i++) {
		EXPECT_NEAR(born[i], times[i], 1e-5f) << i;
	}
	// The walk runs 0.016 s ahead of the current time and stops at the first step beyond that. For
	// 10.1 it ends above 10.116, but by no more than one interval. The lower check allows for
	// float rounding.
	EXPECT_GT(p->lastSmokeTime, now + 0.016f - 1e-5f);
	EXPECT_LE(p->lastSmokeTime, now + 0.016f + interval);
}

TEST_F(ParticlePhysicsTest, SmokeFarBehindOrAtLargeTimesEnds) {
	struct Case {
		const char *name;
		float born;
		float now;
		float moved; // when not 0, the particle's clock is moved there after its spawn
	} cases[] = {
	    {"born 1000 s ago", 10.0f, 1010.0f, 0.0f},
	    {"a game time of 100,000 s", 100000.0f, 100000.5f, 0.0f},
	    {"a time the interval cannot move", 10.0f, 5e7f + 8.0f, 5e7f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		moParticle *p = nullptr;
		moVUZ *effect = PlayWithParticle("effects/s_smoker", c.born, p);
		ASSERT_NE(p, nullptr);
		if (c.moved != 0.0f) {
			// All three times move together, and the end follows 300 s later, so the particle is
			// still within its life at c.now.
			p->startTime = p->motionStartTime = p->lastSmokeTime = c.moved;
			p->endTime = c.moved + 300.0f;
		}
		const float born = p->lastSmokeTime;
		moSegment &smoke = effect->segments[1];
		p->EmitSmokeParticles(effect, &smoke, &effect->segments[0].GetSegmentTemplate()->particleTemplate, c.now);
		// Bounded by the smoke segment's array, which the walk fills and then skips over.
		int used = 0;
		// The bound on the count ends this loop even if the list were linked into a circle.
		for (moParticle *s = smoke.usedHead; s != nullptr && used < 100000; s = s->next) {
			used++;
		}
		EXPECT_LE(used, moSegment::ParticleCap());
		// Smoke time must not run backwards, even where it cannot move forwards.
		EXPECT_GE(p->lastSmokeTime, born);
		// The walk only stops short where float time cannot advance any more.
		if (c.now < 1e6f) {
			EXPECT_GT(p->lastSmokeTime, c.now);
		}
		// Serviced again later, it goes on from where it stopped.
		p->EmitSmokeParticles(effect, &smoke, &effect->segments[0].GetSegmentTemplate()->particleTemplate,
		                      c.now + 1.0f);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
