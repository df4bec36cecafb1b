// Presentation values and aliases: the alias key, the text forms both ways, reading and writing
// aliases through a view's state and motion (all or nothing), and the lookup expressions use.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/Presentation.h"
#include "ui/retained/state/PresentationAliasKey.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::FormatPresentationValue;
using velmor::ui::Motion;
using velmor::ui::ParsePresentationValue;
using velmor::ui::PresentationAliasKey;
using velmor::ui::PresentationType;
using velmor::ui::PresentationValue;
using velmor::ui::PropertyKey;
using velmor::ui::ReadPresentationAlias;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::WritePresentationAlias;

// The tests compare these messages word for word, so a change of wording has to be made here as
// well.
const char *const NUMBER = "Expected a finite presentation number within +/-1e12";
const char *const COMMA = "Expected a comma between presentation components";
const char *const TRAILING = "Unexpected trailing presentation value data";
const char *const INVALID = "Invalid presentation value";

// Nothing is checked here, so the tests can build values that the functions under test must
// refuse, such as a Boolean of 0.5. Components that are not given keep their defaults, and no more
// than four may be passed.
PresentationValue Make(PresentationType type, std::vector<double> components, std::string text = "") {
	PresentationValue value;
	value.type = type;
	for (size_t i = 0; i < components.size(); i++) {
		value.components[i] = components[i];
	}
	value.text = std::move(text);
	return value;
}

TEST(PresentationValues, AliasKeys) {
	const std::string longest(128, 'a');
	// An empty key means the name is refused. Names fold to lower case and may hold one "::" with
	// text on both sides. The part "gui" is refused before it in any case, while "gui2" and
	// "guide" pass. The limit of 128 characters applies to each part: "x::" plus 128 letters is
	// accepted although it is 131 long.
	const struct {
		std::string name;
		std::string key;
	} cases[] = {
	    {"Panel::Show", "panel::show"}, {"gui::volume", ""},   {"GUI::x", ""},           {"::x", ""},
	    {"x::", ""},                    {"a::b::c", ""},       {"a:b", ""},              {"", ""},
	    {std::string(129, 'a'), ""},    {longest, longest},    {"x::" + longest, "x::" + longest},
	    {"gui2::a", "gui2::a"},         {"guide::a", "guide::a"}, {"Menu.Title-1_", "menu.title-1_"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(PresentationAliasKey(c.name), c.key) << c.name;
	}
}

TEST(PresentationValues, ParsingAndFormatting) {
	using T = PresentationType;
	// Once a comma follows the first number, each later gap needs one too. A missing comma is
	// noticed before a missing number: "1, 2" lacks a comma, "1 2" lacks a number. One leading
	// plus sign is allowed, directly before the number. Numbers too small for a double are refused
	// as well as those beyond 1e12. A Boolean that is neither "true" nor "false" is read as a
	// number, so "True" fails as a number and "2" as a value.
	const struct {
		T type;
		std::string text;
		std::string error; // empty: parses
		std::vector<double> components;
		std::string formatted; // of the parsed value
	} cases[] = {
	    {T::Vector3, "1, 2, 3", "", {1, 2, 3}, "1 2 3"},
	    {T::Vector3, "1 2 3", "", {1, 2, 3}, "1 2 3"},
	    {T::Vector3, " 1,2 ,3 ", "", {1, 2, 3}, "1 2 3"},
	    {T::Vector3, "\t1\n2\r3\v", "", {1, 2, 3}, "1 2 3"},
	    {T::Vector3, "1, 2 3", COMMA, {}, ""},
	    {T::Vector3, "1, 2", COMMA, {}, ""},
	    {T::Vector3, "1 2", NUMBER, {}, ""},
	    {T::Vector3, "1, 2,", NUMBER, {}, ""},
	    {T::Vector3, "1,, 2, 3", NUMBER, {}, ""},
	    {T::Vector3, "1 2 3 4", TRAILING, {}, ""},
	    {T::Vector3, "1, 2, 3,", TRAILING, {}, ""},
	    {T::Vector3, "+1 +2 +3", "", {1, 2, 3}, "1 2 3"},
	    {T::Vector3, "+-1 2 3", NUMBER, {}, ""},
	    {T::Vector3, "++1 2 3", NUMBER, {}, ""},
	    {T::Vector3, "+ 1 2 3", NUMBER, {}, ""},
	    // The number reader takes "1e" as 1; the whole token must be the number.
	    {T::Vector3, "1e 2 3", NUMBER, {}, ""},
	    {T::Vector2, "0.5 -2", "", {0.5, -2}, "0.5 -2"},
	    {T::Vector4, "1 0.8 0.2 1", "", {1, 0.8, 0.2, 1}, "1 0.80000000000000004 0.20000000000000001 1"},
	    {T::Number, "1e12", "", {1e12}, "1000000000000"},
	    {T::Number, "-1e12", "", {-1e12}, "-1000000000000"},
	    {T::Number, "1.0000001e12", NUMBER, {}, ""},
	    {T::Number, "nan", NUMBER, {}, ""},
	    {T::Number, "inf", NUMBER, {}, ""},
	    {T::Number, "1e-400", NUMBER, {}, ""},
	    {T::Number, "", NUMBER, {}, ""},
	    {T::Number, " \t ", NUMBER, {}, ""},
	    {T::Number, "0x10", NUMBER, {}, ""},
	    {T::Number, "-0", "", {-0.0}, "-0"},
	    {T::Number, ".5", "", {0.5}, "0.5"},
	    {T::Boolean, "true", "", {1}, "1"},
	    {T::Boolean, " false ", "", {0}, "0"},
	    {T::Boolean, "True", NUMBER, {}, ""},
	    {T::Boolean, "1", "", {1}, "1"},
	    {T::Boolean, "-0", "", {0}, "0"},
	    {T::Boolean, "2", INVALID, {}, ""},
	    {T::String, "  spaced  ", "", {}, "  spaced  "},
	    {T::String, "", "", {}, ""},
	    {T::String, std::string(70000, 'x'), INVALID, {}, ""},
	    {static_cast<T>(6), "1", "Unknown presentation value type", {}, ""},
	};
	for (const auto &c : cases) {
		// The cut keeps the text of 70000 characters out of the trace.
		SCOPED_TRACE(c.text.substr(0, 40));
		// Both outputs start with recognisable contents. A refusal must leave the 42 in place, and
		// a success must clear the old error text.
		PresentationValue out = Make(T::Number, {42});
		std::string error = "stale";
		const bool parsed = ParsePresentationValue(c.type, c.text, out, error);
		EXPECT_EQ(parsed, c.error.empty());
		if (!parsed) {
			EXPECT_EQ(error, c.error);
			EXPECT_EQ(out.components[0], 42.0); // untouched
			continue;
		}
		EXPECT_TRUE(error.empty());
		EXPECT_EQ(out.type, c.type);
		for (size_t i = 0; i < 4; i++) {
			// Components beyond those of the type must be zero, so nothing is left of the 42 after
			// a successful parse.
			const double wanted = i < c.components.size() ? c.components[i] : 0.0;
			EXPECT_EQ(out.components[i], wanted) << i;
			// Since -0.0 equals 0.0, the sign needs a check of its own. A number keeps the sign of
			// "-0", whereas a Boolean turns it into a plain zero.
			EXPECT_EQ(std::signbit(out.components[i]), std::signbit(wanted)) << i;
		}
		if (c.type == T::String) {
			EXPECT_EQ(out.text, c.text);
		}
		EXPECT_EQ(FormatPresentationValue(out), c.formatted);
	}
	// Invalid values format as nothing.
	for (const PresentationValue &invalid :
	     {Make(T::Boolean, {0.5}), Make(T::Number, {1, 2}), Make(T::Number, {2e12}), Make(T::Vector2, {}, "x"),
	      Make(static_cast<T>(9), {})}) {
		// The five values break one rule each: a Boolean between 0 and 1, a second component on a
		// single number, a number beyond 1e12, text on a vector, and a type that does not exist.
		EXPECT_EQ(FormatPresentationValue(invalid), "");
	}
}

// A panel whose width a binding owns and whose other sides and display are its own, an animated
// opacity, a title colour and two variables.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "test.values",
  "state": {"w": {"type": "number", "initial": 30}},
  "presentationVariables": {"glow": {"type": "vector4", "initial": [1, 0.8, 0.2, 1]},
    "size": {"type": "vector2", "initial": [0.5, -2]}, "label": {"type": "string", "initial": "hi"}},
  "root": {"id": "page", "type": "group", "children": [
    {"id": "panel", "type": "group", "properties": {
      "display": {"type": "keyword", "value": "none"}, "pointer-events": {"type": "keyword", "value": "auto"},
      "left": {"type": "length", "value": 1, "unit": "dp"}, "top": {"type": "length", "value": 2, "unit": "dp"},
      "width": {"type": "length", "value": 30, "unit": "dp"}, "height": {"type": "length", "value": 40, "unit": "dp"},
      "opacity": {"type": "number", "value": 0.5}}},
    {"id": "title", "type": "text", "properties": {"color": {"type": "color", "value": [1, 0, 0, 1]}}}]},
  "bindings": [{"id": "b.width", "node": "panel", "property": "width", "value": {"state": "w"}}],
  "aliases": {"menu::visible": {"node": "panel", "property": "visible", "shown": "flex"},
    "menu::panel": {"node": "panel", "property": "rect"}, "menu::deaf": {"node": "panel", "property": "noevents"},
    "menu::fade": {"node": "panel", "property": "opacity"}, "menu::title": {"node": "title", "property": "color"},
    "menu::highlight": {"variable": "glow"}, "menu::size": {"variable": "size"}, "menu::label": {"variable": "label"}}})";

// One loaded document with the state and the motion built on its model. A write through an alias
// may land in either of the two, so the tests need both side by side.
struct View {
	Document document;
	State state;
	Motion motion;

	View() {
		std::vector<Diagnostic> diagnostics;
		// These are EXPECTs because a constructor cannot hold a fatal gtest assertion. The message
		// looks at diagnostics[0] only when there is one.
		EXPECT_TRUE(document.Load(PAGE, diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		std::string error;
		EXPECT_TRUE(state.Reset(document.SharedModel(), error)) << error;
		motion.Reset(document.SharedModel());
	}

	// An unreadable alias gives a marker instead of an empty string, which is what an invalid
	// value formats as.
	std::string Read(const std::string &alias) const {
		PresentationValue value;
		return ReadPresentationAlias(document.Model(), state, motion, alias, value) ? FormatPresentationValue(value)
		                                                                            : "(unavailable)";
	}

	bool Write(const std::string &alias, const PresentationValue &value, std::string &error) {
		return WritePresentationAlias(document.Model(), state, motion, alias, value, true, error);
	}

	// Everything a write may change, as text.
	std::string Fingerprint() const {
		// The revisions come first, so a refused write that changed a value and then put it back
		// would still show if it raised one of them.
		std::string text = std::to_string(state.revision) + "/" + std::to_string(motion.revision);
		for (const auto &[key, value] : state.properties.Read()) {
			text += " " + key.first + "." + key.second + "=" + value.Css();
		}
		for (const auto &[key, entry] : state.presentation.Read().overrides) {
			text += " over:" + key.first + "." + key.second + "=" + entry.value.Css();
		}
		for (const auto &[name, cell] : state.presentation.Read().cells) {
			text += " cell:" + name + "=" + FormatPresentationValue(cell.value);
		}
		// The values are kept in a named variable so that they outlive the iterators walking over
		// them.
		const velmor::ui::MotionValues values = motion.Values();
		for (auto at = values.begin(); at != values.end(); ++at) {
			text += " " + at.Key().first + "." + at.Key().second + "=" + at->Css();
		}
		return text;
	}
};

TEST(PresentationValues, AliasesReadTheirTargets) {
	View view;
	// The panel starts with display "none" and pointer-events "auto", so both truth values read 0.
	// The mixed-case name reaches its alias through the folded key.
	const struct {
		const char *alias;
		const char *text;
	} cases[] = {
	    {"menu::visible", "0"},       {"MENU::Deaf", "0"},
	    {"menu::panel", "1 2 30 40"}, {"menu::fade", "0.5"},
	    {"menu::title", "1 0 0 1"},   {"menu::highlight", "1 0.80000000000000004 0.20000000000000001 1"},
	    {"menu::size", "0.5 -2"},     {"menu::label", "hi"},
	    {"menu::none", "(unavailable)"}, {"gui::menu", "(unavailable)"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(view.Read(c.alias), c.text) << c.alias;
	}
}

TEST(PresentationValues, WritesLandInTheStateOrTheMotion) {
	using T = PresentationType;
	View view;
	std::string error;
	// Showing writes the alias's shown keyword, hiding writes "none"; neither touches the state.
	const State before = view.state;
	ASSERT_TRUE(view.Write("menu::visible", Make(T::Boolean, {1}), error)) << error;
	// The panel started as "none", so "flex" can only come from the alias's shown keyword.
	EXPECT_EQ(view.motion.Values().at(PropertyKey("panel", "display")).text, "flex");
	EXPECT_EQ(view.Read("menu::visible"), "1");
	EXPECT_EQ(view.state.revision, before.revision);
	ASSERT_TRUE(view.Write("menu::visible", Make(T::Boolean, {0}), error)) << error;
	EXPECT_EQ(view.motion.Values().at(PropertyKey("panel", "display")).text, "none");
	// The sense is reversed here: a true "noevents" writes "none", and false writes "auto".
	ASSERT_TRUE(view.Write("menu::deaf", Make(T::Boolean, {1}), error)) << error;
	EXPECT_EQ(view.motion.Values().at(PropertyKey("panel", "pointer-events")).text, "none");
	ASSERT_TRUE(view.Write("menu::deaf", Make(T::Boolean, {0}), error)) << error;
	EXPECT_EQ(view.motion.Values().at(PropertyKey("panel", "pointer-events")).text, "auto");

	// A rectangle splits: the bound width goes over its binding in the state, the rest to the motion.
	ASSERT_TRUE(view.Write("menu::panel", Make(T::Vector4, {5, 6, 70, 80}), error)) << error;
	// Reading puts the two halves together again: 70 comes from the state, and 5, 6 and 80 from
	// the motion.
	EXPECT_EQ(view.Read("menu::panel"), "5 6 70 80");
	EXPECT_EQ(view.state.presentation.Read().overrides.count(PropertyKey("panel", "width")), 1u);
	EXPECT_EQ(view.state.properties.Read().at(PropertyKey("panel", "width")).components[0], 70.0);
	// The width must not appear among the motion's overrides as well, so it has a single owner.
	EXPECT_EQ(view.motion.Values().overrides->count(PropertyKey("panel", "width")), 0u);
	EXPECT_EQ(view.motion.Values().overrides->at(PropertyKey("panel", "height")).components[0], 80.0);

	ASSERT_TRUE(view.Write("menu::title", Make(T::Vector4, {0, 1, 0, 0.5}), error)) << error;
	EXPECT_EQ(view.Read("menu::title"), "0 1 0 0.5");
	ASSERT_TRUE(view.Write("menu::highlight", Make(T::Vector4, {0.4, 0.4, 0.4, 1}), error)) << error;
	// An alias to a variable writes the variable's cell in the state and not a property of a node.
	EXPECT_EQ(view.state.presentation.Read().cells.at("glow").value.components[0], 0.4);
	ASSERT_TRUE(view.Write("menu::label", Make(T::String, {}, " x "), error)) << error;
	EXPECT_EQ(view.Read("menu::label"), " x ");

	// Every refusal leaves the state and the motion exactly as they were.
	const struct {
		const char *alias;
		PresentationValue value;
		std::string error;
	} refused[] = {
	    {"menu::fade", Make(T::Vector2, {1, 2}), "Invalid presentation value type/range"},
	    {"menu::fade", Make(T::Number, {2e12}), "Invalid presentation value type/range"},
	    {"menu::visible", Make(T::Boolean, {0.5}), "Invalid presentation value type/range"},
	    {"menu::highlight", Make(T::Vector3, {1, 1, 1}), "Invalid presentation value type/range"},
	    {"menu::fade", Make(T::Number, {2}), "Invalid presentation property 'panel.opacity'"},
	    {"menu::nothing", Make(T::Number, {2}), "Unknown presentation alias 'menu::nothing'"},
	    // The bound width would take 30, the motion half refuses the negative height: nothing lands.
	    {"menu::panel", Make(T::Vector4, {1, 2, 30, -5}), "Invalid presentation property 'panel.height'"},
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.alias);
		// Each row takes its own fingerprint, so a failure names the row that caused the change.
		// Clearing the error makes sure that the message comes from this very call.
		const std::string fingerprint = view.Fingerprint();
		error.clear();
		EXPECT_FALSE(view.Write(c.alias, c.value, error));
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(view.Fingerprint(), fingerprint);
	}
}

TEST(PresentationValues, TheLookupGivesWholeValuesOrVectorComponents) {
	// The view is declared before the lookup made from its parts, so it is destroyed after it.
	View view;
	const velmor::ui::PresentationLookup lookup =
	    velmor::ui::MakePresentationLookup(view.document.Model(), view.state, view.motion);
	// Component -1 asks for the whole value and fits only aliases that are not vectors. A vector
	// needs an index below its size: "menu::size" has 0 and 1, so 2 is refused, as is 0 on the
	// single number "menu::fade". The error for an unknown alias repeats the name as the caller
	// spelled it.
	const struct {
		const char *alias;
		int32_t component;
		StateValue value; // when error is empty
		std::string error;
	} cases[] = {
	    {"menu::size", 1, -2.0, ""},
	    {"menu::size", 0, 0.5, ""},
	    {"menu::size", 2, 0.0, "Invalid presentation component for 'menu::size'"},
	    {"menu::size", -1, 0.0, "Invalid presentation component for 'menu::size'"},
	    {"menu::fade", -1, 0.5, ""},
	    {"menu::fade", 0, 0.0, "Invalid presentation component for 'menu::fade'"},
	    {"menu::visible", -1, false, ""},
	    {"menu::label", -1, std::string("hi"), ""},
	    {"menu::title", 3, 1.0, ""},
	    {"Menu::Nope", -1, 0.0, "Unavailable presentation alias 'Menu::Nope'"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.alias) + " " + std::to_string(c.component));
		StateValue out;
		std::string error;
		EXPECT_EQ(lookup(c.alias, c.component, out, error), c.error.empty());
		if (c.error.empty()) {
			// The expected values carry their kind as well: a Boolean alias gives false and not
			// 0.0, and a text alias gives a string.
			EXPECT_EQ(out, c.value);
		} else {
			EXPECT_EQ(error, c.error);
		}
	}
}

// Takes the digits 0 to 9 and lower-case a to f, so 'c' gives 12.
int Nibble(char c) {
	return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The script sends its texts in hexadecimal because they may hold spaces or line breaks, which
// would upset the splitting of lines. Two digits make one byte: "6d" gives 6 * 16 + 13 = 109, the
// letter m.
std::string FromHex(std::string_view hex) {
	std::string bytes(hex.size() / 2, '\0');
	for (size_t i = 0; i < bytes.size(); i++) {
		bytes[i] = static_cast<char>(Nibble(hex[2 * i]) * 16 + Nibble(hex[2 * i + 1]));
	}
	return bytes;
}

// Python's answers for generated texts of every type and generated names, streamed from one
// process: the value's text form (which names its bits: 17 digits), the refusal, or the key.
TEST(PresentationValues, GeneratedTextsAndNamesAgreeWithTheReference) {
	// The command runs through a shell, so the path is quoted in case it holds spaces or other
	// special characters.
	const std::string command = "/usr/bin/python3 " +
	                            ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/presentation_reference.py") +
	                            " 327 200000 20000";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	// The position in this list is the number after "E" in an answer, so the order has to match
	// the script's.
	const char *const CODES[] = {"Expected a finite presentation number within +/-1e12",
	                             "Expected a comma between presentation components",
	                             "Unexpected trailing presentation value data", "Invalid presentation value"};
	size_t cases = 0, mismatches = 0;
	// getline allocates this buffer and enlarges it when needed. It is used again for each line
	// and freed once after the loop.
	char *line = nullptr;
	size_t capacity = 0;
	ssize_t length = 0;
	std::string error;
	while ((length = getline(&line, &capacity, pipe)) > 0) {
		std::string_view text(line, static_cast<size_t>(length));
		// The last line may come without a line break, so the break is only removed when present.
		if (text.back() == '\n') {
			text.remove_suffix(1);
		}
		// The answer is the rest of the line: a vector's text holds spaces.
		std::vector<std::string_view> fields;
		// A line starting with "V" holds the type, the text in hexadecimal and the answer. One
		// starting with "K" holds only the name and the key.
		const size_t count = text.substr(0, 1) == "V" ? 4 : 3;
		for (size_t at = 0; fields.size() < count;) {
			// The last field takes everything that is left, spaces included, so "=1 2 3" stays
			// whole. Two spaces in a row give an empty field, as an empty input needs. A line that
			// is too short leaves fewer fields and is reported below as unreadable.
			const size_t space = fields.size() + 1 == count ? std::string_view::npos : text.find(' ', at);
			fields.push_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
			if (space == std::string_view::npos) {
				break;
			}
			at = space + 1;
		}
		cases++;
		std::string got;
		// This view points into the line buffer and is only good until the next getline, so it is
		// compared within the same turn of the loop.
		std::string_view wanted;
		std::string input;
		if (fields.size() == 4 && fields[0] == "V") {
			input = FromHex(fields[2]);
			wanted = fields[3];
			PresentationValue value;
			// The type arrives as one digit and is cast directly, so the script's numbers have to
			// match the values of the enumeration.
			const auto type = static_cast<PresentationType>(fields[1][0] - '0');
			if (ParsePresentationValue(type, input, value, error)) {
				got = "=" + FormatPresentationValue(value);
				// A string that comes back unchanged is answered by a bare "=", so the same short
				// form is made here. A string that came back changed keeps its text and shows as a
				// mismatch.
				if (type == PresentationType::String && got == "=" + input) {
					got = "=";
				}
			} else {
				// A message that is not in the list leaves got empty, so it cannot pass for one of
				// the known refusals.
				for (int code = 0; code < 4; code++) {
					if (error == CODES[code]) {
						got = "E" + std::to_string(code);
					}
				}
			}
		} else if (fields.size() == 3 && fields[0] == "K") {
			input = FromHex(fields[1]);
			wanted = fields[2];
			// A refused name gives an empty key, which matches a line that ends right after the
			// space behind the name.
			got = PresentationAliasKey(input);
		} else {
			ADD_FAILURE() << "unreadable reference line: " << text.substr(0, 80);
			break;
		}
		// All mismatches are counted, but only the first ten are printed, with long lines cut to
		// keep the output readable.
		if (got != wanted && ++mismatches <= 10) {
			ADD_FAILURE() << text.substr(0, 200) << "\n  ours: " << got.substr(0, 200) << " (" << error << ")";
		}
	}
	std::free(line);
	// The end of the stream looks the same whether the script finished or broke off, so its exit
	// status is checked too.
	EXPECT_EQ(pclose(pipe), 0);
	// Six types with 200000 texts each and 20000 names make 1220000 lines.
	EXPECT_EQ(cases, 1220000u);
	EXPECT_EQ(mismatches, 0u);
	std::printf("presentation oracle: %zu cases, %zu disagree\n", cases, mismatches);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
