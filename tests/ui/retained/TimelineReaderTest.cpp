// The timeline reader, one document per row: a page of one box whose base values the tracks
// animate, and a timeline changed one thing at a time. Each refusal is the one diagnostic at its
// pointer; each read keeps the records as stored, shorthand tracks as their four sides.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/RetainedWidgetPage.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using retainedWidgetPage::Write;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::Easing;
using velmor::ui::Timeline;

// Shared by several rows and compared as whole strings, so a message reworded in the reader has to
// change here too.
const char *const ITERATIONS = "Expected an integer iteration count 0..1000000 (0 repeats until cancelled)";
const char *const KEY_TIMES = "Key times must increase strictly and begin at zero";
const char *const INTERPOLATE = "Track values must interpolate with each effective base type and unit";
const char *const BASE_VALUE = "Animated properties require an explicit base value on the target node";
const char *const OWNER = "Duplicate effective property owner within a timeline";
const char *const UNKNOWN = "Unknown field; extension data belongs in 'extensions'";

// Without a unit the member is left out altogether instead of being written as null, which is the
// form the opacity values use.
Json::Value Typed(const char *type, double value, const char *unit = nullptr) {
	Json::Value v;
	v["type"] = type;
	v["value"] = value;
	if (unit != nullptr) {
		v["unit"] = unit;
	}
	return v;
}

Json::Value Dp(double value) {
	return Typed("length", value, "dp");
}

// The default time equals the page's duration, so the last key falls on the timeline's end. A row
// that shortens the duration has to move that key as well.
Json::Value Track(const char *property, const Json::Value &from, const Json::Value &to, double atMs = 1000.0) {
	Json::Value track;
	track["node"] = "box";
	track["property"] = property;
	// Indexing a null Json::Value turns it into an array and adds the element, so the keys need no
	// array made beforehand.
	track["keys"][0]["atMs"] = 0;
	track["keys"][0]["value"] = from;
	track["keys"][1]["atMs"] = atMs;
	track["keys"][1]["value"] = to;
	return track;
}

// A page of one box with dp margins on all four sides, a dp width, an opacity and a display, and one
// timeline "t" of 1000 ms moving the width from 10 to 20 dp.
struct Page {
	Json::Value doc;

	// This page has to load as it stands. A row changes it from here, so a fault in the base page
	// would break the rows that expect success and add foreign diagnostics to the others.
	Page() {
		doc["format"] = "retained-ui";
		doc["version"] = 1;
		doc["id"] = "timelines";
		// The only token on the page; the row that animates to a token expects its 30.
		doc["tokens"]["wide"] = Dp(30);
		doc["root"]["id"] = "r";
		doc["root"]["type"] = "group";
		Json::Value box;
		box["id"] = "box";
		box["type"] = "group";
		// A track is refused on a property without a base value, so the margins, width, opacity
		// and display are all set on the box. Height is left out, which the row on a missing
		// property depends on.
		for (const char *side : {"margin-top", "margin-right", "margin-bottom", "margin-left"}) {
			box["properties"][side] = Dp(4);
		}
		box["properties"]["width"] = Dp(10);
		box["properties"]["opacity"] = Typed("number", 1);
		box["properties"]["display"]["type"] = "keyword";
		box["properties"]["display"]["value"] = "block";
		doc["root"]["children"].append(box);
		Json::Value timeline;
		timeline["id"] = "t";
		timeline["durationMs"] = 1000;
		timeline["tracks"].append(Track("width", Dp(10), Dp(20)));
		doc["timelines"].append(timeline);
	}
	// These return references into doc, so a row edits the page in place. T and Key reach the
	// first timeline and its first track, the one on width.
	Json::Value &T() { return doc["timelines"][0]; }
	Json::Value &Key(Json::ArrayIndex key) { return T()["tracks"][0]["keys"][key]; }
	Json::Value &Box() { return doc["root"]["children"][0]["properties"]; }
};

struct Row {
	const char *name;
	// Runs on a page of its own, before it is written out and loaded.
	std::function<void(Page &)> change;
	// Where the refusal is reported and why; an empty message: the page reads, and check (when
	// given) looks at the first timeline as stored.
	std::string path;
	std::string message;
	// The default lets a refusal row end after its message. A std::function made from nullptr
	// tests as false, which RunRows uses to skip the check.
	std::function<void(const Timeline &)> check = nullptr;
};

// Page and document are new for each row, so changes do not add up. An ASSERT that fails here
// returns from the function and leaves the remaining rows unrun, while a failed EXPECT lets them
// go on; the trace names the row in either case.
void RunRows(const std::vector<Row> &rows) {
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		Page page;
		row.change(page);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool read = document.Load(Write(page.doc), diagnostics);
		if (row.message.empty()) {
			ASSERT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			ASSERT_FALSE(document.Model().timelines.empty());
			if (row.check) {
				row.check(document.Model().timelines[0]);
			}
			continue;
		}
		EXPECT_FALSE(read);
		// Exactly one diagnostic is expected, even for a page with several faults, so such rows
		// also fix which fault is found first.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, row.path);
		EXPECT_EQ(diagnostics[0].message, row.message);
	}
}

// The iteration rows test both sides of each limit: 0 and 1000000 are read, -1 and 1000001 are
// not. A whole 3.0 counts as an integer but 2.5 does not, and true is not taken for 1. The value
// 2^32 would become 0 if cut to 32 bits before the range check, and so pass as endless repetition.
TEST(TimelineReader, TheTimelineObject) {
	RunRows({
	    {"without iterations it plays once", [](Page &) {}, "", "",
	     [](const Timeline &t) {
		     // The page names none of iterations, essential, complete or easing, so these are the
		     // reader's defaults.
		     EXPECT_EQ(t.id, "t");
		     EXPECT_EQ(t.durationMs, 1000.0);
		     EXPECT_EQ(t.iterations, 1u);
		     EXPECT_FALSE(t.essential);
		     EXPECT_EQ(t.complete, "");
		     ASSERT_EQ(t.tracks.size(), 1u);
		     EXPECT_EQ(t.tracks[0].node, "box");
		     EXPECT_EQ(t.tracks[0].property, "width");
		     ASSERT_EQ(t.tracks[0].keys.size(), 2u);
		     EXPECT_EQ(t.tracks[0].keys[1].atMs, 1000.0);
		     EXPECT_EQ(t.tracks[0].keys[1].value.components[0], 20.0);
		     EXPECT_EQ(t.tracks[0].keys[0].easing, Easing{});
	     }},
	    {"0 repeats until cancelled", [](Page &p) { p.T()["iterations"] = 0; }, "", "",
	     [](const Timeline &t) { EXPECT_EQ(t.iterations, 0u); }},
	    {"0 with a completion event",
	     [](Page &p) {
		     // Zero iterations are fine by themselves, as the row above shows; the completion
		     // event is what clashes, and the pointer names it. The page declares no event "done",
		     // so this refusal also has to come before the one for an unknown event.
		     p.T()["iterations"] = 0;
		     p.T()["complete"] = "done";
	     },
	     "/timelines/0/complete", "A timeline that repeats until cancelled never completes"},
	    {"1000000", [](Page &p) { p.T()["iterations"] = 1000000; }, "", "",
	     [](const Timeline &t) { EXPECT_EQ(t.iterations, 1000000u); }},
	    {"3.0 counts as 3", [](Page &p) { p.T()["iterations"] = 3.0; }, "", "",
	     [](const Timeline &t) { EXPECT_EQ(t.iterations, 3u); }},
	    {"1000001", [](Page &p) { p.T()["iterations"] = 1000001; }, "/timelines/0/iterations", ITERATIONS},
	    {"-1", [](Page &p) { p.T()["iterations"] = -1; }, "/timelines/0/iterations", ITERATIONS},
	    {"2.5", [](Page &p) { p.T()["iterations"] = 2.5; }, "/timelines/0/iterations", ITERATIONS},
	    {"2^32", [](Page &p) { p.T()["iterations"] = 4294967296.0; }, "/timelines/0/iterations", ITERATIONS},
	    {"true", [](Page &p) { p.T()["iterations"] = true; }, "/timelines/0/iterations", ITERATIONS},
	    {"a duration of 0", [](Page &p) { p.T()["durationMs"] = 0; }, "/timelines/0/durationMs",
	     "Number outside supported range [0.001, 86400000]"},
	    {"a duration of 0.001 ms",
	     [](Page &p) {
		     p.T()["durationMs"] = 0.001;
		     // The last key follows the duration down; left at 1000 it would lie outside the
		     // timeline and be refused.
		     p.Key(1)["atMs"] = 0.001;
	     },
	     "", "", [](const Timeline &t) { EXPECT_EQ(t.durationMs, 0.001); }},
	    {"a duration of a day",
	     [](Page &p) { p.T()["durationMs"] = 86400000; }, "", "",
	     [](const Timeline &t) { EXPECT_EQ(t.durationMs, 86400000.0); }},
	    {"no duration", [](Page &p) { p.T().removeMember("durationMs"); }, "/timelines/0/durationMs",
	     "Expected a number"},
	    {"essential and a folded completion event",
	     [](Page &p) {
		     p.T()["essential"] = true;
		     p.T()["complete"] = "Menu::Done";
		     // The event is declared in lower case with an empty list, which is enough for it to
		     // exist. Menu::Done finds it because the name is folded, and the folded form is what
		     // gets stored.
		     p.doc["events"]["menu::done"] = Json::Value(Json::arrayValue);
	     },
	     "", "",
	     [](const Timeline &t) {
		     EXPECT_TRUE(t.essential);
		     EXPECT_EQ(t.complete, "menu::done");
	     }},
	    {"essential of 1", [](Page &p) { p.T()["essential"] = 1; }, "/timelines/0/essential", "Expected a boolean"},
	    {"a completion event that is no string", [](Page &p) { p.T()["complete"] = 1; }, "/timelines/0/complete",
	     "Expected a public event or alias name"},
	    {"a completion event in gui::", [](Page &p) { p.T()["complete"] = "gui::done"; }, "/timelines/0/complete",
	     "Expected one identifier or a qualified name outside gui::"},
	    // Whether the event exists is asked once every timeline has read: a later timeline's fault
	    // comes first.
	    {"an unknown completion event is reported after the later timelines",
	     [](Page &p) {
		     // Two faults at once: the first timeline names an event that does not exist, and the
		     // second has a duration of 0. Only the second is reported.
		     p.T()["complete"] = "nobody";
		     Json::Value second = p.T();
		     second["id"] = "u";
		     // The copy was taken after the bad event was set, so it is removed to leave the
		     // duration as the second timeline's one fault.
		     second.removeMember("complete");
		     second["durationMs"] = 0;
		     p.doc["timelines"].append(second);
	     },
	     "/timelines/1/durationMs", "Number outside supported range [0.001, 86400000]"},
	    {"an unknown completion event", [](Page &p) { p.T()["complete"] = "nobody"; }, "/timelines/0/complete",
	     "Unknown completion event"},
	    {"not an object", [](Page &p) { p.doc["timelines"][0] = 1; }, "/timelines/0", "Expected an object"},
	    {"an unknown key", [](Page &p) { p.T()["delayMs"] = 1; }, "/timelines/0/delayMs", UNKNOWN},
	    {"extensions that are no object", [](Page &p) { p.T()["extensions"] = 1; }, "/timelines/0/extensions",
	     "Extensions must be an object"},
	    {"an ID that is not stable", [](Page &p) { p.T()["id"] = "a b"; }, "/timelines/0/id",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"no tracks", [](Page &p) { p.T()["tracks"] = Json::Value(Json::arrayValue); }, "/timelines/0/tracks",
	     "Timeline requires tracks"},
	});
}

TEST(TimelineReader, TracksAndTheirLeaves) {
	RunRows({
	    {"a margin track on four dp sides",
	     [](Page &p) { p.T()["tracks"].append(Track("margin", Dp(4), Dp(12))); }, "", "",
	     [](const Timeline &t) {
		     // The width track comes first, so the four sides stand at 1 to 4, in the order top,
		     // right, bottom, left.
		     ASSERT_EQ(t.tracks.size(), 5u);
		     const char *sides[] = {"margin-top", "margin-right", "margin-bottom", "margin-left"};
		     for (size_t i = 0; i < 4; i++) {
			     EXPECT_EQ(t.tracks[i + 1].property, sides[i]);
			     EXPECT_EQ(t.tracks[i + 1].node, "box");
			     ASSERT_EQ(t.tracks[i + 1].keys.size(), 2u);
			     // All sides carry the same first key, compared here with that of the top margin.
			     EXPECT_EQ(t.tracks[i + 1].keys[0].value, t.tracks[1].keys[0].value);
			     EXPECT_EQ(t.tracks[i + 1].keys[1].value.components[0], 12.0);
		     }
	     }},
	    {"a margin track without a left margin",
	     [](Page &p) {
		     // A shorthand needs a base value on each of its sides; one missing side refuses the
		     // track as a whole, and the pointer names the track as written.
		     p.Box().removeMember("margin-left");
		     p.T()["tracks"].append(Track("margin", Dp(4), Dp(12)));
	     },
	     "/timelines/0/tracks/1", BASE_VALUE},
	    {"a margin track whose left margin is in px",
	     [](Page &p) {
		     // Three sides would accept the dp keys, but the px base on the left does not. The
		     // refusal lands on the first key of the written track, not on a side.
		     p.Box()["margin-left"] = Typed("length", 4, "px");
		     p.T()["tracks"].append(Track("margin", Dp(4), Dp(12)));
	     },
	     "/timelines/0/tracks/1/keys/0/value", INTERPOLATE},
	    {"margin and margin-top in one timeline",
	     [](Page &p) {
		     // The margin track already owns all four sides, so margin-top has a second owner. The
		     // pointer counts tracks as written: index 2, although the margin before it stands for
		     // four stored tracks.
		     p.T()["tracks"].append(Track("margin", Dp(4), Dp(12)));
		     p.T()["tracks"].append(Track("margin-top", Dp(4), Dp(12)));
	     },
	     "/timelines/0/tracks/2", OWNER},
	    {"margin and margin-top in two timelines",
	     [](Page &p) {
		     p.T()["tracks"].append(Track("margin", Dp(4), Dp(12)));
		     // Copied after the margin track was added, so its tracks are replaced by a single one
		     // on margin-top. Ownership is counted within one timeline, and the same side may be
		     // animated in another.
		     Json::Value second = p.T();
		     second["id"] = "u";
		     second["tracks"] = Json::Value(Json::arrayValue);
		     second["tracks"].append(Track("margin-top", Dp(4), Dp(12)));
		     p.doc["timelines"].append(second);
	     },
	     "", ""},
	    {"a width track twice", [](Page &p) { p.T()["tracks"].append(Track("width", Dp(1), Dp(2))); },
	     "/timelines/0/tracks/1", OWNER},
	    {"px keys on a dp width", [](Page &p) { p.T()["tracks"][0] = Track("width", Typed("length", 1, "px"), Dp(2)); },
	     "/timelines/0/tracks/0/keys/0/value", INTERPOLATE},
	    {"a display track",
	     [](Page &p) {
		     // The base is a keyword too and both keys hold the same value, yet the track is
		     // refused, because keywords cannot be interpolated.
		     Json::Value none;
		     none["type"] = "keyword";
		     none["value"] = "none";
		     p.T()["tracks"][0] = Track("display", none, none);
	     },
	     "/timelines/0/tracks/0/keys/0/value", INTERPOLATE},
	    {"a property the box does not hold", [](Page &p) { p.T()["tracks"][0] = Track("height", Dp(1), Dp(2)); },
	     "/timelines/0/tracks/0", BASE_VALUE},
	    {"an opacity past 1",
	     [](Page &p) { p.T()["tracks"][0] = Track("opacity", Typed("number", 1), Typed("number", 2)); },
	     "/timelines/0/tracks/0/keys/1/value", "Unsupported property or invalid value for 'opacity'"},
	    {"a margin track of a colour checked under its own name",
	     [](Page &p) {
		     // A colour would also fail to interpolate with the dp margins. The expected message
		     // instead names 'margin', so the value is checked against the shorthand first, before
		     // its sides are looked at.
		     Json::Value red;
		     red["type"] = "color";
		     red["value"] = Json::Value(Json::arrayValue);
		     for (double c : {1.0, 0.0, 0.0, 1.0}) {
			     red["value"].append(c);
		     }
		     p.T()["tracks"].append(Track("margin", red, red));
	     },
	     "/timelines/0/tracks/1/keys/0/value", "Unsupported property or invalid value for 'margin'"},
	    {"a key value from a token", [](Page &p) { p.Key(1)["value"] = [] {
		                                            // The stored key holds 30, the number of the token
		                                            // "wide", so the reference is resolved while
		                                            // reading. The lambda is called on the spot to build
		                                            // the value inside the assignment.
		                                            Json::Value token;
		                                            token["type"] = "token";
		                                            token["value"] = "wide";
		                                            return token;
	                                            }(); },
	     "", "", [](const Timeline &t) { EXPECT_EQ(t.tracks[0].keys[1].value.components[0], 30.0); }},
	    {"an unknown node", [](Page &p) { p.T()["tracks"][0]["node"] = "nobody"; }, "/timelines/0/tracks/0/node",
	     "Timeline target node does not exist"},
	    {"a property that is not stable", [](Page &p) { p.T()["tracks"][0]["property"] = "wid th"; },
	     "/timelines/0/tracks/0/property", "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"an unknown track key", [](Page &p) { p.T()["tracks"][0]["loop"] = true; }, "/timelines/0/tracks/0/loop",
	     UNKNOWN},
	    {"one key", [](Page &p) { p.T()["tracks"][0]["keys"].resize(1); }, "/timelines/0/tracks/0/keys",
	     "Track requires at least two keys"},
	});
}

// Key times are limited by the timeline's own duration, which is why the message for 1000.5 says
// [0, 1000]. The last key may fall before the end, as at 500. A first key at -0.0 is accepted
// because it compares equal to zero, while two keys at 0 do not increase strictly.
TEST(TimelineReader, Keyframes) {
	RunRows({
	    {"a last key at 500 of 1000", [](Page &p) { p.Key(1)["atMs"] = 500; }, "", "",
	     [](const Timeline &t) { EXPECT_EQ(t.tracks[0].keys[1].atMs, 500.0); }},
	    {"a key at 1000.5 of 1000", [](Page &p) { p.Key(1)["atMs"] = 1000.5; }, "/timelines/0/tracks/0/keys/1/atMs",
	     "Number outside supported range [0, 1000]"},
	    {"keys at 0 and 0", [](Page &p) { p.Key(1)["atMs"] = 0; }, "/timelines/0/tracks/0/keys/1/atMs", KEY_TIMES},
	    {"a first key at 10", [](Page &p) { p.Key(0)["atMs"] = 10; }, "/timelines/0/tracks/0/keys/0/atMs", KEY_TIMES},
	    {"a first key at -0.0", [](Page &p) { p.Key(0)["atMs"] = -0.0; }, "", ""},
	    {"keys going back",
	     [](Page &p) {
		     // The times become 0, 1000, 400, and the pointer names the third key, where the order
		     // breaks.
		     Json::Value key = p.Key(1);
		     key["atMs"] = 400;
		     p.T()["tracks"][0]["keys"].append(key);
	     },
	     "/timelines/0/tracks/0/keys/2/atMs", KEY_TIMES},
	    {"an easing of three numbers", [](Page &p) { p.Key(0)["easing"] = Json::Value(Json::arrayValue); },
	     "/timelines/0/tracks/0/keys/0/easing", "Easing requires four cubic-Bezier coordinates"},
	    {"an easing of [0, 0, 1]",
	     [](Page &p) {
		     // The number of coordinates is wrong as a whole, so the pointer stops at the array.
		     for (double x : {0.0, 0.0, 1.0}) {
			     p.Key(0)["easing"].append(x);
		     }
	     },
	     "/timelines/0/tracks/0/keys/0/easing", "Easing requires four cubic-Bezier coordinates"},
	    {"an easing of [0, 1.5, 1, 1]",
	     [](Page &p) {
		     // Here the count is right and one coordinate is out of range, so the pointer goes on
		     // to element 1.
		     for (double x : {0.0, 1.5, 1.0, 1.0}) {
			     p.Key(0)["easing"].append(x);
		     }
	     },
	     "/timelines/0/tracks/0/keys/0/easing/1", "Number outside supported range [0, 1]"},
	    {"an easing element that is no number",
	     [](Page &p) {
		     // Strings of digits are not converted to numbers, and the first of the four is the
		     // one reported.
		     for (const char *x : {"0", "0", "1", "1"}) {
			     p.Key(0)["easing"].append(x);
		     }
	     },
	     "/timelines/0/tracks/0/keys/0/easing/0", "Expected a number"},
	    {"an easing of [0.25, 0.1, 0.25, 1], and one on the last key",
	     [](Page &p) {
		     for (double x : {0.25, 0.1, 0.25, 1.0}) {
			     p.Key(0)["easing"].append(x);
			     // An easing on the last key is accepted as well; the check below looks at the
			     // first key.
			     p.Key(1)["easing"].append(x);
		     }
	     },
	     "", "",
	     [](const Timeline &t) {
		     EXPECT_EQ(t.tracks[0].keys[0].easing, (Easing{0.25, 0.1, 0.25, 1.0}));
	     }},
	    {"a key with a curve, before its values",
	     [](Page &p) {
		     // Three faults in one key: an unknown field, a time past the duration and a value
		     // that is no object. The unknown field is the one reported, so field names are
		     // checked before time and value.
		     p.Key(1)["curve"] = "ease";
		     p.Key(1)["atMs"] = 5000;
		     p.Key(1)["value"] = 1;
	     },
	     "/timelines/0/tracks/0/keys/1/curve", UNKNOWN},
	    {"a key that is no object", [](Page &p) { p.Key(1) = 1000; }, "/timelines/0/tracks/0/keys/1",
	     "Expected an object"},
	    {"a key without a value", [](Page &p) { p.Key(1).removeMember("value"); },
	     "/timelines/0/tracks/0/keys/1/value", "Expected a typed value object"},
	});
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
