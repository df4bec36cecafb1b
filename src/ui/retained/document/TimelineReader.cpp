// One element of the "timelines" section: its header, then each track with the leaves it drives
// and its keyframes, in file order. The node tree is read and indexed first, so every target and
// its base values are known; a shorthand track is kept as its four leaf tracks.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/document/PropertyTable.h"
#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

// Named apart: the reader's sources build as one unit.
namespace timeline_reader {

const char *const ITERATIONS = "Expected an integer iteration count 0..1000000 (0 repeats until cancelled)";
const char *const REPEATS = "A timeline that repeats until cancelled never completes";
const char *const EXPECTED_BOOLEAN = "Expected a boolean";
const char *const TRACKS = "Timeline requires tracks";
const char *const TARGET = "Timeline target node does not exist";
const char *const BASE_VALUE = "Animated properties require an explicit base value on the target node";
const char *const OWNER = "Duplicate effective property owner within a timeline";
const char *const KEYS = "Track requires at least two keys";
const char *const KEY_TIMES = "Key times must increase strictly and begin at zero";
const char *const INTERPOLATE = "Track values must interpolate with each effective base type and unit";
const char *const EASING = "Easing requires four cubic-Bezier coordinates";

constexpr double DURATION_MIN = 0.001;
constexpr double DURATION_MAX = 86400000.0;
constexpr uint32_t ITERATION_LIMIT = 1000000;

} // namespace timeline_reader

} // namespace

void Validator::AnimatedProperty(const Node &target, const std::string &property, const Json::Value &track,
                                 const std::string &path, std::set<std::pair<std::string, std::string>> &owners) {
	using namespace timeline_reader;
	if (target.properties.count(property) == 0) {
		Fail(track, path, BASE_VALUE);
	}
	if (!owners.emplace(target.id, property).second) {
		Fail(track, path, OWNER);
	}
}

Timeline Validator::ReadTimeline(const Json::Value &value, const std::string &path) {
	using namespace timeline_reader;
	// 1-3.
	Fields(value, path, {"id", "durationMs", "iterations", "essential", "complete", "tracks", "extensions"});
	Timeline timeline;
	timeline.id = Id(Member(value, "id"), path + "/id");
	timeline.durationMs = Numeric(Member(value, "durationMs"), path + "/durationMs", DURATION_MIN, DURATION_MAX);
	// 4. Tested as an unsigned integer before it is converted: 3.0 counts, 2.5 and -1 never convert.
	if (const Json::Value *count = FindMember(value, "iterations")) {
		if (!JsonNumber(*count) || !count->isUInt() || count->asUInt() > ITERATION_LIMIT) {
			Fail(*count, path + "/iterations", ITERATIONS);
		}
		timeline.iterations = count->asUInt();
	}
	// 5. Whether the event exists is checked once the events are read.
	if (const Json::Value *complete = FindMember(value, "complete")) {
		if (timeline.iterations == 0) {
			Fail(*complete, path + "/complete", REPEATS);
		}
		timeline.complete = EventName(*complete, path + "/complete");
	}
	// 6.
	if (const Json::Value *essential = FindMember(value, "essential")) {
		if (!essential->isBool()) {
			Fail(*essential, path + "/essential", EXPECTED_BOOLEAN);
		}
		timeline.essential = essential->asBool();
	}
	// 7.
	const Json::Value &tracks = Member(value, "tracks");
	if (!tracks.isArray() || tracks.size() == 0) {
		Fail(tracks, path + "/tracks", TRACKS);
	}
	std::set<std::pair<std::string, std::string>> owners;
	// 8.
	for (Json::ArrayIndex t = 0; t < tracks.size(); t++) {
		const Json::Value &trackValue = tracks[t];
		const std::string at = path + "/tracks/" + std::to_string(t);
		Fields(trackValue, at, {"node", "property", "keys", "extensions"});
		Track track;
		const Json::Value &nodeValue = Member(trackValue, "node");
		track.node = Id(nodeValue, at + "/node");
		track.property = Id(Member(trackValue, "property"), at + "/property");
		const Node *target = model.FindNode(track.node);
		if (target == nullptr) {
			Fail(nodeValue, at + "/node", TARGET);
		}
		std::vector<std::string> leaves{track.property};
		if (const std::vector<std::string> *shorthand = ShorthandLeaves(track.property)) {
			leaves = *shorthand;
		}
		for (const std::string &leaf : leaves) {
			AnimatedProperty(*target, leaf, trackValue, at, owners);
		}
		const Json::Value &keys = Member(trackValue, "keys");
		if (!keys.isArray() || keys.size() < 2) {
			Fail(keys, at + "/keys", KEYS);
		}
		// A key takes far more room than the shortest array element that stands for it: reserved
		// only up to a bound, the rest grows as keys are read.
		track.keys.reserve(std::min<size_t>(keys.size(), RESERVE_BOUND));
		double previous = -1.0;
		for (Json::ArrayIndex k = 0; k < keys.size(); k++) {
			const Json::Value &keyValue = keys[k];
			const std::string keyAt = at + "/keys/" + std::to_string(k);
			// An unknown key is reported before any value of the key is read.
			Fields(keyValue, keyAt, {"atMs", "value", "easing", "extensions"});
			Keyframe key;
			const Json::Value &atMs = Member(keyValue, "atMs");
			key.atMs = Numeric(atMs, keyAt + "/atMs", 0.0, timeline.durationMs);
			// -0.0 compares equal to 0, so a first key there starts the track.
			if (!(key.atMs > previous) || (k == 0 && key.atMs != 0.0)) {
				Fail(atMs, keyAt + "/atMs", KEY_TIMES);
			}
			const Json::Value &keyed = Member(keyValue, "value");
			key.value = Typed(keyed, keyAt + "/value", true);
			if (!ValidProperty(track.property, key.value)) {
				Fail(keyed, keyAt + "/value", "Unsupported property or invalid value for '" + track.property + "'");
			}
			// A shorthand's one value must blend with the base of every side it stands for.
			for (const std::string &leaf : leaves) {
				if (!target->properties.at(leaf).CanInterpolate(key.value)) {
					Fail(keyed, keyAt + "/value", INTERPOLATE);
				}
			}
			if (const Json::Value *easing = FindMember(keyValue, "easing")) {
				if (!easing->isArray() || easing->size() != 4) {
					Fail(*easing, keyAt + "/easing", EASING);
				}
				double *slots[] = {&key.easing.x1, &key.easing.y1, &key.easing.x2, &key.easing.y2};
				for (Json::ArrayIndex e = 0; e < 4; e++) {
					*slots[e] = Numeric((*easing)[e], keyAt + "/easing/" + std::to_string(e), 0.0, 1.0);
				}
			}
			previous = key.atMs;
			track.keys.push_back(std::move(key));
		}
		// One stored track per leaf, in place, each with every keyframe.
		if (leaves.size() == 1) {
			track.property = leaves.front();
			timeline.tracks.push_back(std::move(track));
		} else {
			for (const std::string &leaf : leaves) {
				Track stored = track;
				stored.property = leaf;
				timeline.tracks.push_back(std::move(stored));
			}
		}
	}
	return timeline;
}

} // namespace velmor::ui::detail
