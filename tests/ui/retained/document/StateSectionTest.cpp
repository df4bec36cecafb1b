// The "state" section: its limit, the rules of each declaration in ID order, what the model keeps,
// and the initial state built from it.

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::StateValue;

// The limit and the kind of the section share one text: 4097 members and an array in place of the
// object both give it, at /state.
const char *const COUNT = "Expected at most 4096 state declarations";
// Refused for "word", "#str" and "#str_ x", at the initial value. The empty string and a key such
// as "#str_menu.title" pass.
const char *const LOCALIZED = "Authored string state starts empty or with a localization key; application data "
                              "arrives through state updates";
const char *const VIEW_LIST =
    "Expected the view source 'aspect', 'text', 'safeLeft', 'safeTop', 'safeRight' or 'safeBottom'";
// This and KEY_SOURCE concern two members that do not go together, so they are expected at the
// declaration, /state/a, and not at one of its fields.
const char *const VIEW_SOURCE = "A view source is a number state without a CVar source";
const char *const KEY_SOURCE = "A key binding requires an application string state";
const char *const SINGLE_LINE = "Expected a nonempty single-line key binding of at most 1024 bytes";

// Wraps the section in a page that loads when the section is good, so a diagnostic comes from the
// state. The argument goes in as raw JSON text and must be one complete value.
std::string Page(const std::string &state) {
	return R"({"format": "retained-ui", "version": 1, "id": "test.state", "state": )" + state +
	       R"(, "root": {"id": "page", "type": "group"}})";
}

// A string JSON-escaped well enough for the texts of these cases.
std::string Quoted(const std::string &text) {
	std::string out = "\"";
	for (const char c : text) {
		// The line feed is the one character escaped here. A quote, a backslash or another control
		// character would go in unchanged and break the JSON, so callers must not pass them.
		if (c == '\n') {
			out += "\\n";
		} else {
			out += c;
		}
	}
	return out + "\"";
}

// Builds count valid declarations with the distinct IDs s0 to s(count - 1), so no member is lost
// as a duplicate. Members(2) holds "s0" and "s1"; Members(0) is "{}".
std::string Members(size_t count) {
	std::string state = "{";
	for (size_t i = 0; i < count; i++) {
		state += (i == 0 ? "\"s" : ", \"s") + std::to_string(i) + "\": {\"type\": \"boolean\", \"initial\": true}";
	}
	return state + "}";
}

// Several rows pin the order of the checks. The bad ID "a b" is reported although its declaration
// also has the unknown member "zz", so IDs come before fields. With "b" and "a" both bad, the
// diagnostic is for "a" although "b" is written first. Other rows sit on both sides of a limit:
// 4096 and 4097 members, 1e12 and 1.5e12, 1024 and 1025 bytes.
TEST(StateSectionTest, DeclarationsAreReadOrRefusedAtTheirPointer) {
	const struct {
		const char *name;
		std::string state;
		std::string path; // empty: accepted
		std::string message;
	} cases[] = {
	    {"4096 members", Members(4096), "", ""},
	    {"4097 members", Members(4097), "/state", COUNT},
	    {"an array", "[]", "/state", COUNT},
	    {"an ID with a blank and an unknown member", R"({"a b": {"type": "number", "initial": 1, "zz": 1}})",
	     "/state/a b", "Invalid state ID"},
	    {"an unknown member", R"({"a": {"type": "number", "initial": 1, "zz": 1}})", "/state/a/zz",
	     "Unknown field; extension data belongs in 'extensions'"},
	    {"not an object", R"({"a": 1})", "/state/a", "Expected an object"},
	    {"no type", R"({"a": {"initial": 1}})", "/state/a/type", "Expected a state type"},
	    {"another type", R"({"a": {"type": "text", "initial": 1}})", "/state/a/type",
	     "Expected number, boolean or string state"},
	    {"initial 1e12", R"({"a": {"type": "number", "initial": 1e12}})", "", ""},
	    {"initial 1.5e12", R"({"a": {"type": "number", "initial": 1.5e12}})", "/state/a/initial",
	     "Number outside supported range [-1e+12, 1e+12]"},
	    {"initial missing", R"({"a": {"type": "number"}})", "/state/a/initial", "Expected a number"},
	    {"a boolean of a number", R"({"a": {"type": "boolean", "initial": 1}})", "/state/a/initial",
	     "Expected a boolean"},
	    {"a string of a boolean", R"({"a": {"type": "string", "initial": false}})", "/state/a/initial",
	     "Expected a string"},
	    {"the empty string", R"({"a": {"type": "string", "initial": ""}})", "", ""},
	    {"a localisation key", R"({"a": {"type": "string", "initial": "#str_menu.title"}})", "", ""},
	    {"#str_ and a blank", R"({"a": {"type": "string", "initial": "#str_ x"}})", "/state/a/initial", LOCALIZED},
	    {"#str", R"({"a": {"type": "string", "initial": "#str"}})", "/state/a/initial", LOCALIZED},
	    {"a word", R"({"a": {"type": "string", "initial": "word"}})", "/state/a/initial", LOCALIZED},
	    {"a CVar", R"({"a": {"type": "number", "initial": 1, "cvar": "ui_retainedScale"}})", "", ""},
	    {"a CVar that is no ID", R"({"a": {"type": "number", "initial": 1, "cvar": "ui scale"}})", "/state/a/cvar",
	     "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')"},
	    {"view aspect", R"({"a": {"type": "number", "initial": 1, "view": "aspect"}})", "", ""},
	    {"view with a CVar", R"({"a": {"type": "number", "initial": 1, "view": "aspect", "cvar": "x"}})", "/state/a",
	     VIEW_SOURCE},
	    {"view of a string", R"({"a": {"type": "string", "initial": "", "view": "text"}})", "/state/a", VIEW_SOURCE},
	    {"view Aspect", R"({"a": {"type": "number", "initial": 1, "view": "Aspect"}})", "/state/a/view", VIEW_LIST},
	    {"view of a number", R"({"a": {"type": "number", "initial": 1, "view": 1}})", "/state/a/view", VIEW_LIST},
	    {"a key binding", R"({"a": {"type": "string", "initial": "", "keyBinding": "_impulse19"}})", "", ""},
	    {"a key binding of 1024 bytes",
	     R"({"a": {"type": "string", "initial": "", "keyBinding": )" + Quoted(std::string(1024, 'k')) + "}}", "", ""},
	    {"a key binding of 1025 bytes",
	     R"({"a": {"type": "string", "initial": "", "keyBinding": )" + Quoted(std::string(1025, 'k')) + "}}",
	     "/state/a/keyBinding", SINGLE_LINE},
	    {"an empty key binding", R"({"a": {"type": "string", "initial": "", "keyBinding": ""}})",
	     "/state/a/keyBinding", SINGLE_LINE},
	    {"a key binding with a line feed",
	     R"({"a": {"type": "string", "initial": "", "keyBinding": )" + Quoted("_a\nb") + "}}", "/state/a/keyBinding",
	     SINGLE_LINE},
	    {"a key binding with a carriage return",
	     R"({"a": {"type": "string", "initial": "", "keyBinding": "_a\rb"}})", "/state/a/keyBinding", SINGLE_LINE},
	    {"a key binding of a number", R"({"a": {"type": "string", "initial": "", "keyBinding": 1}})",
	     "/state/a/keyBinding", "Expected a key binding lookup string"},
	    {"a boolean with a key binding", R"({"a": {"type": "boolean", "initial": true, "keyBinding": "_menu"}})",
	     "/state/a", KEY_SOURCE},
	    {"a key binding with a CVar",
	     R"({"a": {"type": "string", "initial": "", "cvar": "ui_x", "keyBinding": "_menu"}})", "/state/a",
	     KEY_SOURCE},
	    {"b and a both bad", R"({"b": {"type": "number"}, "a": {"type": "boolean", "initial": 1}})",
	     "/state/a/initial", "Expected a boolean"},
	    // Never read as "a".
	    {"an ID holding a NUL", R"({"a\u0000": {"type": "number", "initial": 1}})", "/state",
	     "Invalid Unicode or NUL in object key"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Document document;
		std::vector<Diagnostic> diagnostics;
		const bool read = document.Load(Page(c.state), diagnostics);
		if (c.path.empty() && c.message.empty()) {
			// The message is built when the expectation fails, and the check for an empty list
			// keeps a refusal without a diagnostic from reading diagnostics[0].
			EXPECT_TRUE(read) << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
			continue;
		}
		ASSERT_FALSE(read);
		// Loading stops at the first problem, so exactly one diagnostic is due. The assertion also
		// guards the index below.
		ASSERT_EQ(diagnostics.size(), 1u);
		EXPECT_EQ(diagnostics[0].path, c.path);
		EXPECT_EQ(diagnostics[0].message, c.message);
	}
}

// A diagnostic points at the offending value where there is one. A missing "initial" has no
// position of its own and points at the declaration's opening brace; so do a "type" that is not a
// string and a clash between "view" and "cvar".
TEST(StateSectionTest, ProblemsAreLocatedAtTheValueTheyConcern) {
	const struct {
		std::string state;
		// The search takes the first match in the whole page, so the text must not occur earlier.
		// The last row looks for "\"\"}" with the brace, because "initial" also holds an empty
		// string, followed by a comma.
		std::string at; // the text the diagnostic points to
	} cases[] = {
	    {R"({"a": {"type": "number", "initial": 1, "view": "aspect", "cvar": "x"}})", "{\"type\""},
	    {R"({"a": {"type": "number", "initial": 1, "view": "Aspect"}})", "\"Aspect\""},
	    {R"({"a": {"type": "string", "initial": "word"}})", "\"word\""},
	    {R"({"a": {"type": "text", "initial": 1}})", "\"text\""},
	    {R"({"a": {"type": 1, "initial": 1}})", "{\"type\""},
	    {R"({"a": {"type": "number"}})", "{\"type\""},
	    {R"({"a": {"type": "number", "initial": 2e12}})", "2e12"},
	    {R"({"a": {"type": "string", "initial": "", "keyBinding": ""}})", "\"\"}"},
	};
	for (const auto &c : cases) {
		const std::string page = Page(c.state);
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_FALSE(document.Load(page, diagnostics)) << c.state;
		ASSERT_EQ(diagnostics.size(), 1u);
		// The offset counts bytes from the start of the page, not of the section, so the page text
		// is kept for the search.
		EXPECT_EQ(diagnostics[0].offset, page.find(c.at)) << c.state;
	}
}

TEST(StateSectionTest, TheModelKeepsTheDeclarationsAndTheInitialStateTheirValues) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Page(R"({
	    "ui.scale": {"type": "number", "initial": 1.25, "cvar": "ui_retainedScale"},
	    "ui.aspect": {"type": "number", "initial": 0, "view": "aspect", "extensions": {"note": 1}},
	    "prompt": {"type": "string", "initial": "#str_velmor_prompt_select"},
	    "bind.menu": {"type": "string", "initial": "", "keyBinding": "_menu"},
	    "open": {"type": "boolean", "initial": false}})"),
	                          diagnostics))
	    << diagnostics[0].message;
	// A reference into the document's model, which must stay alive while it is read.
	const auto &state = document.Model().state;
	ASSERT_EQ(state.size(), 5u);
	EXPECT_EQ(state.at("ui.scale").cvar, "ui_retainedScale");
	EXPECT_EQ(state.at("ui.aspect").view, "aspect");
	EXPECT_EQ(state.at("bind.menu").keyBinding, "_menu");
	// A declaration without a source leaves all three source fields as empty strings.
	EXPECT_TRUE(state.at("open").cvar.empty() && state.at("open").view.empty() && state.at("open").keyBinding.empty());
	const auto &values = document.InitialState().values.Read();
	// StateValue is a variant, so equality needs the same alternative as well as the same value.
	// The strings below are spelled as std::string because a bare literal can turn into a bool.
	EXPECT_EQ(values.at("ui.scale"), StateValue(1.25));
	EXPECT_EQ(values.at("prompt"), StateValue(std::string("#str_velmor_prompt_select")));
	EXPECT_EQ(values.at("open"), StateValue(false));
	EXPECT_EQ(values.at("bind.menu"), StateValue(std::string()));

	// The initial state takes only declared names, of their declared type, from their owner.
	velmor::ui::State live = document.InitialState();
	std::string error;
	// A number for a boolean is refused even when the name is right. The last argument says
	// whether the write comes from the state's source; false stands for the application.
	EXPECT_FALSE(live.Set({{"open", StateValue(1.0)}}, error, false));
	EXPECT_EQ(error, "Invalid state type/value for 'open'");
	EXPECT_FALSE(live.Set({{"closed", StateValue(true)}}, error, false));
	EXPECT_EQ(error, "Unknown state variable 'closed'");
	// The name and type are right here, so ownership is the one thing left to refuse: "ui.scale"
	// has a CVar. The same write passes below with true.
	EXPECT_FALSE(live.Set({{"ui.scale", StateValue(2.0)}}, error, false));
	EXPECT_EQ(error, "State source ownership mismatch for 'ui.scale'");
	EXPECT_TRUE(live.Set({{"ui.scale", StateValue(2.0)}}, error, true)) << error;
	// One call sets two states. "Ready" would be refused as an authored initial value, but the
	// localization rule does not bind later updates.
	EXPECT_TRUE(live.Set({{"open", StateValue(true)}, {"prompt", StateValue(std::string("Ready"))}}, error, false))
	    << error;
	EXPECT_EQ(live.values.Read().at("prompt"), StateValue(std::string("Ready")));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
