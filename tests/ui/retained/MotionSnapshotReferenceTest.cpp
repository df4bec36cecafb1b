// Capture, restore, rollback and reduced motion against the float64 transcription in
// motion_snapshot_reference.py: random documents of a few overlapping timelines (some essential),
// random playback, captures restored later with one field spoiled or none, checkpoints rolled back
// and reduced motion switched, agree bit for bit: captured progress, refusal messages, restored
// values and shortened fade lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"

namespace VELMOR_FILE_SCOPE {
namespace {

using velmor::ui::CancelPolicy;
using velmor::ui::Motion;
using velmor::ui::MotionPlayback;
using velmor::ui::MotionSnapshot;
using velmor::ui::PropertyKey;
using velmor::ui::Value;
using velmor::ui::ValueType;

constexpr int SCRIPTS = 3000;

// TypedValue and the slot arithmetic in Document use these indices, so a reordering here has to be
// made in the switch as well.
const char *const PROPERTIES[] = {"width", "opacity", "transform", "background-color"};

struct Generator {
	std::mt19937_64 rng{0x736e617073686f74ULL};

	int Pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
	// Steps of 0.25 from 0 to most, both ends included: Quarter(1) is 0, 0.25, 0.5, 0.75 or 1.
	// Such numbers are exact in binary and in decimal text, so both sides start from equal values.
	double Quarter(int most) { return Pick(most * 4 + 1) / 4.0; }

	std::string TypedValue(int property) {
		char text[256];
		switch (property) {
		case 0:
			std::snprintf(text, sizeof(text), R"({"type": "length", "value": %.17g, "unit": "dp"})", Quarter(400));
			break;
		case 1:
			std::snprintf(text, sizeof(text), R"({"type": "number", "value": %.17g})", Quarter(1));
			break;
		case 2:
			std::snprintf(text, sizeof(text), R"({"type": "transform", "value": [%.17g, %.17g, %.17g, 1, %.17g], "unit": "dp"})",
			              Quarter(50), Quarter(50), Quarter(2), Quarter(90));
			break;
		default:
			std::snprintf(text, sizeof(text), R"({"type": "color", "value": [%.17g, %.17g, %.17g, %.17g]})", Quarter(1),
			              Quarter(1), Quarter(1), Quarter(1));
		}
		return text;
	}

	std::string Easing() {
		char text[128];
		std::snprintf(text, sizeof(text), "[%.17g, %.17g, %.17g, %.17g]", Quarter(1), Quarter(1), Quarter(1), Quarter(1));
		return text;
	}

	// Two nodes and 2-6 timelines over their properties, some short enough to be shortened less
	// than the reduced-motion bound.
	std::string Document(std::vector<std::string> &ids) {
		std::string nodes;
		for (int n = 0; n < 2; n++) {
			nodes += std::string(n ? "," : "") + R"({"id": "n)" + std::to_string(n) + R"(", "type": "group", "properties": {)";
			for (int p = 0; p < 4; p++) {
				nodes += std::string(p ? ", " : "") + "\"" + PROPERTIES[p] + "\": " + TypedValue(p);
			}
			nodes += "}}";
		}
		std::string timelines;
		const int count = 2 + Pick(5);
		for (int t = 0; t < count; t++) {
			ids.push_back("t" + std::to_string(t));
			const int duration = Pick(4) == 0 ? 50 + Pick(40) : 50 + Pick(951);
			const int iterations = Pick(5);
			std::string tracks;
			const int first = Pick(8);
			const int trackCount = 1 + Pick(3);
			for (int k = 0; k < trackCount; k++) {
				// Tracks of one timeline land on different properties, while separate timelines
				// may share one. first = 5 gives slots 5, 0 and 3: n1 opacity, n0 width and n0
				// background-color.
				const int slot = (first + k * 3) % 8;
				const int property = slot % 4;
				std::string keys;
				const int keyCount = 2 + Pick(3);
				int at = 0;
				for (int i = 0; i < keyCount; i++) {
					keys += std::string(i ? "," : "") + R"({"atMs": )" + std::to_string(at) + R"(, "value": )" +
					        TypedValue(property) + R"(, "easing": )" + Easing() + "}";
					// The subtracted term reserves one millisecond for each key after the next.
					// For a duration of 60 and three keys, room is 60 - 0 - 1 = 59 after the first
					// key; should the second land on 59, room is 1 and the third goes to 60.
					const int room = duration - at - (keyCount - 2 - i);
					at += room > 1 ? 1 + Pick(room) : 1;
					if (at > duration) {
						at = duration;
					}
				}
				tracks += std::string(k ? "," : "") + R"({"node": "n)" + std::to_string(slot / 4) + R"(", "property": ")" +
				          PROPERTIES[property] + R"(", "keys": [)" + keys + "]}";
			}
			timelines += std::string(t ? "," : "") + R"({"id": "t)" + std::to_string(t) + R"(", "durationMs": )" +
			             std::to_string(duration) + R"(, "iterations": )" + std::to_string(iterations) +
			             (Pick(3) == 0 ? R"(, "essential": true)" : "") +
			             (iterations != 0 && Pick(2) ? R"(, "complete": "e")" : "") + R"(, "tracks": [)" + tracks + "]}";
		}
		return R"({"format": "retained-ui", "version": 1, "id": "test.motion", "canvas": {"height": 720}, "events": {"e": []}, )"
		       R"("root": {"id": "page", "type": "group", "children": [)" +
		       nodes + R"(]}, "timelines": [)" + timelines + "]}";
	}

	// Of 24 draws, one is NaN, one goes back, three repeat the clock, three may leap ahead by up
	// to 3.999 and sixteen step by up to 0.399. The clock moves just in the forward cases, so a
	// NaN or an earlier time doesn't affect later ones.
	double Time(double &clock) {
		const int pick = Pick(24);
		if (pick == 0) {
			return std::nan("");
		}
		if (pick == 1) {
			return clock - Pick(500) / 1000.0; // going back, below 0 at first
		}
		if (pick >= 2 && pick <= 4) {
			return clock;
		}
		clock += Pick(pick < 8 ? 4000 : 400) / 1000.0;
		return clock;
	}
};

// Policy, flag, edit and index are drawn for each operation, used or not; the script text carries
// the ones that the operation takes.
struct Op {
	std::string name;
	std::string timeline;
	CancelPolicy policy = CancelPolicy::Hold;
	double time = 0.0;
	int flag = 0; // reduced: on; restore: any property
	// 0 restores the capture as it is; 1 to 13 choose a change in Edited.
	int edit = 0;
	int index = 0;
};

std::string Json(double v) {
	if (std::isnan(v)) {
		return "NaN";
	}
	char text[64];
	std::snprintf(text, sizeof(text), "%.17g", v);
	return text;
}

// Empty fields are kept, and a line without tabs gives one part, so parts[0] exists for any input.
std::vector<std::string> Split(const std::string &line) {
	std::vector<std::string> parts;
	size_t from = 0;
	for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
		parts.push_back(line.substr(from, tab - from));
	}
	parts.push_back(line.substr(from));
	return parts;
}

// Bytes are compared, so 0.0 and -0.0 differ and a NaN can match a NaN.
bool SameDouble(const std::string &text, double v) {
	const double want = std::strtod(text.c_str(), nullptr);
	return std::memcmp(&want, &v, sizeof(v)) == 0;
}

// The value field of values_reference.py at parts[at..at+3].
bool SameField(const std::vector<std::string> &parts, size_t at, const Value &v) {
	if (parts.size() < at + 4) {
		return false;
	}
	const std::string unit = parts[at + 1] == "-" ? "" : parts[at + 1];
	const std::string text = parts[at + 2] == "-" ? "" : parts[at + 2];
	if (parts[at] != std::to_string(static_cast<int>(v.kind)) || unit != v.unit || text != v.text) {
		return false;
	}
	std::istringstream numbers(parts[at + 3]);
	std::string number;
	for (double c : v.components) {
		if (!std::getline(numbers, number, ',') || !SameDouble(number, c)) {
			return false;
		}
	}
	return true;
}

Value NumberValue(double v) {
	Value value;
	value.components[0] = v;
	return value;
}

// The script's spoiled copy of a capture, as motion_snapshot_reference.py's edited() makes it.
MotionSnapshot Edited(MotionSnapshot snapshot, int edit, int index, const Motion &motion) {
	// The snapshot comes in by value, so the caller's capture stays as it was for later restores.
	// Edits 9, 11 and 12 change the snapshot as a whole and work without a playing record; the
	// other changes need a record and do nothing where there is none.
	if (edit == 9) {
		snapshot.reducedMotion = !snapshot.reducedMotion;
	} else if (edit == 11) {
		// Replaces the captured opacity or adds one, with a value above the 0 to 1 used in the
		// documents.
		snapshot.values[PropertyKey("n0", "opacity")] = NumberValue(2.0);
	} else if (edit == 12) {
		// No generated node or timeline has a height, so this entry names a property that the
		// document doesn't animate.
		Value height = NumberValue(1.0);
		height.kind = ValueType::Length;
		height.unit = "dp";
		snapshot.values[PropertyKey("n0", "height")] = height;
	} else if (!snapshot.playing.empty() && edit != 0) {
		MotionPlayback &r = snapshot.playing[static_cast<size_t>(index) % snapshot.playing.size()];
		// The timeline has to be looked up before edit 4 renames the owner, because at() throws
		// for an ID it doesn't hold.
		const velmor::ui::Timeline &timeline = *motion.timelines->at(r.owner);
		switch (edit) {
		case 1:
			// At 400 ms this adds 4e-10 ms: tiny, yet far more than the rounding step of a double
			// there, so the stored length really changes.
			r.durationMs = r.durationMs * (1.0 + 1e-12);
			break;
		case 2:
		case 3: {
			// Edit 2 puts the progress exactly on the limit and edit 3 one millisecond before it.
			// For 3 iterations of 200 ms that is 600 and 599. A timeline without an end is given
			// two rounds, here 400 and 399, and a reduced record just its own duration.
			const double limit = r.reduced ? r.durationMs
			                     : timeline.iterations != 0
			                         ? static_cast<double>(timeline.iterations) * timeline.durationMs
			                         : 2.0 * timeline.durationMs;
			r.elapsedMs = edit == 2 ? limit : limit - 1.0;
			break;
		}
		case 4:
			r.owner = "missing";
			break;
		case 5:
			r.reduced = true;
			break;
		case 6:
			r.reduced = false;
			break;
		case 7:
			r.from = NumberValue(0.5);
			break;
		case 8:
			// Adds a second record for the same owner, node and property. push_back may move the
			// vector's storage, after which r must not be used.
			snapshot.playing.push_back(MotionPlayback(r));
			break;
		case 10:
			r.elapsedMs = std::nan("");
			break;
		case 13:
			r.durationMs = 80.0;
			break;
		default:
			break;
		}
	}
	return snapshot;
}

// Writes the scripts to one file, runs the Python reference once over them, then replays the same
// operations here while reading the reference's output line by line. The two sides have to stay in
// step, so an operation for which the reference prints extra lines needs a branch here that reads
// just as many.
TEST(MotionSnapshotReference, RandomScriptsAgreeWithTheTranscription) {
	Generator generator;
	std::vector<std::string> documents(SCRIPTS);
	std::vector<std::vector<Op>> scripts(SCRIPTS);
	std::string lines;
	for (int s = 0; s < SCRIPTS; s++) {
		std::vector<std::string> ids;
		documents[s] = generator.Document(ids);
		ids.push_back("missing");
		double clock = 0.0;
		const int count = 10 + generator.Pick(30);
		std::string ops;
		for (int i = 0; i < count; i++) {
			Op op;
			const int pick = generator.Pick(16);
			op.timeline = ids[generator.Pick(static_cast<int>(ids.size()))];
			// Repeating a name sets its share: 4 of 16 for play, 2 each for advance, capture and
			// restore, 1 each for the others.
			static const char *const NAMES[] = {"play",    "play",    "play",    "play",    "pause",   "resume",
			                                    "cancel",  "advance", "advance", "take",    "reduced", "capture",
			                                    "capture", "restore", "restore", "undo"};
			op.name = NAMES[pick];
			op.policy = generator.Pick(2) ? CancelPolicy::Base : CancelPolicy::Hold;
			op.flag = generator.Pick(2);
			const int edit = generator.Pick(20);
			// Draws 0 to 6 leave the capture alone, 7 cases in 20; draws 7 to 19 become edits 1 to
			// 13.
			op.edit = edit < 7 ? 0 : edit - 6;
			op.index = generator.Pick(8);
			if (op.name != "take") {
				op.time = generator.Time(clock);
			}
			std::string text = "[\"" + op.name + "\"";
			if (op.name == "cancel") {
				text += ", \"" + op.timeline + "\", \"" + (op.policy == CancelPolicy::Base ? "base" : "hold") + "\", " +
				        Json(op.time);
			} else if (op.name == "play" || op.name == "pause" || op.name == "resume") {
				text += ", \"" + op.timeline + "\", " + Json(op.time);
			} else if (op.name == "reduced") {
				text += ", " + std::to_string(op.flag) + ", " + Json(op.time);
			} else if (op.name == "restore") {
				text += ", " + Json(op.time) + ", " + std::to_string(op.flag) + ", " + std::to_string(op.edit) + ", " +
				        std::to_string(op.index);
			} else if (op.name != "take") {
				text += ", " + Json(op.time);
			}
			ops += std::string(i ? ", " : "") + text + "]";
			scripts[s].push_back(std::move(op));
		}
		lines += R"({"document": )" + documents[s] + R"(, "ops": [)" + ops + "]}\n";
	}
	ScopedTempDir dir("motion-snapshot-reference");
	const std::string path = dir.Write("scripts.jsonl", lines);
	const std::string command =
	    "/usr/bin/python3 -B " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/motion_snapshot_reference.py") +
	    " --scripts " + ShellQuote(path);
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string output;
	char chunk[65536];
	for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) {
		output.append(chunk, n);
	}
	ASSERT_EQ(pclose(pipe), 0);
	std::istringstream in(output);
	std::string line;
	const auto next = [&in, &line]() { return static_cast<bool>(std::getline(in, line)); };

	int agreed = 0;
	int restores = 0;
	std::map<std::string, int> refusals;
	for (int s = 0; s < SCRIPTS; s++) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(documents[s], diagnostics))
		    << s << ": " << (diagnostics.empty() ? "" : diagnostics[0].path + " " + diagnostics[0].message);
		Motion motion;
		motion.Reset(document.SharedModel());
		// Holds the latest capture of this script. A restore drawn before any capture works on a
		// default snapshot.
		MotionSnapshot kept;
		bool agrees = true;
		for (size_t i = 0; i < scripts[s].size() && agrees; i++) {
			const Op &op = scripts[s][i];
			int number = -1, at = -1;
			if (op.name == "play") {
				motion.Play(op.timeline, op.time);
			} else if (op.name == "pause") {
				motion.Pause(op.timeline, op.time);
			} else if (op.name == "resume") {
				motion.Resume(op.timeline, op.time);
			} else if (op.name == "cancel") {
				motion.Cancel(op.timeline, op.policy, op.time);
			} else if (op.name == "advance") {
				motion.Advance(op.time);
			} else if (op.name == "undo") {
				// The advance is undone at once, so the v lines that follow show whether the
				// values came back as they do in the reference.
				Motion::Checkpoint checkpoint = motion.AdvanceUndoable(op.time);
				motion.Rollback(std::move(checkpoint));
			} else if (op.name == "reduced") {
				motion.SetReducedMotion(op.flag == 1, op.time);
				int count = 0;
				ASSERT_TRUE(next() && std::sscanf(line.c_str(), "f %d %d %d", &number, &at, &count) == 3) << line;
				agrees = agrees && motion.playing.size() == static_cast<size_t>(count);
				// The reference's list is matched by position, so it has to come in the iteration
				// order of playing. entry stops at the end, which turns a longer list into a
				// mismatch.
				auto entry = motion.playing.begin();
				for (int k = 0; k < count; k++) {
					ASSERT_TRUE(next());
					const std::vector<std::string> parts = Split(line);
					ASSERT_EQ(parts.size(), 3u) << line;
					agrees = agrees && entry != motion.playing.end() &&
					         parts[0] == entry->first.first + " " + entry->first.second &&
					         SameDouble(parts[1], entry->second.durationMs) &&
					         parts[2] == (entry->second.reduced ? "1" : "0");
					if (entry != motion.playing.end()) {
						++entry;
					}
				}
			} else if (op.name == "capture") {
				kept = motion.Capture(op.time);
				int reduced = 0, values = 0, records = 0;
				ASSERT_TRUE(next() && std::sscanf(line.c_str(), "s %d %d %d %d %d", &number, &at, &reduced, &values,
				                                  &records) == 5)
				    << line;
				agrees = agrees && kept.reducedMotion == (reduced == 1) && kept.values.size() == static_cast<size_t>(values) &&
				         kept.playing.size() == static_cast<size_t>(records);
				auto value = kept.values.begin();
				for (int k = 0; k < values; k++) {
					ASSERT_TRUE(next());
					const std::vector<std::string> parts = Split(line);
					agrees = agrees && value != kept.values.end() &&
					         parts[0] == value->first.first + " " + value->first.second && SameField(parts, 1, value->second);
					if (value != kept.values.end()) {
						++value;
					}
				}
				for (int k = 0; k < records; k++) {
					ASSERT_TRUE(next());
					const std::vector<std::string> parts = Split(line);
					// Field 0 is the key, 1 to 4 the starting value, 5 the elapsed time and 6 the
					// duration, 7 and 8 the paused and reduced flags.
					ASSERT_EQ(parts.size(), 9u) << line;
					if (static_cast<size_t>(k) >= kept.playing.size()) {
						agrees = false;
						continue;
					}
					const MotionPlayback &r = kept.playing[k];
					agrees = agrees && parts[0] == r.owner + " " + r.node + " " + r.property && SameField(parts, 1, r.from) &&
					         SameDouble(parts[5], r.elapsedMs) && SameDouble(parts[6], r.durationMs) &&
					         parts[7] == (r.paused ? "1" : "0") && parts[8] == (r.reduced ? "1" : "0");
				}
			} else if (op.name == "restore") {
				std::string error;
				const bool restored = motion.Restore(Edited(kept, op.edit, op.index, motion), op.time, error, op.flag == 1);
				ASSERT_TRUE(next() && line.rfind("r ", 0) == 0) << line;
				// The message may contain spaces, so it is cut after the third space, not split.
				// In "r 12 5 -" the spaces after 12 and 5 are at 4 and 6, and the text is "-".
				const size_t space = line.find(' ', line.find(' ', 2) + 1);
				const std::string want = line.substr(space + 1);
				// A dash means the reference accepted the restore, and then no error text may be
				// set. Otherwise the wording has to match exactly.
				agrees = agrees && (want == "-" ? restored && error.empty() : !restored && error == want);
				restores++;
				if (!restored) {
					refusals[error]++;
				}
			} else {
				std::vector<PropertyKey> changed;
				const bool flag = motion.TakeChanged(changed);
				int wantFlag = 0, count = 0;
				// The lines come as a header, the changed keys and then the completed IDs, and are
				// read to the end even once agrees is false.
				ASSERT_TRUE(next() && std::sscanf(line.c_str(), "c %d %d %d %d", &number, &at, &wantFlag, &count) == 4)
				    << line;
				agrees = agrees && flag == (wantFlag == 1) && changed.size() == static_cast<size_t>(count);
				for (int k = 0; k < count; k++) {
					ASSERT_TRUE(next());
					agrees = agrees && static_cast<size_t>(k) < changed.size() &&
					         line == changed[k].first + " " + changed[k].second;
				}
				ASSERT_TRUE(next());
				std::istringstream done(line);
				std::string tag;
				done >> tag >> number >> at >> count;
				std::vector<std::string> want(count);
				for (std::string &id : want) {
					done >> id;
				}
				agrees = agrees && motion.TakeCompleted() == want;
			}
			// The animated values are listed in full after each operation, so a script stops at
			// the first operation after which they differ.
			int count = 0;
			ASSERT_TRUE(next() && std::sscanf(line.c_str(), "v %d %d %d", &number, &at, &count) == 3) << line;
			ASSERT_EQ(number, s);
			ASSERT_EQ(at, static_cast<int>(i));
			const auto &animated = motion.animatedValues;
			agrees = agrees && (animated == nullptr ? 0u : animated->size()) == static_cast<size_t>(count);
			for (int k = 0; k < count; k++) {
				ASSERT_TRUE(next());
				const std::vector<std::string> parts = Split(line);
				// Node and property share one field with a space between them, so the first space
				// splits the key.
				const size_t space = parts[0].find(' ');
				ASSERT_NE(space, std::string::npos) << line;
				if (!agrees || animated == nullptr) {
					agrees = false;
					continue;
				}
				const auto found = animated->find({parts[0].substr(0, space), parts[0].substr(space + 1)});
				agrees = found != animated->end() && SameField(parts, 1, found->second);
			}
			if (!agrees) {
				ADD_FAILURE() << "script " << s << " differs at op " << i << " (" << op.name << " " << op.timeline << " "
				              << op.time << " edit " << op.edit << ")";
				// Skip the reference's remaining lines of this script.
				std::streampos mark = in.tellg();
				// Looks for the first header of another script and steps back to its start, so
				// that the next script begins with it. The test for a space at index 1 leaves out
				// value lines: "n0 opacity" has a 0 there. If the last script fails, the search
				// runs to the end of the output.
				while (next()) {
					int n = -1;
					if (line.size() > 2 && line[1] == ' ' && std::sscanf(line.c_str() + 2, "%d", &n) == 1 && n != s) {
						in.seekg(mark);
						break;
					}
					mark = in.tellg();
				}
			}
		}
		agreed += agrees ? 1 : 0;
	}
	std::printf("%d of %d scripts agree with motion_snapshot_reference.py over %d restores\n", agreed, SCRIPTS, restores);
	// The map sorts the messages, so the printout has a steady order. It shows which refusals the
	// scripts reached and doesn't affect the result.
	for (const auto &[message, count] : refusals) {
		std::printf("  %5d refused: %s\n", count, message.c_str());
	}
	EXPECT_EQ(agreed, SCRIPTS);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
