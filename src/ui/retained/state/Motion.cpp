/*
 * Moves property values along timelines on a clock that callers pass in as seconds. Reset indexes
 * a document's timelines and gathers its authored property values; Play then adds one entry per
 * animated property, and Advance samples those entries into a separate map of overrides. Values
 * joins both maps into one view, where an override hides the base value. Copies of a motion share
 * the maps, so writes pass through Writable, which detaches the overrides first. Changed keys and
 * ended timelines wait in lists until TakeChanged and TakeCompleted drain them.
 */
#include "ui/retained/state/Motion.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/document/PropertyTable.h"

namespace velmor::ui {

// Touch hands out the old count plus one, so the first number issued is 1 and 0 remains the mark
// of a motion that was never touched.
std::atomic<uint64_t> motionRevisions{0};
const MotionValueMap MotionValues::none;

namespace {

const MotionValueMap &NoValues() {
	return MotionValues::none;
}

// Later iterations start from the authored first key, not from where the first one began.
void RestoreFirstKey(Motion::Playing &entry) {
	// Needs at least one key. Play skips tracks without keys and Restore looks up only tracks that
	// have some, so each entry meets this.
	Value &first = entry.track.keys.front().value;
	if (!(first == entry.from)) {
		first = entry.from;
	}
}

// The timelines of a list that no entry plays any more, in list order, each once.
std::vector<std::string> Ended(const std::vector<std::string> &timelines,
                               const std::map<PropertyKey, Motion::Playing> &entries) {
	std::set<std::string> playing;
	for (const auto &[key, entry] : entries) {
		playing.insert(entry.timeline);
	}
	std::set<std::string> seen;
	std::vector<std::string> ended;
	for (const std::string &timeline : timelines) {
		// A name goes into seen only when nothing plays it. For the list a, b, a with b still
		// playing, the result is just a.
		if (playing.count(timeline) == 0 && seen.insert(timeline).second) {
			ended.push_back(timeline);
		}
	}
	return ended;
}

} // namespace

MotionValues::const_iterator::const_iterator(MotionValueMap::const_iterator at, const MotionValues *owner)
    : position(at), values(owner) {
	// A null owner marks an end iterator, which has no override position. Comparison looks at the
	// primary position alone, so it still equals an iterator that has walked to the end.
	if (values != nullptr) {
		over = values->overrides->begin();
		Settle();
	}
}

MotionValues::const_iterator &MotionValues::const_iterator::operator++() {
	++position;
	Settle();
	return *this;
}

void MotionValues::const_iterator::Settle() {
	// Cleared first because the previous key may have been overridden and this one may not be, or
	// may be the end, which must not be dereferenced.
	overridden = false;
	if (values == nullptr || position == values->primary->end()) {
		return;
	}
	// Both maps are ordered the same way, so the override position only moves forward; a jump
	// far ahead (find) is a search rather than a walk.
	const MotionValueMap &o = *values->overrides;
	if (over != o.end() && over->first < position->first) {
		// With overrides for b and f, stepping from b to c moves the override position to f, where
		// it waits unused until the primary position reaches f.
		over = o.lower_bound(position->first);
	}
	overridden = over != o.end() && over->first == position->first;
}

MotionValues::const_iterator MotionValues::begin() const {
	return const_iterator(primary->begin(), this);
}

MotionValues::const_iterator MotionValues::end() const {
	return const_iterator(primary->end(), nullptr);
}

MotionValues::const_iterator MotionValues::find(const PropertyKey &key) const {
	const MotionValueMap::const_iterator at = primary->find(key);
	if (at == primary->end()) {
		return end();
	}
	return const_iterator(at, this);
}

const Value &MotionValues::at(const PropertyKey &key) const {
	const MotionValueMap::const_iterator base = primary->find(key);
	if (base == primary->end()) {
		throw std::out_of_range("Missing motion value");
	}
	// The override is consulted only after the primary map is known to hold the key, so a key
	// found only among the overrides is never presented. find and iteration follow the same rule.
	const MotionValueMap::const_iterator animated = overrides->find(key);
	return animated != overrides->end() ? animated->second : base->second;
}

Value Motion::Sample(const Track &track, double ms) {
	const std::vector<Keyframe> &keys = track.keys;
	if (keys.empty()) {
		return Value();
	}
	// Written as a negated comparison so that a NaN time also yields the first key instead of
	// entering the search.
	if (keys.size() < 2 || !(ms > keys.front().atMs)) {
		return keys.front().value;
	}
	// Key times only grow: the segment is found by a search, however many keys a track has.
	const auto next = std::upper_bound(keys.begin() + 1, keys.end(), ms,
	                                   [](double at, const Keyframe &key) { return at < key.atMs; });
	// At or past the last key's time the last value holds; there is no extrapolation.
	if (next == keys.end()) {
		return keys.back().value;
	}
	// The search starts at the second key, so there is always a key before the one found. Keys
	// with equal times are skipped together: with keys at 0, 100, 100 and 300, a time of 100 picks
	// the second key at 100 and the one at 300. The divisor below is therefore above zero.
	const Keyframe &from = *(next - 1);
	// The easing of the earlier key shapes the segment. Between keys at 100 and 300, a time of 150
	// gives a progress of 0.25 before easing.
	const double eased = from.easing.Evaluate((ms - from.atMs) / (next->atMs - from.atMs));
	return from.value.Interpolate(next->value, eased);
}

uint64_t Motion::Touch() {
	// Relaxed order is enough: the counter only has to give distinct numbers and does not publish
	// other data between threads.
	revision = motionRevisions.fetch_add(1, std::memory_order_relaxed) + 1;
	return revision;
}

Motion::Motion(const Motion &) = default;
Motion &Motion::operator=(const Motion &) = default;
Motion::~Motion() = default;

Motion::Motion(Motion &&other) noexcept {
	*this = std::move(other);
}

Motion &Motion::operator=(Motion &&other) noexcept {
	// Without this test a self-move would go on to clear the very members it had just kept.
	if (this != &other) {
		model = std::move(other.model);
		changedProperties = std::move(other.changedProperties);
		allChanged = other.allChanged;
		completedTimelines = std::move(other.completedTimelines);
		completedNames = std::move(other.completedNames);
		timelines = std::move(other.timelines);
		baseValues = std::move(other.baseValues);
		animatedValues = std::move(other.animatedValues);
		playing = std::move(other.playing);
		now = other.now;
		reducedMotion = other.reducedMotion;
		advanced = other.advanced;
		lastAdvanced = other.lastAdvanced;
		revision = other.revision;
		// The source is left as a new motion.
		other.model.reset();
		other.changedProperties.clear();
		// True, as in a default-constructed motion: whoever reads changes first is told to take
		// everything as changed.
		other.allChanged = true;
		other.completedTimelines.clear();
		other.completedNames.clear();
		other.timelines.reset();
		other.baseValues.reset();
		other.animatedValues.reset();
		other.playing.clear();
		other.now = 0.0;
		other.reducedMotion = false;
		other.advanced = false;
		other.lastAdvanced = 0.0;
	}
	return *this;
}

const Timeline *Motion::FindTimeline(const std::string &timeline) const {
	if (timelines == nullptr) {
		return nullptr;
	}
	const MotionTimelines::const_iterator found = timelines->find(timeline);
	return found != timelines->end() ? found->second : nullptr;
}

MotionValueMap &Motion::Writable() {
	// A use count above one means another motion still reads this map, such as the copy made by
	// Capture or Restore. Cloning before the write keeps the other's values as they were. A
	// reference obtained here must not be kept across a copy of the motion, since a later write
	// through it would reach both.
	if (animatedValues == nullptr || animatedValues.use_count() > 1) {
		animatedValues = std::make_shared<const MotionValueMap>(animatedValues != nullptr ? *animatedValues : NoValues());
	}
	return const_cast<MotionValueMap &>(*animatedValues);
}

void Motion::Changed(const PropertyKey &key) {
	// Keys are not merged, so one property that moves on ten advances takes ten places. With 512
	// pending, the next key empties the list and sets the flag, and nothing more is listed until
	// TakeChanged resets it.
	if (allChanged || changedProperties.size() >= MAX_CHANGES) {
		allChanged = true;
		changedProperties.clear();
		return;
	}
	changedProperties.push_back(key);
}

void Motion::NoteCompleted(const std::string &timeline) {
	const Timeline *found = FindTimeline(timeline);
	if (found == nullptr || found->complete.empty()) {
		return;
	}
	// The set lets a timeline in once, so one that ends twice before TakeCompleted is reported a
	// single time, at its first place in the order.
	if (completedNames.insert(timeline).second) {
		completedTimelines.push_back(timeline);
	}
}

void Motion::Write(const PropertyKey &key, const Value &value) {
	Writable()[key] = value;
	Changed(key);
}

void Motion::Advance(double at) {
	// The clock does not run backwards: an earlier, infinite or NaN time leaves it where it is,
	// and the call goes on with the current time.
	if (std::isfinite(at) && at > now) {
		now = at;
	}
	// The advanced flag is needed beside the time. Both times start at 0, so without it a first
	// advance at 0 would be taken for a repeat.
	if (advanced && now == lastAdvanced) {
		return;
	}
	advanced = true;
	lastAdvanced = now;
	if (playing.empty()) {
		return;
	}
	Touch();
	MotionValueMap &values = Writable();
	std::vector<std::string> done;
	for (std::map<PropertyKey, Playing>::iterator it = playing.begin(); it != playing.end();) {
		Playing &entry = it->second;
		// A paused entry is still sampled, at the moment it stopped, so a value written over its
		// property is replaced on the next pass.
		const double clock = entry.paused ? entry.pausedAt : now;
		// Clock and start are in seconds, while durations and key times are in milliseconds.
		double elapsed = (clock - entry.start) * 1000.0;
		if (!(elapsed > 0.0)) {
			elapsed = 0.0;
		}
		// The end is tested before the remainder: at an exact multiple the remainder is 0 again.
		const bool finished =
		    entry.iterations != 0 && elapsed >= static_cast<double>(entry.iterations) * entry.durationMs;
		Value sample;
		if (finished) {
			// This matters for a track with a single key: it shows the retargeted start while
			// playing, and ends on the authored value because that is put back here.
			RestoreFirstKey(entry);
			sample = Sample(entry.track, entry.durationMs);
		} else if (elapsed >= entry.durationMs) {
			RestoreFirstKey(entry);
			// With 300 ms iterations, an elapsed time of 750 is sampled at 150, in the third
			// iteration.
			sample = Sample(entry.track, std::fmod(elapsed, entry.durationMs));
		} else {
			sample = Sample(entry.track, elapsed);
		}
		values.insert_or_assign(it->first, std::move(sample));
		Changed(it->first);
		if (finished) {
			// The name can be moved out because the entry is erased next. Ended timelines are
			// judged after the loop, since another entry of the same timeline may still be
			// playing.
			done.push_back(std::move(entry.timeline));
			it = playing.erase(it);
		} else {
			++it;
		}
	}
	if (!done.empty()) {
		NoteEnded(done);
	}
}

void Motion::NoteEnded(const std::vector<std::string> &timelines) {
	for (const std::string &timeline : Ended(timelines, playing)) {
		NoteCompleted(timeline);
	}
}

bool Motion::Play(const std::string &name, double at) {
	const Timeline *timeline = FindTimeline(name);
	if (timeline == nullptr) {
		return false;
	}
	// A property without a base value throws here, before anything changed.
	const MotionValueMap &base = baseValues != nullptr ? *baseValues : NoValues();
	for (const Track &track : timeline->tracks) {
		if (!track.keys.empty() && base.find(PropertyKey(track.node, track.property)) == base.end()) {
			throw std::out_of_range("Missing motion value");
		}
	}
	// Brings running entries up to this time first, so the new playback starts from values that
	// are current and from the updated clock.
	Advance(at);
	for (const Track &track : timeline->tracks) {
		if (track.keys.empty()) {
			continue;
		}
		const PropertyKey key(track.node, track.property);
		Playing entry;
		entry.timeline = name;
		entry.track = track;
		entry.from = track.keys.front().value;
		entry.start = now;
		entry.durationMs = timeline->durationMs;
		entry.iterations = timeline->iterations;
		entry.essential = timeline->essential;
		// A new playback continues from wherever the property stands.
		entry.track.keys.front().value = Values().at(key);
		if (!reducedMotion || timeline->essential) {
			playing.insert_or_assign(key, std::move(entry));
		} else if (track.property == "opacity") {
			// Under reduced motion a fade stays, short and once.
			const double length = std::min(timeline->durationMs, REDUCED_FADE_MS);
			Keyframe first;
			first.value = std::move(entry.track.keys.front().value);
			Keyframe last;
			last.atMs = length;
			// Taken from the timeline's own track; a fade keeps its authored end and loses the
			// keys between.
			last.value = track.keys.back().value;
			entry.track.keys = {std::move(first), std::move(last)};
			entry.durationMs = length;
			entry.iterations = 1;
			entry.reduced = true;
			playing.insert_or_assign(key, std::move(entry));
		} else {
			// Anything else shows its end at once.
			Write(key, track.keys.back().value);
			// An entry of another timeline on this property would otherwise overwrite the end
			// value at the next advance.
			playing.erase(key);
		}
	}
	// Only the timeline's own keys can hold its entries: it just replaced all of them.
	bool left = false;
	for (const Track &track : timeline->tracks) {
		const auto found = playing.find(PropertyKey(track.node, track.property));
		if (found != playing.end() && found->second.timeline == name) {
			left = true;
			break;
		}
	}
	// True when no track has keys, or when reduced motion made them all jump. Such a timeline ends
	// at once, as no later Advance will find an entry to finish.
	if (!left) {
		NoteCompleted(name);
	}
	Touch();
	return true;
}

bool Motion::Pause(const std::string &name, double at) {
	// The clock moves even for a timeline that is not declared.
	Advance(at);
	if (FindTimeline(name) == nullptr) {
		return false;
	}
	for (auto &[key, entry] : playing) {
		// An entry that is already paused keeps its first pause time, so pausing twice does not
		// move it forward.
		if (entry.timeline == name && !entry.paused) {
			entry.paused = true;
			entry.pausedAt = now;
		}
	}
	return true;
}

bool Motion::Resume(const std::string &name, double at) {
	// The clock moves even for a timeline that is not declared.
	Advance(at);
	if (FindTimeline(name) == nullptr) {
		return false;
	}
	for (auto &[key, entry] : playing) {
		if (entry.timeline == name && entry.paused) {
			entry.paused = false;
			// Shifts the start by the length of the pause. Started at 10, paused at 12 and resumed
			// at 15, the start becomes 13 and the elapsed time is still 2 seconds.
			entry.start += now - entry.pausedAt;
		}
	}
	return true;
}

bool Motion::Cancel(const std::string &name, CancelPolicy policy, double at) {
	// The clock moves even for a timeline that is not declared.
	Advance(at);
	if (FindTimeline(name) == nullptr) {
		return false;
	}
	for (std::map<PropertyKey, Playing>::iterator it = playing.begin(); it != playing.end();) {
		if (it->second.timeline != name) {
			++it;
			continue;
		}
		// Any other policy leaves the last sampled value in the overrides, so the property stays
		// where it stopped.
		if (policy == CancelPolicy::Base) {
			const MotionValueMap::const_iterator base = baseValues->find(it->first);
			// Writing only when the shown value differs keeps unchanged properties out of the
			// change list.
			if (base != baseValues->end() && !(Values().at(it->first) == base->second)) {
				Write(it->first, base->second);
			}
		}
		it = playing.erase(it);
		Touch();
	}
	return true;
}

bool Motion::IsPlaying(const std::string &name) const {
	for (const auto &[key, entry] : playing) {
		if (entry.timeline == name) {
			return true;
		}
	}
	return false;
}

bool Motion::TakeChanged(std::vector<PropertyKey> &out) {
	out.clear();
	const bool overflowed = allChanged;
	if (!overflowed) {
		out = std::move(changedProperties);
	}
	// A moved-from vector has no specified content, so it is cleared explicitly. After an overflow
	// the caller gets false and an empty list, and has to treat every property as changed.
	changedProperties.clear();
	allChanged = false;
	return !overflowed;
}

std::vector<std::string> Motion::TakeCompleted() {
	std::vector<std::string> taken = std::move(completedTimelines);
	completedTimelines.clear();
	completedNames.clear();
	return taken;
}

MotionValueMap Motion::Scrub(const std::string &name, double atMs) const {
	MotionValueMap sampled;
	const Timeline *timeline = FindTimeline(name);
	if (timeline == nullptr || !std::isfinite(atMs)) {
		return sampled;
	}
	// For a 200 ms timeline, 250 is sampled at 200 and -5 at 0. Only authored keys are read, so a
	// running playback and its retargeted start have no influence.
	const double at = std::min(std::max(atMs, 0.0), timeline->durationMs);
	for (const Track &track : timeline->tracks) {
		if (!track.keys.empty()) {
			sampled.insert_or_assign(PropertyKey(track.node, track.property), Sample(track, at));
		}
	}
	return sampled;
}

bool Motion::WriteValues(const MotionValueMap &values, std::string &error) {
	error.clear();
	const MotionValueMap &base = baseValues != nullptr ? *baseValues : NoValues();
	// Checks the whole batch before the first write, so a bad entry at the end leaves the earlier
	// ones unwritten. A value must keep the kind and unit of its base value.
	for (const auto &[key, value] : values) {
		const MotionValueMap::const_iterator found = base.find(key);
		if (found == base.end() || found->second.kind != value.kind || found->second.unit != value.unit ||
		    !ValidProperty(key.second, value)) {
			error = "Invalid presentation property '" + key.first + "." + key.second + "'";
			return false;
		}
	}
	for (const auto &[key, value] : values) {
		Write(key, value);
	}
	// The next Advance samples again, even at the same time, over values a timeline still drives.
	advanced = false;
	Touch();
	return true;
}

// The view holds plain pointers into this motion's maps. Use it at once: a write may replace the
// override map, and Reset replaces both.
MotionValues Motion::Values() const {
	return {baseValues != nullptr ? baseValues.get() : &NoValues(),
	        animatedValues != nullptr ? animatedValues.get() : &NoValues()};
}

void Motion::Reset(const std::shared_ptr<const DocumentModel> &documentModel) {
	playing.clear();
	completedTimelines.clear();
	completedNames.clear();
	auto index = std::make_shared<MotionTimelines>();
	auto base = std::make_shared<MotionValueMap>();
	if (documentModel != nullptr) {
		for (const Timeline &timeline : documentModel->timelines) {
			index->emplace(timeline.id, &timeline); // the first of equal ids wins
		}
		// Pre-order with an explicit stack: a later node of an equal id overwrites.
		std::vector<const Node *> pending{&documentModel->root};
		while (!pending.empty()) {
			const Node *node = pending.back();
			pending.pop_back();
			for (const auto &[name, value] : node->properties) {
				base->insert_or_assign(PropertyKey(node->id, name), value);
			}
			// Children are pushed last to first so that they pop in document order, each subtree
			// being finished before its next sibling. This order decides which of two equal ids
			// overwrites the other.
			for (std::vector<Node>::const_reverse_iterator child = node->children.rbegin();
			     child != node->children.rend(); ++child) {
				pending.push_back(&*child);
			}
		}
	}
	// The timeline index points into this model, so the motion has to hold it for as long as it
	// holds the index.
	model = documentModel;
	timelines = std::move(index);
	baseValues = std::move(base);
	animatedValues.reset();
	// Set directly, since Advance could not take the clock back. The reducedMotion setting is not
	// touched and carries over to the new document.
	now = 0.0;
	advanced = false;
	lastAdvanced = 0.0;
	changedProperties.clear();
	allChanged = true;
	Touch();
}

void Motion::Reset(const DocumentModel &documentModel) {
	// The index then points into this private copy, so the caller's model may change or go away
	// afterwards.
	Reset(std::make_shared<const DocumentModel>(documentModel));
}

} // namespace velmor::ui
