// The sound system's worlds: their ids, the local emitter's channels, the sound clock under pause
// and slow motion, emitters, and the system's output state without a device.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// No declarations: the worlds keep the names they are given.
class SoundWorldTest : public LibTest {
protected:
	void SetUp() override {
		// The pointer is a program-wide global, so it is kept here and put back in TearDown for
		// the tests that follow.
		saved = declManager;
		declManager = nullptr;
	}
	void TearDown() override { declManager = saved; }
	kaDeclManager *saved = nullptr;
};

TEST_F(SoundWorldTest, WorldIdsFollowAllocationAndAFreedIdNeverAnswers) {
	kaSoundSystemLocal system;
	kaSoundWorld *game = system.AllocSoundWorld(nullptr);
	kaSoundWorld *menu = system.AllocSoundWorld(nullptr);
	// Ids start at 1, so 0 and negative values name no world; 3 is one past the last and 1 << 30
	// checks a far larger index.
	const struct {
		int id;
		kaSoundWorld *world;
	} cases[] = {{1, game}, {2, menu}, {0, nullptr}, {3, nullptr}, {-1, nullptr}, {1 << 30, nullptr}};
	for (const auto &c : cases) {
		EXPECT_EQ(system.GetSoundWorldFromId(c.id), c.world) << c.id;
	}
	// Made the playing world first, so that freeing it has to clear the playing pointer as well.
	system.SetPlayingSoundWorld(game);
	system.FreeSoundWorld(game);
	EXPECT_EQ(system.GetSoundWorldFromId(1), nullptr);
	EXPECT_EQ(system.GetPlayingSoundWorld(), nullptr) << "a freed world is not heard";
	EXPECT_EQ(system.GetSoundWorldFromId(2), menu);
	// A session started again gets its game world back as 1.
	kaSoundWorld *again = system.AllocSoundWorld(nullptr);
	// The freed slot is reused before a new one is added: the menu still holds 2, so the new world
	// gets 1 and not 3.
	EXPECT_EQ(system.GetSoundWorldFromId(1), again);
	system.FreeSoundWorld(again);
	system.FreeSoundWorld(menu);
	// Freeing null is accepted and does nothing.
	system.FreeSoundWorld(nullptr);
	EXPECT_EQ(system.GetSoundWorldFromId(2), nullptr);
}

TEST_F(SoundWorldTest, StopAllSoundsStopsEveryWorldOrTheOneWithTheId) {
	kaSoundSystemLocal system;
	auto *game = static_cast<kaSoundWorldLocal *>(system.AllocSoundWorld(nullptr));
	auto *menu = static_cast<kaSoundWorldLocal *>(system.AllocSoundWorld(nullptr));
	game->PlayShaderDirectly("a", 1);
	menu->PlayShaderDirectly("b", 1);
	// The menu world was allocated second, so its id is 2 and the game's channel must be left
	// alone.
	system.StopAllSounds(2);
	EXPECT_EQ(game->LocalChannel(1).shader, "a");
	EXPECT_EQ(menu->LocalChannel(1).shader, "");
	system.StopAllSounds(7); // no such world: nothing
	// Stopped by the call with id 2, the menu is started again so that the call without an id has
	// something to stop in both worlds.
	menu->PlayShaderDirectly("b", 1);
	system.StopAllSounds();
	EXPECT_EQ(game->LocalChannel(1).shader, "");
	EXPECT_EQ(menu->LocalChannel(1).shader, "");
	system.FreeSoundWorld(game);
	system.FreeSoundWorld(menu);
}

// Without a declaration manager the world keeps the names it is given; shaders of no sample play
// for 0 ms, so only looping would keep a channel busy: the names here stand for looping sounds.
TEST_F(SoundWorldTest, LocalChannelsFollowTheChannelRules) {
	struct step_t {
		const char *shader;
		int channel;
	};
	// Steps run in order on one world. For example {"a", 1}, {"b", 2}, {"", 2} fills two channels
	// and then empties the second, leaving "a" alone. In the last case "b" is dropped and does not
	// fall back to another channel.
	const struct {
		const char *what;
		std::vector<step_t> steps;
		std::vector<std::string> expected; // channels 1 to 4
	} cases[] = {
	    {"-1 and 0 pick the first channel", {{"a", -1}}, {"a", "", "", ""}},
	    {"a positive channel is exact", {{"a", 3}}, {"", "", "a", ""}},
	    {"a new shader on a busy channel replaces it", {{"a", 2}, {"b", 2}}, {"", "b", "", ""}},
	    {"an empty name stops that channel", {{"a", 1}, {"b", 2}, {"", 2}}, {"a", "", "", ""}},
	    {"an empty name on 0 stops every channel", {{"a", 1}, {"b", 2}, {"", 0}}, {"", "", "", ""}},
	    {"an empty name on -1 stops every channel", {{"a", 1}, {"b", 4}, {"", -1}}, {"", "", "", ""}},
	    {"a channel past the last is ignored", {{"a", 1}, {"b", kaSoundWorldLocal::MAX_LOCAL_CHANNELS + 1}},
	     {"a", "", "", ""}},
	};
	for (const auto &c : cases) {
		// A new world for each case, so no channel is left filled by the case before.
		kaSoundWorldLocal world;
		for (const step_t &s : c.steps) {
			world.PlayShaderDirectly(s.shader, s.channel);
		}
		for (int channel = 1; channel <= 4; channel++) {
			// Channels count from 1 and the vector from 0, hence the - 1.
			EXPECT_EQ(world.LocalChannel(channel).shader, c.expected[channel - 1].c_str()) << c.what << ", channel " << channel;
		}
	}
}

TEST_F(SoundWorldTest, AnyChannelSkipsBusyOnesAndReusesFinishedOnes) {
	kaSoundWorldLocal world;
	// Nameless shaders play for 0 ms: a channel they took is free again at once.
	world.PlayShaderDirectly("short", 0);
	world.PlayShaderDirectly("short2", 0);
	// "short" took channel 1 and had already finished, so the search from the first channel lands
	// there again instead of moving on to 2.
	EXPECT_EQ(world.LocalChannel(1).shader, "short2");
	EXPECT_FALSE(world.IsChannelPlaying(1));
	// 0 and one past the last lie outside the local channels and answer false.
	EXPECT_FALSE(world.IsChannelPlaying(0));
	EXPECT_FALSE(world.IsChannelPlaying(kaSoundWorldLocal::MAX_LOCAL_CHANNELS + 1));
}

TEST_F(SoundWorldTest, TheSoundClockStopsWhilePausedAndScalesWithSlowMotion) {
	struct step_t {
		// PAUSE and UNPAUSE ignore the value; ADVANCE reads it as milliseconds and SPEED as the
		// factor.
		enum { ADVANCE, PAUSE, UNPAUSE, SPEED } kind;
		float value;
	};
	// Expected time is the sum of each unpaused advance times the speed: 50 + 25 = 75 with the
	// paused 100 left out, 100 * 0.5 = 50, 1000 * 0.01 = 10 and 10 * 16 = 160. NaN needs a rule of
	// its own, since it compares false with both limits and could slip through a plain clamp.
	const struct {
		const char *what;
		std::vector<step_t> steps;
		int time;
		float speed;
		bool paused;
	} cases[] = {
	    {"real time", {{step_t::ADVANCE, 100}}, 100, 1.0f, false},
	    {"paused", {{step_t::PAUSE, 0}, {step_t::ADVANCE, 100}}, 0, 1.0f, true},
	    {"unpaused again", {{step_t::ADVANCE, 50}, {step_t::PAUSE, 0}, {step_t::ADVANCE, 100}, {step_t::UNPAUSE, 0},
	                        {step_t::ADVANCE, 25}},
	     75, 1.0f, false},
	    {"half speed", {{step_t::SPEED, 0.5f}, {step_t::ADVANCE, 100}}, 50, 0.5f, false},
	    {"0.01 accepted", {{step_t::SPEED, 0.01f}, {step_t::ADVANCE, 1000}}, 10, 0.01f, false},
	    {"16 accepted", {{step_t::SPEED, 16.0f}, {step_t::ADVANCE, 10}}, 160, 16.0f, false},
	    {"0 clamped to 0.01", {{step_t::SPEED, 0.0f}, {step_t::ADVANCE, 1000}}, 10, 0.01f, false},
	    {"negative clamped to 0.01", {{step_t::SPEED, -5.0f}}, 0, 0.01f, false},
	    {"17 clamped to 16", {{step_t::SPEED, 17.0f}, {step_t::ADVANCE, 10}}, 160, 16.0f, false},
	    {"NaN is real time", {{step_t::SPEED, std::numeric_limits<float>::quiet_NaN()}, {step_t::ADVANCE, 10}}, 10,
	     1.0f, false},
	    {"time never runs back", {{step_t::ADVANCE, 10}, {step_t::ADVANCE, -50}}, 10, 1.0f, false},
	};
	for (const auto &c : cases) {
		kaSoundWorldLocal world;
		for (const step_t &s : c.steps) {
			switch (s.kind) {
				case step_t::ADVANCE: world.AdvanceTime(static_cast<int>(s.value)); break;
				case step_t::PAUSE: world.Pause(); break;
				case step_t::UNPAUSE: world.UnPause(); break;
				case step_t::SPEED: world.SetSlowmoSpeed(s.value); break;
			}
		}
		EXPECT_EQ(world.SoundTime(), c.time) << c.what;
		// The speed read back is the one in effect after clamping, not the one asked for.
		EXPECT_FLOAT_EQ(world.SlowmoSpeed(), c.speed) << c.what;
		EXPECT_EQ(world.IsPaused(), c.paused) << c.what;
	}
}

TEST_F(SoundWorldTest, EmittersAreNumberedFromOneAndKeepTheirIndexWhenCleared) {
	kaSoundWorldLocal world;
	// A world starts without emitters, so even index 1 answers null.
	EXPECT_EQ(world.EmitterForIndex(1), nullptr);
	kaSoundEmitter *first = world.AllocSoundEmitter();
	kaSoundEmitter *second = world.AllocSoundEmitter();
	EXPECT_EQ(first->Index(), 1);
	EXPECT_EQ(second->Index(), 2);
	const struct {
		int index;
		kaSoundEmitter *emitter;
	} cases[] = {{1, first}, {2, second}, {0, nullptr}, {-1, nullptr}, {3, nullptr}};
	for (const auto &c : cases) {
		EXPECT_EQ(world.EmitterForIndex(c.index), c.emitter) << c.index;
	}
	// Gives channel 4 nonzero flags, so the check after clearing can tell a reset channel from an
	// untouched one.
	first->StartSound(nullptr, 4, 0.5f, SSF_LOOPING);
	world.PlayShaderDirectly("local", 1);
	world.ClearAllSoundEmitters();
	auto *cleared = static_cast<kaSoundEmitterLocal *>(first);
	EXPECT_EQ(cleared->channels[4].shaderFlags, 0);
	EXPECT_EQ(world.LocalChannel(1).shader, "");
	// Clearing silences the emitters but does not free them: the old pointer is still valid and
	// index 1 still leads to it.
	EXPECT_EQ(world.EmitterForIndex(1), first) << "cleared emitters keep their index";
	// Indices 1 and 2 are still taken after the clear, so the next emitter gets 3.
	EXPECT_EQ(world.AllocSoundEmitter()->Index(), 3);
	EXPECT_EQ(first->CurrentAmplitude(), 0.0f);
}

TEST_F(SoundWorldTest, TheSystemRunsWithoutAnOutputDevice) {
	// Declared before the cvars are registered, and kept alive for the whole test.
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	kaSoundSystemLocal system;
	const bool savedNoSound = s_noSound.GetBool();
	kaSoundSystem *savedSystem = soundSystem;
	// The output functions take no system argument and look at this global, so the local system
	// must be installed before they can report on it.
	soundSystem = &system;
	EXPECT_EQ(Sound_OutputState(), 0) << "not started";
	system.Init();
	s_noSound.SetBool(true);
	// The cvar is read when the state is asked for: output is off although the system has been
	// started.
	EXPECT_EQ(Sound_OutputState(), 0);
	s_noSound.SetBool(false);
	// The tests' OpenAL opens its null output.
	EXPECT_EQ(Sound_OutputState(), 2);
	// A request only marks the restart: the state drops from 2 to 1, and a second request is
	// refused until a frame has carried out the first.
	EXPECT_TRUE(Sound_RequestOutputRestart());
	EXPECT_EQ(Sound_OutputState(), 1);
	EXPECT_FALSE(Sound_RequestOutputRestart()) << "one is pending";
	// The pending restart happens in here, which brings the state back to 2.
	system.Render();
	EXPECT_EQ(Sound_OutputState(), 2) << "the frame restarted the output";
	EXPECT_FALSE(system.IsMuted());
	system.SetMute(true);
	EXPECT_TRUE(system.IsMuted());
	system.SetMute(false);
	system.Render();
	system.Shutdown();
	EXPECT_EQ(Sound_OutputState(), 0);
	// Put back before the local system is destroyed; the cvar's old value follows for the same
	// reason, as later tests share it.
	soundSystem = savedSystem;
	s_noSound.SetBool(savedNoSound);
	EXPECT_EQ(Common().WarningLines(), "");
	// Only this system's state is reported: another system, or none, is off.
	soundSystem = nullptr;
	EXPECT_EQ(Sound_OutputState(), 0);
	EXPECT_FALSE(Sound_RequestOutputRestart());
	// Restored a second time, because the check without a system overwrote the pointer again.
	soundSystem = savedSystem;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
