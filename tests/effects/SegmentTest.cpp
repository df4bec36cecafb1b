/*
 * Runs effect segments through the effects manager without a live game: a fixture writes small
 * declarations, swaps engine globals for test ones, and the tests play an effect and step it by
 * hand at chosen times. Playing sizes the segments' particle arrays, servicing moves particles
 * between a free list and a used list, and drawing writes quads and strips into surfaces of a
 * static model. The checks read those lists, counts and vertices directly. One derived fixture
 * replays states computed by a Python script step by step; another covers drawing, partly by
 * dumping geometry for a second script to judge. Seed, clock, game pointer and static tables are
 * process-wide, so the fixtures put them back after each test.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <cstdio>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "effects/SegmentDraw.h"
#include "effects/SegmentTemplate.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "game/Game.h"
#include "lib/geometry/Winding.h"
#include "lib/math/Random.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundSystem.h"
#include "support/DeclFixture.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The time the manager reads through SegmentClock. SetUp sets it to 1000 and nothing moves it
// afterwards; the tests pass their own times to Play and Service, so results do not depend on how
// fast the machine runs.
int segmentNow = 0;
int SegmentClock() {
	return segmentNow;
}

// Reads the whole file in binary mode, so its bytes arrive unchanged. A path that cannot be opened
// yields an empty string and no failure at this point.
std::string ReadFile(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Counts what segments ask of the game module.
class SegmentGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	void StartScreenEffect(int kind, float endTime, float strength) override {
		screens.push_back({static_cast<float>(kind), endTime, strength});
	}
	void PlayEffect(const kaDecl *decl, const kaVec3 &, const kaMat3 &, bool, const kaVec3 &, int, int, int,
	                const kaVec4 &) override {
		// A null declaration is stored as an empty name, so the call still counts in the size of
		// the list.
		played.push_back(decl != nullptr ? decl->GetName() : "");
	}
	std::vector<std::string> played;
	// One row for each call, holding kind, end time and strength in that order; the tests index by
	// position, and the kind is turned into a float so that it fits the row.
	std::vector<std::vector<float>> screens;
};

// Sees every decal a segment projects.
class DecalWorld : public kaRenderWorldLocal {
public:
	void ProjectDecalOntoWorld(const kaFixedWinding &winding, const kaVec3 &projectionOrigin, bool parallel,
	                           float fadeDepth, const kaMaterial *material, int startTime) override {
		decals.push_back({winding, projectionOrigin, parallel, fadeDepth, material, startTime});
	}
	// The members stand in the order of ProjectDecalOntoWorld's parameters, because the brace
	// initialiser there fills them by position. The winding and origin are copies and outlive the
	// call; the material is just a borrowed pointer.
	struct Decal {
		kaFixedWinding winding;
		kaVec3 origin;
		bool parallel;
		float fadeDepth;
		const kaMaterial *material;
		int startTime;
	};
	std::vector<Decal> decals;
};

// StartSound fills this by position too, so the member order matters. The shader is not owned.
struct StartedSound {
	const kaSoundShader *shader;
	int channel;
	int flags;
};

class CountingEmitter : public kaSoundEmitter {
public:
	// Each call adds an entry, even for a shader already started, so a segment that restarted its
	// sound on every loop would show up as a longer list.
	int StartSound(const kaSoundShader *shader, int channel, float, int flags, bool) override {
		started.push_back({shader, channel, flags});
		return 1;
	}
	std::vector<StartedSound> started;
};

class EmitterWorld : public kaSoundWorld {
public:
	void SetSlowmoSpeed(float) override {}
	void PlayShaderDirectly(const char *, int) override {}
	// Index 3 is the one the sound test puts into soundEmitterIndex. Any other index gives null,
	// so a segment that passed the wrong one would leave the list of started sounds empty.
	kaSoundEmitter *EmitterForIndex(int index) override { return index == 3 ? &emitter : nullptr; }
	CountingEmitter emitter;
};

class EmitterSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return &world; }
	// The world with id 1 and the playing world are the same object, so a sound is recorded by the
	// same emitter whichever of the two lookups a segment uses.
	kaSoundWorld *GetSoundWorldFromId(int id) override { return id == 1 ? &world : nullptr; }
	EmitterWorld world;
};

// Effects of our own over the engine's declaration manager, with the demo's fountain.
class SegmentTest : public DeclFixture {
protected:
	// The declaration files, those of derived fixtures included, are put in place before the
	// declaration manager starts. Each global is saved before it is replaced, so that TearDown can
	// put the old value back.
	void SetUp() override {
		DeclFixture::SetUp();
		const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
		for (const char *file :
		     {"effects/demo_fountain.fx", "effects/demo_spark.fx", "sound/demo.sndshd", "tables/demo.tbl"}) {
			Put(file, ReadFile(pak + file));
		}
		// Pairs of name and body. The loop below wraps them, so rate10 becomes the file
		// effects/s_rate10.fx holding "effect s/rate10 { ... }". Ranges with equal ends, such as
		// rate 10, 10, take chance out of the values that the tests check.
		const char *const own[][2] = {
		    {"rate10", "emitter \"e\" { duration 5, 5 rate 10, 10 sprite { duration 1, 1 } }"},
		    {"debris", "emitter \"d\" { duration 1, 1 debris { duration 1, 1 } }"},
		    {"decal", "decal \"d\" { decalAxis 0 decal { duration 1, 1 material \"textures/demo/arch\" "
		              "start { size { point 6, 6 } rotate { point 0.125 } } } }"},
		    {"light", "light \"l\" { duration 1, 1 light { duration 1, 1 } }"},
		    {"temp", "spawner \"t\" { temporary count 1, 1 sprite { duration 5, 5 } }"},
		    {"child", "effect \"c\" { effect \"effects/demo_spark\" }"},
		    {"shake", "shake \"s\" { duration 2, 2 }"},
		    {"loopsound", "sound \"s\" { soundShader demo_ambient }"},
		    {"counts", "spawner \"s\" { count 1e30, 1e30 sprite { duration 1, 1 } }"},
		    {"density", "spawner \"s\" { density 1e30, 1e30 sprite { duration 1, 1 start { position { box "
		                "0,0,0, 10,10,10 } } } }"},
		    {"slow", "emitter \"e\" { duration 5, 5 rate 1e-30, 1e-30 sprite { duration 1, 1 } }"},
		    {"fast", "emitter \"e\" { attenuateEmitter duration 5, 5 rate 500, 500 sprite { duration 1, 1 } }"},
		    {"noveloc", "spawner \"s\" { count 1, 1 sprite { duration 0, 0 start { acceleration { point 0, 0, "
		                "-10 } } } }"},
		    {"long", "spawner \"s\" { count 1, 1 sprite { duration 500, 600 } }"},
		    {"ballistic", "spawner \"s\" { locked count 1, 1 sprite { duration 4, 4 start { position { point 1, "
		                  "2, 3 } velocity { point 10, 0, 5 } acceleration { point 0, 2, -3 } } } }"},
		    {"carry", "spawner \"u\" { count 1, 1 sprite { duration 4, 4 start { position { point 5, 0, 0 } } } } "
		              "spawner \"l\" { locked count 1, 1 sprite { duration 4, 4 start { position { point 5, 0, 0 "
		              "} } } }"},
		    {"flip", "spawner \"s\" { count 1, 1 line { flipNormal duration 1, 1 start { length { point 0, 0, 8 "
		             "} } end { length { point 0, 0, 8 } } } }"},
		};
		for (const auto &e : own) {
			Put(std::string("effects/s_") + e[0] + ".fx", std::string("effect s/") + e[0] + " { " + e[1] + " }\n");
		}
		// A virtual call: a derived fixture's files have to be there before Init on the next line.
		AddFiles();
		declManagerLocal.Init();
		// The game module registers the folder in the programs.
		declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
		savedVuz = vuz;
		vuz = &vuzLocal;
		savedGame = game;
		// No game module by default. A test that needs one points this at its own object and sets
		// it back to null before that object goes away.
		game = nullptr;
		savedSeed = moRandom::mSeed;
		// A fixed seed makes the particles' random draws repeat from run to run.
		moRandom::mSeed = 12345;
		moVUZManagerLocal::SetClock(SegmentClock);
		segmentNow = 1000;
		vuzLocal.ResetRateTimes();
		// Drops what start-up printed, so that a test searching the output finds its own messages.
		Common().Clear();
	}
	// The effects go first, while the manager and the declarations whose templates they use still
	// exist. The globals follow, and the base fixture is torn down last.
	void TearDown() override {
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

	// Hook for derived fixtures to add declarations; SetUp calls it after the shared files and
	// before the declaration manager starts.
	virtual void AddFiles() {}

	// Builds the owner's side of an effect and keeps it in defs for TearDown to free. The axis is
	// the identity and effectParm1, which HostileCountsStayBounded uses as the attenuation, is 1.
	// An unknown name records a failure but still returns a record, with a null effectDecl.
	moRenderEffectLocal *Def(const char *name, bool loop = false) {
		moRenderEffectLocal *def = new moRenderEffectLocal;
		defs.push_back(def);
		def->index = static_cast<int>(defs.size()) - 1;
		def->parms.axis = mat3_identity;
		def->parms.looping = loop;
		def->parms.effectParm1 = 1.0f;
		const kaDecl *decl = declManagerLocal.FindEffect(name, false);
		EXPECT_NE(decl, nullptr) << name;
		def->parms.effectDecl = decl != nullptr ? decl->base : nullptr;
		return def;
	}

	// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
	// After a failed start the caller may therefore get null, and some tests assert on the result
	// before using it.
	moVUZ *Play(moRenderEffectLocal *def, float time) {
		def->parms.effectStartTime = time;
		EXPECT_TRUE(vuzLocal.PlayEffect(def, time));
		return static_cast<moVUZ *>(def->effect);
	}

	// One engine frame at the given time in seconds. The record's startTime is in whole
	// milliseconds, so 1.5 is stored as 1500, and it is set before the manager sees the record.
	bool Service(moRenderEffectLocal *def, float now) {
		def->startTime = static_cast<int>(now * 1000.0f);
		return vuzLocal.ServiceEffect(def, now, now);
	}

	// The used list from head to tail. The bound of 5000 lies above the largest array of 2048, so
	// it never cuts an intact list, but a list linked into a ring ends in a wrong count instead of
	// a hang.
	static std::vector<moParticle *> Used(const moSegment &s) {
		std::vector<moParticle *> out;
		for (moParticle *p = s.usedHead; p != nullptr && out.size() < 5000; p = p->next) {
			out.push_back(p);
		}
		return out;
	}

	// Bounded like Used, for the same reason. In an intact segment this count plus usedCount
	// equals the length of the array.
	static int FreeCount(const moSegment &s) {
		int n = 0;
		for (const moParticle *p = s.freeList; p != nullptr && n < 5000; p = p->next) {
			n++;
		}
		return n;
	}

	moVUZManager *savedVuz = nullptr;
	kaGame *savedGame = nullptr;
	uint32_t savedSeed = 0;
	// Owns the records made by Def. A record's position here is also its index, so none is removed
	// before TearDown.
	std::vector<moRenderEffectLocal *> defs;
};

TEST_F(SegmentTest, RuntimeEdgeCases) {
	// Held for the whole test; the linking part further down overrides it for a moment with its
	// own scoped value, which falls back to this one.
	ScopedCVar earlyOut(vuz_particleListEarlyOut, "1");
	{
		// No particles at all: nothing is allocated, emitters spawn nothing, and the one-particle
		// segments need none.
		ScopedCVar cap(vuz_maxParticles, "0");
		for (const char *name : {"s/rate10", "s/debris", "s/decal", "s/light"}) {
			moRenderEffectLocal *def = Def(name);
			moVUZ *vuzi = Play(def, 1.0f);
			ASSERT_NE(vuzi, nullptr);
			Service(def, 1.5f);
			const moSegment &s = vuzi->segments[0];
			EXPECT_EQ(s.particleCount, 0) << name;
			EXPECT_EQ(s.loopCount, 0) << name;
			EXPECT_EQ(s.particles, nullptr) << name;
			EXPECT_EQ(s.usedCount, 0) << name;
		}
	}

	// With room, the one-particle segments need one and the segments without particles none.
	const struct {
		const char *name;
		int count;
	} needs[] = {{"s/debris", 1}, {"s/decal", 1}, {"s/light", 1}, {"s/child", 0}, {"s/shake", 0}, {"s/loopsound", 0}};
	for (const auto &n : needs) {
		moVUZ *v = Play(Def(n.name), 1.0f);
		EXPECT_EQ(v->segments[0].particleCount, n.count) << n.name;
		EXPECT_EQ(v->segments[0].loopCount, n.count) << n.name;
	}

	// Rate 10 and a 1 s life: ceil((0.016 + min(1.016, 5)) / 0.1) + 1.
	moRenderEffectLocal *rate = Def("s/rate10");
	moVUZ *rateVuz = Play(rate, 0.0f);
	moSegment &rs = rateVuz->segments[0];
	// 1.032 / 0.1 is 10.32, rounded up to 11, plus one makes 12. The minimum picks 1.016, the
	// particle's life plus one 16 ms step, over the emitter's own 5 s.
	EXPECT_EQ(rs.particleCount, static_cast<int>(std::ceil((0.016 + 1.016) / 0.1)) + 1);

	// A check 0.5 s late spawns every grid time of the missed interval, up to 16 ms ahead.
	Service(rate, 0.5f);
	std::vector<float> starts;
	for (const moParticle *p : Used(rs)) {
		starts.push_back(p->startTime);
	}
	// The window ends at 0.516, so the grid times 0, 0.1, 0.2, 0.3, 0.4 and 0.5 fall inside it and
	// 0.6 does not: six particles.
	ASSERT_EQ(starts.size(), 6u);
	for (int i = 0; i < 6; i++) {
		EXPECT_NEAR(starts[i], 0.1f * i, 1e-5f) << i;
	}
	// lastTime holds the next grid time that has not been handled yet, so the following check goes
	// on at 0.6 without a gap or a repeat.
	EXPECT_NEAR(rs.lastTime, 0.6f, 1e-5f);
	// Each particle of the array is on exactly one of the two lists: here 6 used and 6 free out of
	// 12.
	EXPECT_EQ(FreeCount(rs) + rs.usedCount, rs.particleCount);

	// An empty free list: the spawn fails silently and the grid still moves on.
	moParticle *savedFree = rs.freeList;
	// Hides the free particles from the next check. Its window ends at 0.716, so the grid times
	// 0.6 and 0.7 both find nothing, yet lastTime still moves to 0.8; the spawns are lost, not
	// made up later. Nothing has been retired either, as the first particle lives until 1.0.
	rs.freeList = nullptr;
	Service(rate, 0.7f);
	EXPECT_EQ(rs.usedCount, 6);
	EXPECT_NEAR(rs.lastTime, 0.8f, 1e-5f);
	rs.freeList = savedFree;

	// A temporary segment reuses the first particle of its array at every spawn.
	moRenderEffectLocal *temp = Def("s/temp", true);
	moVUZ *tempVuz = Play(temp, 0.0f);
	moSegment &ts = tempVuz->segments[0];
	const moSegmentTemplate *tst = ts.GetSegmentTemplate();
	// Spawned by hand at 0, 0.1 and 0.2. The same address comes back each time and usedCount stays
	// 1, so the particle is replaced in place and not linked or counted again.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(ts.SpawnParticle(tempVuz, tst, 0.1f * i, kaVec3(0, 0, 0), mat3_identity), ts.particles) << i;
		EXPECT_EQ(ts.usedCount, 1);
	}
	// Retiring it does not link it to itself.
	ts.UpdateSimpleParticles(100.0f);
	EXPECT_EQ(ts.usedHead, nullptr);
	ASSERT_NE(ts.freeList, nullptr);
	// A particle put back on the free list while it is already its head would point to itself, and
	// a walk over that list would never end.
	EXPECT_NE(ts.freeList->next, ts.freeList);

	// Two particles ending together: the later one goes in front; one ending later is appended
	// by the early-out without a walk.
	for (const char *early : {"0", "1"}) {
		ScopedCVar e(vuz_particleListEarlyOut, early);
		moVUZ *v = Play(Def("s/rate10"), 0.0f);
		moSegment &s = v->segments[0];
		const moSegmentTemplate *st = s.GetSegmentTemplate();
		// Taken from the free list by hand, without a spawn, so that the end times can be set
		// exactly and the used list starts out empty.
		moParticle *a = s.GetFreeParticle(v);
		moParticle *b = s.GetFreeParticle(v);
		moParticle *c = s.GetFreeParticle(v);
		a->endTime = b->endTime = 2.0f;
		c->endTime = 3.0f;
		// The used list is kept in rising order of end time. Linking a and b, both 2.0, and then
		// c, 3.0, gives b, a, c: a tie goes in front of its equal, while c belongs at the tail.
		s.LinkUsedParticle(st, a);
		s.LinkUsedParticle(st, b);
		s.LinkUsedParticle(st, c);
		const std::vector<moParticle *> order = Used(s);
		ASSERT_EQ(order.size(), 3u);
		EXPECT_EQ(order[0], b) << early;
		EXPECT_EQ(order[1], a) << early;
		EXPECT_EQ(order[2], c) << early;
		EXPECT_EQ(s.usedTail, c);
		// headEndTime and tailEndTime repeat the end times at both ends of the list and have to
		// follow its links.
		EXPECT_EQ(s.headEndTime, 2.0f);
		EXPECT_EQ(s.tailEndTime, 3.0f);
		// Retiring at 2.0 leaves the later one, whichever way the list is walked.
		s.UpdateSimpleParticles(2.0f);
		// A particle whose end time equals the current time counts as over, so a and b both go at
		// 2.0 and c, ending at 3.0, stays.
		EXPECT_EQ(s.usedHead, c) << early;
		EXPECT_EQ(s.usedCount, 1);
		EXPECT_EQ(s.activeCount, 1);
	}

	// g_decals 0 suppresses decals; without the variable they are made.
	DecalWorld world;
	// An earlier test in the same process may have created the variable, and the round without it
	// is then skipped. That round also has to come first, because the others create the variable.
	const bool hadDecals = cvarSystem->Find("g_decals") != nullptr;
	for (const char *value : {"absent", "0", "1"}) {
		if (std::string(value) != "absent") {
			cvarSystem->SetCVarString("g_decals", value);
		} else if (hadDecals) {
			continue;
		}
		world.decals.clear();
		moRenderEffectLocal *def = Def("s/decal");
		// The recorder has to be in place before the effect runs, so that the decal is projected
		// onto it.
		def->world = &world;
		Play(def, 1.0f);
		Service(def, 1.1f);
		EXPECT_EQ(world.decals.size(), std::string(value) == "0" ? 0u : 1u) << value;
	}
	// Set directly and not through a scope, so the value stays on for whatever runs afterwards in
	// this process.
	cvarSystem->SetCVarString("g_decals", "1");

	// More than the cap asked for: a warning and an array at the cap.
	{
		moVUZ *v = Play(Def("s/rate10", true), 0.0f);
		moSegment &s = v->segments[0];
		// Forced by hand to a count above the cap. The effect loops, so it is loopCount that
		// InitParticleArray sizes the array by: 3000 is reported and cut to 2048, and all of them
		// are free because nothing has been spawned.
		s.loopCount = 3000;
		Common().Clear();
		s.InitParticleArray(v);
		EXPECT_NE(Common().WarningLines().find("^4VUZ:^1 's/rate10' exceeded particle cap (3000 > 2048), clamping"),
		          std::string::npos)
		    << Common().WarningLines();
		EXPECT_EQ(FreeCount(s), 2048);
	}
}

TEST_F(SegmentTest, ChildEffectsScreenEffectsAndSounds) {
	SegmentGame counting;
	// Points at a local object, so it has to be null again before the test ends; TearDown still
	// frees effects after that.
	game = &counting;

	// A child effect is asked for only while the effect is in a connected area.
	moRenderEffectLocal *outside = Def("s/child");
	Play(outside, 1.0f);
	Service(outside, 1.1f);
	EXPECT_TRUE(counting.played.empty());
	moRenderEffectLocal *inside = Def("s/child");
	inside->parms.effectFlag40 = true;
	Play(inside, 1.0f);
	Service(inside, 1.1f);
	// A second frame inside the same run must not ask for the child again: the list below holds
	// one name, not two.
	Service(inside, 1.2f);
	ASSERT_EQ(counting.played.size(), 1u);
	EXPECT_EQ(counting.played[0], "effects/demo_spark");

	// A shake until the segment's end, at full strength.
	moRenderEffectLocal *shake = Def("s/shake");
	Play(shake, 3.0f);
	Service(shake, 3.1f);
	ASSERT_EQ(counting.screens.size(), 1u);
	EXPECT_EQ(counting.screens[0][0], 1.0f);
	// Played at 3 with a duration of 2 s, the shake is given its end as an absolute time, 5, and
	// not as a length.
	EXPECT_FLOAT_EQ(counting.screens[0][1], 5.0f);
	EXPECT_FLOAT_EQ(counting.screens[0][2], 1.0f);
	game = nullptr;

	// A looping shader starts once, on channel index + 1, looping, over the effect's loops.
	EmitterSystem sound;
	kaSoundSystem *savedSound = soundSystem;
	soundSystem = &sound;
	moRenderEffectLocal *hum = Def("s/loopsound", true);
	hum->parms.soundEmitterIndex = 3;
	Play(hum, 0.0f);
	// About 49 frames over nearly 5 s of a looping effect, which must lead to a single start of
	// the sound.
	for (float t = 0.1f; t < 5.0f; t += 0.1f) {
		Service(hum, t);
	}
	// Put back before the checks, because a failed ASSERT leaves the test at once and would keep
	// the global pointing at a dead local. The records are read from the local object itself.
	soundSystem = savedSound;
	ASSERT_EQ(sound.world.emitter.started.size(), 1u);
	EXPECT_EQ(sound.world.emitter.started[0].channel, 1);
	EXPECT_EQ(sound.world.emitter.started[0].flags, 32);
	EXPECT_NE(sound.world.emitter.started[0].shader, nullptr);
}

// Corners of the decal's square from an outside transcription of the construction.
TEST_F(SegmentTest, DecalWindingMatchesReference) {
	DecalWorld world;
	moRenderEffectLocal *def = Def("s/decal");
	def->world = &world;
	// At the demo's west wall, facing it.
	def->parms.origin.Set(-248.0f, 16.0f, 48.0f);
	kaMat3 axis;
	axis[0] = kaVec3(-0.8f, 0.36f, 0.48f);
	axis[0].Normalize();
	// The second row is the forward vector turned a quarter in the xy plane, (-0.36, -0.8, 0)
	// before it is normalised. It is level and square to the forward row, and the cross product
	// adds the third, so the axis is a proper rotation.
	axis[1] = kaVec3(-axis[0].y, axis[0].x, 0.0f);
	axis[1].Normalize();
	axis[2] = axis[0].Cross(axis[1]);
	def->parms.axis = axis;
	Play(def, 2.0f);
	Service(def, 2.1f);
	ASSERT_EQ(world.decals.size(), 1u);
	const DecalWorld::Decal &d = world.decals[0];
	EXPECT_TRUE(d.parallel);
	EXPECT_EQ(d.fadeDepth, 8.0f);
	// The effect was played at 2.0 s; the world is given the start in milliseconds.
	EXPECT_EQ(d.startTime, 2000);
	ASSERT_EQ(d.winding.GetNumPoints(), 4);

	// Nine significant digits are enough to bring a float back unchanged, so the script works on
	// the same inputs as the engine.
	const auto number = [](float x) {
		char text[32];
		std::snprintf(text, sizeof(text), "%.9g", x);
		return std::string(text);
	};
	// Arguments are taken by position: origin, forward vector, then the size 6 and rotation 0.125,
	// which repeat the numbers in the decal's declaration and have to change together with it.
	const CommandResult made =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/particle_reference.py",
	                  {"decal", number(def->parms.origin.x), number(def->parms.origin.y), number(def->parms.origin.z),
	                   number(axis[0].x), number(axis[0].y), number(axis[0].z), "6", "0.125"});
	ASSERT_EQ(made.status, 0);
	// The script prints five rows of five numbers: one row for each corner of the winding, then
	// one whose first three numbers are the projection origin. The last two of that row are read
	// but not compared.
	float want[5][5] = {};
	std::istringstream in(made.out);
	for (auto &row : want) {
		for (float &x : row) {
			ASSERT_TRUE(static_cast<bool>(in >> x)) << made.out;
		}
	}
	for (int i = 0; i < 4; i++) {
		for (int c = 0; c < 5; c++) {
			EXPECT_NEAR(d.winding[i][c], want[i][c], 1e-4f) << i << " " << c;
		}
	}
	for (int c = 0; c < 3; c++) {
		EXPECT_NEAR(d.origin[c], want[4][c], 1e-4f) << c;
	}
}

TEST_F(SegmentTest, HostileCountsStayBounded) {
	struct Case {
		const char *name;
		const char *cap;
		float attenuation;
		float start;
		int maxArray;
	};
	// Each row strains one input: counts or densities of 1e30, a rate close to zero, a large
	// attenuation, a late start, and caps outside the usable range. A cap of -5 acts as 0 and one
	// of 99999 as 2048. Around 100000 s, floats are 1/128 s apart, so adding the 0.002 s step of
	// rate 500 to a time leaves it unchanged; spawning has to stay bounded even so.
	const Case cases[] = {
	    {"s/counts", "2048", 1.0f, 1.0f, 2048},   {"s/density", "2048", 1.0f, 1.0f, 2048},
	    {"s/slow", "2048", 1.0f, 1.0f, 2048},     {"s/fast", "2048", 1000.0f, 1.0f, 2048},
	    {"s/rate10", "2048", 1.0f, 100000.0f, 2048}, {"s/fast", "2048", 1.0f, 100000.0f, 2048},
	    {"s/rate10", "-5", 1.0f, 1.0f, 0},        {"s/rate10", "99999", 1.0f, 1.0f, 2048},
	};
	for (const Case &c : cases) {
		ScopedCVar cap(vuz_maxParticles, c.cap);
		moRenderEffectLocal *def = Def(c.name);
		def->parms.effectParm1 = c.attenuation;
		moVUZ *v = Play(def, c.start);
		ASSERT_NE(v, nullptr) << c.name;
		for (int i = 1; i <= 30; i++) {
			// Half a second of frames at 60 Hz, counted from the case's own start time.
			Service(def, c.start + i / 60.0f);
		}
		const moSegment &s = v->segments[0];
		EXPECT_LE(FreeCount(s) + s.usedCount, c.maxArray) << c.name << " " << c.cap;
		EXPECT_GE(s.particleCount, 0) << c.name;
		EXPECT_LE(s.particleCount, c.maxArray) << c.name;
		EXPECT_LE(s.loopCount, c.maxArray) << c.name;
	}
	// The counts and density at the cap.
	ScopedCVar cap(vuz_maxParticles, "2048");
	moVUZ *counts = Play(Def("s/counts"), 1.0f);
	EXPECT_EQ(counts->segments[0].particleCount, 2048);
	moVUZ *slow = Play(Def("s/slow"), 1.0f);
	// A rate of 1e-30 would mean 1e30 s between two particles; the interval is held at 300 s.
	EXPECT_EQ(slow->segments[0].secondsPerParticle[1], 300.0f);
}

TEST_F(SegmentTest, FountainKeepsItsArraysForTenMinutes) {
	moRenderEffectLocal *def = Def("effects/demo_fountain", true);
	moVUZ *v = Play(def, 0.0f);
	ASSERT_NE(v, nullptr);
	// Ten seconds of warm-up, so that whatever is allocated once has been allocated before the
	// baselines below are taken.
	for (int i = 1; i <= 600; i++) {
		Service(def, i / 60.0f);
	}
	std::vector<const moParticle *> arrays;
	for (int i = 0; i < v->segments.Num(); i++) {
		arrays.push_back(v->segments[i].particles);
	}
	// Bytes in use according to glibc's allocator. Read after the arrays vector has been filled,
	// so its own memory is part of the baseline.
	const size_t heap = mallinfo2().uordblks;
	int most = 0;
	// Goes on from the warm-up to frame 36000, which is 600 s at 60 Hz. Allocating anew on each
	// pass of the loop would add up over that time.
	for (int i = 601; i <= 36000; i++) {
		Service(def, i / 60.0f);
		most = std::max(most, v->segments[0].usedCount);
	}
	for (int i = 0; i < v->segments.Num(); i++) {
		// The same address as after the warm-up shows that the loop reuses its array. The lists
		// must still add up to loopCount, the size used for a looping effect, or to 0 where a
		// segment has no array.
		EXPECT_EQ(v->segments[i].particles, arrays[i]) << i;
		EXPECT_EQ(FreeCount(v->segments[i]) + v->segments[i].usedCount,
		          v->segments[i].particles != nullptr ? v->segments[i].loopCount
		                                              : 0)
		    << i;
	}
	// Makes sure that the run did spawn particles; a fountain that stayed empty would pass the
	// other checks.
	EXPECT_GT(most, 0);
	// A few kilobytes of slack for the allocator's own bookkeeping.
	EXPECT_LT(static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap), 64 * 1024);
}

TEST_F(SegmentTest, SpawnTraceIsBounded) {
	kaCVar *counters = cvarSystem->Find("vuz_frameCounters");
	ASSERT_NE(counters, nullptr);
	{
		// Level 1 must print no spawn lines at all: neither the process-wide count nor the text
		// may change.
		ScopedCVar one(*counters, "1");
		const int before = moSegment::TraceLinesPrinted();
		Common().Clear();
		moRenderEffectLocal *def = Def("s/rate10");
		Play(def, 0.0f);
		Service(def, 0.5f);
		EXPECT_EQ(moSegment::TraceLinesPrinted(), before);
		EXPECT_EQ(Common().Output().find("VUZ spawn"), std::string::npos);
	}
	{
		ScopedCVar two(*counters, "2");
		// At most 256 in the whole process: an earlier run in it may have used some.
		const int before = moSegment::TraceLinesPrinted();
		Common().Clear();
		moRenderEffectLocal *def = Def("s/fast");
		Play(def, 0.0f);
		// Rate 500 over 2 s asks for about 1000 spawns, well above the 256 lines allowed.
		for (int i = 1; i <= 120; i++) {
			Service(def, i / 60.0f);
		}
		const std::string out = Common().Output();
		size_t lines = 0;
		for (size_t at = out.find("VUZ spawn"); at != std::string::npos; at = out.find("VUZ spawn", at + 1)) {
			lines++;
		}
		// The allowance is shared by the whole process and never refilled. Had 40 lines been
		// printed before, 216 would be expected here.
		EXPECT_EQ(lines, static_cast<size_t>(256 - before));
		EXPECT_EQ(moSegment::TraceLinesPrinted(), 256);
	}
}

// The particle base's edge cases, through spawners of one particle.
TEST_F(SegmentTest, ParticleEdgeCases) {
	// Plays and services a fresh effect at the same time t, which makes its spawner spawn, and
	// returns the first element of the array instead of the used list's head. The optional out
	// pointer hands back the effect's record.
	const auto first = [&](const char *name, float t, moRenderEffectLocal **out = nullptr) -> moParticle * {
		moRenderEffectLocal *def = Def(name);
		if (out != nullptr) {
			*out = def;
		}
		moVUZ *v = Play(def, t);
		Service(def, t);
		// The first spawned, also when it has already been retired.
		return v->segments[0].particles;
	};

	// No velocity: zero velocity, and the acceleration keeps its declared frame.
	moParticle *still = first("s/noveloc", 1.0f);
	ASSERT_NE(still, nullptr);
	EXPECT_EQ(still->velocity, kaVec3(0, 0, 0));
	EXPECT_EQ(still->acceleration, kaVec3(0, 0, -10));
	// Lives outside [0.002, 300] are clamped; the parser keeps declarations within 60 s, so the
	// template is set directly.
	moParticle *lasting = first("s/long", 1.0f);
	ASSERT_NE(lasting, nullptr);
	{
		// defs.back() is still the s/long effect, as no other one has been made since. Adding a
		// Def call in between would break this and the respawn below.
		moVUZ *v = static_cast<moVUZ *>(defs.back()->effect);
		moSegment &s = v->segments[0];
		// The template belongs to the declaration, not to this effect, so a changed duration would
		// reach each later user. It is saved here and put back after the loop.
		moSegmentTemplate *st = const_cast<moSegmentTemplate *>(s.GetSegmentTemplate());
		const kaVec2 saved = st->particleTemplate.duration;
		const struct {
			float lo, hi, life;
		} lives[] = {{0.0f, 0.0f, 0.002f}, {500.0f, 600.0f, 300.0f}, {-1.0f, -1.0f, 0.002f}};
		for (const auto &c : lives) {
			st->particleTemplate.duration.Set(c.lo, c.hi);
			// Runs the spawn again on the same particle, which takes the duration from the
			// template afresh. Its life is then read back as 1 / invDuration.
			lasting->FinishSpawn(v, &s, 1.0f, 0.0f, kaVec3(0, 0, 0), mat3_identity);
			EXPECT_FLOAT_EQ(1.0f / lasting->invDuration, c.life) << c.lo;
			EXPECT_FLOAT_EQ(lasting->endTime, 1.0f + c.life) << c.lo;
		}
		st->particleTemplate.duration = saved;
	}
	// Respawned with the restored duration, because the last case left the particle a life of
	// 0.002 s, which would leave the checks below nothing to tell apart.
	lasting->FinishSpawn(static_cast<moVUZ *>(defs.back()->effect), &static_cast<moVUZ *>(defs.back()->effect)->segments[0],
	                     1.0f, 0.0f, kaVec3(0, 0, 0), mat3_identity);

	// Alive just before its end with the clamped evaluation time; dead at it unless infinite.
	float eval = 0.0f;
	EXPECT_TRUE(lasting->GetEvaluationTime(lasting->endTime - 0.001f, eval, false));
	// The evaluation time stops 0.002 s short of the full life. With a life of 10 s, asking 0.001
	// s before the end gives 9.998 and not 9.999.
	EXPECT_FLOAT_EQ(eval, lasting->endTime - lasting->startTime - 0.002f);
	EXPECT_FALSE(lasting->GetEvaluationTime(lasting->endTime, eval, false));
	EXPECT_TRUE(lasting->GetEvaluationTime(lasting->endTime, eval, true));

	// Without friction the exact ballistic path.
	moRenderEffectLocal *ballisticDef = nullptr;
	moParticle *ball = first("s/ballistic", 2.0f, &ballisticDef);
	ASSERT_NE(ball, nullptr);
	const moVUZ *ballVuz = static_cast<moVUZ *>(ballisticDef->effect);
	const moParticleTemplate *ballT = &ballVuz->segments[0].GetSegmentTemplate()->particleTemplate;
	// Start plus velocity times t plus half the acceleration times t squared. With the declared
	// values, t = 0.5 gives (6, 2.25, 5.125).
	for (float t : {0.0f, 0.5f, 1.25f, 3.0f}) {
		kaVec3 p;
		ball->EvaluatePosition(ballVuz, ballT, p, 2.0f + t);
		const kaVec3 want = kaVec3(1, 2, 3) + ball->velocity * t + ball->acceleration * (0.5f * t * t);
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(p[i], want[i], 1e-4f * std::max(1.0f, std::fabs(want[i]))) << t << " " << i;
		}
	}
	// Evaluating positions must leave the stored velocity as it was spawned.
	EXPECT_EQ(ball->velocity, kaVec3(10, 0, 5));

	// A moving effect: the unlocked particle keeps its world position, the locked one moves along.
	moRenderEffectLocal *carry = Def("s/carry");
	moVUZ *carryVuz = Play(carry, 1.0f);
	Service(carry, 1.0f);
	moParticle *unlocked = carryVuz->segments[0].particles;
	moParticle *locked = carryVuz->segments[1].particles;
	ASSERT_NE(unlocked, nullptr);
	ASSERT_NE(locked, nullptr);
	const moParticleTemplate *ut = &carryVuz->segments[0].GetSegmentTemplate()->particleTemplate;
	// The owner moves and makes a quarter turn about z after both particles were spawned at (5, 0,
	// 0). The Service call below brings the new placement into the effect before anything is
	// evaluated.
	carry->parms.origin.Set(100, -20, 4);
	kaMat3 turned;
	turned[0].Set(0, 1, 0);
	turned[1].Set(-1, 0, 0);
	turned[2].Set(0, 0, 1);
	carry->parms.axis = turned;
	Service(carry, 1.5f);
	kaVec3 u;
	kaVec3 l;
	unlocked->EvaluatePosition(carryVuz, ut, u, 1.5f);
	locked->EvaluatePosition(carryVuz, ut, l, 1.5f);
	// Positions come out in the effect's current frame. To stay at (5, 0, 0) in the world, the
	// unlocked particle must now evaluate to (20, 95, -4), and taking that through the moved axis
	// and origin leads back. The locked one just keeps (5, 0, 0).
	const kaVec3 world = carryVuz->origin + u * carryVuz->axis;
	EXPECT_NEAR(world.x, 5.0f, 1e-4f);
	EXPECT_NEAR(world.y, 0.0f, 1e-4f);
	EXPECT_NEAR(world.z, 0.0f, 1e-4f);
	EXPECT_EQ(l, kaVec3(5, 0, 0));

	// flipNormal on a line negates its length.
	moParticle *line = first("s/flip", 1.0f);
	ASSERT_NE(line, nullptr);
	const moLineParticle *lp = static_cast<const moLineParticle *>(line);
	// The declaration gives 8 at both ends of the envelope, so both ends have to be negated, or
	// the line would turn round during its life.
	EXPECT_EQ(lp->length.start[2], -8.0f);
	EXPECT_EQ(lp->length.end[2], -8.0f);
}

// Emitters and spawners against the outside model of the segment, its particles and the effect
// around them: demo_fountain and generated declarations, 3 s at 60 Hz behind a moving owner.
class SegmentOracleTest : public SegmentTest {
protected:
	// The script writes the declarations as well as the expected states, so it has to run before
	// the declaration manager starts. The 50 passed to it must match the loop; names run from 000
	// to 049. A failed ASSERT leaves just this function, and the test then finds fewer than 51
	// entries in expects.
	void AddFiles() override {
		folder = std::make_unique<ScopedTempDir>("particle_oracle");
		const CommandResult made =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/particle_reference.py",
		                  {"run", folder->Path(), "230", "50", std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0"});
		ASSERT_EQ(made.status, 0);
		for (int i = 0; i < 50; i++) {
			char name[32];
			std::snprintf(name, sizeof(name), "%03d", i);
			Put(std::string("effects/oracle_") + name + ".fx", ReadFileBytes(folder->Path() + "/" + name + ".fx"));
			expects.push_back(folder->Path() + "/" + name + ".expect");
		}
		expects.push_back(folder->Path() + "/fountain.expect");
	}

	// The shared default envelope moves along the demo's "linear" table, as in a running engine.
	void SetUp() override {
		SegmentTest::SetUp();
		// These two tables are static members shared by the whole process. They are saved before
		// the refresh, and the refresh comes after the base SetUp, because the tables it looks up
		// are declared there.
		savedTable = moParticleTemplate::sDefaultEnvelope.table;
		savedJitter = moParticleTemplate::sElectricityInfo.jitterTable;
		moParticleTemplate::RefreshStaticTables();
		ASSERT_NE(moParticleTemplate::sDefaultEnvelope.table, nullptr);
	}
	// The static pointers are put back before the base fixture takes down the declarations that
	// the refreshed ones point into.
	void TearDown() override {
		moParticleTemplate::sDefaultEnvelope.table = savedTable;
		moParticleTemplate::sElectricityInfo.jitterTable = savedJitter;
		SegmentTest::TearDown();
	}

	// The engine's lists and particles in the script's words.
	static std::vector<std::string> State(moVUZ *v, float now, bool first) {
		// The lines come in a fixed order: counts on the first step, the seed, then for each
		// segment its two lists and a p and a k line for each used particle. The test compares by
		// position, so this order has to stay that of the script.
		std::vector<std::string> lines;
		char buffer[256];
		if (first) {
			for (int k = 0; k < v->segments.Num(); k++) {
				const moSegment &s = v->segments[k];
				std::snprintf(buffer, sizeof(buffer), "counts %d %d %d %.9g %.9g", k, s.particleCount, s.loopCount,
				              s.secondsPerParticle[0], s.secondsPerParticle[1]);
				lines.push_back(buffer);
			}
		}
		lines.push_back("rng " + std::to_string(moRandom::mSeed));
		for (int k = 0; k < v->segments.Num(); k++) {
			moSegment &s = v->segments[k];
			// Written as segment, length, then array indexes in list order: "used 0 3 2 1 0" is
			// segment 0 with three particles, the one at index 2 at its head. Indexes stand in for
			// pointers, which the script cannot know.
			std::string used = "used " + std::to_string(k) + " " + std::to_string(Used(s).size()) + " ";
			std::string free = "free " + std::to_string(k) + " " + std::to_string(FreeCount(s)) + " ";
			bool first = true;
			for (const moParticle *p : Used(s)) {
				used += (first ? "" : " ") + std::to_string(s.particles->GetArrayIndex(p));
				first = false;
			}
			first = true;
			for (const moParticle *p = s.freeList; p != nullptr; p = p->next) {
				free += (first ? "" : " ") + std::to_string(s.particles->GetArrayIndex(p));
				first = false;
			}
			lines.push_back(used);
			lines.push_back(free);
			const moParticleTemplate *pt = &s.GetSegmentTemplate()->particleTemplate;
			for (moParticle *p : Used(s)) {
				kaVec3 pos;
				kaVec3 vel;
				p->EvaluatePosition(v, pt, pos, now);
				p->EvaluateVelocity(v, vel, now);
				std::snprintf(buffer, sizeof(buffer), "p %.9g %.9g %.9g %.9g %.9g %.9g %.9g", p->endTime, pos.x, pos.y,
				              pos.z, vel.x, vel.y, vel.z);
				lines.push_back(buffer);
				// The kind's size, rotation and (for lines) length at the clamped evaluation time.
				float t = 0.0f;
				p->GetEvaluationTime(now, t, false);
				float values[3];
				std::string k = "k";
				const auto put = [&](int n) {
					for (int c = 0; c < n; c++) {
						std::snprintf(buffer, sizeof(buffer), " %.9g", values[c]);
						k += buffer;
					}
				};
				// The number of components is the distance from the start values to the end
				// values, which lie right behind them in memory. A sprite's size gives 2; a kind
				// without the property returns null and adds no numbers.
				const auto count = [](float *a, float *b) { return a != nullptr && b != nullptr ? static_cast<int>(b - a) : 0; };
				p->EvaluateSize(pt->sizeEnvelope, t, p->invDuration, values);
				put(count(p->GetInitSize(), p->GetDestSize()));
				p->EvaluateRotation(pt->rotateEnvelope, t, p->invDuration, values);
				put(count(p->GetInitRotation(), p->GetDestRotation()));
				// Kinds without a length return null here and get no third group of numbers.
				if (p->GetInitLength() != nullptr) {
					kaVec3 length;
					p->EvaluateLength(pt->lengthEnvelope, t, p->invDuration, length);
					values[0] = length.x;
					values[1] = length.y;
					values[2] = length.z;
					put(3);
				}
				lines.push_back(k);
			}
		}
		return lines;
	}

	// Empty when they agree: lists exactly, values within 1e-4 of the script's, relative.
	static std::string Differs(const std::string &got, const std::string &want) {
		std::istringstream a(got);
		std::istringstream b(want);
		std::string wordA;
		std::string wordB;
		a >> wordA;
		b >> wordB;
		// List and seed lines hold whole numbers and have to match as text. Lines of different
		// kinds land here as well and can never be equal.
		if (wordA != wordB || wordA == "used" || wordA == "free" || wordA == "rng") {
			return got == want ? "" : "got '" + got + "'";
		}
		for (int i = 0;; i++) {
			double x = 0.0;
			double y = 0.0;
			const bool moreA = static_cast<bool>(a >> x);
			const bool moreB = static_cast<bool>(b >> y);
			// One side has run out of numbers before the other, as when a kind reports a different
			// number of components.
			if (moreA != moreB) {
				return "got '" + got + "' (a different number of values)";
			}
			if (!moreA) {
				return "";
			}
			// The tolerance grows with the script's value but never falls below 1e-4: a wanted 200
			// allows 0.02, a wanted 0.5 allows 0.0001.
			if (!(std::fabs(x - y) <= 1e-4 * std::max(1.0, std::fabs(y)))) {
				return "got '" + got + "' (value " + std::to_string(i) + ")";
			}
		}
	}

	// Kept as a member because the test reads the expected files long after SetUp has finished;
	// the directory lives as long as the fixture.
	std::unique_ptr<ScopedTempDir> folder;
	std::vector<std::string> expects;
	const kaDeclTable *savedTable = nullptr;
	const kaDeclTable *savedJitter = nullptr;
};

TEST_F(SegmentOracleTest, AgreesWithTheScriptOnEveryStep) {
	ScopedCVar early(vuz_particleListEarlyOut, "1");
	ScopedCVar scale(vuz_scale, "1");
	ScopedCVar cap(vuz_maxParticles, "2048");
	ASSERT_EQ(expects.size(), 51u);
	int compared = 0;
	// Each file is a small log to replay: name, seed and looping first, then for each step an
	// owner line that drives the engine, a step line that takes its state, and the lines which
	// that state must match.
	for (const std::string &path : expects) {
		std::istringstream in(ReadFileBytes(path));
		std::string line;
		std::string name;
		uint32_t seed = 0;
		int looping = 0;
		moRenderEffectLocal *def = nullptr;
		moVUZ *v = nullptr;
		float now = 1.0f;
		std::vector<std::string> got;
		size_t at = 0;
		std::string failure;
		while (failure.empty() && std::getline(in, line)) {
			std::istringstream words(line);
			std::string word;
			words >> word;
			if (word == "name") {
				words >> name;
			} else if (word == "seed") {
				words >> seed;
			} else if (word == "looping") {
				words >> looping;
			} else if (word == "owner") {
				int i = 0;
				float f[12];
				words >> i;
				for (float &x : f) {
					words >> x;
				}
				// The first owner line creates the effect, so the name and looping lines have to
				// come before it.
				if (def == nullptr) {
					def = Def(name.c_str(), looping != 0);
					def->parms.gravity.Set(0.0f, 0.0f, -40.0f);
				}
				// Twelve numbers: three for the origin, then the axis row by row. They are set
				// before Play or Service, which have to see the owner's placement for this very
				// step.
				def->parms.origin.Set(f[0], f[1], f[2]);
				for (int r = 0; r < 3; r++) {
					def->parms.axis[r].Set(f[3 + 3 * r], f[4 + 3 * r], f[5 + 3 * r]);
				}
				if (i == 0) {
					// Seeded right before the effect starts, so that engine and script draw the
					// same random numbers from the same point on.
					moRandom::mSeed = seed;
					v = Play(def, 1.0f);
					ASSERT_NE(v, nullptr) << name;
				} else {
					now = 1.0f + static_cast<float>(i) / 60.0f;
					Service(def, now);
				}
			} else if (word == "step") {
				// now equals 1.0 exactly only on step 0, where it still has its initial value, so
				// the counts lines are produced once.
				got = State(v, now, now == 1.0f);
				at = 0;
			} else if (word == "counts" || word == "rng" || word == "used" || word == "free" || word == "p" || word == "k") {
				if (at >= got.size()) {
					failure = "the engine has fewer lines; the script says '" + line + "'";
				} else {
					failure = Differs(got[at], line);
					if (!failure.empty()) {
						failure += ", the script says '" + line + "'";
					}
					at++;
					compared++;
				}
			}
		}
		// The loop stops at a file's first difference, since a drawn number or a list that has
		// gone astray spoils the steps after it too.
		EXPECT_TRUE(failure.empty()) << name << ": " << failure;
	}
	// Guards against files that hold next to nothing and would agree without comparing anything.
	EXPECT_GT(compared, 10000);
}

// Drawing: segments into their surfaces, and the kinds' geometry.
class SegmentDrawTest : public SegmentTest {
protected:
	// Same scheme as in SetUp, with names under d/. The 10 s lives keep the particles alive at
	// 1.5, when the tests draw effects started at 1.0.
	void AddFiles() override {
		const char *const own[][2] = {
		    {"five", "spawner \"s\" { locked count 5, 5 sprite { duration 10, 10 } }"},
		    {"strip", "spawner \"s\" { locked count 3, 3 linked { duration 10, 10 } }"},
		    {"bolt", "spawner \"s\" { locked count 1, 1 electricity { duration 10, 10 } }"},
		    {"line", "spawner \"s\" { locked count 1, 1 line { duration 10, 10 start { length { point 0, 0, 8 } } "
		             "end { length { point 0, 0, 8 } } } }"},
		    {"burn", "spawner \"s\" { locked count 1, 1 sprite { duration 10, 10 trailType burn trailCount 4, 4 "
		             "trailTime 1, 1 } }"},
		};
		for (const auto &e : own) {
			Put(std::string("effects/d_") + e[0] + ".fx", std::string("effect d/") + e[0] + " { " + e[1] + " }\n");
		}
	}

	// A played and serviced effect, seen from the origin along +x, its particles placed by hand.
	moVUZ *Start(const char *name, float time = 1.0f) {
		moRenderEffectLocal *def = Def(name);
		moVUZ *v = Play(def, time);
		Service(def, time);
		v->viewOrigin.Zero();
		v->viewAxis = mat3_identity;
		v->tint.Set(1, 1, 1, 1);
		v->brightness = 1.0f;
		// Points into a record owned by defs, so it stays valid until TearDown; a later Start
		// moves it on to the newer effect.
		parms = &def->parms;
		return v;
	}

	static void Place(moParticle *p, const kaVec3 &at) {
		// Locked makes the point count in the effect's own space, and the two cleared flags would
		// have the position taken from elsewhere. With no velocity, acceleration or friction the
		// particle then stays at the point at any time.
		p->flags = (p->flags | PFLAG_LOCKED) & ~(PFLAG_AT_REST | PFLAG_HAS_OFFSET);
		p->initPos = at;
		p->lastPos = at;
		p->velocity.Zero();
		p->acceleration.Zero();
		p->friction.Zero();
	}

	srfTriangles_s *Surface(const moSegment &s) {
		// Null when the segment has no surface, shown by an index of -1, or when its index does
		// not exist in this model.
		return s.surfaceIndex >= 0 && s.surfaceIndex < model.NumSurfaces() ? model.Surface(s.surfaceIndex)->geometry
		                                                                   : nullptr;
	}

	// The x of every quad's centre, in the order the quads were written.
	static std::vector<float> QuadOrder(const srfTriangles_s *tri) {
		std::vector<float> out;
		// Sprites write the particle's centre into each vertex's normal, so the normal's x tells
		// which particle a quad belongs to. One vertex in four is enough, and an incomplete quad
		// at the end is left out.
		for (int i = 0; i + 3 < tri->numVerts; i += 4) {
			out.push_back(tri->verts[i].normal.x);
		}
		return out;
	}

	kaRenderModelStatic model;
	const renderEffect_s *parms = nullptr;
};

// A model whose allocations fail until allowed.
class RefusingModel : public kaRenderModelStatic {
public:
	srfTriangles_s *AllocSurfaceTriangles(int verts, int indexes) const override {
		return refuse ? nullptr : kaRenderModelStatic::AllocSurfaceTriangles(verts, indexes);
	}
	// Starts out refusing; the test clears it to let the next drawing succeed.
	bool refuse = true;
};

TEST_F(SegmentDrawTest, SegmentOrderRoomAndSizes) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Depth is the distance from the viewer at the origin, so 20 and -20 tie and keep their list
	// order, while not a number goes last. Room is applied after sorting: of 10, 50, 30, 20, 40
	// with room for three, the farthest 50, 40, 30 remain, whereas list order keeps the first
	// three.
	const struct {
		const char *what;
		unsigned int flags;
		std::vector<float> places; // x of each particle in list order; 0 keeps the particle out
		int roomFor;               // quads the surface may take; 0: as allocated
		std::vector<float> drawn;
	} cases[] = {
	    {"list order", 0, {10, 30, 20}, 0, {10, 30, 20}},
	    {"back to front", STFLAG_DEPTH_SORT, {10, 30, 20}, 0, {30, 20, 10}},
	    {"front to back", STFLAG_DEPTH_SORT | STFLAG_INVERSE_DRAWORDER, {10, 30, 20}, 0, {10, 20, 30}},
	    {"reversed list", STFLAG_INVERSE_DRAWORDER, {10, 30, 20, 40}, 0, {40, 20, 30, 10}},
	    {"equal depths by position", STFLAG_DEPTH_SORT, {-10, 20, 10, -20}, 0, {20, -20, -10, 10}},
	    {"not a number last", STFLAG_DEPTH_SORT, {nan, 10, 30}, 0, {30, 10, nan}},
	    {"room for three", STFLAG_DEPTH_SORT, {10, 50, 30, 20, 40}, 3, {50, 40, 30}},
	    {"room for three in list order", 0, {10, 50, 30, 20, 40}, 3, {10, 50, 30}},
	};
	for (const auto &c : cases) {
		moVUZ *v = Start("d/five");
		moSegment &s = v->segments[0];
		// The flags belong to the declaration's template, which the next case uses again, hence
		// the saved copy that is put back at the end of the round.
		moSegmentTemplate *st = const_cast<moSegmentTemplate *>(s.GetSegmentTemplate());
		const unsigned int saved = st->flags;
		st->flags = (st->flags & ~(STFLAG_DEPTH_SORT | STFLAG_INVERSE_DRAWORDER)) | c.flags;
		std::vector<moParticle *> used = Used(s);
		ASSERT_EQ(used.size(), 5u) << c.what;
		// The unused particles are unlinked, so the list holds exactly the placed ones.
		s.usedHead = used[0];
		for (size_t i = 0; i < c.places.size(); i++) {
			Place(used[i], kaVec3(c.places[i], 0, 0));
			used[i]->next = i + 1 < c.places.size() ? used[i + 1] : nullptr;
		}
		// The count has to agree with the list that was just shortened by hand.
		s.usedCount = static_cast<int>(c.places.size());
		s.AllocateSurface(v, &model);
		srfTriangles_s *tri = Surface(s);
		ASSERT_NE(tri, nullptr) << c.what;
		EXPECT_EQ(tri->modeFlag & 1, 1) << c.what;
		if (c.roomFor > 0) {
			// Imitates a smaller surface by lowering the stated capacity: room for three quads is
			// 12 vertices and 18 indexes.
			tri->vertCapacity = 4 * c.roomFor;
			tri->indexCapacity = 6 * c.roomFor;
		}
		s.Render(v, parms, &model, 1.5f);
		const std::vector<float> got = QuadOrder(tri);
		ASSERT_EQ(got.size(), c.drawn.size()) << c.what;
		for (size_t i = 0; i < got.size(); i++) {
			// Not a number is unequal even to itself, so it needs a check of its own.
			if (std::isnan(c.drawn[i])) {
				EXPECT_TRUE(std::isnan(got[i])) << c.what << " " << i;
			} else {
				EXPECT_EQ(got[i], c.drawn[i]) << c.what << " " << i;
			}
		}
		EXPECT_EQ(tri->numIndexes, 6 * static_cast<int>(c.drawn.size())) << c.what;
		st->flags = saved;
		// Each case starts with an empty model, so the surface of the last one cannot be mistaken
		// for its own.
		model.PurgeModel();
		model.InitEmpty("_vuz_runtime");
	}

	// Electricity that needs 20000 vertices gets the 16384 limit, the indexes likewise bounded.
	{
		moVUZ *v = Start("d/bolt");
		moSegment &s = v->segments[0];
		ASSERT_NE(s.usedHead, nullptr);
		const moParticleTemplate &pt = s.GetSegmentTemplate()->particleTemplate;
		ASSERT_GT(pt.vertexCount, 0);
		s.AllocateSurface(v, &model);
		// Rounds up to the smallest count that needs at least 20000 vertices; with 300 vertices
		// each it would be 67, or 20100. The surface was allocated for one particle, so Render has
		// to enlarge it and meets the limit.
		s.activeCount = (20000 + pt.vertexCount - 1) / pt.vertexCount;
		s.Render(v, parms, &model, 1.5f);
		const srfTriangles_s *tri = Surface(s);
		ASSERT_NE(tri, nullptr);
		EXPECT_EQ(tri->vertCapacity, 16384);
		EXPECT_LE(tri->indexCapacity, 49152);
		EXPECT_GE(tri->indexCapacity, std::min(49152, s.activeCount * pt.indexCount));
		model.PurgeModel();
		model.InitEmpty("_vuz_runtime");
	}

	// A failed allocation leaves no surface, and the next drawing tries again.
	{
		moVUZ *v = Start("d/five");
		moSegment &s = v->segments[0];
		RefusingModel refusing;
		refusing.InitEmpty("_vuz_runtime");
		s.AllocateSurface(v, &refusing);
		EXPECT_EQ(s.surfaceIndex, -1);
		s.Render(v, parms, &refusing, 1.5f);
		EXPECT_EQ(s.surfaceIndex, -1);
		refusing.refuse = false;
		s.Render(v, parms, &refusing, 1.5f);
		ASSERT_EQ(s.surfaceIndex, 0);
		// Five sprites at four vertices each, so the surface made on the retry holds them all.
		EXPECT_EQ(refusing.Surface(0)->geometry->numVerts, 20);
	}

	// Motion-trail surfaces by the trail's largest count and time.
	const struct {
		float count, time;
		int particles;
		bool made;
		int verts, indexes;
	} trails[] = {
	    {2499, 1, 2, true, 10000, 30000}, {5000, 1, 3, true, 10000, 30000}, {2499, 1, 1, true, 5002, 30000},
	    {0, 1, 1, true, 4, 12},           {3, 1, 1, true, 10, 48},          {3, 1, 2000, true, 10000, 30000},
	    {-1, 0.5f, 4, true, 4, 6},        {-1, 0.001f, 4, false, 0, 0},    {nan, 1, 1, false, 0, 0},
	};
	for (const auto &t : trails) {
		int verts = 0;
		int indexes = 0;
		EXPECT_EQ(VUZ_TrailSurfaceSize(t.count, t.time, t.particles, verts, indexes), t.made) << t.count;
		if (t.made) {
			EXPECT_EQ(verts, t.verts) << t.count << " " << t.particles;
			EXPECT_EQ(indexes, t.indexes) << t.count << " " << t.particles;
		}
	}
}


TEST_F(SegmentDrawTest, KindEdgeCases) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Rows 1 and 2 are the view's left and up vectors, from which the corner positions below
	// follow.
	const kaMat3 view(kaVec3(0, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	// The kinds are drawn straight into this surface, without their segment, so that single
	// vertices can be checked. It is handed to the model, and the test does not free it.
	srfTriangles_s *tri = model.AllocSurfaceTriangles(64, 96);
	model.AddSurface(modelSurface_s{0, nullptr, tri});
	// Rendering appends after the vertices already there, so each case has to start from empty
	// counts.
	const auto reset = [&] {
		tri->numVerts = 0;
		tri->numIndexes = 0;
	};

	// Sprites: a diamond of the view's left and up vectors, turned by the rotation; exactly 0 takes
	// no trigonometry, anything else (not a number too) does.
	moVUZ *v = Start("d/five");
	const moParticleTemplate *pt = &v->segments[0].GetSegmentTemplate()->particleTemplate;
	auto *sprite = static_cast<moSpriteParticle *>(v->segments[0].usedHead);
	ASSERT_NE(sprite, nullptr);
	Place(sprite, kaVec3(10, 0, 0));
	// With a half size of 1 at x = 10, the first corner is the centre minus left; a quarter turn
	// takes it to the centre plus up.
	const struct {
		float rotation;
		kaVec3 first;
	} turns[] = {{0.0f, kaVec3(10, -1, 0)}, {1.5707964f, kaVec3(10, 0, 1)}, {nan, kaVec3(nan, nan, nan)}};
	for (const auto &t : turns) {
		reset();
		sprite->rotation.start = sprite->rotation.end = t.rotation;
		ASSERT_TRUE(sprite->Render(v, pt, view, tri, 1.5f, 1.0f)) << t.rotation;
		ASSERT_EQ(tri->numVerts, 4);
		for (int i = 0; i < 3; i++) {
			if (std::isnan(t.first[i])) {
				EXPECT_TRUE(std::isnan(tri->verts[0].xyz[i])) << i;
			} else {
				EXPECT_NEAR(tri->verts[0].xyz[i], t.first[i], 1e-6f) << t.rotation << " " << i;
			}
		}
		if (t.rotation == 0.0f) {
			EXPECT_EQ(tri->verts[1].xyz, kaVec3(10, 0, -1));
			EXPECT_EQ(tri->verts[2].xyz, kaVec3(10, 1, 0));
			EXPECT_EQ(tri->verts[3].xyz, kaVec3(10, 0, 1));
			// The normal holds the particle's centre and not a direction, which QuadOrder relies
			// on.
			EXPECT_EQ(tri->verts[2].normal, kaVec3(10, 0, 0));
		}
	}
	sprite->rotation.start = sprite->rotation.end = 0.0f;

	// Burn trail of 4 over 1 s, 0.6 s into the life: the elements at 0.25 and 0.5 s back, with
	// alpha scales 0.75 and 0.5; those before the start are skipped. 2 s in, all four, the last at 0.
	sprite->velocity.Set(1, 0, 0);
	sprite->motionStartTime = sprite->startTime;
	sprite->trailCount = 4;
	sprite->trailTime = 1.0f;
	// The full alpha of 255 scaled by 0.75, 0.5 and 0.25 rounds to 191, 128 and 64. At 0.6 s the
	// third element would lie 0.75 s back, before the particle began, so two elements follow the
	// particle's own quad.
	const struct {
		float at;
		std::vector<int> alphas;
	} burns[] = {{0.6f, {255, 191, 128}}, {2.0f, {255, 191, 128, 64, 0}}};
	for (const auto &b : burns) {
		reset();
		const float now = sprite->startTime + b.at;
		ASSERT_TRUE(sprite->Render(v, pt, view, tri, now, 1.0f));
		sprite->RenderBurnTrail(v, pt, view, tri, now);
		ASSERT_EQ(tri->numVerts, 4 * static_cast<int>(b.alphas.size())) << b.at;
		for (size_t k = 0; k < b.alphas.size(); k++) {
			EXPECT_EQ(tri->verts[4 * k].color[3], b.alphas[k]) << b.at << " " << k;
			// Each element lies 0.25 s behind the one before: at 0.6 s the centres are at 10.6,
			// 10.35 and 10.1.
			EXPECT_NEAR(tri->verts[4 * k].normal.x, 10.0f + b.at - 0.25f * k, 1e-4f) << b.at << " " << k;
		}
		// The particle's own position is the current one again.
		EXPECT_NEAR(sprite->lastPos.x, 10.0f + b.at, 1e-4f);
	}

	// Vertex colour: saturated bytes, not a number as 0, additive drawing scaling the colour.
	const struct {
		unsigned int flags;
		kaVec4 tint;
		float alphaScale;
		uint32_t colour;
	} tints[] = {
	    {0, kaVec4(1.2f, 0.5f, nan, 1.0f), 1.0f, 0xFF0080FFu},
	    {0, kaVec4(-0.5f, 1.0f, 0.25f, 0.5f), 1.0f, 0x8040FF00u},
	    {PTFLAG_ADDITIVE, kaVec4(1.0f, 2.0f, 0.0f, 0.5f), 0.5f, 0xFF008040u},
	    {0, kaVec4(1.0f, 1.0f, 1.0f, nan), 1.0f, 0x00FFFFFFu},
	};
	const unsigned int savedFlags = sprite->flags;
	for (const auto &t : tints) {
		sprite->flags = (savedFlags & ~PTFLAG_ADDITIVE) | t.flags;
		EXPECT_EQ(sprite->HandleTint(v, t.tint, t.alphaScale), t.colour) << t.tint.x << " " << t.flags;
	}
	sprite->flags = savedFlags;

	// A strip: the first particle adds two vertices and no triangles, the next joins it.
	moVUZ *strip = Start("d/strip");
	const moParticleTemplate *spt = &strip->segments[0].GetSegmentTemplate()->particleTemplate;
	std::vector<moParticle *> links = Used(strip->segments[0]);
	ASSERT_EQ(links.size(), 3u);
	reset();
	Place(links[0], kaVec3(10, 0, 0));
	Place(links[1], kaVec3(10, 0, 5));
	ASSERT_TRUE(links[0]->Render(strip, spt, view, tri, 1.5f, 1.0f));
	EXPECT_EQ(tri->numVerts, 2);
	EXPECT_EQ(tri->numIndexes, 0);
	EXPECT_EQ(tri->verts[0].xyz, kaVec3(10, 1, 0));
	EXPECT_EQ(tri->verts[1].xyz, kaVec3(10, -1, 0));
	ASSERT_TRUE(links[1]->Render(strip, spt, view, tri, 1.5f, 1.0f));
	EXPECT_EQ(tri->numVerts, 4);
	ASSERT_EQ(tri->numIndexes, 6);
	// Two triangles sharing the edge between vertices 1 and 2. They reach back to the two vertices
	// of the particle before, so the particles of a strip have to be drawn in order into the same
	// surface.
	const glIndex_t joined[] = {0, 1, 2, 1, 3, 2};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(tri->indexes[i], joined[i]) << i;
	}

	// A line along the direction to the viewer keeps a near-zero side; across it, the half width.
	moVUZ *line = Start("d/line");
	const moParticleTemplate *lpt = &line->segments[0].GetSegmentTemplate()->particleTemplate;
	moParticle *lp = line->segments[0].usedHead;
	ASSERT_NE(lp, nullptr);
	// At (0, 0, 10) the line runs along z, straight away from the viewer, so no sideways direction
	// can be derived from the two. At (10, 0, 0) they are square to each other and the side is the
	// full half width of 1.
	const struct {
		kaVec3 at;
		float side;
	} lines[] = {{kaVec3(0, 0, 10), 0.0f}, {kaVec3(10, 0, 0), 1.0f}};
	for (const auto &l : lines) {
		reset();
		Place(lp, l.at);
		ASSERT_TRUE(lp->Render(line, lpt, view, tri, 1.5f, 1.0f));
		ASSERT_EQ(tri->numVerts, 4);
		EXPECT_NEAR((tri->verts[0].xyz - l.at).Length(), l.side, 1e-5f) << l.at.x;
		// Vertices 0 and 3 are on the same side at opposite ends of the line, so they differ by
		// its length of 8.
		EXPECT_NEAR((tri->verts[3].xyz - tri->verts[0].xyz).z, 8.0f, 1e-5f) << l.at.x;
	}

	// Outside its life a sprite draws nothing; the diagnostic stops at 256 lines.
	kaCVar *counters = cvarSystem->Find("vuz_frameCounters");
	ASSERT_NE(counters, nullptr);
	const std::string savedCounters = counters->GetString();
	counters->SetInteger(2);
	Common().Clear();
	// The count runs for the whole process, so drops printed by earlier tests reduce what may
	// still appear here.
	const int before = moParticle::RenderDropsPrinted();
	reset();
	for (int i = 0; i < 300; i++) {
		EXPECT_FALSE(sprite->Render(v, pt, view, tri, sprite->endTime + 1.0f, 1.0f));
	}
	// Put back before the checks, so that the level does not stay raised whatever they find.
	counters->SetString(savedCounters.c_str());
	EXPECT_EQ(tri->numVerts, 0);
	EXPECT_EQ(moParticle::RenderDropsPrinted(), 256);
	const std::string out = Common().Output();
	int printed = 0;
	for (size_t at = out.find("VUZ render drop "); at != std::string::npos; at = out.find("VUZ render drop ", at + 1)) {
		printed++;
	}
	EXPECT_EQ(printed, 256 - before);
	EXPECT_EQ(out.find("VUZ render drop 257:"), std::string::npos);
	if (before == 0) {
		EXPECT_NE(out.find("VUZ render drop 1: type=sprite reason=eval "), std::string::npos);
	}

	// Debris lives for no time: gone at the next update.
	moRenderEffectLocal *debris = Def("s/debris");
	moVUZ *dv = Play(debris, 1.0f);
	Service(debris, 1.0f);
	Service(debris, 1.1f);
	EXPECT_EQ(dv->segments[0].usedHead, nullptr);
}

// Every vertex and index the kinds write for random particles, and the draw order of random
// segments, against the outside float32 model in geometry_reference.py.
TEST_F(SegmentDrawTest, GeometryAgreesWithTheScript) {
	// A fixed seed, so that a failing case comes back on the next run.
	std::mt19937 rng(231);
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
	// A number between -k and k. Where several calls stand in one argument list the compiler picks
	// their order; that does no harm, as the dump records the resulting values.
	const auto r = [&](float k) { return unit(rng) * k; };
	const auto coin = [&] { return (rng() & 1) != 0; };
	const auto axis = [&] {
		kaMat3 m;
		moAngles(r(3.2f), r(3.2f), r(3.2f)).ToMat3(m);
		return m;
	};
	ScopedTempDir folder("geometry_oracle");
	const std::string dump = folder.Path() + "/geometry.txt";
	FILE *out = std::fopen(dump.c_str(), "w");
	ASSERT_NE(out, nullptr);
	// Nine significant digits with a leading space: the script reads back the exact floats the
	// engine used.
	const auto put = [&](float f) { std::fprintf(out, " %.9g", f); };
	const auto put3 = [&](const kaVec3 &v) { put(v.x), put(v.y), put(v.z); };
	const auto putm = [&](const kaMat3 &m) { put3(m[0]), put3(m[1]), put3(m[2]); };

	moVUZ *v = Start("d/five");
	const moParticleTemplate *pt = &v->segments[0].GetSegmentTemplate()->particleTemplate;
	srfTriangles_s *tri = model.AllocSurfaceTriangles(256, 512);
	model.AddSurface(modelSurface_s{0, nullptr, tri});

	// The copied model: two triangles with their own normals and tangents.
	kaRenderModelStatic copied;
	copied.InitEmpty("oracle_model");
	srfTriangles_s *shape = copied.AllocSurfaceTriangles(4, 6);
	shape->numVerts = 4;
	shape->numIndexes = 6;
	std::fprintf(out, "model");
	for (int i = 0; i < 4; i++) {
		kaDrawVert &d = shape->verts[i];
		d.Clear();
		d.xyz.Set(r(4), r(4), r(4));
		d.normal.Set(r(1), r(1), r(1));
		d.tangents[0].Set(r(1), r(1), r(1));
		d.tangents[1].Set(r(1), r(1), r(1));
		d.st.Set(r(1), r(1));
		put3(d.xyz), put3(d.normal), put3(d.tangents[0]), put3(d.tangents[1]), put(d.st.x), put(d.st.y);
	}
	// These indexes are not written to the model line, which holds just 14 numbers for each
	// vertex.
	const glIndex_t shapeIndexes[6] = {0, 1, 2, 0, 2, 3};
	for (int i = 0; i < 6; i++) {
		shape->indexes[i] = shapeIndexes[i];
	}
	std::fprintf(out, "\n");
	copied.AddSurface(modelSurface_s{0, nullptr, shape});

	moSpriteParticle sprite;
	moOrientedParticle oriented;
	moLineParticle line;
	moLinkedParticle linked;
	qeOrientedLinkedParticle orientedLinked;
	moModelParticle copy;
	copy.SetModel(&copied);
	// The particles stand alone, outside any segment, so the loop has to fill in the fields that
	// drawing reads. The last row uses the sprite again, but for its motion trail instead of its
	// quad.
	const struct {
		const char *name;
		moParticle *p;
	} kinds[] = {{"sprite", &sprite}, {"oriented", &oriented}, {"line", &line},    {"linked", &linked},
	             {"orientedlinked", &orientedLinked},     {"modelcopy", &copy},       {"motion", &sprite}};
	renderEffect_s owner{};
	for (const auto &k : kinds) {
		for (int n = 0; n < 2000; n++) {
			moParticle *p = k.p;
			p->startTime = p->motionStartTime = r(5) + 5.0f;
			p->endTime = p->startTime + 0.5f + std::fabs(r(3));
			p->invDuration = 1.0f / (p->endTime - p->startTime);
			// One case in twenty lies half a second past the end, where nothing should be drawn;
			// the others fall between 1% and 99% of the life.
			const float time = rng() % 20 == 0 ? p->endTime + 0.5f : p->startTime + (p->endTime - p->startTime) * (0.5f + r(0.49f));
			p->flags = (coin() ? PFLAG_LOCKED : 0u) | (coin() ? PTFLAG_ADDITIVE : 0u) |
			           (std::strcmp(k.name, "line") == 0 && rng() % 4 == 0 ? PTFLAG_GENERATED_LINE : 0u);
			p->trailCount = static_cast<int>(rng() % 6);
			p->trailTime = std::fabs(r(1.5f));
			p->textureScale = r(3);
			p->fraction = std::fabs(r(1));
			p->initPos.Set(r(50), r(50), r(50));
			p->velocity.Set(r(20), r(20), r(20));
			p->acceleration.Set(r(10), r(10), r(10));
			p->friction.Zero();
			p->initOrigin.Set(r(100), r(100), r(100));
			p->initAxis = axis();
			float size[3] = {std::fabs(r(8)), std::fabs(r(8)), std::fabs(r(8))};
			// Exactly 0 half of the time, so that the path without trigonometry is covered as well
			// as the one with it.
			float rot[3] = {coin() ? 0.0f : r(7), r(7), r(7)};
			kaVec3 len(r(30), r(30), r(30));
			float tint[3] = {std::fabs(r(1.3f)), std::fabs(r(1.3f)), std::fabs(r(1.3f))};
			const float fade = std::fabs(r(1.1f));
			// Start and end are equal here and in the sizes, rotations and lengths below, so the
			// envelopes give the same value at any time and one number each is enough for the
			// script.
			for (int c = 0; c < 3; c++) {
				p->tintEnv.start[c] = p->tintEnv.end[c] = tint[c];
			}
			p->fadeEnv.start = p->fadeEnv.end = fade;
			if (p == &sprite) {
				sprite.size.start[0] = sprite.size.end[0] = size[0];
				sprite.size.start[1] = sprite.size.end[1] = size[1];
				sprite.rotation.start = sprite.rotation.end = rot[0];
			} else if (p == &oriented) {
				for (int c = 0; c < 2; c++) {
					oriented.size.start[c] = oriented.size.end[c] = size[c];
				}
				for (int c = 0; c < 3; c++) {
					oriented.rotation.start[c] = oriented.rotation.end[c] = rot[c];
				}
			} else if (p == &line) {
				line.size.start = line.size.end = size[0];
				for (int c = 0; c < 3; c++) {
					line.length.start[c] = line.length.end[c] = len[c];
				}
			} else if (p == &linked || p == &orientedLinked) {
				static_cast<moLinkedParticle *>(p)->size.start = static_cast<moLinkedParticle *>(p)->size.end = size[0];
			} else if (p == &copy) {
				for (int c = 0; c < 3; c++) {
					copy.size.start[c] = copy.size.end[c] = size[c];
					copy.rotation.start[c] = copy.rotation.end[c] = rot[c];
				}
			}
			v->origin.Set(r(100), r(100), r(100));
			v->axis = axis();
			v->tint.Set(std::fabs(r(1.2f)), std::fabs(r(1.2f)), std::fabs(r(1.2f)), std::fabs(r(1.2f)));
			v->brightness = std::fabs(r(1.5f));
			v->viewOrigin.Set(r(200), r(200), r(200));
			owner.origin.Set(r(100), r(100), r(100));
			owner.axis = axis();
			// The left and up rows come from two separate random axes and need not be square to
			// each other; the geometry has to use them as they are given.
			const kaMat3 view(kaVec3(r(200), r(200), r(200)), axis()[1], axis()[2]);
			const float alphaScale = coin() ? 1.0f : std::fabs(r(1));
			// Two vertices already present in half of the cases. They show whether indexes are
			// offset by what came before, and give the linked kinds something to join.
			const int pre = coin() ? 2 : 0;
			tri->numVerts = pre;
			tri->numIndexes = 0;
			for (int i = 0; i < pre; i++) {
				tri->verts[i].Clear();
			}
			bool drew = false;
			if (std::strcmp(k.name, "motion") == 0) {
				p->RenderMotion(v, pt, tri, &owner, time);
			} else {
				drew = p->Render(v, pt, view, tri, time, alphaScale);
				// The trail is added behind a quad that was drawn, as in KindEdgeCases, and just
				// for the two kinds treated here as having one.
				if (drew && (p == &sprite || p == &line)) {
					p->RenderBurnTrail(v, pt, view, tri, time);
				}
			}
			// The script reads by position: kind, vertices already present, whether it drew,
			// flags, the inputs, then after the bar the output. A field added here needs its
			// counterpart there.
			std::fprintf(out, "%s %d %d %d", k.name, pre, drew ? 1 : 0, static_cast<int>(p->flags));
			put(time), put(p->startTime), put(p->endTime), put(static_cast<float>(p->trailCount)), put(p->trailTime);
			put(p->textureScale), put(p->fraction), put(alphaScale);
			put3(p->initPos), put3(p->velocity), put3(p->acceleration), put3(p->initOrigin), putm(p->initAxis);
			put3(v->origin), putm(v->axis), putm(view);
			put(size[0]), put(size[1]), put(size[2]), put(rot[0]), put(rot[1]), put(rot[2]), put3(len);
			put(tint[0]), put(tint[1]), put(tint[2]), put(fade);
			put(v->tint.x), put(v->tint.y), put(v->tint.z), put(v->tint.w), put(v->brightness);
			put3(owner.origin), putm(owner.axis), put3(v->viewOrigin);
			// The vertex count leaves out those that were there before, but the indexes are
			// written as they stand, counted from the start of the surface.
			std::fprintf(out, " | %d %d", tri->numVerts - pre, tri->numIndexes);
			for (int i = pre; i < tri->numVerts; i++) {
				const kaDrawVert &d = tri->verts[i];
				put3(d.xyz);
				std::fprintf(out, " %d %d %d %d", d.color[0], d.color[1], d.color[2], d.color[3]);
				put3(d.normal), put3(d.tangents[0]), put3(d.tangents[1]), put(d.st.x), put(d.st.y);
			}
			for (int i = 0; i < tri->numIndexes; i++) {
				std::fprintf(out, " %d", static_cast<int>(tri->indexes[i]));
			}
			std::fprintf(out, "\n");
		}
	}

	// Draw orders of random segments: distances with ties and non-numbers, in all four orders.
	model.PurgeModel();
	model.InitEmpty("_vuz_runtime");
	moSegment &seg = v->segments[0];
	moSegmentTemplate *st = const_cast<moSegmentTemplate *>(seg.GetSegmentTemplate());
	const unsigned int savedFlags = st->flags;
	std::vector<moParticle *> used = Used(seg);
	ASSERT_EQ(used.size(), 5u);
	v->origin.Zero();
	v->axis = mat3_identity;
	v->viewOrigin.Zero();
	v->viewAxis = mat3_identity;
	// Allocated while all five particles are in use, so the smaller counts below fit and the
	// pointer taken next can serve for all 500 draws.
	seg.AllocateSurface(v, &model);
	srfTriangles_s *drawn = Surface(seg);
	ASSERT_NE(drawn, nullptr);
	for (int n = 0; n < 500; n++) {
		// Bit 0 asks for sorting and bit 1 for the inverse order, which gives the four
		// combinations.
		const unsigned int order = rng() % 4;
		st->flags = (savedFlags & ~(STFLAG_DEPTH_SORT | STFLAG_INVERSE_DRAWORDER)) |
		            ((order & 1) != 0 ? STFLAG_DEPTH_SORT : 0u) | ((order & 2) != 0 ? STFLAG_INVERSE_DRAWORDER : 0u);
		const int count = 1 + static_cast<int>(rng() % 5);
		seg.usedHead = used[0];
		std::fprintf(out, "order %u %d", order, count);
		for (int i = 0; i < count; i++) {
			const int pick = static_cast<int>(rng() % 8);
			// Picks 0 to 6 become -30 to 30 in steps of ten, so pairs such as -10 and 10 tie in
			// distance often; pick 7 is not a number.
			const float x = pick == 7 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(pick - 3) * 10.0f;
			Place(used[i], kaVec3(x, 1.0f, 0.0f));
			// Widened so that the particle is alive at the drawing time of 1.5.
			used[i]->startTime = 0.0f;
			used[i]->endTime = 10.0f;
			used[i]->next = i + 1 < count ? used[i + 1] : nullptr;
			put(x);
		}
		seg.usedCount = count;
		seg.Render(v, parms, &model, 1.5f);
		std::fprintf(out, " |");
		for (float x : QuadOrder(drawn)) {
			put(x);
		}
		std::fprintf(out, "\n");
	}
	st->flags = savedFlags;
	// Closed before the script runs; otherwise the end of the dump could still sit in the buffer.
	std::fclose(out);

	const CommandResult checked = RunPythonFile(
	    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/effects/geometry_reference.py", {"check", dump});
	EXPECT_EQ(checked.status, 0) << checked.out;
	// A status of 0 does not show that a kind was compared at all, so the script must also name
	// each of the seven kinds and the draw order as agreeing.
	for (const char *kind : {"sprite", "oriented", "line", "linked", "orientedlinked", "modelcopy", "motion", "order"}) {
		EXPECT_NE(checked.out.find(std::string("agree ") + kind + " "), std::string::npos) << kind << "\n" << checked.out;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
