/*
 * Tests a timed path of positions, angles and button events: parsing it from text, querying it by
 * time, recording it, resampling it and writing it back as text. Positions are stored relative to
 * an origin taken from the first sample, and evenly spaced knots give the time of each sample.
 * Detached playbacks are held by a small owner type, while tests of files and write-back go
 * through the manager. Button events reach the tests through a plain callback that appends to one
 * shared list, which has to be emptied before a query is checked. Recording runs in a fixed order:
 * start, set samples, finish, and only then rebuild the text.
 */
#include <cmath>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclPlayback.h"
#include "engine/files/FileSystemLocal.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A detached playback of the manager's, parsed or recorded by hand.
struct Scratch {
	// The manager allocates the playback together with its base record but does not list either,
	// so this object has to delete both.
	Scratch() : decl(static_cast<moDeclPlayback *>(declManagerLocal.AllocateDecl(DECL_PLAYBACK))) {}
	~Scratch() {
		// The base pointer is read first because it lives inside the playback that the next line
		// deletes.
		kaDeclBase *record = decl->base;
		delete decl;
		delete record;
	}
	bool Parse(const std::string &text) { return decl->Parse(text.c_str(), static_cast<int>(text.size())); }
	moDeclPlayback *operator->() { return decl; }
	moDeclPlayback *decl;
};

// A copy of what the callback saw. The query goes on changing the data record after each event, so
// a pointer to it would show only the final values.
struct Event {
	int kind;
	float offset;
	uint8_t changed;
	uint8_t impulse;
};

// The callback is a plain function with no argument for a target, so events are gathered in a
// shared list. SetUp empties it for each test.
std::vector<Event> events;

void RecordEvent(int kind, moDeclPlaybackData *data, float offset) {
	events.push_back({kind, offset, data->changed, data->impulse});
}

bool PlaybackAnyHas(const std::vector<std::string> &lines, const std::string &part) {
	for (const std::string &line : lines) {
		if (line.find(part) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// The buffer has one extra byte for the terminating zero that GetText writes.
std::string Text(const kaDecl *decl) {
	std::vector<char> text(decl->GetTextLength() + 1);
	decl->GetText(text.data());
	return text.data();
}

class DeclPlaybackTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// Write-backs go to the folder the scan reads.
		kaFileSystemLocal::fs_basepath.SetString(save.c_str());
		events.clear();
	}
	// Files must be put in place before this call, as Init scans them. The log is cleared so that
	// later warning checks see only what the test itself causes.
	void Start() {
		declManagerLocal.Init();
		Common().Clear();
	}
};

// Two seconds at 15 samples a second, a button held from 0.5 to 1.0 s, impulse 7 at 1.5 s.
const std::string twoSeconds = [] {
	// Thirty samples at 1/15 s make 2.0 s, and x grows by one per sample, so the path moves at 15
	// units a second and x at time t is 15 * t.
	std::string text = "playbacks/two { sequence { framerate 15 } data {\n";
	for (int i = 0; i < 30; i++) {
		text += "{ pos " + std::to_string(i) + ", 0, 0 }\n";
	}
	return text + "} buttons { { 0.5 down 1 } { 1.0 up 1 } { 1.5 impulse 7 } } }";
}();

} // namespace

TEST_F(DeclPlaybackTest, SamplesBecomeKnotsRelativeToTheOrigin) {
	Start();
	Scratch p;
	// Mixed case in the inner keywords, an unknown line in the sequence block and stray tokens
	// between blocks must all be passed over. The sample holding only junk still counts as a
	// sample.
	ASSERT_TRUE(p.Parse("playbacks/x\n{\n\tsequence\n\t{\n\t\tFrameRate 15\n\t\torigin 100, 0, -2\n"
	                    "\t\tdestination somewhere far { away }\n\t}\n"
	                    "\tstray tokens\n"
	                    "\tDATA\n\t{\n"
	                    "\t\t{ POS 10, 0, 0 ang 5, 90 down 1 }\n"
	                    "\t\t{ junk }\n"
	                    "\t\t{ pos 12, 1, 0 rotate 1, 2, 3 impulse 4 }\n"
	                    "\t}\n}\n"));
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
	EXPECT_EQ(p->GetFlags(), PBFL_GET_POSITION | PBFL_GET_ANGLES);
	// The written origin 100, 0, -2 plus the first sample at 10, 0, 0 gives 110, 0, -2. The first
	// sample is then taken off every knot, so 12, 1, 0 is stored as 2, 1, 0.
	EXPECT_EQ(p->GetOrigin(), kaVec3(110.0f, 0.0f, -2.0f));
	// Each sample lasts a full step, so three samples make 3/15 s although the last knot is at
	// 2/15 s.
	EXPECT_NEAR(p->GetDuration(), 0.2f, 1e-6f);
	const auto &pos = p->GetPositionCurve();
	const auto &ang = p->GetAngleCurve();
	ASSERT_EQ(pos.GetNumValues(), 3);
	ASSERT_EQ(ang.GetNumValues(), 3);
	const float times[] = {0.0f, 1.0f / 15.0f, 2.0f / 15.0f};
	const kaVec3 positions[] = {{0, 0, 0}, {0, 0, 0}, {2, 1, 0}};
	// "ang" gives pitch and yaw and leaves roll at 0, while "rotate" gives all three. The junk
	// sample repeats the values of the one before it.
	const kaAngles angles[] = {{5, 90, 0}, {5, 90, 0}, {1, 2, 3}};
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(pos.GetTime(i), times[i], 1e-6f) << i;
		EXPECT_NEAR(ang.GetTime(i), times[i], 1e-6f) << i;
		EXPECT_EQ(pos.GetValue(i), positions[i]) << i;
		EXPECT_EQ(ang.GetValue(i), angles[i]) << i;
	}
	EXPECT_EQ(p->GetBounds()[0], kaVec3(0, 0, 0));
	EXPECT_EQ(p->GetBounds()[1], kaVec3(2, 1, 0));
	// Button words inside the data block are read past; entries come from a buttons block, which
	// this text does not have.
	EXPECT_EQ(p->NumButtons(), 0);
}

TEST_F(DeclPlaybackTest, FrameRatesThatAreNotPositiveStepAFifteenth) {
	Start();
	for (const char *rate : {"0", "-4"}) {
		Scratch p;
		ASSERT_TRUE(p.Parse(std::string("{ sequence { framerate ") + rate + " } data { { } { } } }")) << rate;
		ASSERT_EQ(p->GetPositionCurve().GetNumValues(), 2);
		EXPECT_NEAR(p->GetPositionCurve().GetTime(1), 1.0f / 15.0f, 1e-7f) << rate;
		EXPECT_NEAR(p->GetDuration(), 2.0f / 15.0f, 1e-7f) << rate;
		// Samples without pos or ang still make knots, but no flag is set, as no position or angle
		// was given.
		EXPECT_EQ(p->GetFlags(), 0);
	}
}

TEST_F(DeclPlaybackTest, MalformedTextIsRefused) {
	Start();
	const struct {
		const char *text;
		bool parsed;
		const char *warning;
	} cases[] = {
	    {"{ data { { pos 1, 2, 3 } } }", false, "moDeclPlayback::ParseSequence: Invalid or unexpected token {"},
	    {"{ Sequence { } data { } }", true, "expected 'sequence' but found 'Sequence'"},
	    {"{ sequence { speed 3 } }", false, "moDeclPlayback::ParseSequence: Invalid or unexpected token speed"},
	    {"{ sequence { framerate 15", false, "moDeclPlayback::ParseSequence: Invalid or unexpected token"},
	    {"{ sequence { } data { { pos 1, 2, 3 } }", false, nullptr},
	    {"{ sequence { } data { { pos 1, 2", false, nullptr},
	    {"{ sequence { } buttons { { 0.5 down 1", false, nullptr},
	    {"", false, "moDeclPlayback::ParseSequence"},
	};
	for (const auto &k : cases) {
		Common().Clear();
		Scratch p;
		EXPECT_EQ(p.Parse(k.text), k.parsed) << k.text;
		if (k.warning != nullptr) {
			EXPECT_TRUE(PlaybackAnyHas(Common().warnings, k.warning)) << k.text << "\n" << Common().Output();
		}
	}

	// Without the closing brace the origin is not moved.
	Scratch cut;
	EXPECT_FALSE(cut.Parse("{ sequence { origin 1, 1, 1 } data { { pos 5, 0, 0 } }"));
	// Moving the first sample into the origin is the last step of a complete parse. Here the text
	// ends early, so the origin stays at 1, 1, 1, not 6, 1, 1, and the knot keeps its 5.
	EXPECT_EQ(cut->GetOrigin(), kaVec3(1, 1, 1));
	EXPECT_EQ(cut->GetPositionCurve().GetValue(0), kaVec3(5, 0, 0));

	// A block keyword without its brace is passed over and the rest still read.
	Scratch loose;
	// "data" with no brace behind it must not swallow "buttons", and the second one right before
	// the closing brace must not swallow that either.
	EXPECT_TRUE(loose.Parse("{ sequence { } data buttons { { 1 down 2 } } data }"));
	EXPECT_EQ(loose->NumButtons(), 1);
}

TEST_F(DeclPlaybackTest, ButtonQueriesReportEventsInTheirWindow) {
	Start();
	Scratch p;
	ASSERT_TRUE(p.Parse(twoSeconds));
	ASSERT_NEAR(p->GetDuration(), 2.0f, 1e-6f);
	ASSERT_EQ(p->NumButtons(), 3);

	// An event counts when it lies after last and not after now, and its offset is its time less
	// last: the press at 0.5 seen from 0.4 gives 0.1. The fourth case starts exactly on the press,
	// so it reports nothing and only shows the button held.
	const struct {
		float last, now;
		std::vector<int> kinds;
		float offset;
		uint8_t buttons, changed, impulse;
	} cases[] = {
	    {0.4f, 0.6f, {PBEVT_BUTTON_DOWN}, 0.1f, 1, 1, 0},
	    {0.6f, 1.2f, {PBEVT_BUTTON_UP}, 0.4f, 0, 1, 0},
	    {1.2f, 1.6f, {PBEVT_IMPULSE}, 0.3f, 0, 0, 7},
	    {0.5f, 0.9f, {}, 0.0f, 1, 0, 0},
	    {0.0f, 3.0f, {PBEVT_BUTTON_DOWN, PBEVT_BUTTON_UP, PBEVT_IMPULSE}, 0.5f, 0, 0, 7},
	};
	for (const auto &k : cases) {
		// The list is shared by the cases and by the queries, so it has to be empty before each
		// one.
		events.clear();
		moDeclPlaybackData data = {};
		data.callback = RecordEvent;
		p->GetCurrentData(PBCB_BUTTONS, k.now, k.last, &data);
		ASSERT_EQ(events.size(), k.kinds.size()) << k.last << ".." << k.now;
		for (size_t i = 0; i < events.size(); i++) {
			EXPECT_EQ(events[i].kind, k.kinds[i]);
		}
		if (!events.empty()) {
			EXPECT_NEAR(events[0].offset, k.offset, 1e-5f) << k.last << ".." << k.now;
		}
		EXPECT_EQ(data.buttons, k.buttons) << k.last << ".." << k.now;
		EXPECT_EQ(data.changed, k.changed) << k.last << ".." << k.now;
		EXPECT_EQ(data.impulse, k.impulse) << k.last << ".." << k.now;
	}

	// Without the buttons bit, or without a callback, nothing is reported and the bytes are 0.
	moDeclPlaybackData data = {};
	data.callback = RecordEvent;
	events.clear();
	p->GetCurrentData(PBCB_POSITION, 0.6f, 0.4f, &data);
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(data.buttons, 0);
	// The callback is needed for the events but not for the held state: button 1 is down at 0.6 s
	// and is still filled in.
	data.callback = nullptr;
	p->GetCurrentData(PBCB_BUTTONS, 0.6f, 0.4f, &data);
	EXPECT_EQ(data.buttons, 1);
}

// Within one entry a press comes before a release and both before the impulse.
TEST_F(DeclPlaybackTest, OneEntryReportsDownThenUpThenImpulse) {
	Start();
	Scratch p;
	// The first entry holds button 1, so the second can press 2 and release 1 at one time. The
	// state goes from 1 to 2.
	ASSERT_TRUE(p.Parse("{ sequence { } data { { } { } } buttons { { 0 down 1 } { 0.1 down 2 up 1 impulse 9 } } }"));
	moDeclPlaybackData data = {};
	data.callback = RecordEvent;
	// A request of -1 sets every bit. The entry lies exactly at the end of the window and is still
	// reported.
	p->GetCurrentData(-1, 0.1f, 0.05f, &data);
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[0].kind, PBEVT_BUTTON_DOWN);
	// Each event carries its own bits, 2 for the press and 1 for the release, while the record
	// ends with both together, 3.
	EXPECT_EQ(events[0].changed, 2);
	EXPECT_EQ(events[1].kind, PBEVT_BUTTON_UP);
	EXPECT_EQ(events[1].changed, 1);
	EXPECT_EQ(events[2].kind, PBEVT_IMPULSE);
	EXPECT_EQ(events[2].impulse, 9);
	EXPECT_EQ(data.buttons, 2);
	EXPECT_EQ(data.changed, 3);
}

TEST_F(DeclPlaybackTest, PositionQueriesClampAndAddTheOrigin) {
	Start();
	Scratch p;
	// Steps of 3 units every 1/15 s give a constant 45 units a second, which makes the expected
	// values below easy to work out.
	ASSERT_TRUE(p.Parse("{ sequence { origin 0, 0, 10 } data { { pos 0, 0, 0 } { pos 3, 0, 0 } { pos 6, 0, 0 } "
	                    "{ pos 9, 0, 0 } } }"));
	moDeclPlaybackData data = {};
	// Past the end: evaluated at the end, and finished.
	EXPECT_TRUE(p->GetCurrentData(-1, 5.0f, 0.0f, &data));
	EXPECT_NEAR(data.position.x, 12.0f, 1e-4f);
	EXPECT_NEAR(data.position.z, 10.0f, 1e-6f);
	EXPECT_NEAR(data.velocity.x, 45.0f, 1e-3f);
	EXPECT_NEAR(data.acceleration.x, 0.0f, 1e-2f);
	// Before the start: evaluated at 0.
	EXPECT_FALSE(p->GetCurrentData(PBCB_POSITION, -1.0f, -3.0f, &data));
	EXPECT_NEAR(data.position.x, 0.0f, 1e-5f);
	// Ahead of the start the path counts as not moving yet, so the velocity is 0 and not the 45 of
	// the first step.
	EXPECT_EQ(data.velocity, kaVec3(0, 0, 0));

	kaVec3 offset;
	// The offset leaves out the origin: 0.1 s at 45 units a second gives 4.5, and z is 0, not the
	// origin's 10.
	EXPECT_FALSE(p->GetCurrentOffset(0.1f, offset));
	EXPECT_NEAR(offset.x, 4.5f, 1e-4f);
	EXPECT_EQ(offset.z, 0.0f);
	// Filled with ones so that the zeros below prove the call wrote to it, even with no angle
	// samples in the text.
	kaAngles none(1, 1, 1);
	EXPECT_TRUE(p->GetCurrentAngles(9.0f, none));
	EXPECT_EQ(none, kaAngles(0, 0, 0));

	// A null record changes nothing and reads as the end.
	EXPECT_TRUE(p->GetCurrentData(-1, 0.1f, 0.0f, nullptr));
	EXPECT_FALSE(p->SetCurrentData(0.1f, -1, nullptr));
	EXPECT_EQ(p->GetPositionCurve().GetNumValues(), 4);
}

// Without angle samples, angles can face along the path, and are zero where it stands still.
TEST_F(DeclPlaybackTest, AnglesFromMotion) {
	Start();
	Scratch p;
	// The path moves along y and then stands still from the third sample on, so one text gives
	// both a clear direction, yaw 90, and a stretch with none.
	ASSERT_TRUE(p.Parse("{ sequence { } data { { pos 0, 0, 0 } { pos 0, 5, 0 } { pos 0, 10, 0 } { pos 0, 10, 0 } "
	                    "{ pos 0, 10, 0 } { pos 0, 10, 0 } { pos 0, 10, 0 } } }"));
	moDeclPlaybackData data = {};
	p->GetCurrentData(PBCB_ANGLES_FROM_MOTION, 1.0f / 15.0f, 0.0f, &data);
	EXPECT_NEAR(data.angles.yaw, 90.0f, 1e-3f);
	EXPECT_NEAR(data.angles.pitch, 0.0f, 1e-3f);
	// The velocity is worked out to find the angles, but it was not asked for and must not be
	// written to the record.
	EXPECT_EQ(data.velocity, kaVec3(0, 0, 0));
	// This is the sixth knot; its neighbours on both sides hold the same point, so there is no
	// slope to face along.
	p->GetCurrentData(PBCB_ANGLES_FROM_MOTION, 5.0f / 15.0f, 0.0f, &data);
	EXPECT_EQ(data.angles, kaAngles(0, 0, 0));
}

TEST_F(DeclPlaybackTest, RecordingFinishesIntoEvenKnots) {
	Start();
	Scratch p;
	// Start makes the playback ready to record; the samples then arrive in any order, and Finish
	// comes last.
	p->Start();
	moDeclPlaybackData data = {};
	// Uneven rhythm, out of order once; buttons stay in the order recorded, and the repeated state
	// is dropped.
	const struct {
		float time;
		float x;
		uint8_t buttons;
		uint8_t impulse;
	} samples[] = {{0.0f, 50.0f, 0, 0}, {0.25f, 60.0f, 1, 0}, {0.1f, 54.0f, 1, 0}, {0.5f, 70.0f, 1, 3}, {1.0f, 90.0f, 0, 0}};
	for (const auto &s : samples) {
		data.position = kaVec3(s.x, 8.0f, 0.0f);
		data.angles = kaAngles(0.0f, s.x, 0.0f);
		data.buttons = s.buttons;
		data.impulse = s.impulse;
		EXPECT_TRUE(p->SetCurrentData(s.time, -1, &data));
	}
	EXPECT_EQ(p->GetFlags(), PBFL_GET_POSITION | PBFL_GET_ANGLES | PBFL_GET_BUTTONS);
	EXPECT_EQ(p->GetPositionCurve().GetGranularity(), 60);
	// The sample at 0.1 s came in third but is stored second, so the curve stays sorted by time.
	EXPECT_EQ(p->GetPositionCurve().GetValue(1).x, 54.0f);
	EXPECT_EQ(p->GetDuration(), 1.0f);

	Scratch copy;
	// Finish replaces the knots, so the second half of the test needs a copy of the raw recording.
	copy->Copy(p.decl);
	// A negative length keeps the recorded one.
	ASSERT_TRUE(p->Finish(-1.0f));
	EXPECT_EQ(p->GetOrigin(), kaVec3(50, 8, 0));
	EXPECT_EQ(p->GetDuration(), 1.0f);
	EXPECT_EQ(p->GetFrameRate(), 15.0f);
	const auto &pos = p->GetPositionCurve();
	// Steps of 1/15 s from 0 up to and including 1.0 s make 16 knots. The last holds 90 - 50 = 40,
	// relative to the first sample.
	ASSERT_EQ(pos.GetNumValues(), 16);
	for (int i = 0; i < pos.GetNumValues(); i++) {
		EXPECT_NEAR(pos.GetTime(i), static_cast<float>(i) / 15.0f, 1e-6f);
	}
	EXPECT_NEAR(pos.GetValue(0).x, 0.0f, 1e-4f);
	EXPECT_NEAR(pos.GetValue(15).x, 40.0f, 1e-3f);
	EXPECT_EQ(p->GetBounds()[0].y, 0.0f);
	ASSERT_EQ(p->NumButtons(), 3);
	EXPECT_EQ(p->GetButton(0).time, 0.25f);
	EXPECT_EQ(p->GetButton(1).impulse, 3);
	EXPECT_EQ(p->GetButton(2).state, 0);

	// Half the duration: twice the speed, the same spacing, the button times halved.
	ASSERT_TRUE(copy->Finish(0.5f));
	// At 0.5 s the last step that fits is 7/15 s, so there are 8 knots. Time runs at double speed,
	// which puts knot i where knot 2 * i of the full-length version lies.
	EXPECT_EQ(copy->GetDuration(), 0.5f);
	const auto &fast = copy->GetPositionCurve();
	ASSERT_EQ(fast.GetNumValues(), 8);
	for (int i = 0; i < fast.GetNumValues(); i++) {
		EXPECT_NEAR(fast.GetTime(i), static_cast<float>(i) / 15.0f, 1e-6f);
		EXPECT_NEAR(fast.GetValue(i).x, pos.GetValue(2 * i).x, 1e-3f) << i;
	}
	ASSERT_EQ(copy->NumButtons(), 3);
	EXPECT_FLOAT_EQ(copy->GetButton(0).time, 0.125f);
	EXPECT_FLOAT_EQ(copy->GetButton(1).time, 0.25f);
}

// A recording that never got past time 0 stretched to a length has one sample, not a loop that
// never advances.
TEST_F(DeclPlaybackTest, FinishingAnInstantRecordingTakesItsOneSample) {
	Start();
	Scratch p;
	p->Start();
	moDeclPlaybackData data = {};
	data.position = kaVec3(1, 2, 3);
	data.buttons = 1;
	// The one sample at time 0 leaves the recorded length at 0, so no scale can be formed from it
	// when Finish asks for 2 seconds.
	p->SetCurrentData(0.0f, -1, &data);
	ASSERT_TRUE(p->Finish(2.0f));
	EXPECT_EQ(p->GetDuration(), 2.0f);
	ASSERT_EQ(p->GetPositionCurve().GetNumValues(), 1);
	EXPECT_EQ(p->GetPositionCurve().GetTime(0), 0.0f);
	EXPECT_EQ(p->GetOrigin(), kaVec3(1, 2, 3));
	ASSERT_EQ(p->NumButtons(), 1);
	EXPECT_EQ(p->GetButton(0).time, 0.0f);
}

// Resampling that would make more knots than any real recording is refused and changes nothing.
TEST_F(DeclPlaybackTest, FinishRefusesEndlessResampling) {
	Start();
	const struct {
		const char *text;
		float duration;
	} cases[] = {
	    {"{ sequence { } data { { pos 1, 0, 0 } { pos 2, 0, 0 } } }", 1e9f},
	    {"{ sequence { framerate 1e30 } data { { pos 1, 0, 0 } { pos 2, 0, 0 } } }", 1.0f},
	};
	for (const auto &k : cases) {
		Common().Clear();
		Scratch p;
		ASSERT_TRUE(p.Parse(k.text));
		// Compared after the refusal, since a length changed before the check would leave the
		// knots and the duration disagreeing.
		const float before = p->GetDuration();
		EXPECT_FALSE(p->Finish(k.duration)) << k.text;
		EXPECT_EQ(p->GetDuration(), before);
		EXPECT_EQ(p->GetPositionCurve().GetNumValues(), 2);
		EXPECT_FALSE(Common().warnings.empty());
	}
	// An infinite rate steps a fifteenth instead of never advancing.
	Scratch inf;
	// 1e40 does not fit a float and becomes infinite, which would make the step 0. The fallback of
	// 1/15 s gives two samples a length of 2/15 s, and resampling adds a knot at its end, so there
	// are three.
	ASSERT_TRUE(inf.Parse("{ sequence { framerate 1e40 } data { { pos 1, 0, 0 } { pos 2, 0, 0 } } }"));
	EXPECT_NEAR(inf->GetDuration(), 2.0f / 15.0f, 1e-6f);
	EXPECT_TRUE(inf->Finish(-1.0f));
	EXPECT_EQ(inf->GetPositionCurve().GetNumValues(), 3);
}

TEST_F(DeclPlaybackTest, RebuiltTextFollowsTheWrittenForm) {
	// The second sample differs by 0.05 and 0.06, too little to be written, and the third has
	// roll, which "ang" cannot hold. Among the buttons, "down 0" changes nothing, and 1234.5 has
	// more digits than the writer keeps.
	Put("playbacks/w.playback", "playbacks/w {\n"
	                            " sequence { origin 1, 2, 3 framerate 10 }\n"
	                            " data {\n"
	                            "  { pos 0, 0, 0 ang 5, 10 }\n"
	                            "  { pos 0.05, 0, 0 ang 5, 10.06 }\n"
	                            "  { pos 1, 0, 0 rotate 5, 10, 2 }\n"
	                            "  { }\n"
	                            " }\n"
	                            " buttons { { 0.1 down 3 } { 0.2 down 0 } { 0.25 up 1 impulse 4 } { 0.3 impulse 2 } "
	                            "{ 1234.5 up 2 } }\n"
	                            "}\n");
	Start();
	moDeclPlayback *p = declManagerLocal.FindPlayback("playbacks/w", false);
	ASSERT_NE(p, nullptr);
	ASSERT_TRUE(p->RebuildTextSource());
	// Values are written with one decimal, and a sample leaves out what has not changed enough
	// since the last value written. The first position equals the starting zero, so only its
	// angles appear. Button times keep three significant digits, which turns 1234.5 into 1.23e+03.
	const std::string expected = "\nplayback playbacks/w\n{\n"
	                             "\tsequence\n\t{\n\t\torigin\t\t1.0,2.0,3.0\n\t\tframeRate\t10.0\n\t}\n"
	                             "\tdata\n\t{\n"
	                             "\t\t{ ang 5.0,10.0 }\n"
	                             "\t\t{ }\n"
	                             "\t\t{ pos 1.0,0.0,0.0 rotate 5.0,10.0,2.0 }\n"
	                             "\t\t{ }\n"
	                             "\t}\n"
	                             "\tbuttons\n\t{\n"
	                             "\t\t{ 0.1 down 3 }\n"
	                             "\t\t{ 0.25 up 1 impulse 4 }\n"
	                             "\t\t{ 0.3 impulse 2 }\n"
	                             "\t\t{ 1.23e+03 up 2 }\n"
	                             "\t}\n"
	                             "}\n\n";
	EXPECT_EQ(Text(p), expected);

	// The rebuilt text reads back to the same buttons, the exponent form included.
	Scratch again;
	ASSERT_TRUE(again.Parse(expected));
	// Five entries were read and four come back, because "down 0" was dropped. After the press of
	// 3, releasing 1 leaves state 2, and the last entry releases that.
	ASSERT_EQ(again->NumButtons(), 4);
	EXPECT_EQ(again->GetButton(3).time, 1230.0f);
	EXPECT_EQ(again->GetButton(3).state, 0);
	EXPECT_EQ(again->GetButton(1).state, 2);
}

TEST_F(DeclPlaybackTest, StillPlaybackWritesEmptySamples) {
	Start();
	Scratch p;
	// Changes up to and including 0.0625 stay unwritten, so the values exactly on that limit also
	// give empty samples.
	ASSERT_TRUE(p.Parse("{ sequence { origin 5, 5, 5 } data { { ang 0.05, 0 } { pos 0.0625, -0.06, 0.01 ang 0, -0.0625 } } }"));
	ASSERT_TRUE(p->RebuildTextSource());
	const std::string text = Text(p.decl);
	EXPECT_NE(text.find("\tdata\n\t{\n\t\t{ }\n\t\t{ }\n\t}\n"), std::string::npos) << text;
}

// "inf" or "nan" would read back as 0: such a playback keeps its text.
TEST_F(DeclPlaybackTest, NumbersThatAreNotFiniteAreNotWritten) {
	Start();
	for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
		Scratch p;
		ASSERT_TRUE(p.Parse("{ sequence { origin 5, 5, 5 } data { { pos 1, 2, 3 } } }"));
		const std::string before = Text(p.decl);
		// Set after a good parse, so there is a valid text that a failed rebuild could damage.
		p->SetOrigin(kaVec3(bad, 0, 0));
		Common().Clear();
		EXPECT_FALSE(p->RebuildTextSource());
		EXPECT_EQ(Text(p.decl), before);
		EXPECT_EQ(Common().warnings.size(), 1u);
	}
}

// A recorded path written, saved into its file, scanned and parsed again stays within what one
// decimal and the unwritten small changes lose.
TEST_F(DeclPlaybackTest, RecordedPathSurvivesWriteBackAndRescan) {
	// The file needs a declaration, even an empty one, because the write-back replaces that
	// declaration's text in its source file.
	Put("playbacks/rt.playback", "playbacks/rt { sequence { } data { } }\n");
	Start();
	moDeclPlayback *p = declManagerLocal.FindPlayback("playbacks/rt");
	ASSERT_NE(p, nullptr);
	ASSERT_TRUE(declManagerLocal.StartPlaybackRecord(p));
	// The fixed seed makes the engine produce the same numbers on every run, so a failure can be
	// repeated.
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> step(-3.0f, 3.0f);
	std::uniform_real_distribution<float> small(-0.05f, 0.05f);
	moDeclPlaybackData data = {};
	data.position = kaVec3(1000.37f, -20.2f, 64.0f);
	for (int ms = 0; ms <= 3000; ms += 33) {
		// Mostly small drifts, so the unwritten changes add up.
		const bool jump = (ms / 33) % 5 == 0;
		for (int i = 0; i < 3; i++) {
			data.position[i] += jump ? step(rng) : small(rng);
		}
		data.angles = kaAngles(step(rng), 3.0f * static_cast<float>(ms) * 0.01f, jump ? 1.5f : 0.0f);
		// The held buttons change every half second, running through 0, 1, 2 and 3 and then
		// starting over.
		data.buttons = static_cast<uint8_t>((ms / 500) & 3);
		// The loop steps by 33 ms, and 1023 is 31 * 33, so exactly one sample carries the impulse.
		data.impulse = ms == 1023 ? 5 : 0;
		ASSERT_TRUE(declManagerLocal.SetPlaybackData(p, ms, -1, &data));
	}
	// The order matters: Finish makes the even knots, the rebuild turns them into text, and the
	// replace puts that text into the file.
	ASSERT_TRUE(declManagerLocal.FinishPlayback(p));
	ASSERT_TRUE(p->RebuildTextSource());
	ASSERT_TRUE(p->ReplaceSourceFileText()) << Common().Output();

	// What was recorded, kept before the rescan replaces it.
	Scratch recorded;
	recorded->Copy(p);

	// Rescans the files, so what is looked up next comes from the saved text and not from the
	// recording in memory.
	declManagerLocal.Reload(true);
	const moDeclPlayback *back = declManagerLocal.FindPlayback("playbacks/rt", false);
	ASSERT_NE(back, nullptr);
	ASSERT_EQ(back->GetState(), DECL_STATE_PARSED);
	// An unwritten change may be off by up to 0.0625, rounding to one decimal adds up to 0.05, and
	// the rest allows for float error. The errors do not pile up, because each sample is compared
	// with the last value written.
	const float tolerance = 0.0625f + 0.05f + 1e-4f;
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(back->GetOrigin()[i], recorded->GetOrigin()[i], tolerance);
	}
	const auto &pos = back->GetPositionCurve();
	const auto &ang = back->GetAngleCurve();
	ASSERT_EQ(pos.GetNumValues(), recorded->GetPositionCurve().GetNumValues());
	for (int k = 0; k < pos.GetNumValues(); k++) {
		EXPECT_NEAR(pos.GetTime(k), recorded->GetPositionCurve().GetTime(k), 1e-5f);
		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(pos.GetValue(k)[i], recorded->GetPositionCurve().GetValue(k)[i], tolerance) << k;
			EXPECT_NEAR(ang.GetValue(k)[i], recorded->GetAngleCurve().GetValue(k)[i], tolerance) << k;
		}
	}
	ASSERT_EQ(back->NumButtons(), recorded->NumButtons());
	for (int b = 0; b < back->NumButtons(); b++) {
		EXPECT_EQ(back->GetButton(b).state, recorded->GetButton(b).state);
		EXPECT_EQ(back->GetButton(b).impulse, recorded->GetButton(b).impulse);
		// Three significant digits can shift a time between 1 and 10 seconds by up to 0.005: the
		// impulse at 1.023 s is written as 1.02.
		EXPECT_NEAR(back->GetButton(b).time, recorded->GetButton(b).time, 0.005f);
	}
}

TEST_F(DeclPlaybackTest, ManagerReachesThePlayback) {
	Put("playbacks/two.playback", twoSeconds);
	Start();
	moDeclPlayback *p = declManagerLocal.FindPlayback("playbacks/two");
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(declManagerLocal.PlaybackByIndex(p->Index()), p);
	EXPECT_EQ(p->GetPositionCurve().GetNumValues(), 30);

	moDeclPlaybackData data = {};
	data.callback = RecordEvent;
	// The manager takes milliseconds, with now ahead of last. The window from 0.4 to 0.6 s holds
	// the press at 0.5, and x at 0.6 s is 15 * 0.6 = 9.
	EXPECT_FALSE(declManagerLocal.GetPlaybackData(p, -1, 600, 400, &data));
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].kind, PBEVT_BUTTON_DOWN);
	EXPECT_NEAR(data.position.x, 9.0f, 0.01f);
	// The path is 2 s long, so 2.5 s is past its end and the query reports that it has finished.
	EXPECT_TRUE(declManagerLocal.GetPlaybackData(p, -1, 2500, 600, &data));

	// Recording through the manager: milliseconds in, seconds stored; a negative request records
	// positions, angles and buttons only.
	ASSERT_TRUE(declManagerLocal.StartPlaybackRecord(p));
	EXPECT_EQ(p->GetPositionCurve().GetNumValues(), 0);
	data.position = kaVec3(4, 0, 0);
	EXPECT_TRUE(declManagerLocal.SetPlaybackData(p, 250, -1, &data));
	EXPECT_FALSE(declManagerLocal.SetPlaybackData(p, 250, -1, nullptr));
	EXPECT_EQ(p->GetDuration(), 0.25f);
	EXPECT_EQ(p->GetPositionCurve().GetTime(0), 0.25f);
	// The data record still holds impulse 7 from the query up to 2.5 s, so the one sample recorded
	// also makes one button entry.
	EXPECT_EQ(p->NumButtons(), 1);
	EXPECT_TRUE(declManagerLocal.FinishPlayback(p));
	// Steps of 1/15 s up to 0.25 s give knots at 0, 1, 2 and 3 fifteenths; the next, at about
	// 0.267, would be past the end.
	EXPECT_EQ(p->GetPositionCurve().GetNumValues(), 4);
}

TEST_F(DeclPlaybackTest, EditInterfaceAndSize) {
	Start();
	ASSERT_NE(declPlaybackEdit, nullptr);
	// The edit interface accepts null playbacks; these calls must do nothing, and Finish reports
	// failure.
	declPlaybackEdit->SetOrigin(nullptr);
	declPlaybackEdit->SetOrigin(nullptr, kaVec3(1, 1, 1));
	declPlaybackEdit->Copy(nullptr, nullptr);
	EXPECT_FALSE(declPlaybackEdit->Finish(nullptr, 1.0f));

	Scratch a;
	ASSERT_TRUE(a.Parse(twoSeconds));
	EXPECT_EQ(a->Size(), sizeof(moDeclPlayback) + 12u * 60u + 8u * static_cast<size_t>(16));

	Scratch b;
	declPlaybackEdit->Copy(b.decl, a.decl);
	EXPECT_EQ(b->GetPositionCurve().GetNumValues(), 30);
	EXPECT_EQ(b->NumButtons(), 3);
	EXPECT_EQ(b->GetDuration(), a->GetDuration());
	// Only the origin moves. The knots are relative to it, so the second one is still 1, 0, 0.
	declPlaybackEdit->SetOrigin(b.decl, kaVec3(7, 8, 9));
	EXPECT_EQ(b->GetOrigin(), kaVec3(7, 8, 9));
	EXPECT_EQ(b->GetPositionCurve().GetValue(1), kaVec3(1, 0, 0));
	// The copy owns its knots.
	a->FreeData();
	EXPECT_EQ(b->GetPositionCurve().GetValue(29), kaVec3(29, 0, 0));
	// Copying from null empties the knots but leaves the duration as it was.
	declPlaybackEdit->Copy(b.decl, nullptr);
	EXPECT_EQ(b->GetPositionCurve().GetNumValues(), 0);
	EXPECT_EQ(b->GetDuration(), a->GetDuration());

	kaStr errors;
	// No file declares this name, so the lookup makes a default playback, which is enough to call
	// Validate on.
	moDeclPlayback *made = declManagerLocal.FindPlayback("playbacks/none");
	EXPECT_TRUE(made->Validate(twoSeconds.c_str(), static_cast<int>(twoSeconds.size()), errors));
	// 16 is the exact length of the text, which fails because the sequence block must come first.
	EXPECT_FALSE(made->Validate("{ data { { } } }", 16, errors));
}

TEST_F(DeclPlaybackTest, DemoFlybyHasButtons) {
	const std::string demo = ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) +
	                                       "/../../demo/basevlq/pak0/playbacks/demo_flyby.playback");
	// Stops here if the demo file cannot be read, so that a missing file is not taken for a
	// parsing error.
	ASSERT_FALSE(demo.empty());
	Put("playbacks/demo_flyby.playback", demo);
	Start();
	const moDeclPlayback *p = declManagerLocal.FindPlayback("playbacks/demo_flyby", false);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
	EXPECT_EQ(p->GetFlags(), PBFL_GET_POSITION | PBFL_GET_ANGLES | PBFL_GET_BUTTONS);
	// Loose bounds let the demo path be edited without touching the test, as long as it keeps some
	// buttons and more than two knots.
	EXPECT_GT(p->NumButtons(), 0);
	EXPECT_GT(p->GetPositionCurve().GetNumValues(), 2);
}

}  // namespace VELMOR_FILE_SCOPE
