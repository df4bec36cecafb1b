// Render-demo recording: what the recorder writes, read back by an independent reader of the
// stream, and how a recording starts, stops and ends itself.

#include <sys/resource.h>

#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/AsyncNetwork.h"
#include "support/RenderDemoSession.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// What the stream reader saw, split by kind.
struct StreamSummary {
	// Stays -1 until the reader has run, so an unfilled summary does not look like a success.
	int status = -1;
	std::vector<std::string> lines;
	std::vector<std::string> segments;  // the dictionary text of segment records, keyframes included
	std::vector<int> durations;         // one per frame, in order
	std::vector<std::string> framesAt;  // "segment" or "keyframe" followed by the frame count before it
	// Each is the text after its keyword. It stays empty when the reader printed no such line, and
	// Field then finds nothing in it.
	std::string header, end, trailer;
	bool error = false;
};

// The value of key in a "k=v, k=v" text; empty when absent.
std::string Field(const std::string &pairs, const std::string &key) {
	// The added separators let the first and last pairs match like those in the middle. Including
	// "," before and "=" after the key keeps "frame" from matching "levelFrame" and "segment1"
	// from matching "segment10".
	const std::string text = ", " + pairs + ", ";
	const size_t at = text.find(", " + key + "=");
	if (at == std::string::npos) {
		return "";
	}
	// The 3 covers ", " and "=". For "a=1, b=2" and key b the match is at 5, so the value starts
	// at 5 + 1 + 3 = 9 and runs to the closing separator: "2".
	const size_t start = at + key.size() + 3;
	return text.substr(start, text.find(", ", start) - start);
}

StreamSummary ReadStream(const std::string &path) {
	// The stream is decoded by a Python script in its own process, so an error shared by the
	// engine's writer and reader cannot hide itself.
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/demo/render_demo_stream.py", {path});
	StreamSummary s;
	s.status = run.status;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		s.lines.push_back(line);
		auto after = [&](const char *prefix) { return line.substr(std::string(prefix).size()); };
		// rfind with position 0 can match only at the start of the line, so this is a prefix test.
		if (line.rfind("segment ", 0) == 0) {
			s.segments.push_back(after("segment "));
		} else if (line.rfind("frame ", 0) == 0) {
			// 9 is the length of "duration=". stoi stops at the first character that is not a
			// digit, so text after the number does no harm, but each frame line has to carry the
			// field.
			s.durations.push_back(std::stoi(line.substr(line.find("duration=") + 9)));
		} else if (line.rfind("header ", 0) == 0) {
			s.header = after("header ");
		} else if (line.rfind("end ", 0) == 0) {
			s.end = after("end ");
		} else if (line.rfind("trailer ", 0) == 0) {
			s.trailer = after("trailer ");
		} else if (line.rfind("ERROR", 0) == 0) {
			s.error = true;
		}
	}
	return s;
}

class RenderDemoRecordTest : public RenderDemoSessionTest {
protected:
	RenderDemoRecordTest() : RenderDemoSessionTest("rdrecord") {}

	void SetUp() override {
		// The base fixture goes first; the settings are then saved before the line below changes
		// one of them.
		RenderDemoSessionTest::SetUp();
		for (const char *name : {"demo_recordMaxSizeMB", "demo_recordMinFreeMB", "demo_recordThread"}) {
			savedLimits.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		// Blocks are packed on this thread, so the file's size is known at every frame end.
		cvarSystem->SetCVarString("demo_recordThread", "0");
		sessLocal.RegisterCommands();
		sessLocal.InitDemoSystem();
	}
	void TearDown() override {
		// The base teardown runs while the test's limits still hold. Only afterwards do the saved
		// values return.
		RenderDemoSessionTest::TearDown();
		for (const auto &[name, value] : savedLimits) {
			cvarSystem->SetCVarString(name, value.c_str());
		}
	}

	// The map a segment of the running level names.
	std::string LevelMap() const {
		// Falls back to the session's own map name when the server info has no si_map.
		const kaKeyValue *map = sessLocal.mapSpawnData.serverInfoDict.FindKey("si_map");
		return map != nullptr ? map->Value().c_str() : sessLocal.GetCurrentMapName();
	}
	void DrawFrames(int count, int64_t us = 16000) {
		for (int i = 0; i < count; i++) {
			DrawFrame(us);
		}
	}
	// Puts bytes that do not compress into the stream, so the file grows at the next frame end.
	void Bulk(int bytes) {
		// The fixed seed gives the same bytes in every run.
		std::mt19937 random(7);
		std::string noise(static_cast<size_t>(bytes), '\0');
		for (char &c : noise) {
			c = static_cast<char>(random());
		}
		// Needs a recording in progress, since recordingDemo is null when idle or suspended. The
		// bytes are not valid records, so tests that call this look at the trailer or the file and
		// do not read the stream back.
		sessLocal.recordingDemo->Write(noise.data(), bytes);
	}

	std::vector<std::pair<const char *, std::string>> savedLimits;
};

TEST_F(RenderDemoRecordTest, TwoLevelRecordingReadsBackWithSegmentsKeyframesAndTrailer) {
	cvarSystem->SetCVarString("demo_recordKeyframeSeconds", "1");
	Command("recordDemo two");
	EXPECT_EQ(Output(), "will record to demos/two.demo once the next level loads\n");
	// Arming only remembers the path. The file appears with the first segment.
	EXPECT_FALSE(DemoExists("two.demo"));

	StartLevel("demo");
	const std::string firstMap = LevelMap();
	EXPECT_NE(Output().find("recording to demos/two.demo\n"), std::string::npos) << Output();
	EXPECT_NE(Output().find("RENDER_DEMO_SEGMENT record index=0 frame=0 reason=start map=" + firstMap + " filter=\n"),
	          std::string::npos)
	    << Output();
	// 75 draws of 16 ms make about 1.2 s, enough for one keyframe in each level at the interval of
	// one second, but not for two.
	DrawFrames(75);
	ChangeLevel("second");
	const std::string secondMap = LevelMap();
	// The map change draws frames of its own before the old level goes; they are recorded too.
	ASSERT_EQ(sessLocal.renderDemoRecordSegments.Num(), 2);
	// Read from the recorder and not assumed to be 75, because of the frames the map change adds.
	const int firstLevelFrames = sessLocal.renderDemoRecordSegments[1].startFrame;
	DrawFrames(75);
	const int frames = sessLocal.renderDemoRecordFrames;
	ASSERT_GE(firstLevelFrames, 75);
	ASSERT_GE(frames, firstLevelFrames + 75);
	Common().Clear();
	Command("stopRecording");
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);

	const StreamSummary s = ReadStream(DemoPath("two.demo"));
	ASSERT_EQ(s.status, 0) << s.lines.back();
	ASSERT_FALSE(s.lines.empty());
	EXPECT_EQ(s.lines[0], "version 14");
	EXPECT_EQ(s.lines[1].rfind("header game=base, campaign=tharn4, mode=singleplayer, userCmdHz=60, skill=", 0), 0u)
	    << s.lines[1];
	EXPECT_EQ(s.header.substr(s.header.rfind(", ")), ", build=velMor 0.15.0");

	// Segments in order; keyframes fall where a second of recorded time has passed since the
	// level's start or the last keyframe.
	ASSERT_EQ(s.durations.size(), static_cast<size_t>(frames));
	EXPECT_EQ(s.durations[0], 0);
	std::vector<std::string> levels;
	std::vector<int> keyframeFrames;
	for (const std::string &segment : s.segments) {
		if (Field(segment, "reason") == "keyframe") {
			keyframeFrames.push_back(std::stoi(Field(segment, "frame")));
			// A keyframe names the frame its level began at. Its frame is a count of frames
			// already written, so one equal to firstLevelFrames still belongs to the first level.
			EXPECT_EQ(Field(segment, "levelFrame"),
			          std::to_string(keyframeFrames.back() <= firstLevelFrames ? 0 : firstLevelFrames))
			    << segment;
		} else {
			levels.push_back(Field(segment, "index") + " " + Field(segment, "frame") + " " + Field(segment, "reason") +
			                 " " + Field(segment, "map"));
			// Field gives an empty text for a missing key: a segment that starts a level carries
			// no levelFrame.
			EXPECT_EQ(Field(segment, "levelFrame"), "") << segment;
		}
	}
	EXPECT_EQ(levels, (std::vector<std::string>{"0 0 start " + firstMap,
	                                            "1 " + std::to_string(firstLevelFrames) + " level " + secondMap}));
	ASSERT_EQ(keyframeFrames.size(), 2u);
	int64_t sinceMark = 0;
	size_t nextKeyframe = 0;
	// Replays the keyframe rule over the durations read back. frame counts completed frames, so
	// its duration is at index frame - 1. With a first duration of 0 and then 16000 each, the sum
	// after 63 steps is 1008000, and the keyframe is due at frame 64.
	for (int frame = 1; frame <= frames; frame++) {
		if (frame == firstLevelFrames + 1) {
			sinceMark = 0; // a segment starts afresh
		}
		sinceMark += s.durations[frame - 1];
		const bool due = sinceMark >= 1000000;
		// Compares both ways, so a keyframe that is missing fails just as one that comes unasked.
		ASSERT_EQ(nextKeyframe < keyframeFrames.size() && keyframeFrames[nextKeyframe] == frame, due)
		    << "frame " << frame;
		if (due) {
			sinceMark = 0;
			nextKeyframe++;
		}
	}

	int64_t totalUS = 0;
	for (int d : s.durations) {
		totalUS += d;
	}
	// Microseconds are summed first and divided once. Rounding each frame would lose time: 16666
	// us would count as 16 ms.
	const int durationMS = static_cast<int>(totalUS / 1000);
	const std::string framesText = std::to_string(frames);
	EXPECT_EQ(s.end, "frames=" + framesText + ", segments=2, durationMS=" + std::to_string(durationMS));
	int64_t secondStartUS = 0;
	// The end is inclusive on purpose of the rule that a segment starts at the time of its first
	// frame, whose own duration is part of that time.
	for (int i = 0; i <= firstLevelFrames; i++) {
		secondStartUS += s.durations[i];
	}
	const int secondStartMS = static_cast<int>(secondStartUS / 1000);
	EXPECT_EQ(Field(s.trailer, "version"), "14");
	EXPECT_EQ(Field(s.trailer, "frames"), framesText);
	EXPECT_EQ(Field(s.trailer, "durationMS"), std::to_string(durationMS));
	EXPECT_EQ(Field(s.trailer, "userCmdHz"), "60");
	EXPECT_EQ(Field(s.trailer, "segments"), "2");
	EXPECT_EQ(Field(s.trailer, "game"), "base");
	EXPECT_EQ(Field(s.trailer, "segment0"), "0 start " + firstMap + " - 0");
	EXPECT_EQ(Field(s.trailer, "segment1"),
	          std::to_string(firstLevelFrames) + " level " + secondMap + " - " + std::to_string(secondStartMS));
	EXPECT_NE(Output().find("stopped recording demos/two.demo: " + framesText + " frames, " +
	                        std::to_string(durationMS / 1000) +
	                        " s over 2 segments, "),
	          std::string::npos)
	    << Output();
}

TEST_F(RenderDemoRecordTest, FrameDurationsFollowTheDrawsAndTheClock) {
	StartLevel("demo");
	Command("recordDemo times");
	struct Step {
		const char *what;
		int64_t advanceUS;
		bool skipDraw; // a draw happens that the recording does not see
		int expected;
	};
	// The expected values show the rules: the first frame lasts 0, elapsed time is cut to 250000
	// us, and a negative step becomes 0. After an unseen draw the duration is one tic, 1000000 /
	// 60 = 16666, whatever the clock says.
	const Step steps[] = {
	    {"the first frame", 16000, false, 0},
	    {"the next draw", 10000, false, 10000},
	    {"a hitch", 400000, false, 250000},
	    {"exactly the cap", 250000, false, 250000},
	    {"a skipped draw", 10000, true, 16666},
	    {"the draw after it", 12345, false, 12345},
	    {"a clock that went back", -5000, false, 0},
	};
	for (const Step &step : steps) {
		if (step.skipDraw) {
			// Raises the draw count without a recorded frame, so the recorder finds a gap of more
			// than one at its next draw.
			sessLocal.sessionDrawCount++;
		}
		DrawFrame(step.advanceUS);
	}
	Command("stopRecording");

	const StreamSummary s = ReadStream(DemoPath("times.demo"));
	ASSERT_EQ(s.status, 0) << s.lines.back();
	// One frame for each step, so the indexes below line up and no extra draw has slipped in.
	ASSERT_EQ(s.durations.size(), std::size(steps));
	for (size_t i = 0; i < std::size(steps); i++) {
		EXPECT_EQ(s.durations[i], steps[i].expected) << steps[i].what;
	}
}

TEST_F(RenderDemoRecordTest, ArmedRecordingsCancelWithoutAFileAndASecondStartStops) {
	// With no name given, the command picks a numbered one.
	Command("recordDemo");
	EXPECT_EQ(Output(), "will record to demos/demo000.demo once the next level loads\n");
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_ARMED);
	Common().Clear();
	Command("stopRecording");
	EXPECT_EQ(Output(), "cancelled recording demos/demo000.demo before any level loaded.\n");
	EXPECT_FALSE(DemoExists("demo000.demo"));

	Common().Clear();
	Command("stopRecording");
	EXPECT_EQ(Output(), "kaSessionLocal::StopRecordingRenderDemo: not recording\n");

	// In a level the first segment starts at once; a second "recordDemo" stops it.
	StartLevel("demo");
	Command("recordDemo first");
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_RECORDING);
	// recordingDemo is where the stream is written; while recording it is the same file that
	// renderDemoRecordFile holds.
	EXPECT_EQ(sessLocal.recordingDemo, sessLocal.renderDemoRecordFile);
	DrawFrames(3);
	Common().Clear();
	// The name "second" is ignored, since the command only ends the running recording.
	Command("recordDemo second");
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
	EXPECT_EQ(sessLocal.recordingDemo, nullptr);
	// Three frames last 0 + 16 + 16 = 32 ms, which shows as 0 s.
	EXPECT_EQ(Output().rfind("stopped recording demos/first.demo: 3 frames, 0 s over 1 segment, ", 0), 0u) << Output();
	EXPECT_FALSE(DemoExists("second.demo"));

	// Without a frame the file goes again.
	Common().Clear();
	Command("recordDemo empty");
	// In a level the file is created at once, even before a frame is drawn, so the stop has
	// something to remove.
	EXPECT_TRUE(DemoExists("empty.demo"));
	Command("stopRecording");
	EXPECT_NE(Output().find("stopped recording demos/empty.demo: no level was recorded, so the file was removed.\n"),
	          std::string::npos)
	    << Output();
	EXPECT_FALSE(DemoExists("empty.demo"));
}

TEST_F(RenderDemoRecordTest, DemoShotRecordsOneFrameInALevelAndNothingInTheMenu) {
	// Without a level the shot arms and cancels itself within the one command, leaving nothing
	// that would start at the next level load.
	Command("demoShot menu");
	EXPECT_EQ(Output(), "will record to demos/shot_menu.demo once the next level loads\n"
	                    "cancelled recording demos/shot_menu.demo before any level loaded.\n");
	EXPECT_FALSE(DemoExists("shot_menu.demo"));

	StartLevel("demo");
	Common().Clear();
	// The test draws nothing itself: the command has drawn its one frame and closed the file by
	// the time it returns.
	Command("demoShot");
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
	EXPECT_NE(Output().find("stopped recording demos/shot000.demo: 1 frames, 0 s over 1 segment, 0.0 MB of stream in "
	                        "a 0.0 MB file.\n"),
	          std::string::npos)
	    << Output();
	const StreamSummary s = ReadStream(DemoPath("shot000.demo"));
	ASSERT_EQ(s.status, 0) << s.lines.back();
	EXPECT_EQ(s.segments.size(), 1u);
	EXPECT_EQ(s.durations, std::vector<int>{0});
	EXPECT_EQ(s.end, "frames=1, segments=1, durationMS=0");
	EXPECT_EQ(Field(s.trailer, "segment0"), "0 start " + LevelMap() + " - 0");
}

TEST_F(RenderDemoRecordTest, HealthChecksEndTheRecordingCleanly) {
	struct Case {
		const char *name;
		const char *maxSizeMB;
		int freeMB;
		int bulkBytes;
		const char *reason; // null: the recording goes on
	};
	// Static so that the hook's lambda can read it without a capture; each case then changes the
	// value the hook returns.
	static int freeMB = 0;
	// 1200000 bytes lie above 1 MB and below 2 MB, which separates the first two cases. A limit of
	// "0" does not end the recording, as the last case shows, and there -1 free MB means unknown
	// and not less than 256.
	const Case cases[] = {
	    {"file over the size limit", "1", 100000, 1200000, "the file reached demo_recordMaxSizeMB (1 MB)"},
	    {"file under the size limit", "2", 100000, 1200000, nullptr},
	    {"disk nearly full", "0", 100, 0, "the disk has 100 MB free, less than demo_recordMinFreeMB (256 MB)"},
	    {"free space unknown", "0", -1, 0, nullptr},
	};
	StartLevel("demo");
	cvarSystem->SetCVarString("demo_recordMinFreeMB", "256");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		cvarSystem->SetCVarString("demo_recordMaxSizeMB", c.maxSizeMB);
		freeMB = c.freeMB;
		Sys_SetDriveFreeSpaceHook([](const char *) { return freeMB; });
		Command("recordDemo health");
		DrawFrame();
		if (c.bulkBytes > 0) {
			Bulk(c.bulkBytes);
		}
		// The limits are looked at no more than every two seconds.
		DrawFrames(3, 600000);
		// 1.8 s have passed since the first frame. The file may already be too large, but the
		// recording must go on until the next check.
		ASSERT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_RECORDING);
		Common().Clear();
		// Brings the total to 2.1 s, past the two seconds, so the limits are looked at in this
		// frame.
		DrawFrame(300000);
		if (c.reason == nullptr) {
			EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_RECORDING);
			EXPECT_EQ(Warnings(), "");
			Command("stopRecording");
		} else {
			EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
			EXPECT_EQ(Warnings(), std::string("Recording demos/health.demo ends here: ") + c.reason + "\n");
			// 1 + 3 + 1 draws: the frame in which the limit is noticed is still part of the
			// recording.
			EXPECT_NE(Output().find("stopped recording demos/health.demo: 5 frames, "), std::string::npos) << Output();
			EXPECT_EQ(Output().find("interrupted"), std::string::npos) << Output();
		}
		kaDict trailer;
		// Holds for all the cases: a recording ended by a limit gets its trailer like one that was
		// stopped by command.
		EXPECT_TRUE(kaDemoFile::ReadTrailer("demos/health.demo", trailer));
	}
}

TEST_F(RenderDemoRecordTest, AWriteFailureEndsTheRecordingAsInterrupted) {
	StartLevel("demo");
	Command("recordDemo full");
	DrawFrame();
	// A file-size limit makes the next block's write fail, as a full disk would.
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct rlimit small = saved;
	// Only the soft limit is lowered. Raising it again up to the unchanged hard limit needs no
	// privilege.
	small.rlim_cur = 65536;
	// By default SIGXFSZ ends the process. Ignored, it lets the write return an error instead, so
	// this must come before the limit is set.
	sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	Bulk(1200000);
	Common().Clear();
	DrawFrame();
	// The limit holds for the whole process, so it is lifted before the checks below can write
	// anything. The signal handler returns only after that.
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, savedHandler);

	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_IDLE);
	// Only the start is compared, as the rest carries the reason for the failure.
	EXPECT_EQ(Warnings().rfind("Recording demos/full.demo ends here: ", 0), 0u) << Warnings();
	EXPECT_NE(Output().find("; it could not be finished cleanly and is kept as an interrupted recording.\n"),
	          std::string::npos)
	    << Output();
	EXPECT_TRUE(DemoExists("full.demo"));
}

TEST_F(RenderDemoRecordTest, AMultiplayerMapEndsASuspendedCampaignRecording) {
	StartLevel("demo");
	Command("recordDemo campaign");
	DrawFrames(2);
	sessLocal.SuspendRenderDemoRecording();
	EXPECT_EQ(sessLocal.renderDemoRecordState, kaSessionLocal::RDR_SUSPENDED);
	// Suspending takes away the write target but keeps the recording itself: the same file is
	// finished properly further down.
	EXPECT_EQ(sessLocal.recordingDemo, nullptr);
	// Nothing reaches the stream while suspended.
	DrawFrame();
	EXPECT_EQ(sessLocal.renderDemoRecordFrames, 2);

	sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "mp/arena");
	Common().Clear();
	// The flag is global, so it is set just around the one call that needs to see an active
	// server.
	kaAsyncNetwork::server.active = true;
	sessLocal.ContinueRenderDemoAfterMapChange();
	kaAsyncNetwork::server.active = false;
	// Still 2 frames: the one drawn while suspended was not counted. The name in the message is
	// the new si_map value.
	EXPECT_EQ(Output().rfind("Campaign recording ends: mp/arena is not a single-player level.\n"
	                         "stopped recording demos/campaign.demo: 2 frames, ",
	                         0),
	          0u)
	    << Output();
	kaDict trailer;
	EXPECT_TRUE(kaDemoFile::ReadTrailer("demos/campaign.demo", trailer));
}

TEST_F(RenderDemoRecordTest, StatusLineReportsEachState) {
	// Idle shows "-" for path and map. Once armed the path is known, but the map stays "-" until a
	// level loads.
	Command("demoRecordStatus");
	EXPECT_EQ(Output(), "RENDER_DEMO_RECORDING state=idle path=- frames=0 seconds=0 segments=0 map=- elapsed=0 "
	                    "bytes=0 streamBytes=0\n");
	Command("recordDemo status");
	Common().Clear();
	Command("demoRecordStatus");
	EXPECT_EQ(Output(), "RENDER_DEMO_RECORDING state=armed path=demos/status.demo frames=0 seconds=0 segments=0 "
	                    "map=- elapsed=0 bytes=0 streamBytes=0\n");

	StartLevel("demo");
	// The first frame lasts 0 and the other two are cut to 250 ms each, so the recording holds 500
	// ms and the line says seconds=0.
	DrawFrames(3, 500000);
	Advance(2000000);
	Common().Clear();
	Command("demoRecordStatus");
	const kaDemoFile *file = sessLocal.renderDemoRecordFile;
	ASSERT_NE(file, nullptr);
	// Measured on the clock and not on the recorded time: 1.5 s of draws and the 2 s advance make
	// at least 3 whole seconds, against seconds=0 in the same line.
	const int elapsed = (renderDemoSession::clockMS - sessLocal.renderDemoRecordStartMs) / 1000;
	EXPECT_GE(elapsed, 3);
	// No frame is drawn between the command and this check, so the byte counts read from the file
	// now are those the command printed.
	EXPECT_EQ(Output(), "RENDER_DEMO_RECORDING state=recording path=demos/status.demo frames=3 seconds=0 segments=1 "
	                    "map=" + LevelMap() + " elapsed=" + std::to_string(elapsed) +
	                        " bytes=" + std::to_string(file->BytesWritten()) +
	                        " streamBytes=" + std::to_string(file->StreamBytesWritten()) + "\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
