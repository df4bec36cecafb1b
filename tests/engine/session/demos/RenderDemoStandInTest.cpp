// The stand-in sound world's demo commands: written into a real demo file, read back, and
// malformed commands refused without harm.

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
#include "sound/SoundWorldStandIn.h"
#include "support/DemoFileFixture.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class RenderDemoStandInTest : public DemoFileFixture {
protected:
	RenderDemoStandInTest() : DemoFileFixture("renderdemostandin") {}

	void SetUp() override {
		DemoFileFixture::SetUp();
		savedRenderWorld = sessLocal.gameRenderWorld;
		savedSoundWorld = sessLocal.gameSoundWorld;
		savedRecording = sessLocal.recordingDemo;
		savedRenderSystem = renderSystem;
		sessLocal.gameRenderWorld = nullptr;
		sessLocal.gameSoundWorld = nullptr;
		sessLocal.recordingDemo = nullptr;
	}

	void TearDown() override {
		sessLocal.gameRenderWorld = savedRenderWorld;
		sessLocal.gameSoundWorld = savedSoundWorld;
		sessLocal.recordingDemo = savedRecording;
		renderSystem = savedRenderSystem;
		DemoFileFixture::TearDown();
	}

	// A cleanly ended file holding what write puts into it.
	void WriteFile(const char *path, const std::function<void(kaDemoFile &)> &write) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		write(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}

	// tokens keeps the stream's order and includes a token whose command was refused; endFrames
	// counts only the render commands that ended a frame.
	struct readBack_t {
		std::vector<int> tokens;
		int endFrames = 0;
		bool soundFailed = false;
	};

	// Plays the stream's tokens into the worlds as the session's player does.
	readBack_t ReadAll(const char *path, kaRenderWorldLocal &world, kaSoundWorldStandIn &sound, renderView_s &view,
	                   int &timeOffset) {
		readBack_t out;
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading(path, false, true));
		int token = 0;
		// Any result but 4 is taken as the end of the stream. Each world must read exactly its own
		// command's bytes, or the next int is no token; that is why a refused command or an
		// unknown token stops the loop.
		while (demo.ReadInt(token) == 4) {
			out.tokens.push_back(token);
			if (token == RDT_RENDER) {
				out.endFrames += world.ProcessDemoCommand(&demo, &view, &timeOffset) ? 1 : 0;
			} else if (token == RDT_SOUND) {
				if (!sound.ProcessDemoCommand(&demo)) {
					out.soundFailed = true;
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
};

// A sound plays and the world is paused before recording starts, so StartWritingDemo has to record
// the whole state first: that is the first of the four leading sound tokens. Channel -1 leaves the
// choice of a channel to the world, and 16 lies just past the last one.
TEST_F(RenderDemoStandInTest, SoundWorldWritesAndReadsBackItsState) {
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("music", -1);
	sound.Pause();
	sound.PlayShaderDirectly("ignored", 16);

	WriteFile("demos/standin.demo", [&](kaDemoFile &demo) {
		sound.StartWritingDemo(&demo);
		sound.PlayShaderDirectly("step", -1);
		sound.SetSlowmoSpeed(0.5f);
		sound.UnPause();
		// A stream without a version is read in the oldest layout: an empty GUI record there is
		// its vertex, index and surface counts.
		demo.WriteInt(RDT_RENDER);
		demo.WriteInt(DC_GUI_MODEL);
		demo.WriteInt(0);
		demo.WriteInt(0);
		demo.WriteInt(0);
		R_WriteDemoEndFrame(&demo);
		// Clears "music" and "step", so that after reading only "late" is left.
		sound.StopAllSounds();
		sound.PlayShaderDirectly("late", 5);
		R_WriteDemoEndFrame(&demo);
		sound.StopWritingDemo();
		// Forgotten streams get nothing more.
		sound.PlayShaderDirectly("after", 1);
	});

	kaRenderWorldLocal reader;
	kaSoundWorldStandIn readSound;
	renderView_s view;
	int timeOffset = 0;
	const readBack_t got = ReadAll("demos/standin.demo", reader, readSound, view, timeOffset);

	// sound state, play, slowmo, unpause, GUI, end, stop, play, end
	EXPECT_EQ(got.tokens, (std::vector<int>{2, 2, 2, 2, 1, 1, 2, 2, 1}));
	EXPECT_FALSE(got.soundFailed);
	// The GUI record is a render command too but ends no frame, so three render tokens give two
	// frames.
	EXPECT_EQ(got.endFrames, 2);
	EXPECT_EQ(readSound.channels[0], "");
	EXPECT_EQ(readSound.channels[5], "late");
	EXPECT_EQ(readSound.channels[1], "");
	EXPECT_EQ(readSound.slowmoSpeed, 0.5f);
	EXPECT_FALSE(readSound.paused);
	EXPECT_EQ(Common().WarningLines(), "");
}

// The writer fills channels 0, 1 and 15, the last index included, while the reader starts with a
// sound on channel 9 that the writer lacks: reading a state must replace the channels, not add to
// them. The single token shows that starting to record writes the state and nothing else.
TEST_F(RenderDemoStandInTest, SoundStateCarriesEveryChannel) {
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("a", 0);
	sound.PlayShaderDirectly("b", -1);
	sound.PlayShaderDirectly("p", 15);
	sound.SetSlowmoSpeed(std::numeric_limits<float>::infinity()); // kept playable: 1
	sound.Pause();
	WriteFile("demos/state.demo", [&](kaDemoFile &demo) { sound.StartWritingDemo(&demo); });

	kaRenderWorldLocal world;
	kaSoundWorldStandIn reader;
	reader.PlayShaderDirectly("stale", 9);
	renderView_s view;
	int offset = 0;
	const readBack_t got = ReadAll("demos/state.demo", world, reader, view, offset);
	EXPECT_EQ(got.tokens, std::vector<int>{RDT_SOUND});
	for (int i = 0; i < kaSoundWorldStandIn::MAX_CHANNELS; i++) {
		EXPECT_EQ(reader.channels[i], sound.channels[i]) << i;
	}
	EXPECT_EQ(reader.channels[1], "b");
	EXPECT_EQ(reader.slowmoSpeed, 1.0f);
	EXPECT_TRUE(reader.paused);
}

// Index 0 gives null even while channel 0 is playing: a channel is no emitter.
TEST_F(RenderDemoStandInTest, StandInSoundWorldHasNoEmittersAndASilentEmitterIsZero) {
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("a", 0);
	EXPECT_EQ(sound.EmitterForIndex(0), nullptr);
	EXPECT_EQ(sound.EmitterForIndex(-1), nullptr);
	kaSoundEmitter emitter;
	EXPECT_EQ(emitter.CurrentAmplitude(), 0.0f);
}

// A payload that writes nothing leaves a file that ends right after the token.
struct malformedSound_t {
	const char *name;
	std::function<void(kaDemoFile &)> payload; // after the sound token
};

// A state command holds the speed, the pause flag, the channel count and then one name per
// channel. The cases either spoil one value or stop before the command is complete. A channel of
// -1 is refused here, although PlayShaderDirectly accepts it.
TEST_F(RenderDemoStandInTest, MalformedSoundCommandsAreRefused) {
	const std::vector<malformedSound_t> cases = {
		{"no command", [](kaDemoFile &) {}},
		{"unknown command", [](kaDemoFile &d) { d.WriteInt(5); }},
		{"channel count above 16",
		 [](kaDemoFile &d) {
			 d.WriteInt(SCMD_STATE);
			 d.WriteFloat(1.0f);
			 d.WriteInt(0);
			 d.WriteInt(17);
		 }},
		{"negative channel count",
		 [](kaDemoFile &d) {
			 d.WriteInt(SCMD_STATE);
			 d.WriteFloat(1.0f);
			 d.WriteInt(0);
			 d.WriteInt(-1);
		 }},
		{"state speed out of range",
		 [](kaDemoFile &d) {
			 // The count of 0 makes the record complete, so the speed is the only reason left to
			 // refuse it.
			 d.WriteInt(SCMD_STATE);
			 d.WriteFloat(16.5f);
			 d.WriteInt(0);
			 d.WriteInt(0);
		 }},
		{"cut state", [](kaDemoFile &d) { d.WriteInt(SCMD_STATE); d.WriteFloat(1.0f); }},
		{"NaN speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); d.WriteFloat(std::nanf("")); }},
		{"negative speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); d.WriteFloat(-1.0f); }},
		{"cut speed", [](kaDemoFile &d) { d.WriteInt(SCMD_SLOWMO); }},
		{"pause flag 2", [](kaDemoFile &d) { d.WriteInt(SCMD_PAUSE); d.WriteInt(2); }},
		{"channel 16", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(16); d.WriteHashString("x"); }},
		{"negative channel", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(-1); d.WriteHashString("x"); }},
		{"cut play", [](kaDemoFile &d) { d.WriteInt(SCMD_PLAY_DIRECT); d.WriteInt(3); }},
		{"cut state channels",
		 [](kaDemoFile &d) {
			 // Speed 2 and the pause flag are valid and come before the names, of which only one
			 // of four is there. They must not take effect before the whole command is read: the
			 // checks below still expect speed 1 and no pause.
			 d.WriteInt(SCMD_STATE);
			 d.WriteFloat(2.0f);
			 d.WriteInt(1);
			 d.WriteInt(4);
			 d.WriteHashString("a");
		 }},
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
		// The token is taken off first, because ProcessDemoCommand starts reading at the command
		// behind it.
		ASSERT_EQ(demo.ReadInt(token), 4);
		kaSoundWorldStandIn sound;
		// Marks a channel to show whether a refused command touched it; the cut play command names
		// this same channel.
		sound.channels[3] = "kept";
		EXPECT_FALSE(sound.ProcessDemoCommand(&demo));
		EXPECT_EQ(sound.channels[3], "kept");
		EXPECT_EQ(sound.slowmoSpeed, 1.0f);
		EXPECT_FALSE(sound.paused);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
