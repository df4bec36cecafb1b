#pragma once

// A view's timeline playback on the caller's clock: it plays a timeline's tracks from wherever
// their properties stand, one timeline per property, keeps the values it produced after the end,
// reports what changed and what completed, and captures and restores its playbacks for instance
// snapshots.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

using MotionValueMap = std::map<PropertyKey, Value>;
// The model's playable timelines by ID; the first of equal IDs wins.
using MotionTimelines = std::map<std::string, const Timeline *, std::less<>>;

// Revisions handed out to every motion of the process, so that a revision names one state of one
// motion only.
extern std::atomic<uint64_t> motionRevisions;

// Motion's produced values: the primary map names every presented key (the document's own property
// values) and the override map holds what playback wrote over them.
struct MotionValues {
	// Both maps of a motion without a model.
	static const MotionValueMap none;

	class const_iterator {
	public:
		const_iterator() = default;
		const_iterator(MotionValueMap::const_iterator at, const MotionValues *values);

		const PropertyKey &Key() const { return position->first; }
		// The override's value when overridden, the primary's otherwise.
		const Value &operator*() const { return overridden ? over->second : position->second; }
		const Value *operator->() const { return &**this; }
		const_iterator &operator++();
		bool operator==(const const_iterator &other) const { return position == other.position; }
		bool operator!=(const const_iterator &other) const { return position != other.position; }
		// Moves the override position up to the key and marks whether it supplies the value.
		void Settle();

		bool overridden = false;

	private:
		MotionValueMap::const_iterator position;
		MotionValueMap::const_iterator over;
		const MotionValues *values = nullptr;
	};

	const_iterator begin() const;
	const_iterator end() const;
	// The end iterator when the primary map lacks the key.
	const_iterator find(const PropertyKey &key) const;
	// Throws std::out_of_range "Missing motion value" when the primary map lacks the key.
	const Value &at(const PropertyKey &key) const;
	size_t size() const { return primary->size(); }

	const MotionValueMap *primary = nullptr;
	const MotionValueMap *overrides = nullptr;
};

// One playing entry of a captured motion.
struct MotionPlayback {
	std::string owner; // the timeline that owns the entry
	std::string node;
	std::string property;
	// Where the current iteration starts: the value the property stood at when played, during the
	// first iteration; the authored first key afterwards; a reduced fade's starting value.
	Value from;
	// Since the first iteration began; an endless timeline past its first iteration keeps one
	// iteration plus the progress within the current one, so the number stays bounded.
	double elapsedMs = 0.0;
	double durationMs = 0.0; // the iteration length, or a reduced fade's shortened length
	bool paused = false;
	bool reduced = false; // shortened by reduced motion
};

// What a motion shows at a time: the animated values that differ from their base values and the
// entries still playing. Iteration counts and essential flags come from the document on restore.
struct MotionSnapshot {
	MotionValueMap values;
	std::vector<MotionPlayback> playing; // in the motion's key order
	bool reducedMotion = false;
};

class Motion {
public:
	// The change list keeps at most this many keys; past it everything counts as changed.
	static constexpr size_t MAX_CHANGES = 512;
	// A fade under reduced motion lasts at most this long.
	static constexpr double REDUCED_FADE_MS = 80.0;

	// One property driven by a timeline.
	struct Playing {
		std::string timeline;
		Track track; // its own copy: the first key holds the value the first iteration starts from
		Value from;          // the authored value of the first key, where later iterations start
		double start = 0.0;  // seconds; elapsed time is 0 here
		double durationMs = 0.0;
		double pausedAt = 0.0;
		uint32_t iterations = 1; // 0 plays until cancelled
		bool paused = false;
		bool essential = false;
		bool reduced = false;
	};

	// What Rollback needs to undo one Advance: only what advancing can change.
	struct Checkpoint {
		MotionValueMap priorValues; // the values of the properties that had playing entries
		std::map<PropertyKey, Playing> playing;
		std::vector<PropertyKey> changedProperties;
		std::vector<std::string> completedTimelines;
		uint64_t revision = 0;
		double now = 0.0;
		double lastAdvanced = 0.0;
		bool allChanged = false;
		bool advanced = false;
	};

	Motion() = default;
	// Shares the model, the timeline index and both value maps (the first Writable of either copy
	// detaches its animated values) and copies the rest.
	Motion(const Motion &);
	Motion(Motion &&other) noexcept;
	Motion &operator=(const Motion &);
	Motion &operator=(Motion &&other) noexcept;
	// Releases this motion's shares only; other motions keep theirs.
	~Motion();

	// The motion time becomes the larger of itself and a finite time; then every playing track is
	// sampled, unless motion was already advanced to that time.
	void Advance(double time);
	// The track's value at a time within one iteration.
	static Value Sample(const Track &track, double localMs);
	// A timeline's authored tracks at a time clamped to one iteration, without playing it; empty for
	// an unknown timeline or a time that is not finite.
	MotionValueMap Scrub(const std::string &timeline, double atMs) const;
	// Writes presentation values over the animated ones: all or nothing, each checked against its
	// property's base value first.
	bool WriteValues(const MotionValueMap &values, std::string &error);
	// Takes a new process-wide revision.
	uint64_t Touch();
	// Records a changed property; past MAX_CHANGES every property counts as changed.
	void Changed(const PropertyKey &key);
	// Records a completion when the timeline has a completion event.
	void NoteCompleted(const std::string &timeline);
	// Takes a checkpoint, then advances.
	Checkpoint AdvanceUndoable(double time);
	// Puts back what the checkpoint's advance changed: the playing entries, the values they had
	// written, the pending lists, the clock and the revision. Values written by anything else since
	// stay.
	void Rollback(Checkpoint &&checkpoint);
	// False, changing nothing, when the document declares no such timeline. A new playback starts
	// from the properties' current values and takes them over from whichever timeline drove them.
	bool Play(const std::string &timeline, double time);
	bool Pause(const std::string &timeline, double time);
	bool Resume(const std::string &timeline, double time);
	// False for an undeclared timeline. A cancelled timeline does not complete.
	bool Cancel(const std::string &timeline, CancelPolicy policy, double time);
	// Advances, then switches. On: what is not essential jumps to its end, except fades, which
	// finish in at most 80 ms from where they stand. Off: running playback goes on as it is.
	void SetReducedMotion(bool on, double time);
	bool IsPlaying(const std::string &timeline) const;
	// Empties out; false, leaving it empty, after an overflow.
	bool TakeChanged(std::vector<PropertyKey> &out);
	// The completed timelines that have a completion event, in completion order.
	std::vector<std::string> TakeCompleted();
	MotionValues Values() const;
	// The playback as it would stand at the time; this motion is left as it is.
	MotionSnapshot Capture(double time) const;
	// Replaces all playback and animated values with a snapshot's, checked against the document's
	// timelines; all or nothing, the first problem in the error. Without anyProperty, values are
	// admitted only for properties some track animates.
	bool Restore(const MotionSnapshot &snapshot, double time, std::string &error, bool anyProperty);
	void Reset(const std::shared_ptr<const DocumentModel> &model);
	void Reset(const DocumentModel &model);

	// The last revision Touch took; readers compare it.
	uint64_t revision = 0;
	std::vector<PropertyKey> changedProperties;
	bool allChanged = true;
	std::vector<std::string> completedTimelines;
	std::shared_ptr<const DocumentModel> model;
	std::shared_ptr<const MotionTimelines> timelines;
	std::shared_ptr<const MotionValueMap> baseValues;     // every explicit property of every node
	std::shared_ptr<const MotionValueMap> animatedValues; // what playback wrote; shared until written
	std::map<PropertyKey, Playing> playing;
	double now = 0.0;
	bool reducedMotion = false;
	bool advanced = false;
	double lastAdvanced = 0.0;

	// The animated values to change: this motion's own copy once another shares them.
	MotionValueMap &Writable();

private:
	// The names in completedTimelines, so that a page ending thousands of timelines at once is not a search
	// of the list per timeline.
	std::set<std::string, std::less<>> completedNames;

	void Write(const PropertyKey &key, const Value &value);
	// Notes completed each listed timeline that no entry plays any more.
	void NoteEnded(const std::vector<std::string> &timelines);
	const Timeline *FindTimeline(const std::string &timeline) const;
};

} // namespace velmor::ui
