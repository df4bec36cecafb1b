// Playback against the float64 transcription in motion_reference.py: random documents of a few
// overlapping timelines, driven by random operations at random times (repeats, times going back and
// NaN included), agree value for value, bit for bit, and list for list.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
using velmor::ui::PropertyKey;
using velmor::ui::Value;

constexpr int SCRIPTS = 5000;

// The index is the property number used by TypedValue and by slot % 4 in Document, so this order
// and the cases of that switch must change together.
const char *const PROPERTIES[] = {"width", "opacity", "transform", "background-color"};

struct Generator {
	// The seed is fixed, so the script number in a failure message leads to the same script on the
	// next run. The random choices share this one engine, which means an added or removed draw
	// changes the scripts after it.
	std::mt19937_64 rng{0x6d6f74696f6eULL};

	int Pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
	// Quarters keep the document's numbers exact in decimal text.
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

	// A document of two nodes and 2-6 timelines over their properties, and its timeline IDs.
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
			const int duration = 50 + Pick(951);
			const int iterations = Pick(5); // 0 repeats until cancelled
			std::string tracks;
			// Distinct keys within a timeline, overlapping across timelines: 8 keys in all.
			const int first = Pick(8);
			const int trackCount = 1 + Pick(3);
			for (int k = 0; k < trackCount; k++) {
				// Slots 0 to 3 are n0's properties and 4 to 7 are n1's. A step of 3 modulo 8 can't
				// hit the same slot twice within three tracks: first = 6 gives 6, 1 and 4, that is
				// n1 transform, n0 opacity and n1 width.
				const int slot = (first + k * 3) % 8;
				const int node = slot / 4;
				const int property = slot % 4;
				std::string keys;
				const int keyCount = 2 + Pick(3);
				int at = 0;
				for (int i = 0; i < keyCount; i++) {
					keys += std::string(i ? "," : "") + R"({"atMs": )" + std::to_string(at) + R"(, "value": )" +
					        TypedValue(property) + R"(, "easing": )" + Easing() + "}";
					// Holds back 1 ms for each key after the next, so the written key times
					// strictly rise and stay within the duration. With a duration of 50 and four
					// keys, the second key can be at 50 - 0 - 2 = 48 at the latest, which leaves
					// 49 and 50 for the other two.
					const int room = duration - at - (keyCount - 2 - i);
					at += room > 1 ? 1 + Pick(room) : 1;
					if (at > duration) {
						at = duration;
					}
				}
				tracks += std::string(k ? "," : "") + R"({"node": "n)" + std::to_string(node) + R"(", "property": ")" +
				          PROPERTIES[property] + R"(", "keys": [)" + keys + "]}";
			}
			// About half of the timelines with an iteration limit name the completion event e,
			// which the document declares below. A timeline that repeats until cancelled gets
			// none.
			timelines += std::string(t ? "," : "") + R"({"id": "t)" + std::to_string(t) + R"(", "durationMs": )" +
			             std::to_string(duration) + R"(, "iterations": )" + std::to_string(iterations) +
			             (iterations != 0 && Pick(2) ? R"(, "complete": "e")" : "") + R"(, "tracks": [)" + tracks + "]}";
		}
		return R"({"format": "retained-ui", "version": 1, "id": "test.motion", "canvas": {"height": 720}, "events": {"e": []}, )"
		       R"("root": {"id": "page", "type": "group", "children": [)" +
		       nodes + R"(]}, "timelines": [)" + timelines + "]}";
	}

	// Of 20 draws one is NaN, one goes back by up to 0.499, three repeat the clock and the rest
	// step forward by 0 to 0.399. Going back doesn't move the clock itself: at 1.2 it may return
	// 0.9, and the next step still counts from 1.2.
	double Time(double &clock) {
		const int pick = Pick(20);
		if (pick == 0) {
			return std::nan("");
		}
		if (pick == 1) {
			return clock - Pick(500) / 1000.0; // going back
		}
		if (pick >= 2 && pick <= 4) {
			return clock; // a repeat
		}
		clock += Pick(400) / 1000.0;
		return clock;
	}
};

struct Op {
	std::string name;
	std::string timeline;
	CancelPolicy policy = CancelPolicy::Hold;
	double time = 0.0;
};

// Python's json module reads the bare word NaN, which printf would spell differently. Seventeen
// significant digits are enough to give back the same double.
std::string Json(double v) {
	if (std::isnan(v)) {
		return "NaN";
	}
	char text[64];
	std::snprintf(text, sizeof(text), "%.17g", v);
	return text;
}

// Comparing bytes tells 0.0 from -0.0 and lets equal NaN patterns match, which == would not. c is
// a reference to an array of five, so sizeof(c) covers the five numbers; a pointer parameter would
// give the size of a pointer.
bool SameBits(const Value &a, int kind, const std::string &unit, const std::string &text, const double (&c)[5]) {
	return static_cast<int>(a.kind) == kind && a.unit == unit && a.text == text &&
	       std::memcmp(a.components.data(), c, sizeof(c)) == 0;
}

TEST(MotionReference, RandomScriptsAgreeWithTheTranscription) {
	Generator generator;
	std::vector<std::string> documents(SCRIPTS);
	std::vector<std::vector<Op>> scripts(SCRIPTS);
	std::string lines;
	for (int s = 0; s < SCRIPTS; s++) {
		std::vector<std::string> ids;
		documents[s] = generator.Document(ids);
		// An ID that no timeline has, so that operations on unknown timelines are compared too.
		ids.push_back("missing");
		double clock = 0.0;
		const int count = 10 + generator.Pick(30);
		std::string ops;
		for (int i = 0; i < count; i++) {
			Op op;
			const int pick = generator.Pick(12);
			op.timeline = ids[generator.Pick(static_cast<int>(ids.size()))];
			op.name = pick < 4 ? "play" : pick < 5 ? "pause" : pick < 6 ? "resume" : pick < 7 ? "cancel" : pick < 10 ? "advance" : "take";
			op.policy = generator.Pick(2) ? CancelPolicy::Base : CancelPolicy::Hold;
			if (op.name != "take") {
				op.time = generator.Time(clock);
			}
			// Gives for example ["cancel", "t0", "hold", 0.25], ["advance", 0.25] or ["take"]. The
			// same operation is kept as an Op for the replay, so both forms must carry the same
			// arguments.
			std::string text = "[\"" + op.name + "\"";
			if (op.name == "cancel") {
				text += ", \"" + op.timeline + "\", \"" + (op.policy == CancelPolicy::Base ? "base" : "hold") + "\"";
			} else if (op.name != "advance" && op.name != "take") {
				text += ", \"" + op.timeline + "\"";
			}
			if (op.name != "take") {
				text += ", " + Json(op.time);
			}
			ops += std::string(i ? ", " : "") + text + "]";
			scripts[s].push_back(std::move(op));
		}
		lines += R"({"document": )" + documents[s] + R"(, "ops": [)" + ops + "]}\n";
	}
	ScopedTempDir dir("motion-reference");
	const std::string path = dir.Write("scripts.jsonl", lines);
	const std::string command = "/usr/bin/python3 -B " +
	                            ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/motion_reference.py") +
	                            " --scripts " + ShellQuote(path);
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string output;
	char chunk[65536];
	// Reads to the end before pclose, as a child whose pipe is full would block. The output is
	// gathered in a string because the skipping below has to seek back, which a pipe can't do.
	for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) {
		output.append(chunk, n);
	}
	ASSERT_EQ(pclose(pipe), 0);
	std::istringstream in(output);
	std::string line;
	const auto next = [&in, &line]() { return static_cast<bool>(std::getline(in, line)); };

	int agreed = 0;
	for (int s = 0; s < SCRIPTS; s++) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(documents[s], diagnostics))
		    << s << ": " << (diagnostics.empty() ? "" : diagnostics[0].path + " " + diagnostics[0].message);
		Motion motion;
		motion.Reset(document.SharedModel());
		bool agrees = true;
		for (size_t i = 0; i < scripts[s].size() && agrees; i++) {
			const Op &op = scripts[s][i];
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
			} else {
				std::vector<PropertyKey> changed;
				const bool flag = motion.TakeChanged(changed);
				int number = 0, at = 0, wantFlag = 0, count = 0;
				// A take is answered by a c line with script, operation, flag and number of keys,
				// then that many key lines, then one line of completed IDs. They are read even
				// after a mismatch, or the v line below would be looked for in the wrong place.
				ASSERT_TRUE(next() && std::sscanf(line.c_str(), "c %d %d %d %d", &number, &at, &wantFlag, &count) == 4)
				    << line;
				ASSERT_EQ(number, s);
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
			int number = 0, at = 0, count = 0;
			ASSERT_TRUE(next() && std::sscanf(line.c_str(), "v %d %d %d", &number, &at, &count) == 3) << line;
			ASSERT_EQ(number, s);
			ASSERT_EQ(at, static_cast<int>(i));
			const auto &animated = motion.animatedValues;
			// No map at all counts as an empty one.
			agrees = agrees && (animated == nullptr ? 0u : animated->size()) == static_cast<size_t>(count);
			for (int k = 0; k < count; k++) {
				ASSERT_TRUE(next());
				char node[64], property[64], unit[16], text[16];
				int kind = 0;
				double c[5];
				// A dash stands for an empty unit or text, since %[ needs at least one character
				// to match. The widths leave one byte of each buffer for the terminator.
				ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63[^\t]\t%d\t%15[^\t]\t%15[^\t]\t%lf,%lf,%lf,%lf,%lf", node, property,
				                      &kind, unit, text, &c[0], &c[1], &c[2], &c[3], &c[4]),
				          10)
				    << line;
				if (!agrees || animated == nullptr) {
					agrees = false;
					continue;
				}
				const auto found = animated->find({node, property});
				agrees = found != animated->end() &&
				         SameBits(found->second, kind, std::strcmp(unit, "-") ? unit : "", std::strcmp(text, "-") ? text : "", c);
			}
			if (!agrees) {
				ADD_FAILURE() << "script " << s << " differs at op " << i << " (" << op.name << " " << op.timeline << " "
				              << op.time << ")";
				// Skip the reference's remaining lines of this script.
				std::streampos mark = in.tellg();
				// mark is the start of the line about to be read. Header lines carry the script
				// number after a letter and a space, so "v 13 0 2" read while s is 12 ends the
				// search, and seeking back lets script 13 read it again. A value line such as "n0
				// width" has no number at that offset and is passed over.
				while (next()) {
					int n = -1;
					if (std::sscanf(line.c_str() + 2, "%d", &n) == 1 && n != s) {
						in.seekg(mark);
						break;
					}
					mark = in.tellg();
				}
			}
		}
		agreed += agrees ? 1 : 0;
	}
	std::printf("%d of %d scripts agree with motion_reference.py\n", agreed, SCRIPTS);
	EXPECT_EQ(agreed, SCRIPTS);
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
