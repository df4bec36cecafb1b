// The render world's demo records: written while a demo records, played back into a fresh world,
// checked against independent readers and encoders, and hostile records refused without harm.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/manager/UserInterfaceManagerLocal.h"

#include "effects/EffectsManager.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/dict/Dict.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/Winding.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/demo/DemoJoints.h"
#include "support/DemoFileFixture.h"
#include "support/FakeCommon.h"
#include "support/NamedTestDecl.h"
#include "support/DemoMapModels.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Two areas split by x = 0 with one portal between them; the area models have no surfaces.
const char *const DEMO_RECORDS_TWO_ROOMS = "PROC \"4\" 7\n"
                              "model { \"_area0\" 0 }\nmodel { \"_area1\" 0 }\n"
                              "interAreaPortals { 2 1\n 4 1 0 ( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) ( 0 0 64 )\n}\n"
                              "nodes { 1\n ( 1 0 0 0 ) -2 -1\n}\n";


// Answers every effect lookup with one and the same declaration, whatever name is asked for, and
// every other type with null. Materials still come from the base class, through
// decls.Material(name) in the tests.
class EffectDecls : public NamedMaterialDecls {
public:
	// decl points at its sibling member base, so an EffectDecls must stay where it was built; a
	// copy would still point into the first object.
	EffectDecls() { decl.base = &base; }
	const kaDecl *FindType(declType_t type, const char *, bool, bool) override {
		return type == DECL_EFFECT ? &decl : nullptr;
	}
	NamedTestDecl base{"effects/spark", DECL_EFFECT};
	kaDecl decl;
};

// Effects that keep playing and remember when they were serviced.
class ServiceLog : public moVUZManagerDisabled {
public:
	bool PlayEffect(moRenderEffect *, float) override { return true; }
	// Each call's time is kept in call order, which is how the warm-up test sees both how many
	// services ran and how far apart they were.
	bool ServiceEffect(moRenderEffect *, float time, float) override {
		times.push_back(time);
		return false;
	}
	void SetEffectStopped(moRenderEffect *, bool stopped) override { lastStopped = stopped; }
	std::vector<float> times;
	bool lastStopped = false;
};

// Two lowercase digits a byte, high half first. The loop variable is unsigned char because a
// negative plain char, shifted right, would index before the digits table.
std::string Hex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

std::string Unhex(const std::string &hex) {
	std::string out;
	// Stops while a full pair is left, so an odd last digit is dropped: "0a1" gives the single
	// byte 0x0a. A pair that does not start with a hex digit makes std::stoi throw and fails the
	// test.
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
	}
	return out;
}

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		// Blank lines vanish, so line counts and list comparisons in the tests do not depend on a
		// trailing newline in a tool's output.
		if (!line.empty()) {
			lines.push_back(line);
		}
	}
	return lines;
}

// A pose of count joints whose words move linearly with the frame, except joint 0 which stays.
std::vector<uint32_t> Pose(int count, int frame) {
	std::vector<uint32_t> words(static_cast<size_t>(count) * 12);
	for (int j = 0; j < count; j++) {
		for (int w = 0; w < 12; w++) {
			// Joint 0 word 0 is -3.0 and joint 1 words 0 and 1 are 0.0 and 0.25. Multiples of a
			// quarter are exact in a float, so the bit patterns are the same on every run.
			const float base = 0.25f * static_cast<float>(j * 12 + w) - 3.0f;
			std::memcpy(&words[static_cast<size_t>(j) * 12 + w], &base, 4);
			if (j != 0) {
				// The motion is added to the float's bit pattern as an integer, not to its value.
				// That keeps each step exact: word 0 moves by 100 a frame and word 11 by 1200, so
				// a linear prediction from two frames leaves no remainder.
				words[static_cast<size_t>(j) * 12 + w] += static_cast<uint32_t>(100 * frame * (w + 1));
			}
		}
	}
	return words;
}

// Words go out as unsigned decimal integers, one inner array a frame, so no float formatting can
// change a bit on the way to the Python encoder.
std::string FramesJson(const std::vector<std::vector<uint32_t>> &frames) {
	std::string json = "[";
	for (size_t f = 0; f < frames.size(); f++) {
		json += f ? ",[" : "[";
		for (size_t i = 0; i < frames[f].size(); i++) {
			json += (i ? "," : "") + std::to_string(frames[f][i]);
		}
		json += "]";
	}
	return json + "]";
}

// Holds a writer world already loaded with the two-room map, and swaps the engine's globals for
// test objects while a test runs. Tests record through writer or lay out bytes by hand, then play
// the file into a world of their own.
class RenderDemoRecordsTest : public DemoFileFixture {
protected:
	RenderDemoRecordsTest() : DemoFileFixture("renderdemorecords") {}

	void SetUp() override {
		DemoFileFixture::SetUp();
		std::filesystem::create_directories(save + "maps");
		// The unnamed stream is destroyed at the end of the statement, which flushes and closes
		// the file before the world opens it below.
		std::ofstream(save + "maps/two.proc") << DEMO_RECORDS_TWO_ROOMS;
		std::ofstream(save + "maps/demo.proc") << DEMO_RECORDS_TWO_ROOMS; // the fuzz target's world
		// All globals are saved before the first assertion below, because TearDown runs even when
		// SetUp fails there and would otherwise restore unset values.
		savedVersion = sessLocal.playbackStreamVersion;
		savedWorld = sessLocal.gameRenderWorld;
		savedRecording = sessLocal.recordingDemo;
		savedRenderSystem = renderSystem;
		savedDecls = declManager;
		savedEffects = vuz;
		savedLibFiles = kaLib::fileSystem;
		kaLib::fileSystem = &fsl; // the world's reader opens files through the library's pointer
		sessLocal.gameRenderWorld = nullptr;
		sessLocal.recordingDemo = nullptr;
		sessLocal.playbackStreamVersion = RENDER_DEMO_STREAM_VERSION;
		renderSystem = nullptr;
		declManager = &decls;
		vuz = &effects;
		ASSERT_TRUE(writer.InitFromMap("maps/two"));
		// Drops whatever the map load printed, so that a test comparing the warning text starts
		// from an empty log.
		Common().Clear();
	}

	void TearDown() override {
		// Recording stops and the world is reloaded with an empty name before the globals go back,
		// so whatever it releases is released while the test's declarations and effects are still
		// installed.
		writer.StopWritingDemo();
		writer.InitFromMap("");
		sessLocal.playbackStreamVersion = savedVersion;
		sessLocal.gameRenderWorld = savedWorld;
		sessLocal.recordingDemo = savedRecording;
		renderSystem = savedRenderSystem;
		declManager = savedDecls;
		vuz = savedEffects;
		kaLib::fileSystem = savedLibFiles;
		DemoFileFixture::TearDown();
	}

	// Records what run does to the writer world into path, from the map load on.
	void Record(const char *path, const std::function<void(kaDemoFile &)> &run) {
		// A fatal assertion here only leaves the helper: the calling test goes on and fails again
		// on its later checks.
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		// The version header precedes StartWritingDemo, which writes the map load, because Play
		// must know the stream version before it hands over the first render record.
		demo.WriteInt(RDT_VERSION);
		demo.WriteInt(RENDER_DEMO_STREAM_VERSION);
		writer.StartWritingDemo(&demo);
		run(demo);
		// The writer has to let go of the file before it is closed and before demo, a local, goes
		// out of scope.
		writer.StopWritingDemo();
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}

	void WriteRaw(const char *path, const std::string &bytes) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		demo.Write(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}

	// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. The joint
	// test's exact block sizes rely on the trailer not coming back through Read.
	std::string ReadRaw(const char *path) {
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading(path, false, true));
		std::string bytes;
		char chunk[4096];
		// Loops until Read gives nothing more, so content longer than one chunk is collected
		// whole.
		for (int got; (got = demo.Read(chunk, sizeof(chunk))) > 0;) {
			bytes.append(chunk, static_cast<size_t>(got));
		}
		return bytes;
	}

	struct played_t {
		// Counts the records for which ProcessDemoCommand returned true; a recording with three
		// end-of-frame records gives 3.
		int frames = 0;
		int records = 0;
		bool closed = false; // playback was stopped
	};

	// Feeds every render record to the world as the session does, until the stream ends or stops.
	played_t Play(const char *path, kaRenderWorldLocal &world, renderView_s *view = nullptr, int *offset = nullptr) {
		played_t out;
		kaDemoFile demo;
		EXPECT_TRUE(demo.OpenForReading(path, false, true));
		int token = 0;
		// IsOpen is asked first because ProcessDemoCommand closes the demo on a malformed record,
		// and nothing may be read after that. A result other than 4 is a missing or partial
		// integer, which ends the loop as a normal end of stream.
		while (demo.IsOpen() && demo.ReadInt(token) == 4) {
			if (token == RDT_VERSION) {
				// Read straight into the session's global, where it stays after Play returns. A
				// stream without this header is played with whatever version the test or an
				// earlier playback left there.
				EXPECT_EQ(demo.ReadInt(sessLocal.playbackStreamVersion), 4);
				continue;
			}
			if (token == RDT_SESSION) { // a frame time or a dictionary
				// The token variable is reused for the session command and then for the frame
				// time, whose value is read only to step over it.
				EXPECT_EQ(demo.ReadInt(token), 4);
				if (token == RDS_FRAME_TIME) {
					EXPECT_EQ(demo.ReadInt(token), 4);
				} else {
					kaDict dict;
					demo.ReadDict(dict);
				}
				continue;
			}
			EXPECT_EQ(token, RDT_RENDER);
			out.records++;
			// A null view or offset is passed on as it is; the tests that only care about
			// definitions leave both out.
			out.frames += world.ProcessDemoCommand(&demo, view, offset) ? 1 : 0;
		}
		// Tells a stopped playback from a finished one: reaching the end of the stream leaves the
		// demo open, so this must be read before demo is destroyed.
		out.closed = !demo.IsOpen();
		return out;
	}

	// One printed line a record, from a parser that shares no code with the world. The file must
	// already be closed, since another process opens it by its full path.
	std::vector<std::string> StreamRecords(const char *path) {
		const CommandResult result =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py",
		                  {"--records", save + path});
		EXPECT_EQ(result.status, 0) << result.out;
		return Lines(result.out);
	}

	// Gives one hex line a frame, the block that frame should produce given the frames before it.
	// A non-empty mutate names one way to spoil the output; the hostile cases take the spoiled
	// block from the second line.
	std::vector<std::string> EncodeJoints(const std::vector<std::vector<uint32_t>> &frames, const char *mutate = "") {
		const std::string input = tmpRoot() + "/frames.json";
		// Written and closed within this statement, so the encoder's process finds the complete
		// file on its standard input.
		std::ofstream(input) << FramesJson(frames);
		std::string command = "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/joints.py");
		if (mutate[0] != '\0') {
			command += std::string(" --mutate ") + mutate;
		}
		const CommandResult result = RunCommand(command + " < " + ShellQuote(input));
		EXPECT_EQ(result.status, 0) << result.out;
		return Lines(result.out);
	}

	std::string tmpRoot() const { return save; }

	// An entity with the writer's first area model and the given joints.
	renderEntity_s Entity(std::vector<kaJointMat> &joints) {
		renderEntity_s ent;
		std::memset(&ent, 0, sizeof(ent));
		// The model pointer belongs to writer. The demo carries its name instead, so a playing
		// world ends up with its own area model of that name.
		ent.hModel = writer.FindAreaModel(0);
		ent.axis = mat3_identity;
		ent.origin.Set(-32.0f, 16.0f, 8.0f);
		ent.materialParms[3] = 0.5f;
		ent.entityNumber = 7;
		ent.jointCount = static_cast<int>(joints.size());
		// Borrowed, not copied: the caller's vector must outlive the entity and must not be
		// resized while it is in use. No joints gives a count of 0 and a null pointer.
		ent.jointMats = joints.empty() ? nullptr : joints.data();
		return ent;
	}

	static std::vector<kaJointMat> Joints(const std::vector<uint32_t> &words) {
		std::vector<kaJointMat> joints(words.size() / 12);
		// Copies bits, 12 words or 48 bytes a joint, so later memcmp checks compare exactly what
		// Pose built.
		std::memcpy(joints.data(), words.data(), words.size() * 4);
		return joints;
	}

	// Members are destroyed in reverse order, so the world goes after decls and effects. TearDown
	// empties it earlier, while both still exist.
	kaRenderWorldLocal writer;
	EffectDecls decls;
	ServiceLog effects;
	int savedVersion = 0;
	kaRenderWorld *savedWorld = nullptr;
	kaDemoFile *savedRecording = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
	moVUZManager *savedEffects = nullptr;
	kaFileSystem *savedLibFiles = nullptr;
};

// The joint blocks the world writes are byte for byte what an independent encoder makes of the
// same poses: the repeat, the linear prediction from the second frame on, and a count change.
TEST_F(RenderDemoRecordsTest, JointBlocksMatchAnIndependentEncoder) {
	// Seven frames chosen for their histories: a first frame, an exact repeat, a move with only
	// rest behind it, two moves that continue a line, then a drop from 20 joints to 9 and one more
	// frame at the new count.
	const std::vector<std::vector<uint32_t>> frames = {Pose(20, 0), Pose(20, 0), Pose(20, 1), Pose(20, 2),
	                                                    Pose(20, 3), Pose(9, 4),  Pose(9, 5)};
	std::vector<std::string> blocks;
	for (const std::vector<uint32_t> &words : frames) {
		kaDemoFile demo;
		// The same file is rewritten for each frame and so holds exactly one block. The joint
		// history lives in writer and carries over from file to file.
		ASSERT_TRUE(demo.OpenForWriting("demos/joints.demo"));
		// WriteDemoJoints is not given a file, so demo is made reachable through the session. Both
		// pointers are cleared right after the call because demo lasts for one turn of the loop
		// only.
		sessLocal.recordingDemo = &demo;
		sessLocal.gameRenderWorld = &writer;
		const std::vector<kaJointMat> joints = Joints(words);
		// Index 4 stays the same throughout; another index would have a history of its own and
		// start again without a prediction.
		writer.WriteDemoJoints(4, joints.data(), static_cast<int>(joints.size()));
		sessLocal.recordingDemo = nullptr;
		sessLocal.gameRenderWorld = nullptr;
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
		blocks.push_back(Hex(ReadRaw("demos/joints.demo")));
	}
	EXPECT_EQ(blocks, EncodeJoints(frames));

	// The repeat: an all-zero mask of three bytes and the checksum of the unchanged words.
	const std::string repeat = Unhex(blocks[1]);
	// One byte of record kind, four of payload length, a mask with one bit for each of 20 joints
	// rounded up to 3 bytes, and a four-byte checksum: 12 in all.
	ASSERT_EQ(repeat.size(), 1u + 4 + 3 + 4);
	// Kind 1, length 3 in little-endian order, then the empty mask. The explicit length 8 is
	// needed because the literal contains zero bytes and would otherwise end after the second
	// byte.
	EXPECT_EQ(repeat.substr(0, 8), std::string("\x01\x03\x00\x00\x00\x00\x00\x00", 8));
	uint32_t checksum = 0;
	std::memcpy(&checksum, repeat.data() + 8, 4);
	// 240 is 20 joints of 12 words. frames[0] serves for the repeat because frames[1] holds the
	// same words.
	EXPECT_EQ(checksum, R_DemoJointChecksum(frames[0].data(), 240));
	// Linear motion predicted from two frames costs one byte a word; from one it costs more.
	EXPECT_EQ(Unhex(blocks[3]).size(), 1u + 4 + 3 + 19 * 12 + 4);
	EXPECT_EQ(Unhex(blocks[4]).size(), Unhex(blocks[3]).size());
	// Block 2 has two equal poses behind it, so the prediction is no motion and the remainders run
	// from 100 to 1200. Block 3 predicts 2 * 100 - 0 = 200 for word 0, which is exactly where it
	// is.
	EXPECT_GT(Unhex(blocks[2]).size(), Unhex(blocks[3]).size());
	EXPECT_EQ(Unhex(blocks[5])[0], '\0'); // the new count goes out raw
}

// A recording of the two-room world plays back into a fresh world as the same definitions and
// views, and the stream reads the same with the independent parser.
TEST_F(RenderDemoRecordsTest, RecordedDefinitionsAndViewsPlayBackTheSame) {
	std::vector<kaJointMat> joints = Joints(Pose(3, 0));
	// Given a size and time unlike the main views, and attached in frame 1 only, so the last frame
	// must clear it again in the playing world.
	renderView_s remote;
	remote.width = 256;
	remote.height = 128;
	remote.time = 77;
	remote.origin.Set(1, 2, 3);
	renderLight_s light;
	std::memset(&light, 0, sizeof(light));
	light.axis = mat3_identity;
	light.origin.Set(-20.0f, 10.0f, 30.0f);
	light.lightRadius.Set(100.0f, 100.0f, 100.0f);
	light.isPointLight = true;
	light.materialParms[0] = 1.0f;
	light.detailLevel = 3.5f;
	renderView_s views[3];
	Record("demos/round.demo", [&](kaDemoFile &demo) {
		writer.SetPortalState(1, 3);
		for (int frame = 0; frame < 3; frame++) {
			const std::vector<kaJointMat> pose = Joints(Pose(3, frame));
			joints = pose;
			renderEntity_s ent = Entity(joints);
			ent.remoteView = frame == 1 ? &remote : nullptr;
			// Index 40 lies far beyond the entities the small map brings, so the playing world has
			// to grow its table to take it.
			writer.WriteRenderEntity(40, &ent);
			writer.WriteRenderLight(2, &light);
			views[frame].time = 1000 + 16 * frame;
			views[frame].origin.Set(static_cast<float>(frame), -8.0f, 40.0f);
			views[frame].fovX = 90.0f;
			views[frame].fovY = 70.0f + static_cast<float>(frame);
			writer.WriteRenderView(&views[frame]);
			// The frame time is a session record that stands just before the end of frame. The
			// parser prints it after the end-frame line, as "frame 1 duration=16000 gui=0" for the
			// first.
			demo.WriteInt(RDT_SESSION);
			demo.WriteInt(RDS_FRAME_TIME);
			demo.WriteInt(16000);
			R_WriteDemoEndFrame(&demo);
		}
		writer.WriteFreeLight(2);
	});

	kaRenderWorldLocal reader;
	renderView_s view;
	// A value that cannot pass the check below if playback leaves it alone: with a clock that is
	// not negative, 12345 plus the clock is already above the 6000 allowed.
	int offset = 12345;
	const played_t played = Play("demos/round.demo", reader, &view, &offset);
	EXPECT_FALSE(played.closed);
	EXPECT_EQ(played.frames, 3);
	EXPECT_EQ(Common().WarningLines(), "");
	EXPECT_EQ(reader.GetPortalState(1), 3);
	EXPECT_EQ(view.time, views[2].time);
	EXPECT_EQ(view.origin, views[2].origin);
	EXPECT_EQ(view.fovY, views[2].fovY);
	// No width was set on the views, so this is the default of renderView_s carried through the
	// stream; the remote view's 256 must not leak into it.
	EXPECT_EQ(view.width, 640);
	// The offset comes from the first view after the map load only.
	EXPECT_NEAR(offset + Sys_Milliseconds(), 1000, 5000);
	// Fatal, because the next line indexes slot 40.
	ASSERT_GT(reader.entityDefs.Num(), 40);
	const kaRenderEntityLocal *def = reader.entityDefs[40];
	ASSERT_NE(def, nullptr);
	// The pointer must be the reader's own area model, which shows that the name in the record was
	// looked up in the world being played into.
	EXPECT_EQ(def->parms.hModel, reader.FindAreaModel(0));
	EXPECT_EQ(def->parms.origin, kaVec3(-32.0f, 16.0f, 8.0f));
	EXPECT_EQ(def->parms.entityNumber, 7);
	EXPECT_EQ(def->parms.materialParms[3], 0.5f);
	EXPECT_EQ(def->parms.remoteView, nullptr); // present in frame 1 only
	ASSERT_EQ(def->parms.jointCount, 3);
	EXPECT_EQ(std::memcmp(def->parms.jointMats, Pose(3, 2).data(), 3 * 48), 0);
	// Freeing may shorten the table or leave an empty slot; either counts as gone. The free record
	// follows the last end of frame and is still played.
	EXPECT_TRUE(reader.lightDefs.Num() < 3 || reader.lightDefs[2] == nullptr);

	// The joint record kind is appended later: 0 for the raw block of frame 0, 1 for the two
	// predicted ones.
	const std::string entityLine = "entity 40 model=_area0 joints=3 kind=";
	const std::string lightLine = "light 2 material=NULL origin=-20,10,30";
	// The 15 render commands are the map load, the portal, four for each of three frames (entity,
	// light, view, end of frame) and the freed light: 1 + 1 + 12 + 1.
	EXPECT_EQ(StreamRecords("demos/round.demo"),
	          (std::vector<std::string>{"version 14", "loadmap 14 360 232 maps/two", "portal 1 3", entityLine + "0", lightLine,
	                                    "view 1000 0 0 0 640 480 90 70 origin=0,-8,40 axis=1,0,0,0,1,0,0,0,1", "end-frame",
	                                    "frame 1 duration=16000 gui=0", entityLine + "1", lightLine,
	                                    "view 1016 0 0 0 640 480 90 71 origin=1,-8,40 axis=1,0,0,0,1,0,0,0,1", "end-frame",
	                                    "frame 2 duration=16000 gui=0", entityLine + "1", lightLine,
	                                    "view 1032 0 0 0 640 480 90 72 origin=2,-8,40 axis=1,0,0,0,1,0,0,0,1", "end-frame",
	                                    "frame 3 duration=16000 gui=0", "free-light 2", "trailer ",
	                                    "render-commands 15", "sound-commands 0"}));
}

// Hand-written records in the stream's layout, independent of the world's writer.
struct Stream {
	// Borrowed, so the demo must outlive the Stream. The methods return the Stream itself, which
	// lets a record be written as one chain whose calls run left to right in stream order.
	kaDemoFile &d;
	Stream &Int(int v) {
		d.WriteInt(v);
		return *this;
	}
	Stream &Float(float v) {
		d.WriteFloat(v);
		return *this;
	}
	Stream &Bool(bool v) {
		d.WriteBool(v);
		return *this;
	}
	Stream &Floats(int n, float v = 0.0f) {
		for (int i = 0; i < n; i++) {
			d.WriteFloat(v);
		}
		return *this;
	}
	Stream &Bytes(const std::string &b) {
		// Raw bytes with no length in front, so the caller decides where a field or a whole file
		// breaks off.
		d.Write(b.data(), static_cast<int>(b.size()));
		return *this;
	}
	Stream &Render(int command) { return Int(RDT_RENDER).Int(command); }
	Stream &LoadMap(const char *name, int version = 14) {
		Render(DC_LOADMAP).Int(version).Int(360).Int(232);
		// The name occupies a fixed 256 bytes whatever its length. The array starts zeroed and at
		// most 255 characters are copied, so a terminator is left.
		char chars[256] = {};
		std::strncpy(chars, name, 255);
		d.Write(chars, 256);
		return *this;
	}
	// View data: id, rectangle, fields of view, origin, axis, two bools, two chars, time, parms,
	// no override material.
	Stream &View(int width, int height) {
		Int(0).Int(0).Int(0).Int(width).Int(height).Float(90).Float(90).Floats(3).Floats(9, 1.0f);
		Bool(false).Bool(false).Bytes(std::string(2, '\0')).Int(1000).Floats(12).Bool(false);
		return *this;
	}
	// Version-14 entity data up to its joint block: model "_area0", jointCount joints.
	Stream &EntityHead(int index, int jointCount, bool model = true) {
		// A complete record is this head, then a joint block when jointCount is not 0, then a
		// tail. With two joints that reads EntityHead(0, 2).Bytes(block).EntityTail().
		Render(DC_UPDATE_ENTITYDEF).Int(index).Bool(model).Int(0).Int(0).Floats(6).Bool(false).Bool(false);
		Int(0).Int(0).Int(0).Int(0).Floats(3).Floats(9, 1.0f).Bool(false).Bool(false).Bool(false).Int(0).Floats(12);
		Floats(12).Float(0).Int(0).Floats(4).Int(0).Bool(false).Bool(false).Bool(false).Bool(false);
		Int(jointCount).Float(0).Bool(false).Bool(false).Bool(false).Int(0);
		// The name comes last, after all the fixed fields, although the flag announcing it is near
		// the front; with the flag false nothing may be written here.
		if (model) {
			d.WriteHashString("_area0");
		}
		return *this;
	}
	// The last two flags say that no decals and no overlay follow, the same places where
	// EntityTailWith puts its bodies.
	Stream &EntityTail() { return Int(0).Float(0).Int(0).Int(0).Bool(false).Bool(false).Bool(false); }
	// The tail with a decal chain or an overlay record body, as given.
	Stream &EntityTailWith(const std::string &decals, const std::string &overlay) {
		Int(0).Float(0).Int(0).Int(0).Bool(false);
		// An empty string writes a false flag and no bytes, so one call covers all four
		// combinations of decals and overlay.
		Bool(!decals.empty()).Bytes(decals);
		return Bool(!overlay.empty()).Bytes(overlay);
	}
	// Only the command and index. The caller adds the fields, or leaves some out to cut the record
	// short.
	Stream &LightHead(int index) { return Render(DC_UPDATE_LIGHTDEF).Int(index); }
	Stream &EffectHead(int index) { return Render(DC_UPDATE_EFFECTDEF).Int(index); }
	Stream &EndFrame() { return Render(DC_END_FRAME); }
};

// reason is the middle part of the expected warning; the loop adds the fixed text around it and
// compares the whole log.
struct hostile_t {
	const char *name;
	std::function<void(Stream &)> records; // after a valid map load
	std::string reason;
	bool cut = false; // the file ends with the records; else an end of frame follows them
};

// Each hostile record ends playback with its reason, the demo closed, and leaves the world as the
// records before it made it.
TEST_F(RenderDemoRecordsTest, HostileRecordsStopPlaybackSafely) {
	const std::vector<std::vector<uint32_t>> frames = {Pose(2, 0), Pose(2, 1)};
	const std::vector<std::string> good = EncodeJoints(frames);
	// Builds a case of two updates to entity 0: a good raw block, then a spoiled prediction. The
	// first gives the reader the history it needs, so the failure can only come from the second.
	auto jointCase = [&](const char *mutate) {
		const std::string bad = Unhex(EncodeJoints(frames, mutate)[1]);
		const std::string raw = Unhex(good[0]);
		// Captures both strings by value because the returned function is kept in cases and runs
		// after these locals are gone.
		return [raw, bad](Stream &s) {
			s.EntityHead(0, 2).Bytes(raw).EntityTail();
			s.EntityHead(0, 2).Bytes(bad).EntityTail();
		};
	};
	const std::vector<hostile_t> cases = {
	    {"no command", [](Stream &s) { s.Int(RDT_RENDER); }, "truncated render command", true},
	    {"cut index", [](Stream &s) { s.Render(DC_DELETE_LIGHTDEF); }, "truncated integer payload", true},
	    {"cut light axis", [](Stream &s) { s.LightHead(0).Floats(2); }, "truncated matrix payload", true},
	    {"cut light origin", [](Stream &s) { s.LightHead(0).Floats(9).Floats(1); }, "truncated vector payload", true},
	    {"cut effect", [](Stream &s) { s.EffectHead(0).Int(5000); }, "truncated floating-point payload", true},
	    {"cut entity", [](Stream &s) { s.Render(DC_UPDATE_ENTITYDEF).Int(0); }, "truncated boolean payload", true},
	    {"cut map name", [](Stream &s) { s.Render(DC_LOADMAP).Int(14).Int(360).Int(232).Bytes("maps/two"); },
	     "truncated byte payload", true},
	    {"light 10001", [](Stream &s) { s.LightHead(10001); }, "light index 10001 is out of range"},
	    {"light -1", [](Stream &s) { s.LightHead(-1); }, "light index -1 is out of range"},
	    {"entity -1", [](Stream &s) { s.Render(DC_UPDATE_ENTITYDEF).Int(-1); }, "entity index -1 is out of range"},
	    {"effect -1", [](Stream &s) { s.EffectHead(-1); }, "effect index -1 is out of range"},
	    {"joint count 65537", [](Stream &s) { s.EntityHead(0, 65537); }, "entity joint count 65537 is out of range"},
	    {"no model", [](Stream &s) { s.EntityHead(0, 0, false).EntityTail(); }, "entity update has no replayable model"},
	    {"joints never recorded", [&](Stream &s) { s.EntityHead(0, 2).Bytes(Unhex(good[1])).EntityTail(); },
	     "entity 0 predicts joints it never recorded"},
	    {"joint kind 2", jointCase("kind2"), "unknown joint record 2"},
	    {"residual past the payload", jointCase("past"), "malformed joint residual"},
	    {"fifth residual byte 16", jointCase("fifth"), "malformed joint residual"},
	    {"trailing joint bytes", jointCase("trailing"), "joint payload has trailing bytes"},
	    {"joint checksum", jointCase("checksum"), "entity 0 joints do not match their checksum"},
	    {"joint payload short", jointCase("short"), "joint payload of 0 bytes is out of range"},
	    {"joint payload long", jointCase("long"), "joint payload of 122 bytes is out of range"},
	    {"cut joints", [&](Stream &s) { s.EntityHead(0, 2).Bytes(Unhex(good[0]).substr(0, 50)); },
	     "truncated joint payload", true},
	    {"GUI 65536:0", [](Stream &s) { s.Render(DC_GUI_SURFACE).Int(65536).Int(0); },
	     "in-world GUI 65536:0 is out of range"},
	    {"portal 2", [](Stream &s) { s.Render(DC_SET_PORTAL_STATE).Int(2).Int(1); }, "portal 2 is out of range"},
	    {"view width 0", [](Stream &s) { s.Render(DC_RENDERVIEW).View(0, 480); }, "invalid render view size 0 x 480"},
	    {"remote view 40000 high",
	     [](Stream &s) {
		     // The same field order as EntityHead, spelled out because that helper always writes
		     // the last flag as false and so cannot carry a remote view.
		     s.Render(DC_UPDATE_ENTITYDEF).Int(0).Bool(true).Int(0).Int(0).Floats(6).Bool(false).Bool(false);
		     s.Int(0).Int(0).Int(0).Int(0).Floats(12).Bool(false).Bool(false).Bool(false).Int(0).Floats(12);
		     // The last flag announces the remote view, which has to follow at once. Its width is
		     // valid, so the height alone is refused.
		     s.Floats(12).Float(0).Int(0).Floats(4).Int(0).Bool(false).Bool(false).Bool(false).Bool(true);
		     s.View(64, 40000);
	     },
	     "invalid render view size 64 x 40000"},
	    {"map above the search path", [](Stream &s) { s.LoadMap("../../x"); }, "map '../../x' could not be loaded"},
	    {"absolute map", [](Stream &s) { s.LoadMap("/etc/x"); }, "map '/etc/x' could not be loaded"},
	    {"internal version 3", [](Stream &s) { s.LoadMap("maps/two", 3); }, "unsupported internal version 3"},
	    {"internal version 15", [](Stream &s) { s.LoadMap("maps/two", 15); }, "unsupported internal version 15"},
	    {"crop width 0", [](Stream &s) { s.Render(DC_CROP_RENDER).Int(0).Int(480).Int(0); },
	     "invalid crop size 0 x 480"},
	    {"command 13", [](Stream &s) { s.Render(13); }, "invalid render command 13"},
	    {"command 0", [](Stream &s) { s.Render(0); }, "invalid render command 0"},
	    {"command 19", [](Stream &s) { s.Render(19); }, "invalid render command 19"},
	};
	for (const hostile_t &c : cases) {
		SCOPED_TRACE(c.name);
		{
			// The inner scope ends the writing demo before Play opens the same path for reading.
			kaDemoFile demo;
			ASSERT_TRUE(demo.OpenForWriting("demos/hostile.demo"));
			Stream s{demo};
			// No version header is written, so these streams are read with the version SetUp put
			// into the session.
			s.LoadMap("maps/two");
			c.records(s);
			// A cut record must be the last thing in the file. With an end of frame behind it, the
			// reader would take those integers for the missing payload: a deleted light would get
			// RDT_RENDER as its index.
			if (!c.cut) {
				s.EndFrame();
			}
			ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
		}
		kaRenderWorldLocal reader;
		renderView_s view;
		// A marker that no record contains, to show that a refused view record does not reach the
		// caller's view.
		view.time = -5;
		Common().Clear();
		const played_t played = Play("demos/hostile.demo", reader, &view);
		EXPECT_TRUE(played.closed);
		// The end of frame after the bad record must not count, which shows that playback stopped
		// at the record and did not skip over it.
		EXPECT_EQ(played.frames, 0);
		// The whole log is compared, so a second warning for the same record would also fail.
		EXPECT_EQ(Common().WarningLines(), "Malformed render demo: " + c.reason + "; playback stopped safely\n");
		EXPECT_EQ(view.time, -5);
		EXPECT_EQ(reader.lightDefs.Num(), 0);
		EXPECT_EQ(reader.effectDefs.Num(), 0);
		EXPECT_EQ(reader.GetPortalState(1), 0);
		// Only the raw joint record before a spoiled one reached the world.
		if (reader.entityDefs.Num() > 2 && reader.entityDefs[0] != nullptr &&
		    reader.entityDefs[0]->parms.jointCount == 2) {
			EXPECT_EQ(std::memcmp(reader.entityDefs[0]->parms.jointMats, frames[0].data(), 96), 0);
		}
	}
}

// The stream version decides the record forms: in-world GUIs from 11, per-joint histories from 13.
TEST_F(RenderDemoRecordsTest, StreamVersionsDecideWhatIsRead) {
	{
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/gui.demo"));
		Stream s{demo};
		// Command 11 carries no payload here and is passed over: the warning at version 10 names
		// the GUI record behind it. The GUI surface is for entity 5, GUI 1.
		s.Render(11).Render(DC_GUI_SURFACE).Int(5).Int(1).Int(0).EndFrame();
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	// The file has no version header, so setting the session's value is what lets one file be read
	// under two versions.
	sessLocal.playbackStreamVersion = 10;
	kaRenderWorldLocal old;
	EXPECT_TRUE(Play("demos/gui.demo", old).closed);
	EXPECT_EQ(Common().WarningLines(),
	          "Malformed render demo: in-world GUI record before render demo v11; playback stopped safely\n");
	Common().Clear();
	sessLocal.playbackStreamVersion = 11;
	kaRenderWorldLocal current;
	const played_t played = Play("demos/gui.demo", current);
	EXPECT_FALSE(played.closed);
	EXPECT_EQ(played.frames, 1);
	// Shows that a recorded surface can be looked up even though the record had little in it; the
	// next two lookups, for another GUI and for a negative entity, give null.
	EXPECT_NE(current.DemoGuiSurface(5, 1), nullptr);
	EXPECT_EQ(current.DemoGuiSurface(5, 2), nullptr);
	EXPECT_EQ(current.DemoGuiSurface(-1, 0), nullptr);
	EXPECT_EQ(Common().WarningLines(), "");

	// Joint 1 rests in frame 2: from version 13 it keeps both its frames, in 12 the frames swap whole,
	// so a version-12 reader predicts it from the wrong words and the checksum catches it.
	std::vector<std::vector<uint32_t>> frames = {Pose(2, 0), Pose(2, 1), Pose(2, 2), Pose(2, 3)};
	// Words 12 to 23 are joint 1. Taking word 0 of it as an offset from its base, the frames read
	// 0, 100, 100, 300.
	for (int w = 12; w < 24; w++) {
		frames[2][w] = frames[1][w];
	}
	// For frame 3 the encoder predicts 2 * 100 - 0 = 200 and writes a remainder of 100. A reader
	// that swapped whole frames holds 100 and 100, predicts 100 and arrives at 200 instead of 300.
	const std::vector<std::string> blocks = EncodeJoints(frames);
	{
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/history.demo"));
		Stream s{demo};
		s.LoadMap("maps/two");
		// All four updates go to one entity within a single frame, so the history advances with
		// each record and not with the end of frame.
		for (const std::string &block : blocks) {
			s.EntityHead(0, 2).Bytes(Unhex(block)).EntityTail();
		}
		s.EndFrame();
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	sessLocal.playbackStreamVersion = 13;
	kaRenderWorldLocal v13;
	EXPECT_EQ(Play("demos/history.demo", v13).frames, 1);
	ASSERT_NE(v13.entityDefs[0], nullptr);
	EXPECT_EQ(std::memcmp(v13.entityDefs[0]->parms.jointMats, frames[3].data(), 96), 0);
	sessLocal.playbackStreamVersion = 12;
	kaRenderWorldLocal v12;
	Common().Clear();
	EXPECT_TRUE(Play("demos/history.demo", v12).closed);
	EXPECT_EQ(Common().WarningLines(),
	          "Malformed render demo: entity 0 joints do not match their checksum; playback stopped safely\n");
}

// An unchanged in-world GUI is not written again; freeing its entity forgets what was written.
TEST_F(RenderDemoRecordsTest, GuiSurfacesAreWrittenWhenTheyChange) {
	std::vector<kaJointMat> none;
	Record("demos/guis.demo", [&](kaDemoFile &) {
		renderEntity_s ent = Entity(none);
		const int handle = writer.AddEntityDef(&ent);
		// The configuration is global, so it is copied whole here and put back before the
		// recording ends.
		const glDeviceConfig_s savedConfig = glConfig;
		glConfig.isInitialized = true;
		kaMaterial material;
		kaGuiModel model;
		model.Clear();
		model.DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, &material);
		writer.WriteGuiSurface(handle, 1, &model);
		writer.WriteGuiSurface(handle, 1, &model);
		writer.WriteGuiSurface(handle, 3, &model); // no such GUI
		// An entity index too large for the stream, where playback refuses 65536 as well, must be
		// dropped by the writer.
		writer.WriteGuiSurface(65536, 0, &model);
		model.DrawStretchPic(5, 5, 10, 10, 0, 0, 1, 1, &material);
		writer.WriteGuiSurface(handle, 1, &model);
		writer.FreeEntityDef(handle);
		// The same content as the write before, but the entity has been freed in between, so it is
		// written once more.
		writer.WriteGuiSurface(handle, 1, &model);
		glConfig = savedConfig;
	});
	int surfaces = 0;
	for (const std::string &line : StreamRecords("demos/guis.demo")) {
		// rfind with position 0 matches only at the start of the line, which makes it a prefix
		// test.
		surfaces += line.rfind("gui-surface ", 0) == 0 ? 1 : 0;
	}
	// Of seven steps three write: the first surface, the changed one, and the one after the entity
	// was freed. The repeat, the missing GUI and the index 65536 add nothing.
	EXPECT_EQ(surfaces, 3);
}

// A definition written to the demo is freed there before its changed form goes out, and a full
// keyframe writes every written definition again.
TEST_F(RenderDemoRecordsTest, ChangedDefinitionsAreFreedBeforeTheyAreWrittenAgain) {
	std::vector<kaJointMat> none;
	Record("demos/defs.demo", [&](kaDemoFile &) {
		renderEntity_s ent = Entity(none);
		const int handle = writer.AddEntityDef(&ent);
		renderLight_s light;
		std::memset(&light, 0, sizeof(light));
		light.axis = mat3_identity;
		light.lightRadius.Set(50, 50, 50);
		light.isPointLight = true;
		const int lightHandle = writer.AddLightDef(&light);
		writer.entityDefs[handle]->archived = true; // as the view that showed them left them
		writer.lightDefs[lightHandle]->archived = true;
		// Writes the entity and the light in full, which gives the two definition lines of the
		// expected list.
		writer.WriteDemoKeyframe(true);
		ent.origin.x += 1.0f;
		// Because the entity is marked as archived, the update writes a free record and clears the
		// mark. The new form is not written here; it does not appear in the expected list either.
		writer.UpdateEntityDef(handle, &ent);
		light.origin.x += 1.0f;
		writer.UpdateLightDef(lightHandle, &light);
		writer.FreeLightDef(lightHandle); // no longer in the demo: nothing to free there
		EXPECT_FALSE(writer.entityDefs[handle]->archived);
	});
	// Five render commands: the map load, two definitions and two frees. A second "free-light 0"
	// would mean that FreeLightDef ignored the mark cleared by the update before it.
	EXPECT_EQ(StreamRecords("demos/defs.demo"),
	          (std::vector<std::string>{"version 14", "loadmap 14 360 232 maps/two", "entity 2 model=_area0 joints=0",
	                                    "light 0 material=NULL origin=0,0,0", "free-entity 2", "free-light 0",
	                                    "trailer ", "render-commands 5", "sound-commands 0"}));
}

// The fuzz target's seeds play whole into its world: each reaches every frame without a warning.
TEST_F(RenderDemoRecordsTest, FuzzSeedsPlayWhole) {
	const std::string corpus = std::string(VELMOR_SOURCE_DIR) + "/fuzz/corpus/render_demo_playback/";
	for (const auto &[seed, frames] : std::vector<std::pair<std::string, int>>{
	         {"recording_v14", 5}, {"marks_v14", 3}, {"legacy_v10", 2}, {"legacy_v5", 2}}) {
		SCOPED_TRACE(seed);
		std::filesystem::copy_file(corpus + seed, save + "demos/seed.demo",
		                           std::filesystem::copy_options::overwrite_existing);
		// The GUIs of the played entities are the world's: kept across their updates, freed with it.
		const int guisBefore = uiManagerLocal.Allocations().Num();
		{
			kaRenderWorldLocal reader;
			Common().Clear();
			const played_t played = Play("demos/seed.demo", reader);
			EXPECT_FALSE(played.closed);
			EXPECT_EQ(played.frames, frames);
			EXPECT_EQ(Common().WarningLines(), "");
			// At most three GUIs an entity. A world that allocated new ones on each update would
			// go past this bound as the frames add up.
			EXPECT_LE(uiManagerLocal.Allocations().Num() - guisBefore, 3 * reader.entityDefs.Num());
		}
		EXPECT_EQ(uiManagerLocal.Allocations().Num(), guisBefore);
	}
}

// An effect first seen long after its start is run up to the record's time in quarter seconds,
// from its start or from 12 s before the record, whichever is later.
TEST_F(RenderDemoRecordsTest, LateEffectsAreWarmedUpFromTheirStart) {
	struct warm_t {
		float start;
		int recordMS;
		float firstWarm;
		size_t calls; // warm-up services plus the record's own
	};
	// First case: 15 - 12 = 3 is before the start at 10, so 5 s from 10 give 20 steps. Second: 30
	// - 12 = 18 is after the start at 0, so 12 s give 48. Third: only 0.2 s have passed, less than
	// one step. Each adds the record's own service.
	for (const warm_t &c : {warm_t{10.0f, 15000, 10.0f, 20 + 1}, warm_t{0.0f, 30000, 18.0f, 48 + 1},
	                        warm_t{4.0f, 4200, 4.2f, 1}}) {
		SCOPED_TRACE(c.start);
		{
			kaDemoFile demo;
			ASSERT_TRUE(demo.OpenForWriting("demos/effect.demo"));
			Stream s{demo};
			s.EffectHead(3).Int(c.recordMS).Float(c.start).Int(0).Int(0).Int(0).Floats(19);
			s.Bool(false).Bool(false).Bool(false).Bool(false).Int(0).Float(0).Int(9).Floats(12);
			s.Bool(false).Bool(true); // running, with its declaration
			// The name is read from the stream, but EffectDecls would answer any other name with
			// the same declaration.
			demo.WriteHashString("effects/spark");
			s.EndFrame();
			ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
		}
		effects.times.clear();
		// Starts from the opposite of what is expected, so the later check passes only if playback
		// really called SetEffectStopped with false.
		effects.lastStopped = true;
		kaRenderWorldLocal reader;
		EXPECT_EQ(Play("demos/effect.demo", reader).frames, 1);
		EXPECT_EQ(Common().WarningLines(), "");
		ASSERT_EQ(effects.times.size(), c.calls);
		// With a single call there was no warm-up, and the first time is already the record's own.
		EXPECT_NEAR(effects.times.front(), c.calls > 1 ? c.firstWarm : c.recordMS * 0.001f, 1e-3f);
		// Leaves out the step to the last entry, which is the record's own service and is checked
		// by itself below. Writing the bound as i + 1 also keeps it right for a list of one.
		for (size_t i = 1; i + 1 < effects.times.size(); i++) {
			EXPECT_NEAR(effects.times[i] - effects.times[i - 1], 0.25f, 1e-3f);
		}
		EXPECT_NEAR(effects.times.back(), c.recordMS * 0.001f, 1e-3f);
		EXPECT_FALSE(effects.lastStopped);
		reader.FreeDefs();
	}
}

// The decal and overlay lines the independent reader prints for a stream.
std::vector<std::string> MarkLines(const std::vector<std::string> &lines) {
	std::vector<std::string> out;
	for (const std::string &line : lines) {
		// "decal " has its space but "overlay" does not, so that lines such as "overlay-surface
		// ..." are kept along with the overlay's own.
		if (line.rfind("decal ", 0) == 0 || line.rfind("overlay", 0) == 0) {
			out.push_back(line);
		}
	}
	return out;
}

// Compares counts with fatal checks before it indexes, so a mismatch ends the helper and not in a
// read past the shorter list. Two null overlays count as equal.
void ExpectSameOverlay(const kaRenderModelOverlay *a, const kaRenderModelOverlay *b) {
	ASSERT_EQ(a == nullptr, b == nullptr);
	if (a == nullptr) {
		return;
	}
	ASSERT_EQ(a->materials.Num(), b->materials.Num());
	for (int k = 0; k < a->materials.Num(); k++) {
		const overlayMaterial_s *ma = a->materials[k];
		const overlayMaterial_s *mb = b->materials[k];
		// Comparing pointers works because both worlds get their materials by name from the same
		// decls object.
		EXPECT_EQ(ma->material, mb->material);
		ASSERT_EQ(ma->surfaces.Num(), mb->surfaces.Num());
		for (int j = 0; j < ma->surfaces.Num(); j++) {
			const overlaySurface_s *sa = ma->surfaces[j];
			const overlaySurface_s *sb = mb->surfaces[j];
			EXPECT_EQ(sa->surfaceIndex, sb->surfaceIndex);
			EXPECT_EQ(sa->surfaceId, sb->surfaceId);
			ASSERT_EQ(sa->numVerts, sb->numVerts);
			ASSERT_EQ(sa->numIndexes, sb->numIndexes);
			EXPECT_EQ(std::memcmp(sa->verts, sb->verts, sizeof(overlayVertex_s) * sa->numVerts), 0);
			EXPECT_EQ(std::memcmp(sa->indexes, sb->indexes, sizeof(int32_t) * sa->numIndexes), 0);
		}
	}
}

// On the demo world, a decal on the west room's wall and an overlay on the skinned figure are
// recorded with their entities and play back into a fresh world as the same chain and overlay;
// the independent reader reads the same records from the recording and from the played-back
// world written again.
TEST_F(RenderDemoRecordsTest, TheDemoWorldsWallDecalAndFigureOverlayPlayBack) {
	const std::string pak = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	std::filesystem::create_directories(save + "models/demo");
	for (const char *file : {"maps/demo.proc", "maps/demo.map", "models/demo/figure.md5mesh"}) {
		// Overwriting is required: SetUp has already put the two-room map at maps/demo.proc.
		std::filesystem::copy_file(pak + file, save + file, std::filesystem::copy_options::overwrite_existing);
	}
	// Declared ahead of both local worlds and so destroyed after them, which keeps the models
	// registered for as long as those worlds refer to them.
	ScopedModelRegistry registry(&decls.Material("_default"));
	kaRenderWorldLocal recorded;
	ASSERT_TRUE(recorded.InitFromMap("maps/demo"));
	// The figure as the game module places it.
	kaMapFile map;
	ASSERT_TRUE(map.Parse("maps/demo.map"));
	int figure = -1;
	kaMapEntityJoints joints;
	// Stops at the first figure that could be placed; figure stays -1 if there is none, and the
	// assertion below catches that.
	for (int i = 0; i < map.GetNumEntities() && figure < 0; i++) {
		renderEntity_s re;
		const kaKeyValue *model = map.GetEntity(i)->epairs.FindKey("model");
		if (model != nullptr && model->Value() == "models/demo/figure.md5mesh" &&
		    Game_MapModelEntity(map.GetEntity(i)->epairs, i, registry.models, re, joints)) {
			figure = recorded.AddEntityDef(&re);
		}
	}
	ASSERT_GE(figure, 0);
	kaRenderEntityLocal *figureDef = recorded.entityDefs[figure];
	// s across the figure's width in x, t up its height: the whole mesh is covered.
	const kaBounds b = figureDef->parms.hModel->Bounds(&figureDef->parms);
	// Each plane maps one axis of the bounds to 0..1. For x from -16 to 16 the factor is 1/32 and
	// the offset 0.5, so -16 gives 0 and 16 gives 1.
	const kaPlane planes[2] = {kaPlane(1.0f / (b[1].x - b[0].x), 0, 0, -b[0].x / (b[1].x - b[0].x)),
	                           kaPlane(0, 0, 1.0f / (b[1].z - b[0].z), -b[0].z / (b[1].z - b[0].z))};
	recorded.ProjectOverlay(figure, planes, &decls.Material("textures/demo/wound"));
	ASSERT_NE(figureDef->overlay, nullptr);
	ASSERT_GT(figureDef->overlay->materials.Num(), 0);
	kaFixedWinding quad; // just behind the west wall, facing into the room
	const kaVec3 corners[4] = {{-4, 300, 60}, {-4, 200, 60}, {-4, 200, 160}, {-4, 300, 160}};
	for (int i = 0; i < 4; i++) {
		// Texture coordinates go with the corners: s is 1 at y = 200 and 0 at y = 300, t is 1 at z
		// = 160 and 0 at z = 60.
		quad.AppendPoint(corners[i]);
		quad[i].s = i == 1 || i == 2 ? 1.0f : 0.0f;
		quad[i].t = i >= 2 ? 1.0f : 0.0f;
	}
	// The projection origin is level with the middle of the quad, y 250 and z 110, and 64 units
	// into the room.
	recorded.ProjectDecalOntoWorld(quad, kaVec3(64, 250, 110), true, 8.0f, &decls.Material("textures/decals/hole"), 0);
	std::vector<int> marked;
	for (int e = 0; e < recorded.entityDefs.Num(); e++) {
		if (recorded.entityDefs[e] != nullptr && (recorded.entityDefs[e]->decals != nullptr || e == figure)) {
			marked.push_back(e);
		}
	}
	// The figure is counted once whether or not it has decals, so two entries mean that the wall
	// decal landed on at least one other entity.
	ASSERT_GE(marked.size(), 2u);

	// WriteRenderEntity gets an index and parms, while decals and overlay hang on the definition.
	// The definitions are therefore lent to writer for the writes and swapped back before the
	// recording stops.
	auto recordMarks = [&](const char *path, kaRenderWorldLocal &from) {
		Record(path, [&](kaDemoFile &demo) {
			std::swap(writer.entityDefs, from.entityDefs); // the world's definitions, through the writer's stream
			for (int e : marked) {
				writer.WriteRenderEntity(e, &writer.entityDefs[e]->parms);
			}
			std::swap(writer.entityDefs, from.entityDefs);
			demo.WriteInt(RDT_SESSION);
			demo.WriteInt(RDS_FRAME_TIME);
			demo.WriteInt(16000);
			R_WriteDemoEndFrame(&demo);
		});
	};
	// The recording's map load must name this map, or the playing world would have neither the
	// areas nor the indexes the records refer to.
	writer.InitFromMap("maps/demo");
	recordMarks("demos/demoworld.demo", recorded);
	kaRenderWorldLocal reader;
	const played_t played = Play("demos/demoworld.demo", reader);
	EXPECT_FALSE(played.closed);
	EXPECT_EQ(played.frames, 1);
	EXPECT_EQ(Common().WarningLines(), "");
	for (int e : marked) {
		SCOPED_TRACE(e);
		ASSERT_LT(e, reader.entityDefs.Num());
		ASSERT_NE(reader.entityDefs[e], nullptr);
		EXPECT_STREQ(reader.entityDefs[e]->parms.hModel->Name(), recorded.entityDefs[e]->parms.hModel->Name());
		// Only presence is compared here; the contents of the decal chains are covered by the line
		// comparison further down.
		EXPECT_EQ(reader.entityDefs[e]->decals != nullptr, recorded.entityDefs[e]->decals != nullptr);
		ExpectSameOverlay(recorded.entityDefs[e]->overlay, reader.entityDefs[e]->overlay);
	}
	recordMarks("demos/demoworld-again.demo", reader);
	const std::vector<std::string> lines = MarkLines(StreamRecords("demos/demoworld.demo"));
	// Without this and the next check, two recordings that both lost their marks would compare as
	// equal empty lists.
	EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("decal ", 0) == 0; }),
	          lines.end());
	EXPECT_NE(std::find_if(lines.begin(), lines.end(),
	                       [](const std::string &l) { return l.rfind("overlay-surface ", 0) == 0; }),
	          lines.end());
	EXPECT_EQ(lines, MarkLines(StreamRecords("demos/demoworld-again.demo")));
	reader.FreeDefs();
	recorded.FreeDefs();
	// writer is a fixture member and outlives the local registry, so it drops the demo map while
	// the registry still exists.
	writer.InitFromMap("maps/two");
}

// Random decal chains and overlays (the independent writer's) played into a world replace what
// its definitions held, and the world writes them again as the same records.
TEST_F(RenderDemoRecordsTest, RandomDecalChainsAndOverlaysRoundTrip) {
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py";
	const CommandResult random = RunPythonFile(script, {"--random", "137", "24"});
	ASSERT_EQ(random.status, 0) << random.out;
	const std::vector<std::string> bodies = Lines(random.out);
	ASSERT_EQ(bodies.size(), 24u);
	{
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting("demos/marks.demo"));
		demo.WriteInt(RDT_VERSION);
		demo.WriteInt(RENDER_DEMO_STREAM_VERSION);
		Stream s{demo};
		s.LoadMap("maps/two");
		for (size_t e = 0; e < bodies.size(); e++) {
			std::istringstream fields(bodies[e]);
			std::string decals;
			std::string overlay;
			fields >> decals >> overlay;
			// A "-" in either field stands for no chain or no overlay, and becomes the empty
			// string that EntityTailWith writes as a false flag.
			s.EntityHead(static_cast<int>(e), 0)
			    .EntityTailWith(decals == "-" ? "" : Unhex(decals), overlay == "-" ? "" : Unhex(overlay));
		}
		demo.WriteInt(RDT_SESSION);
		demo.WriteInt(RDS_FRAME_TIME);
		demo.WriteInt(16000);
		s.Render(DC_END_FRAME);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	kaRenderWorldLocal reader;
	// What the definitions held before, replaced and freed (the sanitizer build sees a leak).
	ASSERT_TRUE(reader.InitFromMap("maps/two"));
	std::vector<kaJointMat> none;
	for (int e = 0; e < 3; e++) {
		renderEntity_s ent = Entity(none);
		reader.UpdateEntityDef(e, &ent);
		// The first three definitions get a chain of two decals and an overlay, allocated here and
		// owned by the definition from then on.
		reader.entityDefs[e]->decals = kaRenderModelDecal::Alloc();
		reader.entityDefs[e]->decals->nextDecal = kaRenderModelDecal::Alloc();
		reader.entityDefs[e]->overlay = kaRenderModelOverlay::Alloc();
	}
	const played_t played = Play("demos/marks.demo", reader);
	EXPECT_FALSE(played.closed);
	EXPECT_EQ(played.frames, 1);
	EXPECT_EQ(Common().WarningLines(), "");
	for (size_t e = 0; e < bodies.size(); e++) {
		ASSERT_NE(reader.entityDefs[static_cast<int>(e)], nullptr);
		// Each line is the decal field followed by the overlay field, and hex digits never include
		// "-", so the first and last characters tell which of the two is present.
		EXPECT_EQ(reader.entityDefs[static_cast<int>(e)]->decals != nullptr, bodies[e][0] != '-') << e;
		EXPECT_EQ(reader.entityDefs[static_cast<int>(e)]->overlay != nullptr, bodies[e].back() != '-') << e;
	}
	// The played-back definitions written through a recording world's stream.
	Record("demos/again.demo", [&](kaDemoFile &) {
		std::vector<kaJointMat> noJoints;
		for (size_t e = 0; e < bodies.size(); e++) {
			renderEntity_s ent = Entity(noJoints);
			const int handle = static_cast<int>(e);
			writer.UpdateEntityDef(handle, &ent);
			kaRenderEntityLocal *def = writer.entityDefs[handle];
			// Lends the reader's marks to the writer's definition for one write. Swapping back
			// afterwards leaves each chain and overlay with a single owner, so the two FreeDefs
			// calls below do not free anything twice.
			std::swap(def->decals, reader.entityDefs[handle]->decals);
			std::swap(def->overlay, reader.entityDefs[handle]->overlay);
			writer.WriteRenderEntity(handle, &def->parms);
			std::swap(def->decals, reader.entityDefs[handle]->decals);
			std::swap(def->overlay, reader.entityDefs[handle]->overlay);
		}
	});
	const std::vector<std::string> first = MarkLines(StreamRecords("demos/marks.demo"));
	// More lines than entities shows that the chains and overlays were really printed, so the
	// equality below is not one of two nearly empty lists.
	EXPECT_GT(first.size(), bodies.size());
	EXPECT_EQ(first, MarkLines(StreamRecords("demos/again.demo")));
	reader.FreeDefs();
	writer.FreeDefs();
}

// Hostile decal chains and overlays inside an entity record stop playback with their reader's
// reason, the record unapplied; the independent reader stops at the same reason. The records that
// read leave the definition an empty chain or overlay.
TEST_F(RenderDemoRecordsTest, HostileEntityDecalsAndOverlaysStopPlaybackSafely) {
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py";
	const CommandResult list = RunPythonFile(script, {"--hostile-list"});
	ASSERT_EQ(list.status, 0) << list.out;
	const std::vector<std::string> cases = Lines(list.out);
	ASSERT_GE(cases.size(), 10u);
	for (const std::string &line : cases) {
		std::istringstream fields(line);
		std::string name;
		std::string kind;
		// A line is a name, a kind and a reason. The reason has spaces in it, so it is read as the
		// rest of the line.
		fields >> name >> kind;
		std::string reason;
		std::getline(fields, reason);
		// Drops the space left in front of the reason. Each line needs one, because substr(1)
		// throws on an empty string; "-" marks a record that must read without error.
		reason = reason.substr(1);
		SCOPED_TRACE(name);
		const CommandResult body = RunPythonFile(script, {"--hostile", name});
		ASSERT_EQ(body.status, 0) << body.out;
		const std::string bytes = Unhex(Lines(body.out).at(0));
		{
			kaDemoFile demo;
			ASSERT_TRUE(demo.OpenForWriting("demos/marks.demo"));
			demo.WriteInt(RDT_VERSION);
			demo.WriteInt(RENDER_DEMO_STREAM_VERSION);
			Stream s{demo};
			s.LoadMap("maps/two");
			// The bytes go to the place kind names and the other stays absent, so the reader under
			// test is the only one that sees them.
			s.EntityHead(0, 0).EntityTailWith(kind == "decals" ? bytes : "", kind == "overlay" ? bytes : "");
			demo.WriteInt(RDT_SESSION);
			demo.WriteInt(RDS_FRAME_TIME);
			demo.WriteInt(16000);
			s.Render(DC_END_FRAME);
			ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
		}
		kaRenderWorldLocal reader;
		Common().Clear();
		const played_t played = Play("demos/marks.demo", reader);
		// The same file goes through the Python parser, so both readers are held to one expected
		// reason.
		const CommandResult oracle = RunPythonFile(script, {"--records", save + "demos/marks.demo"});
		const kaRenderEntityLocal *def = reader.entityDefs.Num() > 0 ? reader.entityDefs[0] : nullptr;
		if (reason == "-") {
			EXPECT_FALSE(played.closed);
			EXPECT_EQ(Common().WarningLines(), "");
			ASSERT_NE(def, nullptr);
			if (kind == "decals") {
				ASSERT_NE(def->decals, nullptr);
				EXPECT_EQ(def->decals->nextDecal, nullptr);
			} else {
				ASSERT_NE(def->overlay, nullptr);
				if (name == "overlay-unknown-material") {
					ASSERT_EQ(def->overlay->materials.Num(), 1);
					// An unknown material name is not an error: the overlay keeps its entry with
					// the material that decls supplies for that name.
					EXPECT_EQ(def->overlay->materials[0]->material, &decls.Material("textures/nowhere"));
				}
			}
			EXPECT_EQ(oracle.status, 0) << oracle.out;
		} else {
			EXPECT_TRUE(played.closed);
			EXPECT_EQ(played.frames, 0);
			// The warning names the part that failed, "Malformed render demo decal: " or
			// "Malformed render demo overlay: ", unlike the plain prefix of the other hostile
			// records.
			EXPECT_EQ(Common().WarningLines(), std::string("Malformed render demo ") +
			                                       (kind == "decals" ? "decal" : "overlay") + ": " + reason +
			                                       "; playback stopped safely\n");
			// The record must be dropped as a whole: a definition may exist from the map load, but
			// it must not hold a half-read chain or overlay.
			EXPECT_TRUE(def == nullptr || (def->decals == nullptr && def->overlay == nullptr));
			EXPECT_NE(oracle.out.find("ERROR " + reason), std::string::npos) << oracle.out;
		}
		reader.FreeDefs();
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
