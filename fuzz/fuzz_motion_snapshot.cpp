// A motion snapshot comes back from a save game: its keys, values, progress, lengths and flags are
// outside input. The input's bytes build one, restored onto the demo menu page's motion with the
// intro and two endless timelines running. A refused one answers one message and leaves the motion
// equal to a copy taken before; an accepted one captures back to a snapshot that restores again to
// the same capture.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzBytes.h"
#include "FuzzSupport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"

namespace {

using velmor::ui::Motion;
using velmor::ui::MotionPlayback;
using velmor::ui::MotionSnapshot;
using velmor::ui::PropertyKey;
using velmor::ui::Timeline;
using velmor::ui::Value;
using velmor::ui::ValueType;

// One starting state shared by every input: the page is loaded and put in motion once, and each
// input then works on copies of motion. The two lists give Reader real names to aim at, and it
// takes indexes modulo their sizes, so neither may be empty.
struct Page {
	Page() {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
		std::ostringstream text;
		text << in.rdbuf();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		Check(document.Load(text.str(), diagnostics));
		motion.Reset(document.SharedModel());
		// Times only rise from here to the advance at 0.2, which leaves one timeline paused among
		// those started.
		Check(motion.Play("intro", 0.0) && motion.Play("blink", 0.05) && motion.Play("logo.scroll", 0.1));
		motion.Pause("logo.scroll", 0.15);
		motion.Advance(0.2);
		for (const auto &[key, value] : *motion.baseValues) {
			keys.push_back(key);
		}
		for (const auto &[id, timeline] : *motion.timelines) {
			timelines.push_back(timeline);
		}
	}
	velmor::ui::Document document;
	Motion motion;
	std::vector<PropertyKey> keys;
	// Borrowed pointers, usable for as long as the page's model is; the page is a static that
	// lives for the whole run.
	std::vector<const Timeline *> timelines;
};

// Turns the input into snapshot parts. Each method consumes bytes as it goes, so the order of
// calls decides what a given input means.
struct Reader {
	FuzzBytes bytes;
	const Page &page;

	// The first byte picks the source: 0 to 15 a table entry, 16 to 31 the raw bits of the next
	// eight bytes, lowest first, so any double can appear, and the rest a multiple of 7.5. Byte 40
	// gives 60.0, and byte 255 gives the largest, 1672.5.
	double Number() {
		static const double TABLE[] = {0.0, -0.0, 1.0, 0.5, 80.0, 79.0, 120.0, 300.0, 500.0, 999.0, 1000.0, 2000.0,
		                               -1.0, std::numeric_limits<double>::quiet_NaN(),
		                               std::numeric_limits<double>::infinity(), 1e300};
		const uint8_t pick = bytes.Byte();
		if (pick < 16) {
			return TABLE[pick];
		}
		if (pick < 32) {
			uint64_t bits = 0;
			for (int i = 0; i < 8; i++) {
				bits |= uint64_t(bytes.Byte()) << (8 * i);
			}
			double raw;
			std::memcpy(&raw, &bits, sizeof(raw));
			return raw;
		}
		return (pick - 32) * 7.5;
	}

	std::string Text() {
		static const char *const TABLE[] = {"", "dp", "px", "%", "opacity", "transform", "intro", "blink", "panel", "note"};
		return TABLE[bytes.Byte() % 10];
	}

	Value AValue() {
		Value value;
		value.kind = static_cast<ValueType>(bytes.Byte() % 9); // one past the last kind too
		value.unit = Text();
		if (bytes.Byte() & 1) {
			value.text = Text();
		}
		// Each component spends a byte on the choice, and an even one leaves it zero.
		for (double &c : value.components) {
			c = bytes.Byte() & 1 ? Number() : 0.0;
		}
		return value;
	}

	// Only a zero byte builds a pair from the text table, which need not name a property of the
	// page; other bytes pick a real one.
	PropertyKey Key() {
		if (bytes.Byte() == 0) {
			return PropertyKey(Text(), Text());
		}
		return page.keys[bytes.Word() % page.keys.size()];
	}

	// Mostly a record of a real track, near the shape a capture gives.
	MotionPlayback Record() {
		MotionPlayback record;
		const uint8_t shape = bytes.Byte();
		const Timeline &timeline = *page.timelines[bytes.Word() % page.timelines.size()];
		// Shape 0 may name an owner that is no timeline, while still describing a real track
		// below. Shapes from 200 up keep the real owner but take a property that its timeline may
		// not animate.
		record.owner = shape == 0 ? Text() : timeline.id;
		if (shape < 200 && !timeline.tracks.empty()) {
			const auto &track = timeline.tracks[bytes.Byte() % timeline.tracks.size()];
			record.node = track.node;
			record.property = track.property;
			record.from = track.keys.empty() ? Value() : track.keys.front().value;
		} else {
			const PropertyKey key = Key();
			record.node = key.first;
			record.property = key.second;
		}
		const uint8_t flags = bytes.Byte();
		if (flags & 1) {
			record.from = AValue();
		}
		// Without its flag the duration is the timeline's own, but the elapsed time is always free
		// and may be negative, NaN or past the end.
		record.durationMs = flags & 2 ? Number() : timeline.durationMs;
		record.elapsedMs = Number();
		record.paused = (flags & 4) != 0;
		record.reduced = (flags & 8) != 0;
		return record;
	}
};

// A missing map and an empty one count as the same.
bool SameValues(const Motion &a, const Motion &b) {
	const auto none = [](const Motion &m) { return m.animatedValues == nullptr || m.animatedValues->empty(); };
	if (none(a) || none(b)) {
		return none(a) && none(b);
	}
	return *a.animatedValues == *b.animatedValues;
}

bool SamePlaying(const Motion &a, const Motion &b) {
	if (a.playing.size() != b.playing.size()) {
		return false;
	}
	// The sizes matched above, so the second iterator cannot run past its end.
	for (auto x = a.playing.begin(), y = b.playing.begin(); x != a.playing.end(); ++x, ++y) {
		const Motion::Playing &p = x->second;
		const Motion::Playing &q = y->second;
		// The times are compared by their bits: a NaN equals an identical NaN, and 0.0 differs
		// from -0.0.
		if (x->first != y->first || p.timeline != q.timeline || p.track.keys.size() != q.track.keys.size() ||
		    !(p.from == q.from) || std::memcmp(&p.start, &q.start, sizeof(double)) != 0 ||
		    std::memcmp(&p.durationMs, &q.durationMs, sizeof(double)) != 0 ||
		    std::memcmp(&p.pausedAt, &q.pausedAt, sizeof(double)) != 0 || p.iterations != q.iterations ||
		    p.paused != q.paused || p.essential != q.essential || p.reduced != q.reduced) {
			return false;
		}
		for (size_t k = 0; k < p.track.keys.size(); k++) {
			if (!(p.track.keys[k].value == q.track.keys[k].value) || p.track.keys[k].atMs != q.track.keys[k].atMs) {
				return false;
			}
		}
	}
	return true;
}

// Covers the change tracking and completed timelines as well as the values, so a refused restore
// may not even mark a property as changed.
bool SameMotion(const Motion &a, const Motion &b) {
	return SameValues(a, b) && SamePlaying(a, b) && a.revision == b.revision && a.now == b.now &&
	       a.reducedMotion == b.reducedMotion && a.advanced == b.advanced && a.lastAdvanced == b.lastAdvanced &&
	       a.allChanged == b.allChanged && a.changedProperties == b.changedProperties &&
	       a.completedTimelines == b.completedTimelines;
}

// Elapsed time is left out of the comparison. Durations use plain inequality, so a NaN duration in
// an accepted snapshot would fail here.
bool SameCapture(const MotionSnapshot &a, const MotionSnapshot &b) {
	if (a.values != b.values || a.reducedMotion != b.reducedMotion || a.playing.size() != b.playing.size()) {
		return false;
	}
	for (size_t i = 0; i < a.playing.size(); i++) {
		const MotionPlayback &p = a.playing[i];
		const MotionPlayback &q = b.playing[i];
		if (p.owner != q.owner || p.node != q.node || p.property != q.property || !(p.from == q.from) ||
		    p.durationMs != q.durationMs || p.paused != q.paused || p.reduced != q.reduced) {
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static const Page page;
	Reader in{FuzzBytes{data, size}, page};
	const uint8_t flags = in.bytes.Byte();
	MotionSnapshot snapshot;
	snapshot.reducedMotion = (flags & 1) != 0;
	const bool anyProperty = (flags & 2) != 0;
	// May be NaN, infinite or earlier than the 0.2 the page has already reached.
	const double time = flags & 4 ? in.Number() : 1.0;
	for (int n = in.bytes.Byte() % 8; n > 0; n--) {
		const PropertyKey key = in.Key();
		// A repeated key overwrites the earlier value, whereas the records below may repeat a
		// track.
		snapshot.values[key] = in.AValue();
	}
	for (int n = in.bytes.Byte() % 8; n > 0; n--) {
		snapshot.playing.push_back(in.Record());
	}

	Motion motion = page.motion;
	const Motion copy = page.motion;
	// Filled beforehand so that the check after an accepted restore proves the text was cleared.
	std::string error = "left over";
	if (!motion.Restore(snapshot, time, error, anyProperty)) {
		Check(!error.empty() && error.find('\n') == std::string::npos);
		Check(SameMotion(motion, copy));
		return 0;
	}
	Check(error.empty());
	// A NaN time never equals itself, so it has to be refused before this point.
	Check(motion.now == time && motion.allChanged && motion.changedProperties.empty());
	const MotionSnapshot back = motion.Capture(time);
	// Restored onto a fresh copy of the page, so the outcome rests on the capture and not on what
	// the first restore left.
	Motion again = page.motion;
	Check(again.Restore(back, time, error, anyProperty));
	Check(SameCapture(again.Capture(time), back));
	// Playback goes on from there without fault.
	again.SetReducedMotion(!again.reducedMotion, time + 0.05);
	// The checkpoint is moved into the rollback and is spent by it. Nothing compares the result;
	// the calls only have to run without fault. At a time such as 1e300 the added second rounds
	// away, so the advance may cover no time at all.
	Motion::Checkpoint checkpoint = again.AdvanceUndoable(time + 1.0);
	again.Rollback(std::move(checkpoint));
	return 0;
}
