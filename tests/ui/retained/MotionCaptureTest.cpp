// Saving and bringing back playback on a model built in place: captures restored later, the
// refusals of a snapshot that does not fit the document's timelines (each leaving the motion as it
// was), the rollback of one advance, and reduced motion switched while fades run.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ui/retained/state/Motion.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::DocumentModel;
using velmor::ui::Motion;
using velmor::ui::MotionPlayback;
using velmor::ui::MotionSnapshot;
using velmor::ui::Node;
using velmor::ui::PropertyKey;
using velmor::ui::Timeline;
using velmor::ui::Track;
using velmor::ui::Value;
using velmor::ui::ValueType;

Value Px(double v) {
	Value value;
	value.kind = ValueType::Length;
	value.unit = "px";
	value.components[0] = v;
	return value;
}

// The kind is left at the default, which differs from Length. The refusal cases depend on that
// when they put such a value on a property measured in px.
Value Number(double v) {
	Value value;
	value.components[0] = v;
	return value;
}

// A track of two keys. The first keeps the default time and only the second is given one, so the
// value moves evenly: 250 ms into a ramp from 0 to 100 over 1000 ms it is 25.
Track Ramp(const char *node, const char *property, Value from, Value to, double ms) {
	Track track;
	track.node = node;
	track.property = property;
	track.keys.resize(2);
	track.keys[0].value = std::move(from);
	track.keys[1].atMs = ms;
	track.keys[1].value = std::move(to);
	return track;
}

// An iteration count of 0 means that the timeline repeats without end. The durations are in
// milliseconds, while the calls on Motion take seconds. Finished timelines are reported by their
// id, not by the "done" text set here.
Timeline Line(const char *id, double ms, std::vector<Track> tracks, uint32_t iterations = 1, bool essential = false) {
	Timeline timeline;
	timeline.id = id;
	timeline.durationMs = ms;
	timeline.iterations = iterations;
	timeline.essential = essential;
	timeline.complete = "done";
	timeline.tracks = std::move(tracks);
	return timeline;
}

// "slide", "endless" and "fade" all animate a.left, and "dim" and "keep" both animate b.opacity,
// so playing one of them takes the key from another. "thrice" runs 3 times 200 ms, 600 ms in all.
// "keep" is "dim" made essential, which exempts it from reduced motion.
std::shared_ptr<const DocumentModel> Model() {
	auto model = std::make_shared<DocumentModel>();
	model->root.id = "root";
	Node a;
	a.id = "a";
	a.properties["left"] = Px(0.0);
	a.properties["top"] = Px(0.0);
	a.properties["opacity"] = Number(1.0);
	Node b;
	b.id = "b";
	b.properties["opacity"] = Number(1.0);
	b.properties["width"] = Px(10.0); // no track animates it
	model->root.children = {a, b};
	model->timelines = {
	    Line("slide", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}),
	    Line("endless", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}, 0),
	    Line("thrice", 200.0, {Ramp("a", "top", Px(0.0), Px(20.0), 200.0)}, 3),
	    Line("fade", 500.0, {Ramp("a", "opacity", Number(1.0), Number(0.0), 500.0), Ramp("a", "left", Px(0.0), Px(100.0), 500.0)}),
	    Line("dim", 300.0, {Ramp("b", "opacity", Number(1.0), Number(0.0), 300.0)}),
	    Line("keep", 300.0, {Ramp("b", "opacity", Number(1.0), Number(0.0), 300.0)}, 1, true),
	};
	return model;
}

// Every call builds a model of its own, so a snapshot restored into another Motion has to work by
// ids and keys, not by pointers into the model it came from.
Motion Fresh() {
	Motion motion;
	motion.Reset(Model());
	return motion;
}

double At(const Motion &motion, const char *node, const char *property) {
	return motion.Values().at(PropertyKey(node, property)).components[0];
}

MotionPlayback Record(const char *owner, const char *node, const char *property, Value from, double elapsedMs,
                      double durationMs, bool reduced = false) {
	MotionPlayback record;
	record.owner = owner;
	record.node = node;
	record.property = property;
	record.from = std::move(from);
	record.elapsedMs = elapsedMs;
	record.durationMs = durationMs;
	record.reduced = reduced;
	return record;
}

// Compares exactly, without a tolerance: it is used where nothing may have changed. The count is
// asserted first, which leaves the function before the loop could index past the shorter list.
void ExpectSameCapture(const MotionSnapshot &a, const MotionSnapshot &b) {
	EXPECT_EQ(a.values, b.values);
	EXPECT_EQ(a.reducedMotion, b.reducedMotion);
	ASSERT_EQ(a.playing.size(), b.playing.size());
	for (size_t i = 0; i < a.playing.size(); i++) {
		EXPECT_EQ(a.playing[i].owner, b.playing[i].owner);
		EXPECT_EQ(a.playing[i].node + "." + a.playing[i].property, b.playing[i].node + "." + b.playing[i].property);
		EXPECT_EQ(a.playing[i].from, b.playing[i].from);
		EXPECT_EQ(a.playing[i].elapsedMs, b.playing[i].elapsedMs);
		EXPECT_EQ(a.playing[i].durationMs, b.playing[i].durationMs);
		EXPECT_EQ(a.playing[i].paused, b.playing[i].paused);
		EXPECT_EQ(a.playing[i].reduced, b.playing[i].reduced);
	}
}

TEST(MotionCapture, ARestoreLaterShowsTheCapturedMomentAndGoesOnFromIt) {
	Motion live = Fresh();
	live.Play("slide", 0.0);
	live.Play("thrice", 0.1);
	live.Play("dim", 0.1);
	// Pausing first brings the motion up to 0.25, so "slide" stands at 25 and "dim", begun at 0.1,
	// holds at 150 of its 300 ms.
	live.Pause("dim", 0.25);
	const uint64_t revision = live.revision;
	// Taken for a moment later than the motion's own time. At 0.4 the slide has run 400 ms and
	// "thrice" 300 ms, which is 100 ms into its second round, while the paused fade stays at 150.
	const MotionSnapshot captured = live.Capture(0.4);
	// The capture works on a copy.
	EXPECT_EQ(live.now, 0.25);
	EXPECT_EQ(live.revision, revision);
	EXPECT_DOUBLE_EQ(At(live, "a", "left"), 25.0);
	// Only now does the original reach the captured time, so that its values can be compared with
	// the restored ones.
	live.Advance(0.4);

	ASSERT_EQ(captured.playing.size(), 3u);
	EXPECT_NEAR(captured.playing[0].elapsedMs, 400.0, 1e-9); // a.left
	EXPECT_NEAR(captured.playing[1].elapsedMs, 300.0, 1e-9); // a.top, in its second iteration
	EXPECT_NEAR(captured.playing[2].elapsedMs, 150.0, 1e-9); // b.opacity, paused
	EXPECT_TRUE(captured.playing[2].paused);

	Motion restored = Fresh();
	std::string error;
	// The new clock starts at 7.0 and has no relation to the old one. That works because a record
	// stores the time elapsed and not a start time.
	ASSERT_TRUE(restored.Restore(captured, 7.0, error, false)) << error;
	EXPECT_TRUE(error.empty());
	EXPECT_TRUE(restored.allChanged);
	EXPECT_EQ(restored.now, 7.0);
	for (const auto &[node, property] : {PropertyKey("a", "left"), PropertyKey("a", "top"), PropertyKey("b", "opacity")}) {
		EXPECT_NEAR(At(restored, node.c_str(), property.c_str()), At(live, node.c_str(), property.c_str()), 1e-9)
		    << node << "." << property;
	}
	// The same progress, so both go on alike; the paused fade holds until resumed.
	live.Advance(0.45);
	restored.Advance(7.05);
	EXPECT_NEAR(At(restored, "a", "left"), 45.0, 1e-9);
	EXPECT_NEAR(At(restored, "a", "top"), At(live, "a", "top"), 1e-9);
	EXPECT_NEAR(At(restored, "b", "opacity"), 0.5, 1e-9);
	restored.Resume("dim", 8.0);
	// The fade had 150 ms left when it was paused, and these are counted from the resume at 8.0,
	// not from the restore.
	restored.Advance(8.15);
	EXPECT_NEAR(At(restored, "b", "opacity"), 0.0, 1e-9);
	// "thrice" ran out at 7.3 and "slide" at 7.6, yet "slide" comes first: no advance fell between
	// the two ends, and timelines found finished together are not sorted by their end time.
	EXPECT_EQ(restored.TakeCompleted(), (std::vector<std::string>{"slide", "thrice", "dim"}));
	// Values equal to their base are not saved.
	EXPECT_EQ(Fresh().Capture(3.0).values.size(), 0u);
}

TEST(MotionCapture, AnEndlessTimelineIsCapturedWithinItsSecondIteration) {
	Motion live = Fresh();
	live.Play("slide", 0.0);
	// The first iteration starts from 50, later ones from the authored 0.
	live.Play("endless", 0.5);
	// "endless" has then run 10300 ms. The capture folds this to one whole iteration plus the
	// remainder, 1300 ms, which keeps the number small and still says that the first iteration,
	// with its special start of 50, is over. The start value is therefore the authored 0.
	const MotionSnapshot captured = live.Capture(10.8);
	ASSERT_EQ(captured.playing.size(), 1u);
	EXPECT_NEAR(captured.playing[0].elapsedMs, 1300.0, 1e-6);
	EXPECT_EQ(captured.playing[0].from, Px(0.0));
	Motion restored = Fresh();
	std::string error;
	ASSERT_TRUE(restored.Restore(captured, 2.0, error, false)) << error;
	EXPECT_NEAR(At(restored, "a", "left"), 30.0, 1e-6);
	// Another 600 ms on top of 1300 gives 1900, or 900 ms into the iteration: 90. This is still
	// under the limit of two iterations, 2000, that a restore accepts.
	restored.Advance(2.6);
	EXPECT_NEAR(At(restored, "a", "left"), 90.0, 1e-6);
	EXPECT_NEAR(restored.Capture(2.6).playing[0].elapsedMs, 1900.0, 1e-6);

	// At an exact multiple the remainder is 0: one whole iteration, which is still below the limit.
	Motion exact = Fresh();
	exact.Play("endless", 0.0);
	const MotionSnapshot whole = exact.Capture(3.0);
	EXPECT_EQ(whole.playing[0].elapsedMs, 1000.0);
	Motion back = Fresh();
	ASSERT_TRUE(back.Restore(whole, 1.0, error, false)) << error;
	EXPECT_EQ(At(back, "a", "left"), 0.0);
	EXPECT_TRUE(back.IsPlaying("endless"));
}

TEST(MotionCapture, ASnapshotThatDoesNotFitTheTimelinesIsRefusedWhole) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	struct Case {
		const char *name;
		std::function<void(MotionSnapshot &, double &, bool &)> edit;
		const char *error; // empty: restores
	};
	const std::vector<Case> cases = {
	    {"as captured", [](MotionSnapshot &, double &, bool &) {}, ""},
	    {"a negative time, before anything else",
	     [](MotionSnapshot &s, double &t, bool &) {
		     // Both the owner and the time are wrong here, and the message is about the time,
		     // which shows that it is checked first.
		     s.playing[0].owner = "missing";
		     t = -0.001;
	     },
	     "Invalid restored presentation time"},
	    {"a NaN time", [nan](MotionSnapshot &, double &t, bool &) { t = nan; }, "Invalid restored presentation time"},
	    {"an endless time", [inf](MotionSnapshot &, double &t, bool &) { t = inf; }, "Invalid restored presentation time"},
	    {"a value of a property no track animates",
	     [](MotionSnapshot &s, double &, bool &) { s.values[{"b", "width"}] = Px(20.0); },
	     "Invalid restored presentation property"},
	    {"the same value where any presented property is allowed",
	     [](MotionSnapshot &s, double &, bool &any) {
		     // b.width has a base value but no track. It is refused by default and accepted only
		     // because the flag allows properties that no timeline animates.
		     s.values[{"b", "width"}] = Px(20.0);
		     any = true;
	     },
	     ""},
	    {"a value of a property without base value",
	     [](MotionSnapshot &s, double &, bool &any) {
		     // "b" has no left property at all. The flag does not help, since there is no base
		     // value to compare kind and unit with.
		     s.values[{"b", "left"}] = Px(20.0);
		     any = true;
	     },
	     "Invalid restored presentation property"},
	    {"a value of another kind",
	     [](MotionSnapshot &s, double &, bool &) { s.values[{"a", "left"}] = Number(20.0); },
	     "Invalid restored presentation property"},
	    {"a value of another unit",
	     [](MotionSnapshot &s, double &, bool &) { s.values.at({"a", "top"}).unit = "dp"; },
	     "Invalid restored presentation property"},
	    {"an opacity out of range",
	     [](MotionSnapshot &s, double &, bool &) { s.values[{"a", "opacity"}] = Number(2.0); },
	     "Invalid restored presentation property"},
	    {"an unknown owner", [](MotionSnapshot &s, double &, bool &) { s.playing[0].owner = "missing"; },
	     "Unknown restored timeline"},
	    {"a full record of a timeline that is not essential under reduced motion",
	     [](MotionSnapshot &s, double &, bool &) { s.reducedMotion = true; }, "Restored playback conflicts with reduced motion"},
	    {"a full record of an essential timeline under reduced motion",
	     [](MotionSnapshot &s, double &, bool &) {
		     s.reducedMotion = true;
		     s.playing = {Record("keep", "b", "opacity", Number(1.0), 100.0, 300.0)};
	     },
	     ""},
	    {"a record of a key its timeline has no track for",
	     [](MotionSnapshot &s, double &, bool &) { s.playing[0].property = "left"; },
	     "Invalid or duplicate restored timeline owner"},
	    {"two records of one key, failing at the second",
	     [](MotionSnapshot &s, double &, bool &) {
		     // The first of the two equal records fits and the second does not, so the failure
		     // comes after part of the snapshot has been accepted. The motion must still be left
		     // as it was.
		     s.playing.push_back(s.playing[0]);
	     },
	     "Invalid or duplicate restored timeline owner"},
	    {"a retarget value of another kind",
	     [](MotionSnapshot &s, double &, bool &) { s.playing[0].from = Number(3.0); },
	     "Invalid restored timeline retarget value"},
	    {"a negative progress", [](MotionSnapshot &s, double &, bool &) { s.playing[0].elapsedMs = -1.0; },
	     "Invalid restored timeline duration or progress"},
	    {"a NaN duration", [nan](MotionSnapshot &s, double &, bool &) { s.playing[0].durationMs = nan; },
	     "Invalid restored timeline duration or progress"},
	    {"a zero duration", [](MotionSnapshot &s, double &, bool &) { s.playing[0].durationMs = 0.0; },
	     "Invalid restored timeline duration or progress"},
	    {"a duration a little longer", [](MotionSnapshot &s, double &, bool &) { s.playing[0].durationMs = 200.00000000000003; },
	     "Restored timeline duration conflicts with authored playback"},
	    {"a duration a little shorter", [](MotionSnapshot &s, double &, bool &) { s.playing[0].durationMs = 199.0; },
	     "Restored timeline duration conflicts with authored playback"},
	    {"a reduced fade of 80 ms of a 300 ms timeline",
	     [](MotionSnapshot &s, double &, bool &) {
		     // 80 ms is the full length of a reduced fade, and it is accepted for this 300 ms
		     // timeline as long as the progress is below it. A length of 90 is refused although it
		     // is also shorter than the authored one.
		     s.playing = {Record("dim", "b", "opacity", Number(0.5), 79.0, 80.0, true)};
	     },
	     ""},
	    {"a reduced fade of 90 ms",
	     [](MotionSnapshot &s, double &, bool &) {
		     s.playing = {Record("dim", "b", "opacity", Number(0.5), 10.0, 90.0, true)};
	     },
	     "Restored timeline duration conflicts with authored playback"},
	    {"a reduced fade of an essential timeline",
	     [](MotionSnapshot &s, double &, bool &) {
		     s.playing = {Record("keep", "b", "opacity", Number(0.5), 10.0, 80.0, true)};
	     },
	     "Restored timeline duration conflicts with authored playback"},
	    {"a reduced record of another property",
	     [](MotionSnapshot &s, double &, bool &) {
		     // Only an opacity fade can be shortened under reduced motion. Other properties jump
		     // to their end, so a reduced record of a position cannot come from real playback.
		     s.playing = {Record("slide", "a", "left", Px(0.0), 10.0, 80.0, true)};
	     },
	     "Restored timeline duration conflicts with authored playback"},
	    {"a reduced fade at its end",
	     [](MotionSnapshot &s, double &, bool &) {
		     s.playing = {Record("dim", "b", "opacity", Number(0.5), 80.0, 80.0, true)};
	     },
	     "Restored timeline progress exceeds active playback"},
	    {"progress at the end of the last iteration", [](MotionSnapshot &s, double &, bool &) { s.playing[0].elapsedMs = 600.0; },
	     "Restored timeline progress exceeds active playback"},
	    {"progress a millisecond before it", [](MotionSnapshot &s, double &, bool &) { s.playing[0].elapsedMs = 599.0; }, ""},
	    {"an endless timeline at twice its iteration",
	     [](MotionSnapshot &s, double &, bool &) {
		     // The limit is exclusive, and for an endless timeline it is two iterations. A capture
		     // stays below it, since its remainder is always less than one iteration.
		     s.playing = {Record("endless", "a", "left", Px(0.0), 2000.0, 1000.0)};
	     },
	     "Restored timeline progress exceeds active playback"},
	};
	Motion source = Fresh();
	source.Play("thrice", 0.0);
	source.Play("dim", 0.0);
	const MotionSnapshot captured = source.Capture(0.25);
	ASSERT_EQ(captured.playing.size(), 2u);
	// The cases edit the first record on the assumption that it belongs to "thrice", with its 200
	// ms and three rounds. If the order of the records changed, they would test something else, so
	// this stops the test early.
	ASSERT_EQ(captured.playing[0].owner, "thrice");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		MotionSnapshot snapshot = captured;
		double time = 5.0;
		bool any = false;
		c.edit(snapshot, time, any);
		Motion motion = Fresh();
		// Gives the motion playback of its own, halfway through "slide", so there is something a
		// refused restore could damage.
		motion.Play("slide", 0.0);
		motion.Advance(0.5);
		const MotionSnapshot before = motion.Capture(0.5);
		const uint64_t revision = motion.revision;
		std::string error = "left over";
		const bool restored = motion.Restore(snapshot, time, error, any);
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(restored, error.empty());
		if (!restored) {
			EXPECT_EQ(motion.revision, revision);
			EXPECT_EQ(motion.now, 0.5);
			// With the revision and the time, this covers the values, the records and the reduced
			// flag: a refused snapshot leaves no trace.
			ExpectSameCapture(motion.Capture(0.5), before);
		} else {
			EXPECT_EQ(motion.reducedMotion, snapshot.reducedMotion);
			// A successful restore replaces the playback and does not add to it. No accepted
			// snapshot contains "slide", so it must have stopped.
			EXPECT_FALSE(motion.IsPlaying("slide"));
		}
	}
}

TEST(MotionCapture, ARestoredReducedFadeFinishesInItsShortenedLength) {
	Motion live = Fresh();
	live.SetReducedMotion(true, 0.0);
	live.Play("dim", 1.0);
	const MotionSnapshot captured = live.Capture(1.02);
	ASSERT_EQ(captured.playing.size(), 1u);
	EXPECT_TRUE(captured.playing[0].reduced);
	EXPECT_EQ(captured.playing[0].durationMs, 80.0);
	Motion restored = Fresh();
	std::string error;
	ASSERT_TRUE(restored.Restore(captured, 3.0, error, false)) << error;
	// 20 of the 80 ms have passed, so the opacity is 0.75. At 3.04 it is 60 of 80, which gives
	// 0.25; the authored 300 ms would give other values.
	EXPECT_NEAR(At(restored, "b", "opacity"), 0.75, 1e-9);
	restored.Advance(3.04);
	EXPECT_NEAR(At(restored, "b", "opacity"), 0.25, 1e-9);
	restored.Advance(3.1);
	EXPECT_EQ(At(restored, "b", "opacity"), 0.0);
	EXPECT_FALSE(restored.IsPlaying("dim"));
	EXPECT_EQ(restored.TakeCompleted(), std::vector<std::string>{"dim"});
}

TEST(MotionCapture, ARollbackUndoesAnAdvanceAcrossACompletion) {
	Motion motion = Fresh();
	motion.Play("slide", 0.0);
	motion.Play("thrice", 0.0);
	motion.Advance(0.5);
	// Empties the completion list, so what it holds after the undoable advance comes from that
	// advance alone.
	motion.TakeCompleted();
	// Written by something other than an advance: not the checkpoint's to undo.
	std::string error;
	ASSERT_TRUE(motion.WriteValues({{PropertyKey("b", "width"), Px(30.0)}}, error)) << error;
	std::vector<PropertyKey> changed;
	// Takes the key of the direct write off the list. After the rollback the list must be empty,
	// and this entry would otherwise still be in it.
	motion.TakeChanged(changed);
	const MotionSnapshot before = motion.Capture(motion.now);
	const uint64_t revision = motion.revision;
	const double left = At(motion, "a", "left");
	const double top = At(motion, "a", "top");

	// By 2.0 "slide" (1000 ms) and "thrice" (600 ms) are both over, so the rollback has to bring
	// back removed playback and not just older values. The checkpoint keeps a prior value for each
	// of the two keys that moved, a.left and a.top.
	Motion::Checkpoint checkpoint = motion.AdvanceUndoable(2.0);
	EXPECT_FALSE(motion.IsPlaying("slide"));
	EXPECT_EQ(motion.completedTimelines, (std::vector<std::string>{"slide", "thrice"}));
	EXPECT_EQ(checkpoint.priorValues.size(), 2u);
	motion.Rollback(std::move(checkpoint));

	EXPECT_TRUE(motion.IsPlaying("slide"));
	EXPECT_TRUE(motion.IsPlaying("thrice"));
	EXPECT_TRUE(motion.completedTimelines.empty());
	EXPECT_EQ(motion.revision, revision);
	EXPECT_EQ(motion.now, 0.5);
	EXPECT_EQ(At(motion, "a", "left"), left);
	EXPECT_EQ(At(motion, "a", "top"), top);
	// The written width survives, because the checkpoint holds only what its own advance changed.
	EXPECT_EQ(At(motion, "b", "width"), 30.0);
	EXPECT_TRUE(motion.TakeChanged(changed));
	EXPECT_TRUE(changed.empty());
	ExpectSameCapture(motion.Capture(motion.now), before);
	// The same advance again completes again, each timeline once.
	motion.Advance(2.0);
	EXPECT_EQ(motion.TakeCompleted(), (std::vector<std::string>{"slide", "thrice"}));
}

TEST(MotionCapture, ReducedMotionShortensRunningFadesAndEndsTheRest) {
	struct Case {
		double at;
		double length;
	};
	// The new length is what remains of the fade, at most 80 ms. At 0.45 s there are 50 of 500 ms
	// left, so it is 50; at 0.1 s there are 400 left and at the start 500, so it is 80 for both.
	for (const Case &c : {Case{0.45, 50.0}, Case{0.1, 80.0}, Case{0.0, 80.0}}) {
		SCOPED_TRACE(c.at);
		Motion motion = Fresh();
		motion.Play("fade", 0.0);
		motion.Play("keep", 0.0);
		motion.Advance(c.at);
		const double opacity = At(motion, "a", "opacity");
		std::vector<PropertyKey> changed;
		motion.TakeChanged(changed);
		// At 0.45 s "keep" has already finished. Taking it out here lets the later check show that
		// switching to reduced motion completes nothing by itself.
		motion.TakeCompleted();
		motion.SetReducedMotion(true, c.at);
		// The left track jumps to its end at once and says so.
		EXPECT_EQ(At(motion, "a", "left"), 100.0);
		motion.TakeChanged(changed);
		// The opacity is not listed: the shortened fade starts from the value now shown, so
		// nothing moves at the moment of the switch.
		EXPECT_EQ(changed, std::vector<PropertyKey>{PropertyKey("a", "left")});
		const Motion::Playing &fade = motion.playing.at(PropertyKey("a", "opacity"));
		EXPECT_EQ(fade.durationMs, c.length);
		EXPECT_TRUE(fade.reduced);
		EXPECT_EQ(fade.iterations, 1u);
		// The essential timeline plays in full (until 0.3).
		EXPECT_EQ(motion.playing.count(PropertyKey("b", "opacity")), c.at < 0.3 ? 1u : 0u);
		if (c.at < 0.3) {
			EXPECT_EQ(motion.playing.at(PropertyKey("b", "opacity")).durationMs, 300.0);
		}
		// The left track has ended, but the opacity track of the same timeline still runs, and a
		// timeline completes only when its last track does.
		EXPECT_TRUE(motion.TakeCompleted().empty());
		// Half of the new length, with milliseconds turned into seconds: hence 2000. From 0.1 left
		// at 0.45 s, for example, the opacity is then 0.05.
		motion.Advance(c.at + c.length / 2000.0);
		EXPECT_NEAR(At(motion, "a", "opacity"), opacity / 2.0, 1e-9);
		// One millisecond past the end, so that rounding of the added times cannot leave the fade
		// just short of it.
		motion.Advance(c.at + c.length / 1000.0 + 0.001);
		EXPECT_EQ(At(motion, "a", "opacity"), 0.0);
		EXPECT_EQ(motion.TakeCompleted(), std::vector<std::string>{"fade"});
	}
}

TEST(MotionCapture, ReducedMotionOnAgainShortensARunningFadeAgain) {
	Motion motion = Fresh();
	motion.Play("dim", 0.0);
	motion.Pause("dim", 0.0);
	motion.SetReducedMotion(true, 0.0);
	// A paused fade stays paused at the start of its shortened fade.
	EXPECT_EQ(motion.playing.at(PropertyKey("b", "opacity")).durationMs, 80.0);
	motion.Resume("dim", 1.0);
	motion.SetReducedMotion(false, 1.02);
	// Switching reduced motion off does not stretch a fade that is already shortened; it runs out
	// its 80 ms.
	EXPECT_EQ(motion.playing.at(PropertyKey("b", "opacity")).durationMs, 80.0);
	const uint64_t revision = motion.revision;
	motion.SetReducedMotion(false, 1.02);
	// Setting the mode it already has is not a change and must not raise the revision.
	EXPECT_EQ(motion.revision, revision);
	// 40 of the 80 ms have passed, so 40 remain and the opacity is 0.5. The fade is cut again from
	// there, and its first key becomes that value.
	motion.SetReducedMotion(true, 1.04);
	const Motion::Playing &fade = motion.playing.at(PropertyKey("b", "opacity"));
	EXPECT_NEAR(fade.durationMs, 40.0, 1e-9);
	EXPECT_NEAR(fade.track.keys.front().value.components[0], 0.5, 1e-9);
	// The length is read through the reference before the call starts. The advance ends the fade
	// and removes its entry, so the reference must not be used after this line.
	motion.Advance(1.04 + fade.durationMs / 1000.0 + 0.001);
	EXPECT_EQ(At(motion, "b", "opacity"), 0.0);
	EXPECT_FALSE(motion.IsPlaying("dim"));
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
