// Instance snapshots of a view: hostile texts are refused with their one message and leave the view
// exactly as it was (its own save before and after is byte-identical), a snapshot restores onto a
// fresh view of the same file with the same focus, modals and presented values, and onto its own
// view draws the frame the save drew, the committed snapshots still restore, and what the writer
// produces over random interaction passes an independent reader (Python's strict json).

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/text/TextEditBuffer.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::MenuInput;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::StateValues;
using velmor::ui::Viewport;

// These paths serve twice: as the place to read the page from, and as the document path handed to
// LoadDocument. The snapshot stores that path, and a restore under another one is refused as an
// identity mismatch.
const char *const MENU_PATH = "guis/demo/menu_page.rui";
const char *const TIMELINE_PATH = "guis/test/timeline_page.rui";
const char *const WIDGETS_PATH = "guis/demo/widgets.rui";

// Reads the page from the source tree itself, so the tests that use it follow later edits of the
// demo pages.
std::string Demo(const std::string &path) {
	return ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + path);
}

// No modals, no controls, one application string "x" and the 300 ms timeline "slide".
std::string Fixture(const std::string &name) {
	return ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/snapshots/" + name);
}

// Every view of a process shares the one host.
RecordingRetainedHost &SharedHost() {
	static RecordingRetainedHost host;
	// Set again on each call, not only when the host is built, so a view made after a test that
	// changed or erased the variable still starts at scale 1.0.
	host.cvars["ui_retainedScale"] = 1.0;
	return host;
}

// A loaded and laid out page together with the host it draws to. The runtime is the view's own,
// the host is shared, so draws and console variables of one view can be seen through another.
struct View {
	// A constructor cannot use ASSERT, so a failed load is recorded and the test runs on into its
	// next steps. The time given here is the first the view's clock sees, so later calls of a test
	// should not start before it.
	View(const std::string &text, const std::string &path, double time = 0.0) {
		std::vector<Diagnostic> diagnostics;
		// The message falls back from the first diagnostic to the last host log line, then to
		// nothing, because a load may fail without leaving a diagnostic.
		EXPECT_TRUE(view.LoadDocument(text, path, diagnostics))
		    << path << ": " << (diagnostics.empty() ? (host.logs.empty() ? "" : host.logs.back().text) : diagnostics[0].message);
		EXPECT_TRUE(view.Layout(Viewport(), time));
	}
	// Returns an empty string when the save is refused, because SaveSnapshot leaves its output
	// alone on failure. Callers that build further texts from the result should assert that it is
	// not empty.
	std::string Save(double time) {
		std::string snapshot, error;
		EXPECT_TRUE(view.SaveSnapshot(snapshot, error, time)) << error;
		return snapshot;
	}
	// Hands back only success and drops the error text and the effects. The random walk depends on
	// this, since it ignores the result of an event that does not apply at that moment.
	bool Event(const std::string &name, double time) {
		Runtime::EventEffects effects;
		std::string error;
		return view.RunEvent(name, time, effects, error, {}, {}, 256);
	}
	// Reaches the runtime's internals for what the public calls do not report, such as the depth
	// of the modal stack, the number editor's buffer and the motion values.
	Runtime::Impl &Impl() { return RuntimeTestAccess::Impl(view); }

	// The host must stay declared above the runtime: members are initialised in order of
	// declaration, and the runtime is built from this reference.
	RecordingRetainedHost &host = SharedHost();
	Runtime view{host};
};

// The widgets page with "2.5" typed into its number field and left uncommitted, then the confirm
// modal and the one nested in it opened.
void TypeDraftAndOpenModals(View &view) {
	// The steps run from 0.1 to 0.5 in rising time, so a caller saves at 0.6 or later. The number
	// field has to be focused before its edit can begin here, and the edit is left open on purpose
	// when the modals come up.
	ASSERT_TRUE(view.view.FocusControl("number", 0.1));
	std::string error;
	ASSERT_TRUE(view.view.BeginNumberEdit("number", error, 0.1)) << error;
	// Types "2", "." and "5" as three separate commits. The widget is read again before each one,
	// so that the input carries the identity the editor has at that moment and not one from before
	// the last character.
	for (const char c : std::string("2.5")) {
		const std::optional<velmor::ui::WidgetHostView> widget = view.view.GetWidgetState("number");
		ASSERT_TRUE(widget.has_value() && widget->number.has_value());
		const velmor::ui::TextInputEvent input{velmor::ui::TextInputEvent::Commit, std::string(1, c), {}, {}};
		ASSERT_TRUE(view.view.ApplyNumberInput("number", widget->number->identity, input, error, 0.1)) << error;
	}
	ASSERT_TRUE(view.Event("confirm.outer.open", 0.2));
	// A layout pass stands between the two events because focus moves into an opened modal only at
	// layout. The inner modal then opens from a focus that already lies in the outer one.
	ASSERT_TRUE(view.view.Layout(Viewport(), 0.3));
	ASSERT_TRUE(view.Event("confirm.inner.open", 0.4));
	ASSERT_TRUE(view.view.Layout(Viewport(), 0.5));
	// The tests that use this draft count two modal scopes in the snapshot and again after the
	// restore, so a page change that leaves fewer open shows up here first.
	ASSERT_EQ(view.Impl().interaction.modalStack.size(), 2u);
}

// Runs the schema reader over the snapshots; false when any fails it.
bool PassSchema(ScopedTempDir &dir, const std::vector<std::string> &snapshots) {
	// The list file holds one snapshot path per line, so one Python process reads them all.
	// dir.Write gives back the path it wrote, and the files last as long as the caller's
	// directory.
	std::string list;
	for (size_t i = 0; i < snapshots.size(); i++) {
		list += dir.Write("schema" + std::to_string(i) + ".json", snapshots[i]) + "\n";
	}
	const std::string listPath = dir.Write("schema-list.txt", list);
	const std::string command = "/usr/bin/python3 '" + std::string(VELMOR_FIXTURES_DIR) +
	                            "/ui/retained/snapshot_schema.py' --list '" + listPath + "'";
	// A zero from std::system means that the shell ran and the script exited with 0. A missing
	// interpreter gives another value and so counts as a failure too.
	return std::system(command.c_str()) == 0;
}

// jsoncpp's default reader is lenient, for instance about comments, so a text that parses here is
// not thereby strict JSON. That is left to the schema reader; this function only gives the tests a
// tree to look into.
Json::Value Parse(const std::string &text) {
	Json::Value value;
	Json::CharReaderBuilder builder;
	std::string errors;
	std::istringstream in(text);
	EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
	return value;
}

// No indentation puts the text on one line, and 17 significant digits let a double come back as
// the same value. With fewer, an edit could alter numbers that it never touched.
std::string Compact(const Json::Value &value) {
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	writer["precision"] = 17;
	return Json::writeString(writer, value);
}

// Changes the parsed tree and writes it out again, so the result is well-formed JSON and a refusal
// concerns its content. jsoncpp writes members sorted by name, which puts "application" before
// "document", unlike the save; the edited rows that restore show that the order does not matter.
std::string Edit(const std::string &snapshot, const std::function<void(Json::Value &)> &edit) {
	Json::Value root = Parse(snapshot);
	edit(root);
	return Compact(root);
}

// The text with insert placed right after the first occurrence of at.
std::string Insert(const std::string &text, const std::string &at, const std::string &insert) {
	// The search runs over the raw text, where the page source comes early. Quotes inside that
	// source are escaped, so a pattern such as "application":{ with plain quotes cannot match
	// within it.
	const size_t found = text.find(at);
	EXPECT_NE(found, std::string::npos) << at;
	std::string out = text;
	out.insert(found + at.size(), insert);
	return out;
}

// Selects the whole text: the anchor is at the start and the caret at the end, counted in bytes.
// For "12" that is anchor 0 and caret 2, the highest caret the text allows.
Json::Value TextState(const std::string &text) {
	Json::Value state(Json::objectValue);
	state["text"] = text;
	state["anchor"] = 0;
	state["caret"] = Json::UInt64(text.size());
	return state;
}

// Builds an editor whose parts agree with each other, draft "12" over baseline "1" with value 1.0,
// so that a row can spoil one part at a time. The history counts are the usual variation: 40 and
// 24 make 64 steps and pass the reader, 40 and 25 make 65 and are refused, so the limit covers
// both lists together.
Json::Value NumberEditor(int undo, int redo) {
	Json::Value editor(Json::objectValue);
	editor["state"] = TextState("12");
	editor["baselineText"] = "1";
	editor["baselineValue"] = 1.0;
	editor["conflict"] = false;
	// Both lists are set to empty arrays first, so a count of zero still writes [] and not a
	// missing member.
	editor["undo"] = Json::Value(Json::arrayValue);
	editor["redo"] = Json::Value(Json::arrayValue);
	for (int i = 0; i < undo; i++) {
		editor["undo"].append(TextState(std::to_string(i)));
	}
	for (int i = 0; i < redo; i++) {
		editor["redo"].append(TextState(std::to_string(i)));
	}
	return editor;
}

// A version-3 widget table holding the one entry.
std::function<void(Json::Value &)> Widget(const std::string &control, Json::Value entry) {
	// The control name and the entry are captured by value, because the function runs later, when
	// the row is used, long after the arguments are gone.
	return [control, entry](Json::Value &root) {
		// Assigning a new object drops whatever the save had in its widget table, so the named
		// entry is the only one the restore meets.
		root["widgets"] = Json::Value(Json::objectValue);
		root["widgets"]["version"] = 3;
		root["widgets"]["controls"][control] = entry;
	};
}

// The rows use role 1 for a toggle, 2 for a slider, 3 with a scroll offset and 4 with a number
// editor, while 6 is out of range. An entry that the reader accepts goes on to fail with "Restored
// widget role does not match": an offset of 1e12 gets that far, the next double above it does not.
Json::Value Entry(int role, const char *member = nullptr, Json::Value value = Json::Value()) {
	Json::Value entry(Json::objectValue);
	entry["role"] = role;
	entry["firstVisible"] = 0;
	// Without a member name the entry holds just its role and first visible row, which is how the
	// bare role rows use it.
	if (member != nullptr) {
		entry[member] = value;
	}
	return entry;
}

// One hostile or acceptable text, made from the page's own save, with the outcome expected of it.
struct Row {
	const char *name;
	int page; // 0 the menu page, 1 the timeline page
	// Receives the page's base snapshot and returns the text to restore. A row may ignore its
	// argument, as the size rows do.
	std::function<std::string(const std::string &)> text;
	const char *error; // empty: restores
	// The default equals the time of the base save. Only the rows about time itself set another.
	double time = 1.0;
};

// All rows run in turn on the same two live views, so each row has to leave its view usable for
// the next. A refused row proves that by comparing saves; a restored one is undone by restoring
// the save taken before it.
TEST(InstanceSnapshot, HostileTextsAreRefusedAndChangeNothing) {
	View menu(Demo(MENU_PATH), MENU_PATH);
	// Started 100 ms before the save at 1.0, so that intro is still running in it. The timeline
	// rows edit playing[0] and values[0] and need both to exist.
	ASSERT_TRUE(menu.view.PlayTimeline("intro", 0.9));
	// The focused control carries look 2 in the snapshot and the rows count on it being
	// button.credits: those that move the focus elsewhere set this control's look back to 0.
	ASSERT_TRUE(menu.view.FocusControl("button.credits", 0.6));
	View timeline(Fixture("timeline_page.rui"), TIMELINE_PATH);
	// Indexed by Row::page, so the order has to match the numbering given there.
	View *views[] = {&menu, &timeline};

	// Each call parses the base text anew, so an edit made by one row cannot leak into another.
	const auto edit = [](std::function<void(Json::Value &)> change) {
		return [change](const std::string &s) { return Edit(s, change); };
	};
	// Puts raw text at the head of the application table, for forms that a JSON writer would not
	// produce, such as 01 or a lone surrogate. The text brings its own trailing comma, because the
	// existing members follow it.
	const auto insertApplication = [](const std::string &member) {
		return [member](const std::string &s) { return Insert(s, "\"application\":{", member); };
	};
	// The brackets balance, so the JSON refusal comes from the depth of the nesting and not from
	// an array left open.
	const std::string deep = std::string(40, '[') + std::string(40, ']');
	// The rows follow the stages of a restore: size, lexical form, JSON, schema version, fields,
	// document identity, state, widgets, presentation, interaction. Each edit keeps the rest of
	// the text acceptable, so the expected message shows which check caught it. The negative time
	// row pairs an empty text with time -1.0 and expects the message about time, which shows that
	// the time is looked at before the size.
	const std::vector<Row> rows = {
	    {"empty", 0, [](const std::string &) { return std::string(); }, "Invalid instance snapshot size"},
	    {"one byte over 128 MiB", 0, [](const std::string &) { return std::string(134217729, ' '); },
	     "Invalid instance snapshot size"},
	    {"01", 0, insertApplication("\"z\":01,"), "Invalid instance snapshot JSON lexical form"},
	    {"raw tab", 0, insertApplication("\"z\":\"a\tb\","), "Invalid instance snapshot JSON lexical form"},
	    {"low surrogate", 0, insertApplication("\"z\":\"\\udc00\","), "Invalid instance snapshot JSON lexical form"},
	    {"high surrogate alone", 0, insertApplication("\"z\":\"\\ud83dx\","),
	     "Invalid instance snapshot JSON lexical form"},
	    {"open string", 0, [](const std::string &s) { return s.substr(0, s.size() - 1) + ",\"z"; },
	     "Invalid instance snapshot JSON lexical form"},
	    {"-Infinity", 0, insertApplication("\"z\":-Infinity,"), "Invalid instance snapshot JSON lexical form"},
	    {"1.", 0, insertApplication("\"z\":1.,"), "Invalid instance snapshot JSON lexical form"},
	    {"1e", 0, insertApplication("\"z\":1e,"), "Invalid instance snapshot JSON lexical form"},
	    {"trailing comma", 0, insertApplication("\"z\":[1,],"), "Invalid instance snapshot JSON"},
	    {"duplicate member", 0, insertApplication("\"z\":1,\"z\":2,"), "Invalid instance snapshot JSON"},
	    {"40 nested arrays", 0, insertApplication("\"z\":" + deep + ","), "Invalid instance snapshot JSON"},
	    {"1e400", 0, insertApplication("\"z\":1e400,"), "Invalid instance snapshot JSON"},
	    {"NaN", 0, insertApplication("\"z\":NaN,"), "Invalid instance snapshot JSON"},
	    {"Infinity", 0, insertApplication("\"z\":Infinity,"), "Invalid instance snapshot JSON"},
	    {"byte-order mark", 0, [](const std::string &s) { return "\xEF\xBB\xBF" + s; }, "Invalid instance snapshot JSON"},
	    {"version 0", 0, edit([](Json::Value &r) { r["version"] = 0; }), "Unsupported instance snapshot schema"},
	    {"version 5", 0, edit([](Json::Value &r) { r["version"] = 5; }), "Unsupported instance snapshot schema"},
	    {"version 4.5", 0, edit([](Json::Value &r) { r["version"] = 4.5; }), "Unsupported instance snapshot schema"},
	    {"another format", 0, edit([](Json::Value &r) { r["format"] = "retained-ui"; }),
	     "Unsupported instance snapshot schema"},
	    {"legacy format name", 0, edit([](Json::Value &r) { r["format"] = "velmor-ui-instance"; }), ""},
	    {"version 4 without authored modals", 1, edit([](Json::Value &r) { r["version"] = 4; }),
	     "Instance snapshot modal schema does not match the document"},
	    {"version 3 with authored modals", 0, edit([](Json::Value &r) { r["version"] = 3; }),
	     "Instance snapshot modal schema does not match the document"},
	    {"extra member", 0, edit([](Json::Value &r) { r["extra"] = 1; }), "Invalid instance snapshot fields"},
	    {"version 2 without presentationState", 1, edit([](Json::Value &r) { r.removeMember("presentationState"); }),
	     "Invalid instance snapshot fields"},
	    {"source one byte off", 0, edit([](Json::Value &r) { r["document"]["source"] = r["document"]["source"].asString() + " "; }),
	     "Instance snapshot document/source identity mismatch"},
	    {"source in CR LF", 0,
	     edit([](Json::Value &r) {
		     // Turns each LF into CR LF and nothing else. The page was loaded with LF, so this row
		     // restores only because the identity check treats the two line endings as equal.
		     std::string source = r["document"]["source"].asString(), crlf;
		     for (char c : source) {
			     crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
		     }
		     r["document"]["source"] = crlf;
	     }),
	     ""},
	    {"source with a lone CR", 0,
	     edit([](Json::Value &r) {
		     std::string source = r["document"]["source"].asString();
		     // The first line now ends in CR CR LF. Folding CR LF into LF still leaves one CR
		     // behind, so the source differs from the page and the row is refused.
		     source.insert(source.find('\n'), "\r\r");
		     r["document"]["source"] = source;
	     }),
	     "Instance snapshot document/source identity mismatch"},
	    {"another path", 0, edit([](Json::Value &r) { r["document"]["path"] = "guis/demo/other.rui"; }),
	     "Instance snapshot document/source identity mismatch"},
	    {"identity version 2", 0, edit([](Json::Value &r) { r["document"]["version"] = 2; }),
	     "Instance snapshot document/source identity mismatch"},
	    {"state string FF FE", 1,
	     [](const std::string &s) {
		     // Works on the text and not through Edit, because the bytes must arrive raw. It
		     // relies on x being the empty string in the save.
		     const size_t at = s.find("\"x\":\"\"");
		     EXPECT_NE(at, std::string::npos);
		     // Six characters are replaced: three for "x", one for the colon and two for the empty
		     // string. FF and FE cannot occur in UTF-8, and the refusal comes from the check of
		     // the state value, not from the JSON reader.
		     return std::string(s).replace(at, 6, "\"x\":\"\xFF\xFE\"");
	     },
	     "Missing or invalid restored state 'x'"},
	    {"state of the wrong kind", 1, edit([](Json::Value &r) { r["application"]["x"] = 1.0; }),
	     "Missing or invalid restored state 'x'"},
	    {"state not declared", 1, edit([](Json::Value &r) { r["application"]["y"] = 1.0; }),
	     "Unexpected or wrong-owner restored state"},
	    {"host state as application's", 0, edit([](Json::Value &r) { r["application"]["ui.scale"] = 1.0; }),
	     "Unexpected or wrong-owner restored state"},
	    {"application value null", 1, edit([](Json::Value &r) { r["application"]["x"] = Json::Value(); }),
	     "Invalid restored application value type"},
	    // The runtime shows no value control yet, so an entry that passes the reader names a button.
	    {"number and scroll offset", 0,
	     edit(Widget("button.quit", [] {
		     // The function is called on the spot, so the entry is complete when the table is
		     // built. The number editor and the offset are put in one entry, and that combination
		     // is what gets refused.
		     Json::Value e = Entry(4, "number", NumberEditor(0, 0));
		     e["scrollOffsetDp"] = 0.0;
		     return e;
	     }())),
	     "Invalid restored widget state"},
	    {"scroll offset 1e12", 0, edit(Widget("button.quit", Entry(3, "scrollOffsetDp", 1e12))),
	     "Restored widget role does not match"},
	    {"scroll offset just above 1e12", 0,
	     edit(Widget("button.quit", Entry(3, "scrollOffsetDp", std::nextafter(1e12, 2e12)))),
	     "Invalid restored scrollbar offset"},
	    {"scroll offset on a toggle", 0, edit(Widget("button.quit", Entry(1, "scrollOffsetDp", 1.0))),
	     "Invalid restored scrollbar offset"},
	    {"role 6", 0, edit(Widget("button.quit", Entry(6))), "Invalid restored widget state"},
	    {"number editor on a slider", 0, edit(Widget("button.quit", Entry(2, "number", NumberEditor(0, 0)))),
	     "Invalid restored number editor table"},
	    {"40 undo and 25 redo", 0, edit(Widget("button.quit", Entry(4, "number", NumberEditor(40, 25)))),
	     "Invalid restored number editor"},
	    {"40 undo and 24 redo", 0, edit(Widget("button.quit", Entry(4, "number", NumberEditor(40, 24)))),
	     "Restored widget role does not match"},
	    {"caret past the text", 0,
	     edit(Widget("button.quit",
	                 [] {
		                 Json::Value e = Entry(4, "number", NumberEditor(0, 0));
		                 // The draft "12" has two bytes, so 2 is the last valid caret and 3 is the
		                 // first one past the text.
		                 e["number"]["state"]["caret"] = 3;
		                 return e;
	                 }())),
	     "Invalid restored number editor"},
	    {"text over 64 KiB", 0,
	     edit(Widget("button.quit",
	                 [] {
		                 Json::Value e = Entry(4, "number", NumberEditor(0, 0));
		                 // 65537 bytes is 64 KiB plus one. The long text sits in the baseline, so
		                 // the limit applies there and not just to the text being typed.
		                 e["number"]["baselineText"] = std::string(65537, '1');
		                 return e;
	                 }())),
	     "Invalid restored number editor"},
	    {"unknown widget control", 0, edit(Widget("title", Entry(1))), "Restored widget role does not match"},
	    {"widget table on version 2", 1,
	     edit([](Json::Value &r) {
		     r["widgets"]["version"] = 2;
		     r["widgets"]["controls"] = Json::Value(Json::objectValue);
	     }),
	     "Unsupported restored widget state"},
	    {"version 1", 1,
	     edit([](Json::Value &r) {
		     // Version 1 has no presentationState, so the two changes belong together. The next
		     // row keeps the member under version 1 and is refused for its fields.
		     r["version"] = 1;
		     r.removeMember("presentationState");
	     }),
	     ""},
	    {"version 1 with presentationState", 1, edit([](Json::Value &r) { r["version"] = 1; }),
	     "Invalid instance snapshot fields"},
	    {"version 1 with widgets", 1,
	     edit([](Json::Value &r) {
		     r["version"] = 1;
		     r.removeMember("presentationState");
		     r["widgets"]["version"] = 2;
	     }),
	     "Unsupported restored widget state"},
	    {"presentation variable", 1,
	     edit([](Json::Value &r) { r["presentationState"]["variables"]["v"] = Json::Value(Json::objectValue); }),
	     "Invalid restored presentation tables"},
	    {"override of a property no alias writes", 0,
	     edit([](Json::Value &r) {
		     // The override is complete and well formed, with a dp value and five data numbers, so
		     // that the only thing against it is that title.width is not a property the page
		     // binds.
		     Json::Value item(Json::objectValue);
		     item["node"] = "title";
		     item["property"] = "width";
		     item["value"] = Parse(R"({"type": 1, "unit": "dp", "text": "", "data": [1, 0, 0, 0, 0]})");
		     item["expressionDisabled"] = true;
		     r["presentationState"]["properties"].append(item);
	     }),
	     "Invalid bound presentation property 'title.width'"},
	    {"unknown timeline", 0, edit([](Json::Value &r) { r["presentation"]["playing"][0]["owner"] = "nothing"; }),
	     "Unknown restored timeline"},
	    {"progress past the playback", 0,
	     edit([](Json::Value &r) { r["presentation"]["playing"][0]["elapsedMs"] = 1e6; }),
	     "Restored timeline progress exceeds active playback"},
	    {"negative progress", 0, edit([](Json::Value &r) { r["presentation"]["playing"][0]["elapsedMs"] = -1.0; }),
	     "Invalid restored timeline duration or progress"},
	    {"playback under reduced motion", 0, edit([](Json::Value &r) { r["presentation"]["reducedMotion"] = true; }),
	     "Restored playback conflicts with reduced motion"},
	    {"value of an unknown property", 0,
	     edit([](Json::Value &r) { r["presentation"]["values"][0]["property"] = "nothing"; }),
	     "Invalid restored presentation property"},
	    {"repeated value", 0,
	     edit([](Json::Value &r) { r["presentation"]["values"].append(r["presentation"]["values"][0]); }),
	     "Invalid or duplicate restored presentation property"},
	    {"data of 4", 0, edit([](Json::Value &r) { r["presentation"]["values"][0]["value"]["data"].resize(4); }),
	     "Invalid or duplicate restored presentation property"},
	    {"a control left out", 0, edit([](Json::Value &r) { r["interaction"]["presented"].removeMember("button.quit"); }),
	     "Restored controls do not match the document"},
	    {"unknown focus", 0,
	     edit([](Json::Value &r) {
		     r["interaction"]["focus"] = "title";
		     // Takes the focus look off the control that loses the focus, so the unknown name is
		     // the only thing wrong.
		     r["interaction"]["presented"]["button.credits"] = 0;
	     }),
	     "Unknown restored focus control"},
	    {"focus look on another control", 0, edit([](Json::Value &r) { r["interaction"]["focus"] = "button.quit"; }),
	     "Invalid restored persistent control presentation"},
	    {"modal outside the chain", 0,
	     edit([](Json::Value &r) {
		     // The scope has all its members, but its root is no modal of the page.
		     Json::Value scope(Json::objectValue);
		     scope["root"] = "nothing";
		     scope["restore"] = "";
		     scope["authored"] = false;
		     r["interaction"]["modals"].append(scope);
	     }),
	     "Invalid restored modal ancestry"},
	    {"focus outside its modal", 0,
	     edit([](Json::Value &r) {
		     // Opens the scope but leaves the focus on button.credits, which lies outside
		     // quit.confirm.
		     Json::Value scope(Json::objectValue);
		     scope["root"] = "quit.confirm";
		     scope["restore"] = "button.credits";
		     scope["authored"] = true;
		     r["interaction"]["modals"].append(scope);
	     }),
	     "Restored focus is outside its modal"},
	    {"authored scope the state does not show", 0,
	     edit([](Json::Value &r) {
		     // Unlike the row above, the focus and both looks move along with the scope here. What
		     // remains wrong is the saved state, which still shows the confirmation closed.
		     Json::Value scope(Json::objectValue);
		     scope["root"] = "quit.confirm";
		     scope["restore"] = "button.credits";
		     scope["authored"] = true;
		     r["interaction"]["modals"].append(scope);
		     r["interaction"]["focus"] = "quit.no";
		     r["interaction"]["presented"]["quit.no"] = 2;
		     r["interaction"]["presented"]["button.credits"] = 0;
	     }),
	     "Saved modal scopes do not match saved visibility"},
	    {"pending focus not a string", 0, edit([](Json::Value &r) { r["interaction"]["pendingFocus"] = 1; }),
	     "Invalid restored pending modal focus"},
	    {"look 5", 0, edit([](Json::Value &r) { r["interaction"]["presented"]["button.quit"] = 5; }),
	     "Invalid restored control presentation"},
	    {"look that disagrees", 0, edit([](Json::Value &r) { r["interaction"]["presented"]["button.quit"] = 2; }),
	     "Invalid restored persistent control presentation"},
	    {"host sources not an object", 0, edit([](Json::Value &r) { r["hostSources"] = 1; }),
	     "Invalid saved modal host sources"},
	    {"negative time", 0, [](const std::string &) { return std::string(); }, "Invalid restored presentation time", -1.0},
	    {"infinite time", 0, [](const std::string &s) { return s; }, "Invalid restored presentation time",
	     std::numeric_limits<double>::infinity()},
	};
	// The rows build their texts from these first saves, so what a row tries does not depend on
	// the rows before it.
	std::string base[2];
	for (int page = 0; page < 2; page++) {
		base[page] = views[page]->Save(1.0);
		ASSERT_FALSE(base[page].empty());
	}
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		View &target = *views[row.page];
		// Taken again for every row and not reused from the base, because the view may save
		// differently after a row that restored: its focus settles and plays its look again.
		const std::string before = target.Save(1.0);
		const std::string text = row.text(base[row.page]);
		// Filled beforehand so that a successful restore has to clear the text, not merely leave
		// it empty.
		std::string error = "left over";
		const bool restored = target.view.RestoreSnapshot(text, error, row.time);
		if (*row.error == '\0') {
			EXPECT_TRUE(restored) << error;
			EXPECT_EQ(error, "");
			// Back to what it was for the next row. On the menu page the focus waits for its modals
			// to settle and plays its look again, so only the focus is compared.
			const std::string focus = Parse(before)["interaction"]["focus"].asString();
			ASSERT_TRUE(target.view.RestoreSnapshot(before, error, 1.0)) << error;
			ASSERT_TRUE(target.view.Layout(Viewport(), 1.0));
			EXPECT_EQ(target.view.FocusedControl(), focus);
		} else {
			EXPECT_FALSE(restored);
			EXPECT_EQ(error, row.error);
			// Compared as a bool, so a failure prints the short note and not two whole snapshots
			// with the page source in them.
			EXPECT_TRUE(target.Save(1.0) == before) << "the view changed";
		}
	}
}

// Runs one view up to a save, restores the save onto a second view that has seen only its first
// layout, then runs both on and compares them at 0.4.
TEST(InstanceSnapshot, ARestoreOntoAFreshViewShowsTheSameFocusModalAndValues) {
	struct Case {
		const char *name;
		bool modal;
		bool laidOut; // false: the focus waits for a layout pass to move into the opened modal
	};
	for (const Case &c : {Case{"credits focused, intro at 150 ms", false, true},
	                      Case{"quit confirmation open", true, true},
	                      Case{"quit confirmation just opened over the focused credits", true, false}}) {
		SCOPED_TRACE(c.name);
		View saved(Demo(MENU_PATH), MENU_PATH);
		// Started at 0.0 and saved at 0.15, so the snapshot catches intro 150 ms in and the fresh
		// view has to carry on from there.
		ASSERT_TRUE(saved.view.PlayTimeline("intro", 0.0));
		ASSERT_TRUE(saved.view.FocusControl("button.credits", 0.05));
		if (c.modal) {
			ASSERT_TRUE(saved.Event("quit.open", 0.1));
		}
		if (c.laidOut) {
			ASSERT_TRUE(saved.view.Layout(Viewport(), 0.15));
		}
		const std::string snapshot = saved.Save(0.15);
		const Json::Value parsed = Parse(snapshot);
		// The twelve characters are the opening brace, the quoted name and the colon. They pin
		// both the compact form and the document coming first.
		EXPECT_EQ(snapshot.compare(0, 12, "{\"document\":"), 0);
		// The menu page declares modals, which makes its schema version 4. A page without them
		// saves as version 2.
		EXPECT_EQ(parsed["version"].asUInt(), 4u);
		ASSERT_EQ(parsed["presentation"]["playing"].size() > 0, true);
		if (!c.laidOut) {
			// Between the event and the layout pass the focus is in neither place: button.credits
			// has lost it and quit.no is only named as the pending one.
			EXPECT_EQ(parsed["interaction"]["focus"].asString(), "");
			EXPECT_TRUE(parsed["interaction"]["focusPending"].asBool());
			EXPECT_EQ(parsed["interaction"]["pendingFocus"].asString(), "quit.no");
			EXPECT_EQ(parsed["interaction"]["modals"].size(), 1u);
		}

		View fresh(Demo(MENU_PATH), MENU_PATH);
		std::string error;
		ASSERT_TRUE(fresh.view.RestoreSnapshot(snapshot, error, 0.15)) << error;
		// The page declares modals, so the restored focus waits for them to settle at the next
		// layout pass; the saved view has not run to 0.15 yet either when it was not laid out.
		EXPECT_EQ(fresh.view.FocusedControl(), "");
		if (!c.laidOut) {
			ASSERT_TRUE(saved.view.Layout(Viewport(), 0.15));
		}
		ASSERT_TRUE(fresh.view.Layout(Viewport(), 0.15));
		if (!c.laidOut) {
			EXPECT_EQ(fresh.view.FocusedControl(), "quit.no");
		}
		EXPECT_EQ(fresh.view.FocusedControl(), saved.view.FocusedControl());
		EXPECT_EQ(fresh.view.ModalOpen(), c.modal);
		EXPECT_EQ(fresh.Impl().interaction.modalStack.size(), saved.Impl().interaction.modalStack.size());
		if (!c.modal) {
			EXPECT_EQ(fresh.view.FocusedControl(), "button.credits");
		}
		// Both run on from the same point; the focus look the restored view played again when its
		// focus settled has ended by then.
		ASSERT_TRUE(saved.view.Layout(Viewport(), 0.4));
		ASSERT_TRUE(fresh.view.Layout(Viewport(), 0.4));
		const velmor::ui::MotionValues a = saved.Impl().motion.Values();
		const velmor::ui::MotionValues b = fresh.Impl().motion.Values();
		ASSERT_EQ(a.size(), b.size());
		for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
			// The two maps are walked in step, so a differing key has to stop the test; every
			// later pair would otherwise compare unrelated values.
			ASSERT_EQ(i.Key(), j.Key());
			EXPECT_EQ(*i, *j) << i.Key().first << " " << i.Key().second;
		}
		EXPECT_TRUE(fresh.Save(0.4) == saved.Save(0.4)) << "the saves differ";
	}
}

// Host-sourced state is read anew: a console variable that is gone refuses the restore, one that
// changed comes back as it is now, not as it was saved.
TEST(InstanceSnapshot, HostSourcedStateIsReadAgain) {
	// The snapshot is taken at scale 1.0. The same text is then restored with the variable gone
	// and with it at 1.5, so the different outcomes come from the host alone.
	View view(Demo(MENU_PATH), MENU_PATH);
	const std::string snapshot = view.Save(1.0);
	std::string error;
	view.host.cvars.erase("ui_retainedScale");
	EXPECT_FALSE(view.view.RestoreSnapshot(snapshot, error, 1.0));
	EXPECT_EQ(error, "Unavailable CVar source during restore: ui_retainedScale");
	view.host.cvars["ui_retainedScale"] = 1.5;
	ASSERT_TRUE(view.view.RestoreSnapshot(snapshot, error, 1.0)) << error;
	velmor::ui::StateValue scale;
	ASSERT_TRUE(view.view.GetStateValue("ui.scale", scale));
	EXPECT_EQ(std::get<double>(scale), 1.5);
	// The host outlives this test, so the scale goes back to 1.0. Should an assertion end the test
	// earlier, the next call of SharedHost resets it as well.
	view.host.cvars["ui_retainedScale"] = 1.0;
}

TEST(InstanceSnapshot, AnEarlierTimeSavesAtTheViewsClock) {
	// The layout below brings the view's clock to 2.0. A save asked for at 1.0 is then written as
	// of 2.0, with intro at (2.0 - 1.95) * 1000 = 50 ms.
	View view(Demo(MENU_PATH), MENU_PATH, 1.9);
	ASSERT_TRUE(view.view.PlayTimeline("intro", 1.95));
	ASSERT_TRUE(view.view.Layout(Viewport(), 2.0));
	const std::string early = view.Save(1.0);
	EXPECT_TRUE(early == view.Save(2.0));
	// A later time does count: at 2.1 the running timelines have moved on and the text differs.
	EXPECT_FALSE(early == view.Save(2.1));
	const Json::Value parsed = Parse(early);
	// The intro's tracks, beside the feedback the first layout played.
	size_t intro = 0;
	for (const Json::Value &track : parsed["presentation"]["playing"]) {
		if (track["owner"].asString() == "intro") {
			intro++;
			// 1.95 has no exact binary form, so the elapsed time is compared within a small
			// tolerance.
			EXPECT_NEAR(track["elapsedMs"].asDouble(), 50.0, 1e-6);
		}
	}
	// Guards the loop above, which would pass without testing anything if no track belonged to
	// intro.
	EXPECT_GT(intro, 0u);
	std::string snapshot = "untouched", error;
	// A time merely earlier than the clock is raised to it, but a negative one is refused, and the
	// caller's snapshot text stays as it was.
	EXPECT_FALSE(view.view.SaveSnapshot(snapshot, error, -1.0));
	EXPECT_EQ(error, "Invalid snapshot presentation time");
	EXPECT_EQ(snapshot, "untouched");
}

TEST(InstanceSnapshot, StateThatCannotBeWrittenFaithfullyIsNotSaved) {
	struct Case {
		const char *name;
		velmor::ui::StateValue value;
	};
	// NaN has no JSON form and FF is not valid UTF-8. Both get the same message, and no partial
	// text is handed out.
	for (const Case &c : {Case{"NaN", std::nan("")}, Case{"FF byte", std::string("\xFF")}}) {
		SCOPED_TRACE(c.name);
		View view(Fixture("timeline_page.rui"), TIMELINE_PATH);
		// Written past the checks, as a state subsystem with a fault would leave it.
		view.Impl().state.values.Write()["x"] = c.value;
		std::string snapshot = "untouched", error;
		EXPECT_FALSE(view.view.SaveSnapshot(snapshot, error, 1.0));
		EXPECT_EQ(error, "Cannot save instance snapshot: non-finite number or invalid text");
		EXPECT_EQ(snapshot, "untouched");
	}
	// A runtime that never loaded a document has no identity to write, so the save is refused.
	Runtime closed(SharedHost());
	std::string snapshot, error;
	EXPECT_FALSE(closed.SaveSnapshot(snapshot, error, 0.0));
	EXPECT_EQ(error, "Snapshots require a loaded canonical document");
	// Off the owner thread the view refuses the restore and leaves the caller's text alone.
	View shown(Fixture("timeline_page.rui"), TIMELINE_PATH);
	const std::string saved = shown.Save(1.0);
	error = "left over";
	// Starts as true, so the false seen afterwards must have come from the call.
	bool restored = true;
	// The lambda works on the test's locals by reference. The join has to come before they are
	// read, both for their lifetime and for a well-defined order between the threads.
	std::thread([&] { restored = shown.view.RestoreSnapshot(saved, error, 1.0); }).join();
	EXPECT_FALSE(restored);
	EXPECT_EQ(error, "left over");
}

// Each onto a view of the document it carries, so that a later edit of the page does not retire
// them; the one saved from CR LF source restores onto the LF text.
TEST(InstanceSnapshot, TheCommittedSnapshotsStillRestore) {
	// The file names carry meaning: the loop looks for "timeline", "quit", "intro" and "draft" in
	// them to choose the folder and the extra expectations.
	struct Case {
		const char *file;
		uint32_t version;
		bool crlf;
	};
	ScopedTempDir dir("committed");
	std::vector<std::string> committed;
	for (const Case &c : {Case{"menu_page-intro.json", 4, false}, Case{"menu_page-quit.json", 4, false},
	                      Case{"menu_page-crlf.json", 4, true}, Case{"widgets-draft.json", 4, false},
	                      Case{"timeline_page-v2.json", 2, false}}) {
		SCOPED_TRACE(c.file);
		const std::string name = c.file;
		// rfind with position 0 tests for a prefix. The timeline snapshot lies with the fixtures,
		// the others beside the demo pages.
		const std::string snapshot =
		    name.rfind("timeline", 0) != 0 ? Demo("guis/demo/snapshots/" + name) : Fixture(name);
		ASSERT_FALSE(snapshot.empty());
		committed.push_back(snapshot);
		const Json::Value parsed = Parse(snapshot);
		EXPECT_EQ(parsed["version"].asUInt(), c.version);
		std::string source = parsed["document"]["source"].asString();
		// Tested in both directions: the CR LF snapshot must really hold CR LF, and none of the
		// others may have picked it up, for example from a checkout that converts line endings.
		EXPECT_EQ(source.find("\r\n") != std::string::npos, c.crlf);
		if (c.crlf) {
			std::string lf;
			for (size_t i = 0; i < source.size(); i++) {
				// Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb" and a lone CR
				// would stay. That is the same equality the identity check applies.
				if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n')) {
					lf += source[i];
				}
			}
			source = lf;
		}
		View view(source, parsed["document"]["path"].asString());
		std::string error;
		EXPECT_TRUE(view.view.RestoreSnapshot(snapshot, error, 1.0)) << error;
		if (c.version == 4 && name.find("quit") != std::string::npos) {
			EXPECT_TRUE(view.view.ModalOpen());
		}
		if (name.find("intro") != std::string::npos) {
			// The page declares modals: the focus comes back once they settle at the next layout.
			EXPECT_EQ(view.view.FocusedControl(), "");
			// The pass is needed before the focus can be read, and its time equals that of the
			// restore, so no timeline advances in between.
			ASSERT_TRUE(view.view.Layout(Viewport(), 1.0));
			EXPECT_EQ(view.view.FocusedControl(), "button.credits");
		}
		if (name.find("draft") != std::string::npos) {
			const velmor::ui::Interaction &interaction = view.Impl().interaction;
			EXPECT_EQ(interaction.modalStack.size(), 2u);
			const auto &editor = interaction.items.at("number").numberEditor;
			ASSERT_TRUE(editor.has_value());
			EXPECT_EQ(editor->buffer->Text(), "2.5");
			// A restored draft keeps its text but is not being edited; a new BeginNumberEdit has
			// to take it up.
			EXPECT_TRUE(editor->idle);
		}
	}
	// Run once after the loop, with the raw text as read from disk and not a rewritten form of it.
	EXPECT_TRUE(PassSchema(dir, committed));
}

// The draft typed into the widgets page's number field and its two open modals come back on a
// fresh view: the draft idle with its text and history, the focus inside the inner modal once
// the modals settle, and a commit of the resumed edit proposes the typed value.
TEST(InstanceSnapshot, ATypedDraftAndANestedModalComeBackOnAFreshView) {
	View saved(Demo(WIDGETS_PATH), WIDGETS_PATH);
	TypeDraftAndOpenModals(saved);
	// Read before the save, while the inner modal holds the focus, to compare with the fresh view
	// once that has been laid out.
	const std::string focus = saved.view.FocusedControl();
	ASSERT_FALSE(focus.empty());
	const std::string snapshot = saved.Save(0.6);
	const Json::Value parsed = Parse(snapshot);
	// The draft needs version 3 of the widget table; the seed that carries a draft in version 1 is
	// refused.
	EXPECT_EQ(parsed["widgets"]["version"].asUInt(), 3u);
	EXPECT_EQ(parsed["widgets"]["controls"]["number"]["number"]["state"]["text"].asString(), "2.5");
	EXPECT_EQ(parsed["interaction"]["modals"].size(), 2u);

	View fresh(Demo(WIDGETS_PATH), WIDGETS_PATH);
	std::string error;
	ASSERT_TRUE(fresh.view.RestoreSnapshot(snapshot, error, 0.6)) << error;
	const velmor::ui::Interaction &interaction = fresh.Impl().interaction;
	const auto &editor = interaction.items.at("number").numberEditor;
	ASSERT_TRUE(editor.has_value());
	EXPECT_EQ(editor->buffer->Text(), "2.5");
	EXPECT_TRUE(editor->idle);
	// Token 0 goes with the idle editor: the edit that was open in the saved view does not go on
	// by itself in the fresh one.
	EXPECT_EQ(editor->editToken, 0u);
	// The undo and redo history has to match too, not just the visible text, or undo after a
	// restore would behave differently.
	EXPECT_EQ(editor->buffer->CaptureHistory(),
	          saved.Impl().interaction.items.at("number").numberEditor->buffer->CaptureHistory());
	ASSERT_TRUE(fresh.view.Layout(Viewport(), 0.6));
	EXPECT_EQ(fresh.view.FocusedControl(), focus);
	EXPECT_EQ(interaction.modalStack.size(), 2u);
	ScopedTempDir dir("draft");
	// The fresh view's own save goes through the schema reader as well, so a restored draft must
	// also be writable again.
	EXPECT_TRUE(PassSchema(dir, {snapshot, fresh.Save(0.6)}));

	// The modals closed, the field resumed and committed: the restored text is what it proposes.
	ASSERT_TRUE(fresh.Event("confirm.inner.close", 0.7));
	ASSERT_TRUE(fresh.Event("confirm.outer.close", 0.7));
	ASSERT_TRUE(fresh.view.Layout(Viewport(), 0.8));
	ASSERT_TRUE(fresh.view.FocusControl("number", 0.8));
	ASSERT_TRUE(fresh.view.BeginNumberEdit("number", error, 0.8)) << error;
	const std::optional<velmor::ui::WidgetHostView> widget = fresh.view.GetWidgetState("number");
	ASSERT_TRUE(widget.has_value() && widget->number.has_value());
	// Beginning the edit takes up the restored draft. Had it started over from the field's value,
	// the typed text would be gone here.
	EXPECT_EQ(widget->number->text, "2.5");
	// Uses the identity read after the edit began, not one from the saved view.
	ASSERT_TRUE(fresh.view.CommitNumberEdit("number", widget->number->identity, error, 0.8)) << error;
	const std::vector<velmor::ui::ControlAction> actions = fresh.Impl().interaction.actions;
	ASSERT_FALSE(actions.empty());
	ASSERT_TRUE(actions.back().value.has_value());
	// The commit does not change the value itself but queues an action for the host. The text
	// "2.5" has become the double 2.5, which is exact in binary, so plain equality holds.
	EXPECT_EQ(std::get<double>(*actions.back().value), 2.5);
}

// The fuzz seeds made from the widgets page's snapshot by snapshot_corpus.py: each reaches the
// interaction's restore through the instance snapshot and is refused with its own message, the
// view left as it was; the snapshot itself restores.
TEST(InstanceSnapshot, TheWidgetsSeedsAreRefusedEachWithItsMessage) {
	// The seed is the middle part of the file name, so "draft" stands for widgets-draft.json. An
	// empty message marks the one that restores.
	const struct {
		const char *seed;
		const char *error;
	} seeds[] = {
	    {"controls", "Restored controls do not match the document"},
	    {"unknown-control", "Unknown restored control"},
	    {"hover-look", "Invalid restored persistent control presentation"},
	    {"unknown-focus", "Unknown restored focus control"},
	    {"modal-ancestry", "Invalid restored modal ancestry"},
	    {"modal-ownership", "Invalid restored modal ownership"},
	    {"modal-return", "Invalid restored modal return focus"},
	    {"focus-outside", "Restored focus is outside its modal"},
	    {"pending-with-focus", "Invalid restored pending modal focus"},
	    {"widget-count", "Invalid widget snapshot version or count"},
	    {"widget-role", "Restored widget role does not match"},
	    {"scroll-missing", "Invalid restored scrollbar offset or version"},
	    {"row-range", "Restored widget scroll is outside its range"},
	    {"baseline-value", "Invalid restored numeric source or baseline"},
	    {"baseline-text", "Restored numeric baseline is not canonical for its source policy"},
	    // The reader's own limits come before the interaction's.
	    {"history-65", "Invalid restored number editor"},
	    {"draft-on-toggle", "Invalid restored number editor table"},
	    {"draft-version-1", "Invalid restored widget state"},
	    {"draft", ""},
	};
	// One view serves all seeds. The accepted one stands last, so every refusal is tried on a view
	// that no restore has changed yet.
	View view(Demo(WIDGETS_PATH), WIDGETS_PATH);
	for (const auto &seed : seeds) {
		SCOPED_TRACE(seed.seed);
		const std::string text = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/fuzz/corpus/rui_snapshot/widgets-" +
		                                       seed.seed + ".json");
		ASSERT_FALSE(text.empty());
		const std::string before = view.Save(1.0);
		std::string error;
		// The expected result is derived from the message: an empty one means the restore
		// succeeds.
		EXPECT_EQ(view.view.RestoreSnapshot(text, error, 1.0), *seed.error == '\0');
		EXPECT_EQ(error, seed.error);
		if (*seed.error != '\0') {
			EXPECT_TRUE(view.Save(1.0) == before) << "the view changed";
		}
	}
}

// Random walks of input, events and time on the menu page: every save restores on the same view at
// the same time, a save of the restored view restores to an equal save, and every one is read by an
// independent strict JSON reader.
TEST(InstanceSnapshot, RandomInteractionSnapshotsPassTheSchemaAndRestore) {
	View view(Demo(MENU_PATH), MENU_PATH);
	ScopedTempDir dir("snapshots");
	// The fixed seed repeats the same walk in every run. The numbers are reduced with % and not
	// through a standard distribution, whose results may differ between library implementations,
	// so a failing sequence number means the same everywhere.
	std::mt19937 random(317);
	const MenuInput inputs[] = {MenuInput::Up, MenuInput::Down, MenuInput::Next, MenuInput::Previous,
	                            MenuInput::Accept, MenuInput::Back};
	const char *const events[] = {"quit.open", "quit.close", "settings.open", "settings.close"};
	const char *const timelines[] = {"intro", "credits.next.feedback", "button.quit.focus"};
	double time = 0.0;
	std::string list;
	for (int sequence = 0; sequence < 500; sequence++) {
		const int steps = 1 + static_cast<int>(random() % 6);
		for (int step = 0; step < steps; step++) {
			// Adds 0 to 0.12 s and never goes back. A step of 0 is wanted too, since it puts
			// several actions at the same instant.
			time += (random() % 5) * 0.03;
			// The results are ignored because many actions do not apply where the walk happens to
			// be, such as closing a modal that is not open. Layout is just one of the choices, so
			// saves also happen with focus still pending.
			switch (random() % 5) {
			case 0:
				view.view.MenuAction(inputs[random() % 6], true, time);
				break;
			case 1:
				view.view.MenuAction(inputs[random() % 6], false, time);
				break;
			case 2:
				view.Event(events[random() % 4], time);
				break;
			case 3:
				view.view.PlayTimeline(timelines[random() % 3], time);
				break;
			default:
				view.view.Layout(Viewport(), time);
				break;
			}
		}
		const std::string snapshot = view.Save(time);
		std::string error;
		// Stops at the first failure, because each sequence goes on from the view that the one
		// before it restored.
		ASSERT_TRUE(view.view.RestoreSnapshot(snapshot, error, time)) << sequence << ": " << error;
		// A restored focus waits for the page's modals to settle, so the first save after a restore
		// holds it pending; from there a restore gives back exactly what it read.
		const std::string restored = view.Save(time);
		ASSERT_TRUE(view.view.RestoreSnapshot(restored, error, time)) << sequence << ": " << error;
		// This second round trip has to be exact to the byte. The first is not compared with its
		// own text, for the reason given above.
		ASSERT_TRUE(view.Save(time) == restored) << sequence;
		// Only the file is written here. The Python reader runs once after the loop over all 500,
		// not once per sequence.
		list += dir.Write("s" + std::to_string(sequence) + ".json", snapshot) + "\n";
	}
	const std::string listPath = dir.Write("list.txt", list);
	const std::string command = "/usr/bin/python3 '" + std::string(VELMOR_FIXTURES_DIR) +
	                            "/ui/retained/snapshot_schema.py' --list '" + listPath + "'";
	EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Writes the committed snapshots again; run by hand after a deliberate change of the format:
// VELMOR_WRITE_SNAPSHOTS=1 ui_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteCommittedSnapshots'
// The test runners also run disabled tests, and a test run must not rewrite files of the tree.
TEST(InstanceSnapshot, DISABLED_WriteCommittedSnapshots) {
	// A second guard beside the DISABLED_ prefix, so running disabled tests alone does not touch
	// the files.
	if (std::getenv("VELMOR_WRITE_SNAPSHOTS") == nullptr) {
		GTEST_SKIP() << "writes the committed snapshots only with VELMOR_WRITE_SNAPSHOTS set";
	}
	// Both folders lie in the source tree, and the file names must agree with the table of the
	// test that restores these snapshots, which also reads the expected version and contents from
	// it.
	const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/snapshots/";
	const std::string fixtures = std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/snapshots/";
	{
		View view(Demo(MENU_PATH), MENU_PATH);
		// Repeats the timing of the first case in the fresh view test: intro 150 ms in with the
		// credits button focused.
		ASSERT_TRUE(view.view.PlayTimeline("intro", 0.0));
		ASSERT_TRUE(view.view.FocusControl("button.credits", 0.05));
		ASSERT_TRUE(view.view.Layout(Viewport(), 0.15));
		WriteFile(demo + "menu_page-intro.json", view.Save(0.15));
	}
	{
		View view(Demo(MENU_PATH), MENU_PATH);
		ASSERT_TRUE(view.Event("quit.open", 0.1));
		// Lets the focus settle inside the confirmation before the save, so the snapshot holds an
		// open modal without pending focus.
		ASSERT_TRUE(view.view.Layout(Viewport(), 0.2));
		WriteFile(demo + "menu_page-quit.json", view.Save(0.2));
	}
	{
		std::string crlf;
		for (char c : Demo(MENU_PATH)) {
			crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
		}
		// The page is loaded from the CR LF text itself, so the saved source keeps those line
		// endings. Converting the snapshot afterwards would not show what a view saves.
		View view(crlf, MENU_PATH);
		WriteFile(demo + "menu_page-crlf.json", view.Save(0.0));
	}
	{
		View view(Demo(WIDGETS_PATH), WIDGETS_PATH);
		TypeDraftAndOpenModals(view);
		WriteFile(demo + "widgets-draft.json", view.Save(0.6));
	}
	{
		View view(Fixture("timeline_page.rui"), TIMELINE_PATH);
		// Saved at 0.15, half way through the 300 ms slide. The page has no modals, so the file
		// comes out as version 2.
		ASSERT_TRUE(view.view.PlayTimeline("slide", 0.0));
		ASSERT_TRUE(view.view.Layout(Viewport(), 0.15));
		WriteFile(fixtures + "timeline_page-v2.json", view.Save(0.15));
	}
}


// Every vertex of one frame: position, texture coordinate and colour, draw by draw.
std::vector<std::vector<float>> Drawn(View &view, double time) {
	// The host records the draws of every view, so what earlier frames left is cleared before this
	// one.
	view.host.draws.clear();
	view.host.frame++;
	EXPECT_TRUE(view.view.Frame(Viewport(), time));
	std::vector<std::vector<float>> drawn;
	for (const RecordingRetainedHost::DrawCall &draw : view.host.draws) {
		std::vector<float> &out = drawn.emplace_back();
		// The texture leads each list, so two draws with equal vertices but different textures do
		// not compare equal.
		out.push_back(static_cast<float>(draw.texture));
		for (const velmor::ui::Vertex &v : draw.vertices) {
			// Eight numbers per vertex, kept unrounded, so comparing two frames is exact.
			out.insert(out.end(), {v.x, v.y, v.u, v.v, v.r, v.g, v.b, v.a});
		}
	}
	return drawn;
}

// A look that settled back to the authored value before the save, then changed, comes back on the
// elements too, not only in the presented values: the restore draws the frame the save drew.
TEST(InstanceSnapshot, ARestoreDrawsTheLooksThatSettledBeforeTheSave) {
	// Each case settles a look, saves, changes the look and restores. The motion values alone
	// would not show a stale element, so the colour is read from the element and the whole frame
	// is compared as well.
	struct Case {
		const char *name;
		const char *before; // an event run and settled before the save, or none
		const char *after;  // an event run after it, or none
		const char *focus;  // a control focused after it, or none
		const char *control;
	};
	for (const Case &c : {Case{"Quieter re-enabled, then disabled", "volume.quieter", "volume.quieter", nullptr,
	                           "volume.quieter"},
	                      Case{"Louder unfocused, then focused", nullptr, nullptr, "volume.louder", "volume.louder"}}) {
		SCOPED_TRACE(c.name);
		View view(Demo(MENU_PATH), MENU_PATH, 1.0);
		// Reads the background as the element itself computed it, not from the presented values
		// that a restore writes directly.
		const auto look = [&]() {
			const auto &colour = view.Impl().CanonicalElement(c.control)->GetComputedValues().background_color;
			return std::vector<int>{colour.red, colour.green, colour.blue, colour.alpha};
		};
		if (c.before != nullptr) {
			// Disabled at 0.25, enabled again at 0.5; each look runs its 120 ms to the end.
			ASSERT_TRUE(view.Event(c.before, 1.1));
			Drawn(view, 1.5);
			// The volume goes up again, which re-enables the Quieter button. Its look ends 120 ms
			// later, at 1.72, well before the frame saved at 2.0.
			ASSERT_TRUE(view.Event("volume.louder", 1.6));
		}
		// The frame comes before the look and the save, because both read what drawing at 2.0 left
		// behind.
		const std::vector<std::vector<float>> saved = Drawn(view, 2.0);
		const std::vector<int> savedLook = look();
		const std::string snapshot = view.Save(2.0);
		if (c.after != nullptr) {
			ASSERT_TRUE(view.Event(c.after, 2.1));
		}
		if (c.focus != nullptr) {
			ASSERT_TRUE(view.view.FocusControl(c.focus, 2.1));
		}
		Drawn(view, 2.5);
		// Without a visible change the restore would have nothing to undo and the comparisons
		// below would pass for no reason.
		ASSERT_NE(look(), savedLook) << "the change after the save does not show";
		std::string error;
		// Restored at 2.5 although saved at 2.0: saved progress counts from the time of the
		// restore, so the view's clock need not go back.
		ASSERT_TRUE(view.view.RestoreSnapshot(snapshot, error, 2.5)) << error;
		Drawn(view, 2.6);
		EXPECT_EQ(look(), savedLook);
		// Drawn at 3.0 to let any replayed look run out. Nothing moves any more at that point, so
		// the frame can equal the one from 2.0 in every number, and the save after it can equal
		// the snapshot byte for byte.
		EXPECT_TRUE(Drawn(view, 3.0) == saved) << "the restored frame differs from the saved one";
		EXPECT_TRUE(view.Save(3.0) == snapshot) << "the saves differ";
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
