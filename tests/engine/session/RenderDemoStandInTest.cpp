// The stand-in render and sound worlds' demo commands: written into a real demo file, read back,
// and malformed commands refused without harm.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"
#include "lib/dict/Dict.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundWorldStandIn.h"
#include "support/DemoFileFixture.h"
#include "support/FakeRenderSystem.h"
#include "support/PortalGraph.h"

namespace {

// Records render and sound commands into a real demo file, then plays them into fresh worlds and
// compares the resulting state. The fixture clears the session's world and recording pointers
// before a test and restores them afterwards, because the session's own world consults them when
// it writes. Round trips go through WriteFile and then ReadAll, which reads a token and hands the
// stream to the world it belongs to. The malformed tests write a token and a broken payload by
// hand and call ProcessDemoCommand directly, so the refusal, the stream and the untouched state
// can be checked.
class RenderDemoStandInTest : public DemoFileFixture {
protected:
	RenderDemoStandInTest() : DemoFileFixture("renderdemostandin") {}

	void SetUp() override {
		DemoFileFixture::SetUp();
		savedRenderWorld = sessLocal.gameRenderWorld;
		savedSoundWorld = sessLocal.gameSoundWorld;
		savedRecording = sessLocal.recordingDemo;
		// Only saved here; a test that needs a render system installs its own fake.
		savedRenderSystem = renderSystem;
		// With these null, a world made by a test is not the session's world unless the test makes
		// it so, and it then writes to the stream it was given.
		sessLocal.gameRenderWorld = nullptr;
		sessLocal.gameSoundWorld = nullptr;
		sessLocal.recordingDemo = nullptr;
	}

	// A test may leave these pointers aimed at its own locals, which are gone by the time this
	// runs, so the old values go back before the base class cleans up.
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
		// A failed assertion returns from this helper alone; the calling test carries on.
		ASSERT_TRUE(demo.OpenForWriting(path));
		// The stream lives only as long as this function, so nothing may be recorded into it once
		// write has returned.
		write(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}

	// Tokens are kept in the order they were met, endFrames counts render commands that returned
	// true, and soundFailed tells a refused sound command from a stream that simply ended.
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
		// An ASSERT can only be used in a void function, so a failed open is recorded and the read
		// loop below is still entered.
		EXPECT_TRUE(demo.OpenForReading(path, false, true));
		int token = 0;
		// ReadInt returns the number of bytes read, so anything but 4 means the stream is over. A
		// malformed render command closes the stream, which ends this loop too, while a refused
		// sound command needs the break below.
		while (demo.ReadInt(token) == 4) {
			out.tokens.push_back(token);
			if (token == RDT_RENDER) {
				// True means the command ended a frame. False is the normal answer of other
				// commands, so it must not stop the loop.
				out.endFrames += world.ProcessDemoCommand(&demo, &view, &timeOffset) ? 1 : 0;
			} else if (token == RDT_SOUND) {
				if (!sound.ProcessDemoCommand(&demo)) {
					out.soundFailed = true;
					break;
				}
			} else {
				// Without knowing the command there is no way to tell where the next token starts,
				// so reading cannot go on.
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

// RenderScene takes a pointer; binding the view to a reference first lets callers pass a temporary
// such as View(1234), whose address cannot be taken directly.
template <typename World>
void RenderView(World &world, const renderView_s &view) {
	world.RenderScene(&view);
}

renderView_s View(int time) {
	// Clearing the whole struct gives the fields not set below, such as viewID, a fixed value, so
	// two views made for the same time are alike.
	renderView_s view = {};
	view.time = time;
	view.origin.Set(1.5f, -2.0f, 64.0f);
	// Yaw 90: forward is +y, left is -x.
	view.axis = kaMat3(0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
	view.fovX = 90.0f;
	view.fovY = 73.7f;
	return view;
}

// Floats are compared exactly, since a demo has to give back the values it was given. Fields the
// record does not carry, such as viewID, are left to the test that is about them.
void ExpectSameView(const renderView_s &a, const renderView_s &b) {
	EXPECT_EQ(a.time, b.time);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(a.origin[i], b.origin[i]);
		for (int j = 0; j < 3; j++) {
			EXPECT_EQ(a.axis[i][j], b.axis[i][j]) << i << j;
		}
	}
	EXPECT_EQ(a.fovX, b.fovX);
	EXPECT_EQ(a.fovY, b.fovY);
}

TEST_F(RenderDemoStandInTest, WorldsWriteAndReadBackTheirState) {
	kaRenderWorldLocal world;
	world.InitFromMap("maps/demo"); // no compiled world here: the name is still what demos carry
	const std::vector<std::pair<int, int>> chain = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}};
	SetPortalGraph(world, 10, chain);
	// A nonzero state is written when recording starts. Portal 7 below stays at 0, which a map
	// load gives anyway, so just one portal command is expected in the stream.
	world.SetPortalState(3, 2);
	world.SetPortalState(7, 0);
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("music", -1);
	// Paused before recording starts, so the opening state says paused and the later UnPause has
	// something to undo on playback.
	sound.Pause();
	// Channel 15 is the last one, so 16 is out of range and this play must leave no trace.
	sound.PlayShaderDirectly("ignored", 16);

	WriteFile("demos/standin.demo", [&](kaDemoFile &demo) {
		sound.StartWritingDemo(&demo);
		world.StartWritingDemo(&demo);
		// A channel of -1 takes a free one, here 1 because the music holds 0. The demo has to
		// carry the channel that was picked, as the reader refuses a command with -1 in it.
		sound.PlayShaderDirectly("step", -1);
		sound.SetSlowmoSpeed(0.5f);
		sound.UnPause();
		RenderView(world, View(1234));
		RenderView(world, View(1250));
		R_WriteDemoGuiModelStandIn(&demo);
		R_WriteDemoEndFrame(&demo);
		// Empties channels 0 and 1 in the reader as well, so after playback just the sound started
		// next, on channel 5, is left.
		sound.StopAllSounds();
		sound.PlayShaderDirectly("late", 5);
		R_WriteDemoEndFrame(&demo);
		sound.StopWritingDemo();
		world.StopWritingDemo();
		// Forgotten streams get nothing more.
		sound.PlayShaderDirectly("after", 1);
		RenderView(world, View(9999));
	});

	kaRenderWorldLocal reader;
	// The demo carries the map's name and portal states but not the portals themselves, and there
	// is no compiled map to load them from, so the reader gets the same graph by hand. The map
	// load resets the states and keeps this graph.
	SetPortalGraph(reader, 10, chain);
	reader.SetPortalState(9, 4); // cleared by the map load
	kaSoundWorldStandIn readSound;
	renderView_s view;
	// No view uses this time, so the check against 1234 can pass only if playback set the offset.
	int timeOffset = std::numeric_limits<int>::min();
	const readBack_t got = ReadAll("demos/standin.demo", reader, readSound, view, timeOffset);

	// sound state, map, portal 3, play, slowmo, unpause, 2 views, GUI, end, stop, play, end
	EXPECT_EQ(got.tokens, (std::vector<int>{2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 1}));
	EXPECT_FALSE(got.soundFailed);
	EXPECT_EQ(got.endFrames, 2);
	EXPECT_EQ(reader.demoMapName, "maps/demo");
	EXPECT_EQ(reader.GetPortalState(3), 2);
	EXPECT_EQ(reader.GetPortalState(9), 0);
	EXPECT_TRUE(reader.demoViewSeen);
	// Both views were drawn before the first end of frame; the later one replaces the earlier,
	// 1250 over 1234.
	ExpectSameView(view, View(1250));
	EXPECT_EQ(timeOffset, 1234); // only the first view after the map load sets it
	EXPECT_EQ(readSound.channels[0], "");
	EXPECT_EQ(readSound.channels[5], "late");
	EXPECT_EQ(readSound.channels[1], "");
	EXPECT_EQ(readSound.slowmoSpeed, 0.5f);
	EXPECT_FALSE(readSound.paused);
	EXPECT_EQ(Common().WarningLines(), "");
}

// The fields a view carries for the renderer alone stay out of demos: a view that sets them writes
// the record an older view wrote, and reads back with them at their defaults.
TEST_F(RenderDemoStandInTest, RendererOnlyViewFieldsStayOutOfTheViewRecord) {
	renderView_s rich = View(500);
	rich.viewID = -3;
	rich.cramNearPlane = true;
	rich.globalParms[4] = 7.0f;
	rich.useFovTangents = true;
	// Both passes must read back as View(500), the second one although four renderer-only fields
	// were set before writing.
	for (const renderView_s &written : {View(500), rich}) {
		kaRenderWorldLocal world;
		world.InitFromMap("maps/demo");
		WriteFile("demos/view.demo", [&](kaDemoFile &demo) {
			world.StartWritingDemo(&demo);
			world.RenderScene(&written);
			R_WriteDemoEndFrame(&demo);
			world.StopWritingDemo();
		});
		kaRenderWorldLocal reader;
		kaSoundWorldStandIn readSound;
		renderView_s view = {};
		view.viewID = 9; // replaced by what the record holds
		int timeOffset = 0;
		const readBack_t got = ReadAll("demos/view.demo", reader, readSound, view, timeOffset);
		// Map load, view and end of frame; a world without portals adds no portal command.
		EXPECT_EQ(got.tokens, (std::vector<int>{1, 1, 1}));
		EXPECT_EQ(got.endFrames, 1);
		ExpectSameView(view, View(500));
		EXPECT_EQ(view.viewID, 0);
		EXPECT_FALSE(view.cramNearPlane);
		EXPECT_EQ(view.globalParms[4], 0.0f);
		EXPECT_FALSE(view.useFovTangents);
	}
}

TEST_F(RenderDemoStandInTest, SoundStateCarriesEveryChannel) {
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("a", 0);
	sound.PlayShaderDirectly("b", -1);
	// The last channel, so a state record that stops one short would be noticed.
	sound.PlayShaderDirectly("p", 15);
	sound.SetSlowmoSpeed(std::numeric_limits<float>::infinity()); // kept playable: 1
	sound.Pause();
	// Starting the recording is enough to write the whole state, which is why a single sound token
	// is expected below.
	WriteFile("demos/state.demo", [&](kaDemoFile &demo) { sound.StartWritingDemo(&demo); });

	kaRenderWorldLocal world;
	kaSoundWorldStandIn reader;
	// Channel 9 is empty in the recorded world, so the state must clear it here and not just fill
	// the channels that play something.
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

TEST_F(RenderDemoStandInTest, StandInSoundWorldHasNoEmittersAndASilentEmitterIsZero) {
	kaSoundWorldStandIn sound;
	sound.PlayShaderDirectly("a", 0);
	// Index 0 is asked for while channel 0 is playing: a directly played sound does not create an
	// emitter.
	EXPECT_EQ(sound.EmitterForIndex(0), nullptr);
	EXPECT_EQ(sound.EmitterForIndex(-1), nullptr);
	kaSoundEmitter emitter;
	EXPECT_EQ(emitter.CurrentAmplitude(), 0.0f);
}

TEST_F(RenderDemoStandInTest, SessionWorldWritesOnlyWhileTheSessionRecords) {
	kaRenderWorldLocal world;
	world.InitFromMap("maps/second");
	SetPortalGraph(world, 2, {{0, 1}});
	world.SetPortalState(1, 1);
	FakeRenderSystem render;
	renderSystem = &render;
	sessLocal.gameRenderWorld = &world;

	WriteFile("demos/session.demo", [&](kaDemoFile &demo) {
		// The session's world writes into the session's stream only: a stream it was given is not
		// written again while the session holds none.
		world.StartWritingDemo(&demo);
		// The world is the session's but the session records nothing, so this view and the
		// keyframe after it add no tokens, even though the world was handed the stream a moment
		// ago.
		RenderView(world, View(1));
		world.WriteDemoKeyframe(false);
		renderSystem->WriteDemoPics();

		sessLocal.recordingDemo = &demo;
		RenderView(world, View(40));
		// This call and the next together add one map load and one portal state to the stream.
		world.WriteDemoKeyframe(false);
		world.WriteDemoKeyframe(true); // no definitions in a world that draws nothing
		renderSystem->WriteDemoPics();
		renderSystem->WriteDemoEndFrame();
		// The stream is destroyed when WriteFile returns, so the session must let go of it here
		// and not wait for TearDown.
		sessLocal.recordingDemo = nullptr;
	});
	EXPECT_EQ(render.numWriteDemoPics, 2);
	EXPECT_EQ(render.numWriteDemoEndFrames, 1);

	kaRenderWorldLocal reader;
	SetPortalGraph(reader, 2, {{0, 1}});
	kaSoundWorldStandIn sound;
	renderView_s view;
	int offset = 0;
	sessLocal.gameRenderWorld = nullptr;
	const readBack_t got = ReadAll("demos/session.demo", reader, sound, view, offset);
	// map, portal; view, map, portal, GUI model, end
	EXPECT_EQ(got.tokens, (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
	EXPECT_EQ(got.endFrames, 1);
	EXPECT_EQ(view.time, 40);
	EXPECT_EQ(reader.demoMapName, "maps/second");
	EXPECT_EQ(reader.GetPortalState(1), 1);
	// The view at time 1 was never written, so the first view after the opening map load is the
	// one at 40, and it sets the offset.
	EXPECT_EQ(offset, 40);
	// The keyframe's map load came after the view, and clears what a view set.
	EXPECT_FALSE(reader.demoViewSeen);
	EXPECT_EQ(Common().WarningLines(), "");
}

// The warning holds just the part that differs between cases; the loop adds the common text around
// it and compares the whole line.
struct malformedRender_t {
	const char *name;
	std::function<void(kaDemoFile &)> payload; // after the render token
	const char *warning;
	bool cut = false; // the file ends with the payload; else an end of frame follows it
};

TEST_F(RenderDemoStandInTest, MalformedRenderCommandsStopSafely) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Numbers are tried at zero or beyond what is accepted, such as crop widths 0 and 16385 or
	// portals -1 and 65536. Each cut case stops before its last value and must be reported as
	// truncated, not as a bad value.
	const std::vector<malformedRender_t> cases = {
		{"no command", [](kaDemoFile &) {}, "truncated render command", true},
		{"unknown command", [](kaDemoFile &d) { d.WriteInt(11); }, "unknown render command"},
		{"cut crop", [](kaDemoFile &d) { d.WriteInt(DC_CROP_RENDER); d.WriteInt(320); d.WriteInt(240); }, "truncated crop", true},
		{"empty crop", [](kaDemoFile &d) { d.WriteInt(DC_CROP_RENDER); d.WriteInt(0); d.WriteInt(240); d.WriteInt(0); },
		 "crop with an invalid size"},
		{"huge crop", [](kaDemoFile &d) { d.WriteInt(DC_CROP_RENDER); d.WriteInt(16385); d.WriteInt(2); d.WriteInt(0); },
		 "crop with an invalid size"},
		{"uncrop first", [](kaDemoFile &d) { d.WriteInt(DC_UNCROP); }, "uncrop without a crop"},
		{"capture without name", [](kaDemoFile &d) { d.WriteInt(DC_CAPTURE_RENDER); d.WriteHashString(""); },
		 "capture without an image name"},
		{"portal above range", [](kaDemoFile &d) { d.WriteInt(DC_SET_PORTAL_STATE); d.WriteInt(65536); d.WriteInt(1); },
		 "portal out of range"},
		{"negative portal", [](kaDemoFile &d) { d.WriteInt(DC_SET_PORTAL_STATE); d.WriteInt(-1); d.WriteInt(1); },
		 "portal out of range"},
		{"cut portal state", [](kaDemoFile &d) { d.WriteInt(DC_SET_PORTAL_STATE); d.WriteInt(2); }, "truncated portal state", true},
		{"GUI model count", [](kaDemoFile &d) { d.WriteInt(DC_GUI_MODEL); d.WriteInt(1); },
		 "GUI model with an invalid draw count"},
		{"negative GUI model count", [](kaDemoFile &d) { d.WriteInt(DC_GUI_MODEL); d.WriteInt(-5); },
		 "GUI model with an invalid draw count"},
		{"cut GUI model", [](kaDemoFile &d) { d.WriteInt(DC_GUI_MODEL); }, "truncated GUI model", true},
		{"NaN in a view",
		 [nan](kaDemoFile &d) {
			 d.WriteInt(DC_RENDER_VIEW);
			 d.WriteInt(100);
			 for (int i = 0; i < 14; i++) {
				 // Origin, axis and the two angles make 3 + 9 + 2 = 14 floats. The NaN comes after
				 // twelve good ones, so a reader that applied values as it went would have changed
				 // the view already.
				 d.WriteFloat(i == 12 ? nan : 1.0f);
			 }
		 },
		 "view with a non-finite value"},
		{"cut view",
		 [](kaDemoFile &d) {
			 d.WriteInt(DC_RENDER_VIEW);
			 d.WriteInt(100);
			 d.WriteFloat(1.0f);
		 },
		 "truncated view", true},
		{"empty map name", [](kaDemoFile &d) { d.WriteInt(DC_LOAD_MAP); d.WriteHashString(""); },
		 "map load without a map name"},
	};
	for (const malformedRender_t &c : cases) {
		SCOPED_TRACE(c.name);
		WriteFile("demos/bad.demo", [&](kaDemoFile &demo) {
			demo.WriteInt(RDT_RENDER);
			c.payload(demo);
			// With a good end of frame behind the bad command, a reader that merely skipped the
			// command would go on and be caught by the read after the refusal.
			if (!c.cut) {
				demo.WriteInt(RDT_RENDER);
				demo.WriteInt(DC_END_FRAME);
			}
		});
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/bad.demo", false, true));
		int token = 0;
		// ProcessDemoCommand expects the stream to stand just past the token, as ReadAll leaves
		// it.
		ASSERT_EQ(demo.ReadInt(token), 4);
		kaRenderWorldLocal world;
		SetPortalGraph(world, 3, {{0, 1}, {1, 2}});
		// Time 5 and offset -7 occur in none of the payloads, so a value applied by mistake shows
		// up.
		renderView_s view = View(5);
		int offset = -7;
		// The warnings are compared as a whole, so those of the previous case must go first.
		Common().Clear();
		// False alone proves little, since a good command that does not end a frame returns it
		// too; the warning and the closed stream are what show the refusal.
		EXPECT_FALSE(world.ProcessDemoCommand(&demo, &view, &offset));
		EXPECT_EQ(Common().WarningLines(),
		          std::string("Malformed render demo: ") + c.warning + "; playback stopped safely\n");
		// Closed: the end of frame after it is never read, and nothing read was applied.
		EXPECT_NE(demo.ReadInt(token), 4);
		EXPECT_EQ(view.time, 5);
		EXPECT_EQ(offset, -7);
		// Portal 2 exists in this graph and is the one the cut portal state names, so a state
		// applied without its value would be seen here.
		EXPECT_EQ(world.GetPortalState(2), 0);
	}
}

// A demo frame may push the seven crops the render system holds; an eighth stops playback.
TEST_F(RenderDemoStandInTest, AnEighthCropInOneFrameStopsPlaybackSafely) {
	WriteFile("demos/crops.demo", [&](kaDemoFile &demo) {
		for (int i = 0; i < 8; i++) {
			demo.WriteInt(RDT_RENDER);
			demo.WriteInt(DC_CROP_RENDER);
			demo.WriteInt(64);
			demo.WriteInt(64);
			demo.WriteInt(0);
		}
	});
	kaDemoFile demo;
	ASSERT_TRUE(demo.OpenForReading("demos/crops.demo", false, true));
	// One world handles all eight commands, because the number of open crops has to carry over
	// from call to call.
	kaRenderWorldLocal world;
	Common().Clear();
	int token = 0;
	for (int i = 0; i < 7; i++) {
		ASSERT_EQ(demo.ReadInt(token), 4);
		// A crop touches neither the view nor the time offset, so both may be null here.
		EXPECT_FALSE(world.ProcessDemoCommand(&demo, nullptr, nullptr));
		EXPECT_TRUE(demo.IsOpen()) << i;
	}
	ASSERT_EQ(demo.ReadInt(token), 4);
	// Seven crops were accepted with the stream left open; this one fails on the count alone, as
	// its size is the same as theirs.
	EXPECT_FALSE(world.ProcessDemoCommand(&demo, nullptr, nullptr));
	EXPECT_EQ(Common().WarningLines(), "Malformed render demo: too many crops; playback stopped safely\n");
}

// There is no warning to compare, because the sound world reports a refusal through its return
// value.
struct malformedSound_t {
	const char *name;
	std::function<void(kaDemoFile &)> payload; // after the sound token
};

TEST_F(RenderDemoStandInTest, MalformedSoundCommandsAreRefused) {
	// A state record is a speed, a pause flag, a channel count and then one name per channel; a
	// play command is a channel and a name.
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
			 // A negative count must be refused outright, since a loop over the channels would
			 // otherwise just do nothing and the record would pass as an empty state.
			 d.WriteInt(-1);
		 }},
		{"state speed out of range",
		 [](kaDemoFile &d) {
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
			 d.WriteInt(SCMD_STATE);
			 // Speed 2 and pause flag 1 are valid but differ from the defaults, and just one of
			 // four names follows. The record has to be read to its end before any of it is
			 // applied, or the checks on speed and pause fail.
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
		ASSERT_EQ(demo.ReadInt(token), 4);
		kaSoundWorldStandIn sound;
		// Channel 3 is the one the cut play command names and lies within the four channels of the
		// cut state, so a half-read command would overwrite it.
		sound.channels[3] = "kept";
		EXPECT_FALSE(sound.ProcessDemoCommand(&demo));
		EXPECT_EQ(sound.channels[3], "kept");
		EXPECT_EQ(sound.slowmoSpeed, 1.0f);
		EXPECT_FALSE(sound.paused);
	}
}

} // namespace
