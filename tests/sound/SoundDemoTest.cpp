// A sound world's render-demo commands: written into a real demo file with render frames between
// them, played back frame by frame to the same state, and malformed commands refused without harm.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/dict/Dict.h"
#include "renderer/world/RenderWorldLocal.h"
#include "engine/decls/DeclManager.h"
#include "sound/SoundWorldLocal.h"
#include "support/DemoFileFixture.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Records a sound world's commands into demo files on disk and reads them back into a second
// world, which must end up matching the first. WriteFile wraps a test's commands in a finished
// file; ReadAll then hands each command to the render or sound world named by the token before it
// and notes the sound state at every frame end. State turns a world into one string, so recorder
// and player are compared frame by frame. Hand-written byte sequences cover the older layout and
// input that must be refused. The session's global pointers are cleared for each test and put back
// afterwards.
class SoundDemoTest : public DemoFileFixture {
protected:
	SoundDemoTest() : DemoFileFixture("sounddemo") {}

	void SetUp() override {
		DemoFileFixture::SetUp();
		savedRenderWorld = sessLocal.gameRenderWorld;
		savedSoundWorld = sessLocal.gameSoundWorld;
		savedRecording = sessLocal.recordingDemo;
		savedRenderSystem = renderSystem;
		sessLocal.gameRenderWorld = nullptr;
		sessLocal.gameSoundWorld = nullptr;
		sessLocal.recordingDemo = nullptr;
		// No declarations: the worlds keep the names they are given.
		savedDecls = declManager;
		declManager = nullptr;
	}

	// Runs after a failed assertion in the test body too, so the globals are restored on every
	// path. The saved pointers go back before the base fixture is torn down, the reverse of SetUp.
	void TearDown() override {
		sessLocal.gameRenderWorld = savedRenderWorld;
		sessLocal.gameSoundWorld = savedSoundWorld;
		sessLocal.recordingDemo = savedRecording;
		renderSystem = savedRenderSystem;
		declManager = savedDecls;
		DemoFileFixture::TearDown();
	}

	// A cleanly ended file holding what write puts into it.
	void WriteFile(const char *path, const std::function<void(kaDemoFile &)> &write) {
		kaDemoFile demo;
		// A fatal assertion here leaves only this helper, not the calling test, which goes on to
		// its next statement.
		ASSERT_TRUE(demo.OpenForWriting(path));
		write(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}

	// One file's playback: states gains an entry whenever endFrames is raised, so the two stay in
	// step. After a refused sound command the tokens behind it are not read.
	struct readBack_t {
		std::vector<int> tokens;
		int endFrames = 0;
		bool soundFailed = false;
		std::vector<std::string> states; // the sound world's state at each frame's end
	};

	// What a frame's commands leave of a world: its speed, pause and every local channel's shader.
	static std::string State(const kaSoundWorldLocal &sound) {
		// The cast is there because IsPaused is not a const method. The speed is printed with six
		// decimals, so 1 becomes "1.000000" and smaller differences do not show.
		std::string out = std::to_string(sound.SlowmoSpeed()) + (const_cast<kaSoundWorldLocal &>(sound).IsPaused() ? " paused" : "");
		for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
			out += " ";
			// An empty channel still adds its space, so a sound on the wrong channel changes the
			// string.
			out += sound.LocalChannel(channel).shader.c_str();
		}
		return out;
	}

	// Plays the stream's tokens into the worlds as the session's player does.
	readBack_t ReadAll(const char *path, kaRenderWorldLocal &world, kaSoundWorldLocal &sound, renderView_s &view,
	                   int &timeOffset) {
		readBack_t out;
		kaDemoFile demo;
		// A non-fatal check, because the fatal kind cannot be used in a function that returns a
		// value.
		EXPECT_TRUE(demo.OpenForReading(path, false, true));
		int token = 0;
		// A token is a four-byte int; a shorter read means the stream has ended.
		while (demo.ReadInt(token) == 4) {
			out.tokens.push_back(token);
			if (token == RDT_RENDER) {
				// True marks the end of a frame. Other render commands return false and the loop
				// simply goes on, so the state is taken only once all of a frame's commands are
				// applied.
				if (world.ProcessDemoCommand(&demo, &view, &timeOffset)) {
					out.endFrames++;
					out.states.push_back(State(sound));
				}
			} else if (token == RDT_SOUND) {
				if (!sound.ProcessDemoCommand(&demo)) {
					out.soundFailed = true;
					// What follows a refused command can no longer be taken for a token.
					break;
				}
			} else {
				ADD_FAILURE() << "unexpected token " << token;
				break;
			}
		}
		return out;
	}

	kaRenderWorld *savedRenderWorld = nullptr;
	kaSoundWorld *savedSoundWorld = nullptr;
	kaDemoFile *savedRecording = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

// The loading screen plays on channel 1 and the menus on any channel; a recording of their
// frames plays back to the same state at the end of every frame.
TEST_F(SoundDemoTest, APlaybackAppliesTheRecordedCommandsInOrder) {
	kaSoundWorldLocal sound;
	// The theme and the pause come before the recording starts, so playback can learn of them only
	// from the state that StartWritingDemo puts at the front.
	sound.PlayShaderDirectly("music/theme", 2);
	sound.Pause();
	std::vector<std::string> recorded;
	const auto endFrame = [&](kaDemoFile &demo) {
		// An empty GUI record in the oldest layout, then the frame's end.
		demo.WriteInt(RDT_RENDER);
		demo.WriteInt(DC_GUI_MODEL);
		demo.WriteInt(0);
		demo.WriteInt(0);
		demo.WriteInt(0);
		R_WriteDemoEndFrame(&demo);
		// Taken at the point in the command order where ReadAll takes its own, so the two lists
		// line up entry by entry.
		recorded.push_back(State(sound));
	};
	WriteFile("demos/menus.demo", [&](kaDemoFile &demo) {
		sound.StartWritingDemo(&demo);
		endFrame(demo);
		sound.UnPause();
		sound.PlayShaderDirectly("loading/start", 1);
		endFrame(demo);
		sound.PlayShaderDirectly("menu/click", -1);
		sound.PlayShaderDirectly("menu/hover", 0);
		sound.SetSlowmoSpeed(0.25f);
		endFrame(demo);
		sound.PlayShaderDirectly("", 1);
		sound.PlayShaderDirectly("loading/done", 1);
		sound.ClearAllSoundEmitters();
		sound.PlayShaderDirectly("menu/back", -1);
		endFrame(demo);
		sound.StopAllSounds();
		sound.PlayShaderDirectly("late", 16);
		// Far above the range playback accepts (16.5 and 17 are refused below), so this frame
		// plays back only if the recorder writes the speed it kept, not the one asked for.
		sound.SetSlowmoSpeed(99.0f);
		endFrame(demo);
		sound.PlayShaderDirectly("", 0);
		endFrame(demo);
		sound.StopWritingDemo();
		// Forgotten streams get nothing more.
		sound.PlayShaderDirectly("after", 1);
	});

	kaRenderWorldLocal reader;
	kaSoundWorldLocal readSound;
	// The recording has nothing on channel 9, so the first frame matches only if the recorded
	// state also empties channels it holds no sound for.
	readSound.PlayShaderDirectly("stale", 9);
	renderView_s view;
	int timeOffset = 0;
	const readBack_t got = ReadAll("demos/menus.demo", reader, readSound, view, timeOffset);
	EXPECT_FALSE(got.soundFailed);
	EXPECT_EQ(got.endFrames, 6);
	EXPECT_EQ(got.states, recorded);
	// The second frame, after UnPause: channels 1 and 2 are named, and the 14 empty channels 3 to
	// 16 leave one space each.
	EXPECT_EQ(recorded[1], "1.000000 loading/start music/theme" + std::string(14, ' '));
	EXPECT_EQ(Common().WarningLines(), "");
}

TEST_F(SoundDemoTest, TheStateCarriesEveryChannelTheClockAndLooping) {
	kaSoundWorldLocal sound;
	for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
		sound.PlayShaderDirectly(("s" + std::to_string(channel)).c_str(), channel);
		// Moves the clock between starts, so that each channel has a start time of its own to
		// carry over: the clock has run 0 ms at channel 1 and 150 ms at channel 16.
		sound.AdvanceTime(10);
	}
	sound.SetSlowmoSpeed(std::numeric_limits<float>::infinity()); // kept playable: 1
	sound.Pause();
	WriteFile("demos/state.demo", [&](kaDemoFile &demo) { sound.StartWritingDemo(&demo); });

	kaRenderWorldLocal world;
	kaSoundWorldLocal reader;
	renderView_s view;
	int offset = 0;
	const readBack_t got = ReadAll("demos/state.demo", world, reader, view, offset);
	// The file holds no frame, so ReadAll records no states and the worlds are compared directly.
	EXPECT_EQ(got.tokens, (std::vector<int>{RDT_SOUND, RDT_SOUND})) << "the state, then the clock";
	EXPECT_FALSE(got.soundFailed);
	for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
		EXPECT_EQ(reader.LocalChannel(channel).shader, sound.LocalChannel(channel).shader) << channel;
		EXPECT_EQ(reader.LocalChannel(channel).startTime, sound.LocalChannel(channel).startTime) << channel;
	}
	// 16 channels, 10 ms each.
	EXPECT_EQ(reader.SoundTime(), 160);
	EXPECT_EQ(reader.SlowmoSpeed(), 1.0f);
	EXPECT_TRUE(reader.IsPaused());
}

// One malformed command; the name labels a failure in the test's output.
struct malformedSound_t {
	const char *name;
	std::function<void(kaDemoFile &)> payload; // after the sound token
};

// A state's header: speed, pause and channel count.
void StateHeader(kaDemoFile &d, float speed, int paused, int count) {
	// Writes no channel names: the caller must add as many as count promises, or leave them out to
	// cut the command short.
	d.WriteInt(SCMD_STATE);
	d.WriteFloat(speed);
	d.WriteInt(paused);
	d.WriteInt(count);
}

// A clock command: its time, then each local channel's start and looping flag.
void Clock(kaDemoFile &d, int time, int badChannel, int start, int looping) {
	d.WriteInt(SCMD_CLOCK);
	d.WriteInt(time);
	// badChannel counts from 0, and -1 leaves every channel at zero. Clock(d, 100, 3, 101, 0)
	// gives the fourth channel a start of 101, one past the clock's 100.
	for (int i = 0; i < kaSoundWorldLocal::MAX_LOCAL_CHANNELS; i++) {
		d.WriteInt(i == badChannel ? start : 0);
		d.WriteInt(i == badChannel ? looping : 0);
	}
}

// What the sound world wrote before its clock existed: a state of 16 names, channel indexes from 0
// and speeds from 0.
TEST_F(SoundDemoTest, OlderRecordingsPlayAsTheyDid) {
	WriteFile("demos/older.demo", [&](kaDemoFile &d) {
		d.WriteInt(RDT_SOUND);
		StateHeader(d, 1.0f, 1, 16);
		for (int i = 0; i < 16; i++) {
			d.WriteHashString(i == 2 ? "music" : "");
		}
		d.WriteInt(RDT_SOUND);
		d.WriteInt(SCMD_PLAY_DIRECT);
		d.WriteInt(5);
		d.WriteHashString("late");
		d.WriteInt(RDT_SOUND);
		d.WriteInt(SCMD_SLOWMO);
		d.WriteFloat(0.0f);
	});
	kaRenderWorldLocal world;
	kaSoundWorldLocal reader;
	renderView_s view;
	int offset = 0;
	const readBack_t got = ReadAll("demos/older.demo", world, reader, view, offset);
	EXPECT_FALSE(got.soundFailed);
	// Indexes in the file count from 0 and channels from 1: name 2 lands on channel 3, and the
	// direct play on index 5 reaches channel 6.
	EXPECT_EQ(reader.LocalChannel(3).shader, "music");
	EXPECT_EQ(reader.LocalChannel(6).shader, "late");
	EXPECT_TRUE(reader.IsPaused());
	// A speed of 0 is accepted and raised to the minimum, whereas a negative one is refused.
	EXPECT_FLOAT_EQ(reader.SlowmoSpeed(), SOUND_MIN_SLOWMO);
}

TEST_F(SoundDemoTest, MalformedSoundCommandsAreRefused) {
	const int all = kaSoundWorldLocal::MAX_LOCAL_CHANNELS;
	const std::vector<malformedSound_t> cases = {
		{"no command", [](kaDemoFile &) {}},
		{"unknown command", [](kaDemoFile &d) { d.WriteInt(8); }},
		{"negative command", [](kaDemoFile &d) { d.WriteInt(-1); }},
		{"channel count above 16", [](kaDemoFile &d) { StateHeader(d, 1.0f, 0, 17); }},
		{"negative channel count", [](kaDemoFile &d) { StateHeader(d, 1.0f, 0, -1); }},
		{"state speed above 16", [all](kaDemoFile &d) { StateHeader(d, 16.5f, 0, all); }},
		{"state speed NaN", [all](kaDemoFile &d) { StateHeader(d, std::nanf(""), 0, all); }},
		{"state pause 2", [all](kaDemoFile &d) { StateHeader(d, 1.0f, 2, all); }},
		{"cut state", [](kaDemoFile &d) { d.WriteInt(SCMD_STATE); d.WriteFloat(1.0f); }},
		{"cut state channels",
		 [](kaDemoFile &d) {
			 // Promises four names and holds one. Applied as it is read, it would already have
			 // changed the speed and the pause, so the command has to be read whole before
			 // anything is set.
			 StateHeader(d, 2.0f, 1, 4);
			 d.WriteHashString("a");
		 }},
		{"negative clock", [](kaDemoFile &d) { Clock(d, -5, -1, 0, 0); }},
		{"a channel started after the clock's time", [](kaDemoFile &d) { Clock(d, 100, 3, 101, 0); }},
		{"a negative start", [](kaDemoFile &d) { Clock(d, 100, 3, -1, 0); }},
		{"a looping flag of 2", [](kaDemoFile &d) { Clock(d, 100, 5, 0, 2); }},
		{"cut clock", [](kaDemoFile &d) { d.WriteInt(SCMD_CLOCK); d.WriteInt(100); d.WriteInt(0); }},
		{"NaN speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); d.WriteFloat(std::nanf("")); }},
		{"negative speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); d.WriteFloat(-1.0f); }},
		{"speed 17", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); d.WriteFloat(17.0f); }},
		{"cut speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); }},
		{"pause flag 2", [](kaDemoFile &d) { d.WriteInt(SCMD_PAUSE); d.WriteInt(2); }},
		{"cut pause", [](kaDemoFile &d) { d.WriteInt(SCMD_PAUSE); }},
		{"channel index 16", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(16); d.WriteHashString("x"); }},
		{"negative channel", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(-1); d.WriteHashString("x"); }},
		{"a shader name with a control byte",
		 [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(1); d.WriteHashString("a\nb"); }},
		{"a shader name with a quote",
		 [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(1); d.WriteHashString("a\"b"); }},
		{"a shader name too long",
		 [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(1); d.WriteHashString(std::string(300, 'a').c_str()); }},
		{"cut play", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(3); }},
		{"cut channel", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteShort(3); }},
	};
	for (const malformedSound_t &c : cases) {
		SCOPED_TRACE(c.name);
		WriteFile("demos/badsound.demo", [&](kaDemoFile &demo) {
			demo.WriteInt(RDT_SOUND);
			c.payload(demo);
		});
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/badsound.demo", false, true));
		int token = 0;
		// The token is taken off first, as in ReadAll: ProcessDemoCommand starts at the command
		// itself.
		ASSERT_EQ(demo.ReadInt(token), 4);
		// A new world for each case, so that damage done by one cannot show up in the next.
		kaSoundWorldLocal sound;
		sound.PlayShaderDirectly("kept", 4);
		EXPECT_FALSE(sound.ProcessDemoCommand(&demo));
		EXPECT_EQ(sound.LocalChannel(4).shader, "kept");
		// The bad shader names are aimed at index 1, which is channel 2.
		EXPECT_EQ(sound.LocalChannel(2).shader, "");
		EXPECT_EQ(sound.SlowmoSpeed(), 1.0f);
		EXPECT_FALSE(sound.IsPaused());
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
