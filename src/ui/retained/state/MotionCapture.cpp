// Saving and bringing back a motion's playback: captures for instance snapshots, their checked
// restore, the checkpoint of one advance and its rollback, and the reduced-motion switch.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/Timeline.h"
#include "ui/retained/document/Value.h"
#include "ui/retained/state/Motion.h"

namespace velmor::ui {

namespace {

// Elapsed milliseconds of an entry on its own clock, never below 0.
double Elapsed(const Motion::Playing &entry, double now) {
	// A paused entry measures up to its pause, so its progress stays the same however far the
	// motion's clock has moved.
	const double clock = entry.paused ? entry.pausedAt : now;
	const double elapsed = (clock - entry.start) * 1000.0;
	return elapsed > 0.0 ? elapsed : 0.0;
}

bool Differs(const Value &value, const Value &base) {
	// Compares exactly, without a tolerance: a value that is off by the smallest step still counts
	// as different and is kept in a snapshot.
	if (value.kind != base.kind || value.unit != base.unit || value.text != base.text) {
		return true;
	}
	for (size_t i = 0; i < value.components.size(); i++) {
		if (value.components[i] != base.components[i]) {
			return true;
		}
	}
	return false;
}

// The two linear keys of a fade that reduced motion shortened.
std::vector<Keyframe> FadeKeys(const Value &from, const Value &to, double lengthMs) {
	// Only the last key gets a time here; the first key's time and the easing of both stay at
	// their defaults.
	std::vector<Keyframe> keys(2);
	keys[0].value = from;
	keys[1].atMs = lengthMs;
	keys[1].value = to;
	return keys;
}

// Every playable track by its timeline and key, the first of a timeline's tracks of one key winning:
// indexed once, so that a long snapshot of a page with long timelines is not a search per record.
using TrackIndex = std::map<std::pair<std::string_view, PropertyKey>, const Track *>;

TrackIndex IndexTracks(const MotionTimelines &timelines) {
	// The index borrows its names from the map passed in and its tracks from the model behind it,
	// so it must not outlive either.
	TrackIndex index;
	for (const auto &[name, timeline] : timelines) {
		for (const Track &track : timeline->tracks) {
			if (!track.keys.empty()) {
				// emplace leaves an existing record alone, which is what makes the first track of
				// a key win.
				index.emplace(std::make_pair(std::string_view(name), PropertyKey(track.node, track.property)), &track);
			}
		}
	}
	return index;
}

} // namespace

MotionSnapshot Motion::Capture(double at) const {
	// Advancing the copy detaches its override map on the first write, so this motion's values,
	// clock and pending lists stay as they are. A time before the current clock captures the
	// current state.
	Motion copy(*this);
	copy.Advance(at);
	MotionSnapshot snapshot;
	const MotionValues values = copy.Values();
	for (const auto &[key, value] : *values.overrides) {
		const MotionValueMap::const_iterator base = values.primary->find(key);
		// An override equal to its base value is left out, because the document supplies the same
		// value on restore.
		if (base != values.primary->end() && Differs(value, base->second)) {
			snapshot.values.emplace_hint(snapshot.values.end(), key, value);
		}
	}
	snapshot.playing.reserve(copy.playing.size());
	for (const auto &[key, entry] : copy.playing) {
		double elapsed = Elapsed(entry, copy.now);
		if (entry.iterations == 0 && elapsed >= entry.durationMs) {
			// Keeps an endless timeline's number bounded however long it has run.
			elapsed = entry.durationMs + std::fmod(elapsed, entry.durationMs);
		}
		MotionPlayback playback;
		playback.owner = entry.timeline;
		playback.node = key.first;
		playback.property = key.second;
		playback.from = entry.track.keys.front().value;
		playback.elapsedMs = elapsed;
		playback.durationMs = entry.durationMs;
		playback.paused = entry.paused;
		playback.reduced = entry.reduced;
		snapshot.playing.push_back(std::move(playback));
	}
	snapshot.reducedMotion = copy.reducedMotion;
	return snapshot;
}

bool Motion::Restore(const MotionSnapshot &snapshot, double at, std::string &error, bool anyProperty) {
	error.clear();
	if (!std::isfinite(at) || at < 0.0) {
		error = "Invalid restored presentation time";
		return false;
	}
	// Built on a copy and swapped in only once every check has passed.
	Motion restored(*this);
	auto written = std::make_shared<MotionValueMap>();
	restored.playing.clear();
	restored.completedTimelines.clear();
	restored.completedNames.clear();
	// Assigned directly because Advance only moves forward, while a snapshot may be restored to an
	// earlier time than this motion has reached.
	restored.now = at;
	restored.reducedMotion = snapshot.reducedMotion;
	// Makes the Advance at the end sample the entries; otherwise it could return early when the
	// restored time equals the last advanced one.
	restored.advanced = false;

	const MotionValueMap &base = baseValues != nullptr ? *baseValues : MotionValues::none;
	TrackIndex tracks;
	std::set<PropertyKey> animated;
	// An empty snapshot needs no track lookups, so the index is not built for it.
	if (timelines != nullptr && !(snapshot.values.empty() && snapshot.playing.empty())) {
		tracks = IndexTracks(*timelines);
		if (!anyProperty) {
			for (const auto &[owner, track] : tracks) {
				animated.insert(owner.second);
			}
		}
	}
	for (const auto &[key, value] : snapshot.values) {
		const MotionValueMap::const_iterator found = base.find(key);
		// A base value has to exist even when any property is admitted, and the saved value must
		// match its kind and unit, so a snapshot cannot change a property's type.
		if ((!anyProperty && animated.count(key) == 0) || found == base.end() || found->second.kind != value.kind ||
		    found->second.unit != value.unit || !ValidProperty(key.second, value)) {
			error = "Invalid restored presentation property";
			return false;
		}
		written->emplace_hint(written->end(), key, value);
	}

	for (const MotionPlayback &record : snapshot.playing) {
		const Timeline *timeline = FindTimeline(record.owner);
		if (timeline == nullptr) {
			error = "Unknown restored timeline";
			return false;
		}
		// With reduced motion on, Play and SetReducedMotion leave only essential entries and
		// shortened fades playing, so another kind of record contradicts the snapshot's own
		// setting.
		if (snapshot.reducedMotion && !timeline->essential && !record.reduced) {
			error = "Restored playback conflicts with reduced motion";
			return false;
		}
		const PropertyKey key(record.node, record.property);
		const TrackIndex::const_iterator indexed = tracks.find(std::make_pair(std::string_view(record.owner), key));
		const Track *track = indexed != tracks.end() ? indexed->second : nullptr;
		// One property can have one entry. A second record for it is refused even when it names a
		// different timeline.
		if (track == nullptr || restored.playing.count(key) != 0) {
			error = "Invalid or duplicate restored timeline owner";
			return false;
		}
		const Value &authoredFirst = track->keys.front().value;
		// The saved value takes the place of the first key, so it must be valid for the property
		// and of a form that the authored key can interpolate with.
		if (!ValidProperty(record.property, record.from) || !authoredFirst.CanInterpolate(record.from)) {
			error = "Invalid restored timeline retarget value";
			return false;
		}
		// The finite checks come with the range checks because infinity would pass a plain
		// comparison with zero.
		if (!std::isfinite(record.durationMs) || !(record.durationMs > 0.0) || !std::isfinite(record.elapsedMs) ||
		    record.elapsedMs < 0.0) {
			error = "Invalid restored timeline duration or progress";
			return false;
		}
		double limit = 0.0;
		bool fits = false;
		if (record.reduced) {
			// A shortened fade lasts at most 80 ms, or less when its timeline is shorter: a 50 ms
			// timeline allows no more than 50.
			fits = !timeline->essential && record.property == "opacity" &&
			       record.durationMs <= std::min(timeline->durationMs, REDUCED_FADE_MS);
			limit = record.durationMs;
		} else {
			// Exact equality works because Play copies the duration unchanged from the timeline.
			fits = record.durationMs == timeline->durationMs;
			// Three iterations of 200 ms allow progress below 600. An endless timeline is limited
			// to two iterations, matching the bounded number that Capture stores.
			limit = timeline->iterations != 0 ? static_cast<double>(timeline->iterations) * timeline->durationMs
			                                  : 2.0 * timeline->durationMs;
		}
		if (!fits) {
			error = "Restored timeline duration conflicts with authored playback";
			return false;
		}
		// Progress equal to the limit is refused too: Advance removes an entry at that point, so
		// it could not have been captured as playing.
		if (!(record.elapsedMs < limit)) {
			error = "Restored timeline progress exceeds active playback";
			return false;
		}
		Playing entry;
		entry.timeline = record.owner;
		entry.track = *track;
		// Holds the authored value, while the track's first key gets the saved one. Later
		// iterations depend on this difference.
		entry.from = authoredFirst;
		if (record.reduced) {
			entry.track.keys = FadeKeys(record.from, track->keys.back().value, record.durationMs);
		} else {
			entry.track.keys.front().value = record.from;
		}
		// Places the start so that the saved progress has just been reached: restoring 500 ms at
		// time 20 gives a start of 19.5.
		entry.start = at - record.elapsedMs / 1000.0;
		// Read only while the entry is paused. Together with the start above it freezes the entry
		// at exactly the saved progress.
		entry.pausedAt = at;
		entry.durationMs = record.durationMs;
		entry.iterations = record.reduced ? 1 : timeline->iterations;
		entry.paused = record.paused;
		entry.reduced = record.reduced;
		entry.essential = timeline->essential;
		restored.playing.emplace(key, std::move(entry));
	}

	restored.animatedValues = std::move(written);
	// Samples every restored entry at its captured progress.
	restored.Advance(at);
	*this = std::move(restored);
	now = at;
	// The sampling above listed only the entries' keys, while the whole override map was replaced,
	// so the list gives way to the flag.
	changedProperties.clear();
	allChanged = true;
	// Advance takes a revision only when something plays, so a restore without entries needs this
	// one to be noticed.
	Touch();
	return true;
}

Motion::Checkpoint Motion::AdvanceUndoable(double at) {
	Checkpoint checkpoint;
	// Copied before the advance, which erases finished entries and puts authored first keys back
	// into running ones.
	checkpoint.playing = playing;
	checkpoint.changedProperties = changedProperties;
	checkpoint.completedTimelines = completedTimelines;
	checkpoint.revision = revision;
	checkpoint.now = now;
	checkpoint.lastAdvanced = lastAdvanced;
	checkpoint.allChanged = allChanged;
	checkpoint.advanced = advanced;
	const MotionValues values = Values();
	for (const auto &[key, entry] : playing) {
		// Advance writes only to properties with playing entries, so these values are enough to
		// undo it. Both maps share one key order, which makes the end the right hint.
		checkpoint.priorValues.emplace_hint(checkpoint.priorValues.end(), key, values.at(key));
	}
	Advance(at);
	return checkpoint;
}

void Motion::Rollback(Checkpoint &&checkpoint) {
	if (!checkpoint.priorValues.empty()) {
		MotionValueMap &values = Writable();
		for (auto &[key, value] : checkpoint.priorValues) {
			// A property without an override before the advance now gets one equal to its base
			// value. It reads the same, and Capture leaves it out.
			values.insert_or_assign(key, std::move(value));
		}
	}
	playing = std::move(checkpoint.playing);
	changedProperties = std::move(checkpoint.changedProperties);
	completedTimelines = std::move(checkpoint.completedTimelines);
	// The checkpoint carries only the list. The set has to be rebuilt to match it, or a timeline
	// whose completion was undone could not be reported again.
	completedNames = std::set<std::string, std::less<>>(completedTimelines.begin(), completedTimelines.end());
	// The earlier number names the earlier state again. The shared counter is not turned back, so
	// the numbers used in between are not issued a second time.
	revision = checkpoint.revision;
	now = checkpoint.now;
	lastAdvanced = checkpoint.lastAdvanced;
	allChanged = checkpoint.allChanged;
	advanced = checkpoint.advanced;
}

void Motion::SetReducedMotion(bool on, double at) {
	// Runs under the old setting first, so that entries due to end do so normally and the rest
	// stand at their current values.
	Advance(at);
	if (on == reducedMotion) {
		return;
	}
	reducedMotion = on;
	Touch();
	if (!on) {
		// Shortened fades finish as they are; later plays use the full timelines.
		return;
	}
	std::vector<std::string> jumped;
	for (std::map<PropertyKey, Playing>::iterator it = playing.begin(); it != playing.end();) {
		Playing &entry = it->second;
		if (entry.essential) {
			++it;
			continue;
		}
		if (it->first.second != "opacity") {
			Write(it->first, entry.track.keys.back().value);
			// Copied before the erase, which destroys the entry along with its name.
			jumped.push_back(entry.timeline);
			it = playing.erase(it);
			continue;
		}
		// A fade stays, but only for what is left of its iteration, and at most a short moment.
		const double elapsed = Elapsed(entry, now);
		// In a 300 ms iteration, 250 ms elapsed leaves 50 ms; at 700 ms elapsed the remainder is
		// 100, which leaves 200 and is cut to 80.
		const double length = std::min(REDUCED_FADE_MS, entry.durationMs - std::fmod(elapsed, entry.durationMs));
		const Value current = Values().at(it->first);
		entry.track.keys = FadeKeys(current, entry.track.keys.back().value, length);
		entry.durationMs = length;
		// Further iterations are dropped, including those of an endless fade, so the fade ends and
		// its timeline can complete.
		entry.iterations = 1;
		entry.reduced = true;
		entry.start = now;
		// A paused fade stays paused with no progress, and runs its full shortened length once
		// resumed.
		entry.pausedAt = now;
		++it;
	}
	// Reported after the loop, so a timeline whose fade is still running is not noted yet; Advance
	// does that when the fade ends.
	NoteEnded(jumped);
}

} // namespace velmor::ui
