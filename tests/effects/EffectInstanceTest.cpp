#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/Effect.h"
#include "effects/EffectsCVars.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/geometry/TraceModel.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/world/RenderEffectLocal.h"
#include "sound/SoundWorldLocal.h"
#include "support/RecordingSound.h"
#include "support/DeclFixture.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int fakeNow = 0;
int FakeClock() {
	return fakeNow;
}

std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// The manager over the engine's declaration manager, with the demo effects and a few of our own,
// and a millisecond clock the test moves.
class EffectInstanceTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
		for (const char *file : {"effects/demo_spark.fx", "effects/demo_fountain.fx", "sound/demo.sndshd"}) {
			Put(file, ReadAll(pak + file));
		}
		effectFiles = {"effects/demo_spark.fx", "effects/demo_fountain.fx"};
		// Effect files hold one declaration each.
		const char *const own[][2] = {
		    // 2 s of emitter, nothing else.
		    {"two", "emitter \"e\" { duration 2, 2 sprite { duration 0.5, 0.5 } }"},
		    // Only a sound: a looping effect never gets a duration from it, and the declaration's
		    // longest run leaves it out.
		    {"sound", "sound \"s\" { duration 1.5, 1.5 }"},
		    {"matcolor", "emitter \"e\" { useMaterialColor duration 1, 1 sprite { duration 1, 1 } }"},
		    {"atten", "emitter \"e\" { attenuateEmitter attenuation 100, 300 duration 1, 1 sprite { duration 1, 1 } }"},
		    {"empty", ""},
		    // A looping sound and a one-shot one, each after a segment without sound.
		    {"loopsound", "emitter \"e\" { duration 1, 1 sprite { duration 1, 1 } } sound \"s\" { soundShader demo_ambient }"},
		    {"shotsound", "emitter \"e\" { duration 1, 1 sprite { duration 1, 1 } } sound \"s\" { soundShader demo_footstep }"},
		};
		for (const auto &e : own) {
			effectFiles.push_back(std::string("effects/t_") + e[0] + ".fx");
			Put(effectFiles.back(), std::string("effect t/") + e[0] + " { " + e[1] + " }\n");
		}
		declManagerLocal.Init();
		savedVuz = vuz;
		vuz = &vuzLocal;
		moVUZManagerLocal::SetClock(FakeClock);
		fakeNow = 1000;
		vuzLocal.ResetRateTimes();
		Common().Clear();
	}
	void TearDown() override {
		for (moRenderEffectLocal *def : defs) {
			vuzLocal.FreeEffect(def);
			delete def;
		}
		defs.clear();
		moVUZManagerLocal::SetClock(nullptr);
		vuzLocal.ResetRateTimes();
		vuz = savedVuz;
		DeclFixture::TearDown();
	}

	const moDeclEffect *Decl(const char *name) {
		return static_cast<const moDeclEffect *>(declManagerLocal.FindEffect(name, false));
	}

	moRenderEffectLocal *Def(const char *name, bool loop = false) {
		moRenderEffectLocal *def = new moRenderEffectLocal;
		defs.push_back(def);
		def->index = static_cast<int>(defs.size()) - 1;
		def->parms.axis = mat3_identity;
		def->parms.looping = loop;
		def->parms.effectParm1 = 1.0f;
		if (name != nullptr) {
			const kaDecl *decl = declManagerLocal.FindEffect(name, false);
			EXPECT_NE(decl, nullptr) << name;
			def->parms.effectDecl = decl != nullptr ? decl->base : nullptr;
		}
		return def;
	}

	moVUZ *Instance(moRenderEffectLocal *def) { return static_cast<moVUZ *>(def->effect); }

	// A service as the render world's frame gives it: owner time and view time in seconds.
	bool Service(moRenderEffectLocal *def, float now) {
		def->startTime = static_cast<int>(now * 1000.0f);
		return vuzLocal.ServiceEffect(def, now, now);
	}

	moVUZManager *savedVuz = nullptr;
	std::vector<moRenderEffectLocal *> defs;
	std::vector<std::string> effectFiles;
};

TEST_F(EffectInstanceTest, RateLimitFilterAndManagerEdgeCases) {
	ScopedCVar limit(vuz_rateLimit, "6");
	ScopedCVar cost(vuz_rateCost, "1");

	// A burst of 60 passes, the 61st is refused; 40 ms drain room for 10 more.
	for (int i = 0; i < 60; i++) {
		ASSERT_TRUE(vuzLocal.CanPlayRateLimited(2)) << i;
	}
	EXPECT_FALSE(vuzLocal.CanPlayRateLimited(2));
	EXPECT_TRUE(vuzLocal.CanPlayRateLimited(1)) << "each category has its own budget";
	fakeNow += 40;
	for (int i = 0; i < 10; i++) {
		EXPECT_TRUE(vuzLocal.CanPlayRateLimited(2)) << i;
	}
	EXPECT_FALSE(vuzLocal.CanPlayRateLimited(2));
	EXPECT_TRUE(vuzLocal.CanPlayRateLimited(0)) << "category 0 is never limited";
	EXPECT_TRUE(vuzLocal.Filtered("anything", 2));
	EXPECT_FALSE(vuzLocal.Filtered("anything", 0));

	// A clock that goes back resets only the clock: the level stays and nothing drains.
	const float level = moVUZManagerLocal::mEffectRates[2];
	fakeNow -= 500;
	vuzLocal.UpdateRateTimes();
	EXPECT_EQ(moVUZManagerLocal::mEffectRates[2], level);
	EXPECT_EQ(moVUZManagerLocal::mEffectRateTime, fakeNow);

	struct {
		const char *limit;
		const char *cost;
	} passing[] = {{"6", "0"}, {"6", "-1"}, {"0", "1"}, {"-2", "1"}};
	for (const auto &c : passing) {
		ScopedCVar l(vuz_rateLimit, c.limit);
		ScopedCVar k(vuz_rateCost, c.cost);
		vuzLocal.ResetRateTimes();
		moVUZManagerLocal::mEffectRates[1] = 0.25f;
		for (int i = 0; i < 500; i++) {
			ASSERT_TRUE(vuzLocal.CanPlayRateLimited(1)) << c.limit << " " << c.cost;
		}
		fakeNow += 100;
		vuzLocal.UpdateRateTimes();
		const bool noCost = std::atof(c.cost) <= 0.0f;
		// With no cost nothing moves; with no limit nothing grows (but the clock still drains).
		EXPECT_EQ(moVUZManagerLocal::mEffectRates[1], noCost ? 0.25f : 0.0f) << c.limit << " " << c.cost;
	}

	// The single-effect filter: a case-blind substring of the name, and a def without a name fails.
	{
		ScopedCVar only(vuz_singleEffect, "SpARk");
		EXPECT_TRUE(vuzLocal.PlayEffect(Def("effects/demo_spark"), 1.0f));
		moRenderEffectLocal *fountain = Def("effects/demo_fountain");
		EXPECT_FALSE(vuzLocal.PlayEffect(fountain, 1.0f));
		EXPECT_TRUE(fountain->expired);
		EXPECT_EQ(fountain->effect, nullptr);
		// A refused def reports the declaration's longest run.
		EXPECT_EQ(vuzLocal.EffectDuration(fountain), Decl("effects/demo_fountain")->GetMaxDuration());
		EXPECT_TRUE(vuzLocal.Filtered(nullptr, 0));
		EXPECT_TRUE(vuzLocal.Filtered("", 0));
	}

	// Trace models: freed once, the slot stays empty, the next index is higher.
	const int a = vuzLocal.AddTraceModel(new kaTraceModel);
	const int b = vuzLocal.AddTraceModel(new kaTraceModel);
	vuzLocal.FreeTraceModel(a);
	vuzLocal.FreeTraceModel(a);
	vuzLocal.FreeTraceModel(-1);
	vuzLocal.FreeTraceModel(1 << 20);
	EXPECT_EQ(vuzLocal.GetTraceModel(a), nullptr);
	EXPECT_NE(vuzLocal.GetTraceModel(b), nullptr);
	EXPECT_GT(vuzLocal.AddTraceModel(nullptr), b);
	vuzLocal.FreeTraceModel(b);

	// After FreeEffect, RenderEffect drops the model left behind.
	moRenderEffectLocal *spark = Def("effects/demo_spark");
	ASSERT_TRUE(vuzLocal.PlayEffect(spark, 1.0f));
	vuzLocal.FreeEffect(spark);
	EXPECT_TRUE(spark->expired);
	spark->effectModel = new kaRenderModelStatic;
	spark->effectModelParm = 7;
	EXPECT_EQ(vuzLocal.RenderEffect(spark, nullptr), nullptr);
	EXPECT_EQ(spark->effectModel, nullptr);
	EXPECT_EQ(spark->effectModelParm, 0);

	// Every operation takes a null def.
	EXPECT_FALSE(vuzLocal.PlayEffect(nullptr, 1.0f));
	EXPECT_TRUE(vuzLocal.ServiceEffect(nullptr, 1.0f, 1.0f));
	EXPECT_EQ(vuzLocal.RenderEffect(nullptr, nullptr), nullptr);
	vuzLocal.StopEffect(nullptr);
	EXPECT_FALSE(vuzLocal.IsEffectStopped(nullptr));
	vuzLocal.SetEffectStopped(nullptr, true);
	vuzLocal.FreeEffect(nullptr);
	EXPECT_EQ(vuzLocal.EffectDuration(nullptr), 0.0f);
	EXPECT_FALSE(vuzLocal.CheckDefForSound(nullptr));
	EXPECT_FALSE(vuzLocal.PlayEffect(Def(nullptr), 1.0f));

	EXPECT_TRUE(vuzLocal.CheckDefForSound(&Def("effects/demo_fountain")->parms));
	EXPECT_FALSE(vuzLocal.CheckDefForSound(&Def("effects/demo_spark")->parms));
}

TEST_F(EffectInstanceTest, StatsWithNoDeclarationsKeepEveryQuotientDefined) {
	declManagerLocal.Shutdown();
	for (const std::string &file : effectFiles) {
		Put(file, "");
	}
	declManagerLocal.Init();
	vuzLocal.Init();
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "vuzStats");
	vuzLocal.Shutdown();
	const std::string out = Common().Output();
	EXPECT_NE(out.find("1 segments in 1 loaded effects (0 never referenced)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("1.00 segments per effect\n"), std::string::npos) << out;
	EXPECT_NE(out.find("1.00 of segments have particles\n"), std::string::npos) << out;
	EXPECT_NE(out.find("1.00 particles per segment with particles\n"), std::string::npos) << out;
}

TEST_F(EffectInstanceTest, InstanceEdgeCases) {
	// 2 s of emitter and the 0.5 s its last particle lives: the run finishes at the first service
	// past 2.5 s.
	moRenderEffectLocal *two = Def("t/two");
	two->parms.effectStartTime = 10.0f;
	ASSERT_TRUE(vuzLocal.PlayEffect(two, 10.0f));
	EXPECT_TRUE(two->restarted);
	EXPECT_FLOAT_EQ(vuzLocal.EffectDuration(two), 2.5f);
	EXPECT_FALSE(Service(two, 11.0f));
	EXPECT_FALSE(two->restarted);
	// The def's fields the manager writes and reads, as the render world keeps them.
	const moVUZ *twoInstance = Instance(two);
	EXPECT_EQ(twoInstance->startTime, 10.0f);
	EXPECT_EQ(two->lastServiceTime, two->startTime);
	EXPECT_TRUE(two->effectBounds[0].Compare(twoInstance->GetCurrentLocalBounds()[0]));
	EXPECT_TRUE(two->effectBounds[1].Compare(twoInstance->GetCurrentLocalBounds()[1]));
	EXPECT_FALSE(two->effectBounds.IsCleared());
	EXPECT_EQ(twoInstance->flags & VUZ_IN_CONNECTED_AREA, 0u);
	two->parms.effectFlag40 = true;
	two->parms.soundEmitterIndex = 7;
	EXPECT_FALSE(Service(two, 12.0f));
	EXPECT_NE(twoInstance->flags & VUZ_IN_CONNECTED_AREA, 0u);
	// The reference sound is taken once, at the start.
	EXPECT_EQ(twoInstance->referenceSound, 0);
	EXPECT_FALSE(Service(two, 12.49f));
	EXPECT_TRUE(Service(two, 12.51f));
	EXPECT_TRUE(two->expired);

	// A stopped effect ends at the first service once no particle lives: the stop retires them.
	moRenderEffectLocal *stopped = Def("t/two", true);
	ASSERT_TRUE(vuzLocal.PlayEffect(stopped, 1.0f));
	EXPECT_FALSE(Service(stopped, 1.1f));
	vuzLocal.StopEffect(stopped);
	EXPECT_TRUE(vuzLocal.IsEffectStopped(stopped));
	vuzLocal.SetEffectStopped(stopped, false);
	EXPECT_FALSE(vuzLocal.IsEffectStopped(stopped));
	vuzLocal.SetEffectStopped(stopped, true);
	EXPECT_TRUE(Service(stopped, 1.2f));

	// A looping effect without a length restarts every max duration + 0.5 s and counts its loops.
	const moDeclEffect *soundDecl = Decl("t/sound");
	ASSERT_NE(soundDecl, nullptr) << Common().WarningLines();
	const float run = soundDecl->GetMaxDuration() + 0.5f;
	EXPECT_FLOAT_EQ(run, 0.5f);
	moRenderEffectLocal *loop = Def("t/sound", true);
	ASSERT_TRUE(vuzLocal.PlayEffect(loop, 0.0f));
	moVUZ *inst = Instance(loop);
	EXPECT_EQ(inst->GetDuration(), 0.0f);
	const int loopsBefore = soundDecl->loopCount;
	for (float t = 0.25f; t < 7.0f; t += 0.25f) {
		EXPECT_FALSE(Service(loop, t));
	}
	// Restarts at the services of 0.25, 0.75, ... 6.75 s.
	EXPECT_EQ(soundDecl->loopCount - loopsBefore, 14);
	EXPECT_FLOAT_EQ(inst->startTime, 7.0f);
	EXPECT_EQ(inst->GetDuration(), 0.0f);
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "vuzLog");
	// Commands exist only between Init and Shutdown.
	EXPECT_EQ(Common().Output().find("plays"), std::string::npos);
	vuzLocal.Init();
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "vuzLog");
	vuzLocal.Shutdown();
	char line[128];
	std::snprintf(line, sizeof(line), "%d plays (%d loops): 't/sound'\n", soundDecl->playCount, soundDecl->loopCount);
	EXPECT_NE(Common().Output().find(line), std::string::npos) << Common().Output();

	// Two services within 2 ms keep the velocity.
	moRenderEffectLocal *mover = Def("t/two", true);
	ASSERT_TRUE(vuzLocal.PlayEffect(mover, 1.0f));
	mover->parms.origin = kaVec3(10.0f, 0.0f, 0.0f);
	Service(mover, 1.1f);
	EXPECT_NEAR(Instance(mover)->velocity.x, 100.0f, 1e-2f);
	mover->parms.origin = kaVec3(50.0f, 0.0f, 0.0f);
	Service(mover, 1.101f);
	EXPECT_NEAR(Instance(mover)->velocity.x, 100.0f, 1e-2f);
	EXPECT_EQ(Instance(mover)->origin.x, 50.0f);

	// The tint and brightness fix-up.
	struct {
		const char *decl;
		float parms[4];
		float brightness;
		float tint[4];
		float bright;
	} tints[] = {
	    {"t/two", {0, 0, 0, 0}, 0, {1, 1, 1, 1}, 1},
	    {"t/two", {0, 0, 0, 0.5f}, 0, {1, 1, 1, 0.5f}, 0},
	    {"t/matcolor", {0, 0, 0, 0.5f}, 0, {0, 0, 0, 0.5f}, 0},
	    {"t/two", {0, 0, 0, 0}, 2, {1, 1, 1, 0}, 2},
	    {"t/two", {0.2f, 0.4f, 0.6f, 0.8f}, 3, {0.2f, 0.4f, 0.6f, 0.8f}, 3},
	};
	for (const auto &c : tints) {
		moRenderEffectLocal *def = Def(c.decl);
		for (int i = 0; i < 4; i++) {
			def->parms.materialParms[i] = c.parms[i];
		}
		def->parms.materialParms[6] = c.brightness;
		ASSERT_TRUE(vuzLocal.PlayEffect(def, 1.0f));
		const moVUZ *e = Instance(def);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(e->tint[i], c.tint[i]) << c.decl << " " << i;
			EXPECT_EQ(e->shaderParms[i], c.tint[i]);
		}
		EXPECT_EQ(e->brightness, c.bright);
		EXPECT_EQ(e->shaderParms[6], c.bright);
	}

	// Distance attenuation between near 100 and far 300.
	moRenderEffectLocal *atten = Def("t/atten");
	atten->parms.effectParm1 = 0.8f;
	ASSERT_TRUE(vuzLocal.PlayEffect(atten, 1.0f));
	moVUZ *a = Instance(atten);
	const moSegmentTemplate *st = Decl("t/atten")->GetSegmentTemplate(0);
	const struct {
		float distance;
		float expected;
	} distances[] = {{200, 0.4f}, {50, 0.8f}, {350, 0.0f}, {100.5f, 0.8f}, {299.5f, 0.0f}};
	for (const auto &c : distances) {
		a->boundsDistance = c.distance;
		a->originDistance = c.distance;
		EXPECT_NEAR(a->GetAttenuation(st), c.expected, 1e-6f) << c.distance;
		EXPECT_NEAR(a->GetOriginAttenuation(st), c.expected * st->scale, 1e-6f) << c.distance;
	}

	// SetDuration only grows, and -1 goes back to the declaration's minimum.
	a->SetDuration(5.0f);
	a->SetDuration(3.0f);
	EXPECT_EQ(a->GetDuration(), 5.0f);
	a->SetDuration(-1.0f);
	EXPECT_EQ(a->GetDuration(), Decl("t/atten")->GetMinDuration());

	// A pre-run looping effect starts as if it had run since its start time: whole runs of 2 s
	// are skipped, then two runs are taken back. A start far in the past ends as quickly.
	const struct {
		float start;
		float time;
		float expected;
	} preruns[] = {{0.5f, 101.0f, 94.5f}, {0.0f, 1.0e8f, -1.0f}};
	for (const auto &c : preruns) {
		moRenderEffectLocal *def = Def("t/two", true);
		def->parms.effectFlag20 = true;
		def->parms.effectStartTime = c.start;
		ASSERT_TRUE(vuzLocal.PlayEffect(def, c.time));
		const moVUZ *e = Instance(def);
		ASSERT_EQ(e->GetDuration(), 2.0f);
		if (c.expected >= 0.0f) {
			EXPECT_FLOAT_EQ(e->startTime, c.expected);
			// Advanced with the effect; its end stays, so no rewind applies.
			EXPECT_FLOAT_EQ(e->segments[0].segStartTime, c.expected + 4.0f);
		}
		// Within a few runs of the time, as far as the floats that far out can say.
		EXPECT_LE(e->startTime, c.time);
		EXPECT_GT(e->startTime, c.time - 64.0f);
	}

	// A declaration with no segments finishes at its first service; looping, it loops every 0.5 s.
	moRenderEffectLocal *empty = Def("t/empty");
	ASSERT_TRUE(vuzLocal.PlayEffect(empty, 1.0f));
	EXPECT_TRUE(Service(empty, 1.001f));
	moRenderEffectLocal *emptyLoop = Def("t/empty", true);
	ASSERT_TRUE(vuzLocal.PlayEffect(emptyLoop, 0.0f));
	const int emptyLoops = Decl("t/empty")->loopCount;
	for (float t = 0.1f; t < 1.95f; t += 0.1f) {
		EXPECT_FALSE(Service(emptyLoop, t));
	}
	EXPECT_EQ(Decl("t/empty")->loopCount - emptyLoops, 4);
}

TEST_F(EffectInstanceTest, FrameCountersAndSpeedsPrintAtEndFrame) {
	vuzLocal.StartFrame();
	VUZ_AddServiced(3);
	VUZ_AddSpawned(-4);
	VUZ_AddRendered(2);
	Common().Clear();
	vuzLocal.EndFrame();
	EXPECT_EQ(Common().Output().find("VUZ manager"), std::string::npos);
	{
		ScopedCVar counters(*cvarSystem->Find("vuz_frameCounters"), "1");
		ScopedCVar speeds(vuz_speeds, "1");
		moRenderEffectLocal *def = Def("t/two", true);
		ASSERT_TRUE(vuzLocal.PlayEffect(def, 1.0f));
		vuzLocal.StartFrame();
		Service(def, 1.1f);
		VUZ_AddRendered(5);
		Common().Clear();
		vuzLocal.EndFrame();
		const std::string out = Common().Output();
		EXPECT_NE(out.find("VUZ manager frame counters: spawned=1 serviced=1 rendered=5\n"), std::string::npos) << out;
		// The emitter's first particle, from its one segment.
		EXPECT_NE(out.find("vuz_active: 1 particles: 1 traces: 0 segments: 1\n"), std::string::npos) << out;
	}
	// Playing prints under vuz_debug.
	ScopedCVar debug(vuz_debug, "1");
	Common().Clear();
	ASSERT_TRUE(vuzLocal.PlayEffect(Def("effects/demo_fountain", true), 2.5f));
	EXPECT_NE(Common().Output().find("Playing effect: effects/demo_fountain at 2.5\n"), std::string::npos);
}

// The owner's emitter in the game's sound world follows the effect with the segment's volume and
// frequency shift; a stopped effect silences the looping sound its segment started, and only that.
TEST_F(EffectInstanceTest, TheReferenceSoundFollowsTheOwnerAndAStopEndsItsLoop) {
	kaSoundWorldLocal game;
	kaSoundWorldLocal menu;
	RecordingSoundSystem sound;
	sound.gameWorld = &game;
	sound.menuWorld = &menu;
	// Put back however the test ends.
	struct restore_t {
		kaSoundSystem *saved = soundSystem;
		~restore_t() { soundSystem = saved; }
	} restore;
	soundSystem = &sound;
	game.AllocSoundEmitter();
	auto *emitter = static_cast<kaSoundEmitterLocal *>(game.AllocSoundEmitter());
	menu.AllocSoundEmitter();
	menu.AllocSoundEmitter();
	ASSERT_EQ(emitter->Index(), 2);

	struct sound_t {
		const char *decl;
		bool looping;
	};
	for (const sound_t &c : {sound_t{"t/loopsound", true}, sound_t{"t/shotsound", false}}) {
		SCOPED_TRACE(c.decl);
		moRenderEffectLocal *def = Def(c.decl, true);
		def->parms.soundEmitterIndex = 2;
		ASSERT_TRUE(vuzLocal.PlayEffect(def, 1.0f));
		moVUZ *e = Instance(def);
		ASSERT_EQ(e->GetReferenceSound(), emitter);
		ASSERT_EQ(e->segments.Num(), 2);
		const moSegmentTemplate *st = Decl(c.decl)->GetSegmentTemplate(1);
		ASSERT_EQ(st->GetSoundLooping(), c.looping);
		moSegment &seg = e->segments[1];

		def->parms.origin.Set(10.0f, 20.0f, 30.0f);
		Service(def, 1.5f);
		seg.soundVolume = 0.5f;
		seg.soundFreqShift = 1.25f;
		const int updates = emitter->updates;
		e->UpdateSoundEmitter(st, &seg);
		EXPECT_EQ(emitter->updates, updates + 1);
		EXPECT_TRUE(emitter->origin.Compare(kaVec3(10.0f, 20.0f, 30.0f)));
		EXPECT_TRUE(emitter->velocity.Compare(kaVec3(20.0f, 40.0f, 60.0f), 1e-3f));
		EXPECT_EQ(emitter->listenerId, 0);
		ASSERT_TRUE(emitter->hasParms);
		EXPECT_EQ(emitter->parms.volume, 0.5f);
		EXPECT_EQ(emitter->parms.frequencyShift, 1.25f);
		EXPECT_EQ(emitter->parms.minDistance, 0.0f);
		EXPECT_EQ(emitter->parms.maxDistance, 0.0f);
		EXPECT_EQ(emitter->parms.soundShaderFlags, 0);

		// What the segment starts on its channel (segment index + 1), then a stop.
		emitter->StartSound(st->soundShader, 2, 0.3f, c.looping ? SSF_LOOPING : 0);
		seg.flags |= c.looping ? 0x2u : 0u;
		vuzLocal.StopEffect(def);
		const int stops = emitter->stops;
		e->UpdateSoundEmitter(st, &seg);
		EXPECT_EQ(emitter->updates, updates + 1) << "a stopped effect no longer moves its sound";
		EXPECT_EQ(emitter->stops, stops + (c.looping ? 1 : 0));
		EXPECT_EQ(emitter->channels[2].shader, c.looping ? nullptr : st->soundShader);
		emitter->StopSound(2);
	}

	// No emitter at the index, no game world, no sound system: silence, and nothing breaks.
	moRenderEffectLocal *lost = Def("t/loopsound", true);
	lost->parms.soundEmitterIndex = 3;
	ASSERT_TRUE(vuzLocal.PlayEffect(lost, 1.0f));
	moVUZ *e = Instance(lost);
	EXPECT_EQ(e->GetReferenceSound(), nullptr);
	e->referenceSound = 2;
	sound.gameWorld = nullptr;
	EXPECT_EQ(e->GetReferenceSound(), nullptr);
	soundSystem = nullptr;
	EXPECT_EQ(e->GetReferenceSound(), nullptr);
	e->UpdateSoundEmitter(Decl("t/loopsound")->GetSegmentTemplate(1), &e->segments[1]);
	e->UpdateSoundEmitter(nullptr, nullptr);
}

// The oracle's 1000 random steps: rate-limited starts over a moving clock, owner updates of
// effects of random sizes, and distance attenuation.
TEST_F(EffectInstanceTest, AgreesWithTheReferenceOnRandomSteps) {
	const CommandResult r =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/effects/instance_reference.py", {"229", "1000"});
	ASSERT_EQ(r.status, 0) << r.out;
	moDeclEffect *decl = static_cast<moDeclEffect *>(declManagerLocal.AllocateDecl(DECL_EFFECT));
	ASSERT_NE(decl, nullptr);
	moRenderEffectLocal def;
	def.parms.effectParm1 = 1.0f;
	moVUZ instance;
	moVUZManagerLocal::mEffectRates[0] = moVUZManagerLocal::mEffectRates[1] = moVUZManagerLocal::mEffectRates[2] = 0.0f;
	fakeNow = 0;
	moVUZManagerLocal::mEffectRateTime = 0;
	ScopedCVar limitVar(vuz_rateLimit, "6");
	ScopedCVar costVar(vuz_rateCost, "1");

	auto close = [](float engine, double expected) {
		return std::fabs(engine - expected) <= 1e-5 * std::max(1.0, std::fabs(expected));
	};
	std::istringstream lines(r.out);
	std::string line;
	int steps = 0;
	int kinds[3] = {};
	while (std::getline(lines, line)) {
		std::istringstream in(line);
		std::string kind, arrow;
		in >> kind;
		std::vector<double> got;
		std::vector<double> want;
		if (kind == "rate") {
			int msec, category;
			std::string limit, cost;
			in >> msec >> category >> limit >> cost >> arrow;
			vuz_rateLimit.SetString(limit.c_str());
			vuz_rateCost.SetString(cost.c_str());
			fakeNow = msec;
			got.push_back(vuzLocal.CanPlayRateLimited(category) ? 1.0 : 0.0);
			for (float rate : moVUZManagerLocal::mEffectRates) {
				got.push_back(rate);
			}
			kinds[0]++;
		} else if (kind == "owner") {
			int isNew, matcolor;
			float t0, size, time;
			kaVec3 o0, origin;
			in >> isNew >> t0 >> o0.x >> o0.y >> o0.z >> size >> matcolor >> time >> origin.x >> origin.y >> origin.z;
			for (int i = 0; i < 3; i++) {
				in >> def.parms.axis[i].x >> def.parms.axis[i].y >> def.parms.axis[i].z;
			}
			for (int i : {0, 1, 2, 3, 6}) {
				in >> def.parms.materialParms[i];
			}
			in >> arrow;
			decl->size = size;
			decl->flags = matcolor != 0 ? ETFLAG_USES_MATERIAL_COLOR : 0u;
			if (isNew != 0) {
				renderEffect_s start = def.parms;
				start.origin = o0;
				instance.Init(decl, &start, t0);
			}
			def.parms.origin = origin;
			instance.UpdateFromOwner(&def.parms, false, time);
			for (int i = 0; i < 3; i++) {
				got.push_back(instance.velocity[i]);
			}
			for (const kaBounds *b : {&instance.sweptBounds, &instance.currentLocalBounds}) {
				for (int c = 0; c < 2; c++) {
					for (int i = 0; i < 3; i++) {
						got.push_back((*b)[c][i]);
					}
				}
			}
			for (int i = 0; i < 4; i++) {
				got.push_back(instance.tint[i]);
			}
			got.push_back(instance.brightness);
			kinds[1]++;
		} else if (kind == "atten") {
			moSegmentTemplate st;
			float distance;
			in >> st.attenuation.x >> st.attenuation.y >> distance >> instance.attenuation >> st.scale >> arrow;
			instance.boundsDistance = instance.originDistance = distance;
			got.push_back(instance.GetAttenuation(&st));
			got.push_back(instance.GetOriginAttenuation(&st));
			kinds[2]++;
		} else {
			continue;
		}
		ASSERT_EQ(arrow, "->") << line;
		for (double v; in >> v;) {
			want.push_back(v);
		}
		ASSERT_EQ(got.size(), want.size()) << line;
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_TRUE(close(static_cast<float>(got[i]), want[i])) << line << "\n  answer " << i << ": " << got[i];
		}
		steps++;
	}
	instance.Destroy();
	delete decl->base;
	delete decl;
	EXPECT_EQ(steps, 1000);
	EXPECT_GT(kinds[0], 200);
	EXPECT_GT(kinds[1], 200);
	EXPECT_GT(kinds[2], 100);
}

TEST_F(EffectInstanceTest, InstancesComeFromBlocksAndAreReused) {
	const int inUse = moVUZManagerLocal::InstancesInUse();
	std::vector<moRenderEffectLocal *> many;
	for (int i = 0; i < 300; i++) {
		many.push_back(Def("effects/demo_fountain", true));
		ASSERT_TRUE(vuzLocal.PlayEffect(many.back(), 1.0f));
	}
	EXPECT_EQ(moVUZManagerLocal::InstancesInUse(), inUse + 300);
	EXPECT_EQ(moVUZManagerLocal::InstancesAllocated() % 256, 0);
	const int allocated = moVUZManagerLocal::InstancesAllocated();
	for (moRenderEffectLocal *def : many) {
		vuzLocal.FreeEffect(def);
	}
	for (moRenderEffectLocal *def : many) {
		ASSERT_TRUE(vuzLocal.PlayEffect(def, 2.0f));
		EXPECT_EQ(Instance(def)->segments.Num(), Decl("effects/demo_fountain")->GetNumSegmentTemplates());
	}
	EXPECT_EQ(moVUZManagerLocal::InstancesAllocated(), allocated);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
