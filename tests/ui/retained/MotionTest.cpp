// Timeline playback on the caller's clock, on a model built in place so that each case shows one
// rule: retargeting, iterations, take-over, pause, cancel, the change bound and revisions.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>

#include "ui/retained/state/Motion.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::CancelPolicy;
using velmor::ui::DocumentModel;
using velmor::ui::Keyframe;
using velmor::ui::Motion;
using velmor::ui::MotionValueMap;
using velmor::ui::Node;
using velmor::ui::PropertyKey;
using velmor::ui::Timeline;
using velmor::ui::Track;
using velmor::ui::Value;
using velmor::ui::ValueType;

// Sets kind, unit and the first component and leaves the other components at their defaults, so
// two lengths built here can be compared whole with EXPECT_EQ.
Value Px(double v) {
	Value value;
	value.kind = ValueType::Length;
	value.unit = "px";
	value.components[0] = v;
	return value;
}

// Kind and unit stay at the defaults of Value; the model uses this form for opacity.
Value Number(double v) {
	Value value;
	value.components[0] = v;
	return value;
}

// The first key keeps its default time and both keys their default easing. The expected numbers
// rest on that: the ramp starts at 0 ms and is linear, so 0 to 100 over 1000 ms reads 25 at 250
// ms.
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

// An empty completion name makes a timeline end without a report, and an iteration count of 0
// makes it run on, as "twiceQuiet" and "endless" below rely on.
Timeline Line(const char *id, double ms, std::vector<Track> tracks, const char *complete = "done",
              uint32_t iterations = 1) {
	Timeline timeline;
	timeline.id = id;
	timeline.durationMs = ms;
	timeline.iterations = iterations;
	timeline.complete = complete;
	timeline.tracks = std::move(tracks);
	return timeline;
}

std::shared_ptr<const DocumentModel> Model() {
	auto model = std::make_shared<DocumentModel>();
	model->root.id = "root";
	Node a;
	a.id = "a";
	a.properties["left"] = Px(0.0);
	a.properties["top"] = Px(0.0);
	a.properties["opacity"] = Number(1.0);
	// The node is copied in here, so its base values must be filled in before this line.
	model->root.children.push_back(a);
	model->timelines = {
	    Line("slide", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}),
	    Line("home", 1000.0, {Ramp("a", "left", Px(100.0), Px(0.0), 1000.0)}),
	    Line("twice", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}, "done", 2),
	    Line("twiceQuiet", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}, "", 2),
	    Line("both", 1000.0, {Ramp("a", "left", Px(0.0), Px(10.0), 1000.0), Ramp("a", "top", Px(0.0), Px(10.0), 500.0)}),
	    Line("long", 10000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 10000.0)}),
	    Line("endless", 1000.0, {Ramp("a", "left", Px(0.0), Px(100.0), 1000.0)}, "done", 0),
	    Line("fade", 500.0, {Ramp("a", "opacity", Number(1.0), Number(0.0), 500.0), Ramp("a", "top", Px(0.0), Px(8.0), 500.0)}),
	};
	return model;
}

double Get(const Motion &motion, const char *property = "left") {
	return motion.Values().at({"a", property}).components[0];
}

// Drains the pending changes, so a second call straight after it finds nothing. A false from
// TakeChanged, meaning that the list is not complete, fails the test here.
std::vector<PropertyKey> Changed(Motion &motion) {
	std::vector<PropertyKey> keys;
	EXPECT_TRUE(motion.TakeChanged(keys));
	return keys;
}

// A reset leaves one "everything changed" report pending. It is taken in the constructor, so that
// later calls of Changed see only what the test itself caused.
struct Fresh {
	Fresh() {
		motion.Reset(Model());
		std::vector<PropertyKey> keys;
		motion.TakeChanged(keys);
	}
	Motion motion;
};

TEST(Motion, ResetReportsEverythingOnceAndTheClockOnlyMovesForward) {
	Motion motion;
	EXPECT_FALSE(motion.Play("slide", 1.0)); // no model yet
	// Compares addresses: without a model the values point at one shared empty set.
	EXPECT_EQ(motion.Values().primary, &velmor::ui::MotionValues::none);
	motion.Reset(Model());
	// Filled beforehand to show that TakeChanged clears the vector even when it returns false.
	std::vector<PropertyKey> keys{{"x", "y"}};
	EXPECT_FALSE(motion.TakeChanged(keys));
	EXPECT_TRUE(keys.empty());
	EXPECT_TRUE(motion.TakeChanged(keys));
	EXPECT_TRUE(keys.empty());
	// An unknown timeline changes nothing, not even the clock.
	EXPECT_FALSE(motion.Play("missing", 5.0));
	EXPECT_EQ(motion.now, 0.0);
	EXPECT_THROW(motion.Values().at({"a", "width"}), std::out_of_range);

	ASSERT_TRUE(motion.Play("slide", 10.0));
	// A quarter of the 1000 ms ramp gives 25. The time 10.25 is exact in binary, which is why
	// plain equality holds.
	motion.Advance(10.25);
	EXPECT_EQ(Get(motion), 25.0);
	EXPECT_EQ(Changed(motion), (std::vector<PropertyKey>{{"a", "left"}}));
	// The same time, an earlier one and NaN must each leave both the clock and the change list
	// alone.
	for (const double again : {10.25, 9.0, std::nan("")}) {
		motion.Advance(again);
		EXPECT_TRUE(Changed(motion).empty()) << again;
		EXPECT_EQ(motion.now, 10.25);
	}
}

TEST(Motion, IterationsRestartFromTheAuthoredKeyAndCompleteOnce) {
	for (const char *timeline : {"twice", "twiceQuiet"}) {
		SCOPED_TRACE(timeline);
		Fresh f;
		Motion &m = f.motion;
		m.Play("slide", 0.0);
		m.Advance(0.5); // left stands at 50
		ASSERT_TRUE(m.Play(timeline, 0.5));
		m.Advance(0.75); // the first iteration continues from 50
		// 50 + (100 - 50) x 0.25 = 62.5; from the authored 0 it would be 25.
		EXPECT_EQ(Get(m), 62.5);
		m.Advance(2.0); // 1500 ms in: the second iteration, from the authored 0
		EXPECT_EQ(Get(m), 50.0);
		EXPECT_TRUE(m.TakeCompleted().empty());
		m.Advance(2.5); // exactly 2 x 1000 ms: the last key, not a new iteration
		// Wrapping 2000 ms by the duration would give the start of a third iteration and read 0.
		EXPECT_EQ(Get(m), 100.0);
		EXPECT_FALSE(m.IsPlaying(timeline));
		// Converted to std::string because comparing two character pointers would compare
		// addresses.
		const bool reported = std::string(timeline) == "twice";
		EXPECT_EQ(m.TakeCompleted(), reported ? std::vector<std::string>{timeline} : std::vector<std::string>{});
		m.Advance(3.0);
		EXPECT_TRUE(m.TakeCompleted().empty());
		EXPECT_EQ(Get(m), 100.0); // held after the end
	}
}

TEST(Motion, ANewPlaybackRetargetsAndTakesPropertiesOver) {
	Fresh f;
	Motion &m = f.motion;
	m.Play("slide", 0.0);
	m.Advance(0.5);
	m.Play("home", 0.5); // interrupted: back from 50, not from the authored 100
	m.Advance(0.75);
	// 50 x 0.75 = 37.5; from the authored 100 it would be 75.
	EXPECT_EQ(Get(m), 37.5);
	EXPECT_FALSE(m.IsPlaying("slide"));
	m.Advance(5.0);
	EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"home"}); // slide lost its only property

	// A keeps its other property and completes when that one ends.
	m.Play("both", 10.0);
	// Slide takes left at 10.1 and runs to 11.1. Both is left with top, whose 500 ms ramp ends at
	// 10.5, so at 11.0 one has completed and the other still plays.
	m.Play("slide", 10.1);
	m.Advance(11.0);
	EXPECT_TRUE(m.IsPlaying("slide"));
	EXPECT_FALSE(m.IsPlaying("both"));
	EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"both"});
}

TEST(Motion, CancelPauseAndResume) {
	{
		Fresh f;
		Motion &m = f.motion;
		m.Play("both", 0.0); // top is still at its base 0 when cancelled at once
		m.Advance(0.0);
		Changed(m);
		const uint64_t before = m.revision;
		// The values already equal their base, so no property is reported, yet the revision must
		// still rise because the playback is gone.
		ASSERT_TRUE(m.Cancel("both", CancelPolicy::Base, 0.0));
		EXPECT_TRUE(Changed(m).empty());
		EXPECT_GT(m.revision, before);
		m.Play("both", 1.0);
		m.Advance(1.5);
		Changed(m);
		// Hold keeps what is shown: left is halfway to 10, so it stays at 5, and top has already
		// finished at 10.
		ASSERT_TRUE(m.Cancel("both", CancelPolicy::Hold, 1.5));
		EXPECT_TRUE(Changed(m).empty());
		EXPECT_EQ(Get(m), 5.0);
		m.Play("both", 2.0);
		m.Advance(2.5);
		Changed(m);
		// This play went on from the held values, so Base now moves both properties back to 0 and
		// reports both.
		ASSERT_TRUE(m.Cancel("both", CancelPolicy::Base, 2.5));
		EXPECT_EQ(Changed(m), (std::vector<PropertyKey>{{"a", "left"}, {"a", "top"}}));
		EXPECT_EQ(Get(m), 0.0);
		m.Advance(9.0);
		// The clock is far past the end by now, but a cancelled timeline must never report
		// completion.
		EXPECT_TRUE(m.TakeCompleted().empty());
	}
	{
		Fresh f;
		Motion &m = f.motion;
		m.Play("long", 0.0);
		m.Pause("long", 2.0);
		m.Pause("long", 3.0); // the first pause time holds
		Changed(m);
		// Two seconds of a ten second ramp give 20, where a later pause time would give 30. The
		// last step lies beyond the full duration and still must not complete. A paused track is
		// reported on each advance although its value stands still.
		for (const double at : {3.5, 4.0, 20.0}) {
			m.Advance(at);
			EXPECT_TRUE(m.IsPlaying("long"));
			EXPECT_EQ(Get(m), 20.0);
			EXPECT_EQ(Changed(m), (std::vector<PropertyKey>{{"a", "left"}}));
		}
		EXPECT_TRUE(m.TakeCompleted().empty());
		Fresh g;
		Motion &n = g.motion;
		n.Play("long", 0.0);
		n.Pause("long", 2.0);
		n.Resume("long", 5.0);
		n.Advance(6.0);
		EXPECT_EQ(Get(n), 30.0); // where it stood at 2 s, 1 s further on
	}
}

TEST(Motion, APlayWritesNothingUntilTheClockMoves) {
	Fresh f;
	Motion &m = f.motion;
	m.Play("slide", 3.0);
	m.Advance(3.0);
	EXPECT_TRUE(Changed(m).empty());
	m.Advance(3.016);
	EXPECT_EQ(Changed(m), (std::vector<PropertyKey>{{"a", "left"}}));
	// The offset is written as the same subtraction the clock makes, since a literal 16.0 could
	// differ in the last bits and break the exact comparison.
	EXPECT_EQ(m.Values().at({"a", "left"}), m.Scrub("slide", (3.016 - 3.0) * 1000.0).at({"a", "left"}));
}

TEST(Motion, TheChangeListIsBounded) {
	// Repeats of one key are counted and not merged. At the limit the whole list comes back; one
	// more drops the list, and the next take is complete and empty again.
	for (const size_t count : {Motion::MAX_CHANGES, Motion::MAX_CHANGES + 1}) {
		Fresh f;
		for (size_t i = 0; i < count; i++) {
			f.motion.Changed({"a", "left"});
		}
		std::vector<PropertyKey> keys;
		EXPECT_EQ(f.motion.TakeChanged(keys), count == Motion::MAX_CHANGES);
		EXPECT_EQ(keys.size(), count == Motion::MAX_CHANGES ? count : 0u);
		EXPECT_TRUE(f.motion.TakeChanged(keys));
		EXPECT_TRUE(keys.empty());
	}
}

TEST(Motion, ScrubAndWriteValues) {
	Fresh f;
	Motion &m = f.motion;
	// Times outside the timeline are clamped to its first and last key, while NaN or an unknown
	// name gives an empty map.
	EXPECT_EQ(m.Scrub("slide", -5.0).at({"a", "left"}), Px(0.0));
	EXPECT_EQ(m.Scrub("slide", 2000.0).at({"a", "left"}), Px(100.0));
	EXPECT_TRUE(m.Scrub("slide", std::nan("")).empty());
	EXPECT_TRUE(m.Scrub("missing", 1.0).empty());

	Value colour;
	colour.kind = ValueType::Colour;
	const uint64_t before = m.revision;
	std::string error;
	// One bad entry refuses the whole write: top is valid here and must still keep its 0.
	EXPECT_FALSE(m.WriteValues({{{"a", "left"}, colour}, {{"a", "top"}, Px(3.0)}}, error));
	EXPECT_EQ(error, "Invalid presentation property 'a.left'");
	EXPECT_EQ(Get(m, "top"), 0.0);
	EXPECT_EQ(m.revision, before);
	EXPECT_TRUE(Changed(m).empty());
	EXPECT_FALSE(m.WriteValues({{{"a", "width"}, Px(3.0)}}, error));
	EXPECT_EQ(error, "Invalid presentation property 'a.width'");
	EXPECT_FALSE(m.WriteValues({{{"a", "left"}, Px(std::nan(""))}}, error));

	// A write under a playing timeline is overwritten by the next advance, even at the same time.
	m.Play("slide", 1.0);
	m.Advance(1.5);
	ASSERT_TRUE(m.WriteValues({{{"a", "left"}, Px(7.0)}, {{"a", "top"}, Px(3.0)}}, error)) << error;
	// The refusals above left their text in error, so a successful write has to clear it.
	EXPECT_TRUE(error.empty());
	EXPECT_EQ(Get(m), 7.0);
	m.Advance(1.5);
	EXPECT_EQ(Get(m), 50.0);
	EXPECT_EQ(Get(m, "top"), 3.0);
}

TEST(Motion, ReducedMotionShortensFadesAndJumpsTheRest) {
	Fresh f;
	Motion &m = f.motion;
	m.SetReducedMotion(true, 0.0);
	ASSERT_TRUE(m.Play("fade", 1.0));
	EXPECT_EQ(Get(m, "top"), 8.0); // at once
	// Refers into the map of running playbacks, so it is read before the clock reaches the end of
	// the fade.
	const Motion::Playing &fade = m.playing.at({"a", "opacity"});
	EXPECT_TRUE(fade.reduced);
	EXPECT_EQ(fade.durationMs, 80.0);
	m.Advance(1.04);
	// 1.04 - 1.0 is not exactly 0.04 in binary, hence the tolerance.
	EXPECT_NEAR(Get(m, "opacity"), 0.5, 1e-12);
	m.Advance(1.08);
	EXPECT_EQ(Get(m, "opacity"), 0.0);
	EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"fade"});
	// Nothing left to play: completed at the start.
	ASSERT_TRUE(m.Play("slide", 2.0));
	EXPECT_EQ(Get(m), 100.0);
	EXPECT_EQ(m.TakeCompleted(), std::vector<std::string>{"slide"});
}

TEST(Motion, ACopySharesValuesUntilItWrites) {
	Fresh f;
	f.motion.Play("slide", 0.0);
	f.motion.Advance(0.5);
	Motion copy(f.motion);
	EXPECT_EQ(copy.animatedValues, f.motion.animatedValues);
	// The write goes through the copy; the original must go on reading 50.
	copy.Advance(1.0);
	EXPECT_EQ(Get(copy), 100.0);
	EXPECT_EQ(Get(f.motion), 50.0);
}

TEST(Motion, APropertyWithoutBaseValueThrowsRatherThanPlaying) {
	// Model() returns a const model, so a changeable copy is made and the base value removed
	// before Reset sees it.
	auto model = std::make_shared<DocumentModel>(*Model());
	model->root.children[0].properties.erase("left");
	Motion motion;
	motion.Reset(model);
	motion.Play("fade", 0.0);
	try {
		motion.Play("both", 1.0); // top has a base value, left has none
		FAIL() << "no exception";
	} catch (const std::out_of_range &error) {
		EXPECT_STREQ(error.what(), "Missing motion value");
	}
	// Nothing changed: fade still drives top, and the clock did not move.
	EXPECT_EQ(motion.now, 0.0);
	// If top had been taken over before the missing left was noticed, fade would have lost it.
	EXPECT_FALSE(motion.IsPlaying("both"));
	EXPECT_TRUE(motion.IsPlaying("fade"));
}

TEST(Motion, RevisionsAreUniqueAcrossMotionsAndThreads) {
	std::vector<uint64_t> seen[2];
	std::thread threads[2];
	for (int t = 0; t < 2; t++) {
		// The index is captured by value because the loop goes on changing it. Each thread has its
		// own Motion and fills its own vector, so no lock is needed and only the source of
		// revisions is shared.
		threads[t] = std::thread([&seen, t] {
			Fresh f;
			for (int i = 0; i < 1000; i++) {
				f.motion.Play("endless", i * 0.001);
				seen[t].push_back(f.motion.revision);
			}
		});
	}
	// Both threads must have ended before their vectors are read.
	for (std::thread &thread : threads) {
		thread.join();
	}
	std::set<uint64_t> all(seen[0].begin(), seen[0].end());
	all.insert(seen[1].begin(), seen[1].end());
	// A revision handed out twice would collapse in the set and leave fewer than 2 x 1000.
	EXPECT_EQ(all.size(), 2000u);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
