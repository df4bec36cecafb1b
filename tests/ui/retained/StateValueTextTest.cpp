// State value text from outside a document: the member limit, the type test before the name test,
// the number and string bounds, where each refusal points, and a refused text leaving the caller's
// values as they were. Python's strict json reader is the oracle for generated texts.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/StateValueText.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::ParseStateValues;
using velmor::ui::StateValue;
using velmor::ui::StateValues;

const char *const COUNT = "Expected at most 4096 state values";
const char *const TYPE = "State values must be numbers, booleans or strings";
const char *const INVALID = "Invalid state ID/type/value";

// The names k0, k1 and so on are all distinct, so the member count is the sole thing that can get
// such a text refused. Members(2) gives {"k0": 0, "k1": 1} and Members(0) gives {}.
std::string Members(int count) {
	std::string text = "{";
	for (int i = 0; i < count; i++) {
		text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": " + std::to_string(i);
	}
	return text + "}";
}

// Not empty on purpose: a success must drop this member and a refusal must keep it, so both
// outcomes can be told from a parse that did nothing.
const StateValues OLD = {{"old", StateValue(true)}};

TEST(StateValueText, AcceptsAndReplacesWholeContent) {
	StateValues values = OLD;
	// Starts with one stale diagnostic, so the check below proves that a successful parse clears
	// the list.
	std::vector<Diagnostic> diagnostics = {Diagnostic()};
	ASSERT_TRUE(ParseStateValues("{}", values, diagnostics));
	EXPECT_TRUE(values.empty());
	EXPECT_TRUE(diagnostics.empty());

	ASSERT_TRUE(ParseStateValues(R"( // from the journal
	  {"z": "x", "ui.volume": 1e12, "a": true, "n": -3, "s": "\u00e9\ud83d\ude00"})",
	                             values, diagnostics));
	const StateValues expected = {{"a", StateValue(true)},
	                              {"n", StateValue(-3.0)},
	                              {"s", StateValue(std::string("\xc3\xa9\xf0\x9f\x98\x80"))},
	                              {"ui.volume", StateValue(1e12)},
	                              {"z", StateValue(std::string("x"))}};
	EXPECT_EQ(values, expected);

	// Exactly at the member limit; the next test refuses 4097. The string of 65536 bytes below is
	// paired with one of 65537 in the same way.
	ASSERT_TRUE(ParseStateValues(Members(4096), values, diagnostics));
	EXPECT_EQ(values.size(), 4096u);
	ASSERT_TRUE(ParseStateValues("{\"s\": \"" + std::string(65536, 'x') + "\"}", values, diagnostics));
	EXPECT_EQ(std::get<std::string>(values.at("s")).size(), 65536u);
}

TEST(StateValueText, RefusesWithOneLocatedDiagnostic) {
	struct Case {
		std::string text;
		std::string message; // empty: the reader's own message
		// A JSON pointer to the offending member, where "~" in a name is written ~0 and "/" is
		// written ~1, so "a/b" gives /a~1b. It is empty for the document itself and for the
		// reader's own errors.
		std::string path;
		// Zero-based bytes from the start of the text. With a path it marks the value, not the
		// name: in {"a": 1000000000001} the brace is 0, the name fills 1 to 3, and the number
		// begins at 6.
		uint64_t offset;
	};
	const std::string longString = "{\"s\": \"" + std::string(65537, 'x') + "\"}";
	// In the row with both "b": {} and "a": 1e13, the refusal names /a although b comes first in
	// the text and has a wrong type, so the order of members in the text does not decide which one
	// is reported. The repeated name is located at its second key, offset 9.
	const Case cases[] = {
	    {Members(4097), COUNT, "", 0},
	    {"[]", COUNT, "", 0},
	    {" \"text\"", COUNT, "", 0},
	    {"12", COUNT, "", 0},
	    {R"({"a": 1000000000001})", INVALID, "/a", 6},
	    {"{\"a\":\n  1e13}", INVALID, "/a", 8},
	    {R"({"a/b": 1})", INVALID, "/a~1b", 8},
	    {R"({"~x": 1})", INVALID, "/~0x", 7},
	    {"{\"b\": 1, \"" + std::string(129, 'n') + "\": 2}", INVALID, "/" + std::string(129, 'n'), 142},
	    {longString, INVALID, "/s", 6},
	    {R"({"a": null})", TYPE, "/a", 6},
	    // The type is tested before the name.
	    {R"({"a b": [1]})", TYPE, "/a b", 8},
	    {R"({"b": {}, "a": 1e13})", INVALID, "/a", 15},
	    {R"({"a": "\u0000"})", INVALID, "/a", 6},
	    {R"({"a": 1,})", "", "", 8},
	    {R"({"a": 1, "a": 2})", "", "", 9},
	    {"{\"a\": \"x\ty\"}", "", "", 8},
	    {R"({"a": 1e400})", "", "", 6},
	    {"{\"a\": \"\xff\"}", "", "", 7},
	    {"", "", "", 0},
	};
	for (const Case &c : cases) {
		// Fresh for each case, so that one case's damage cannot hide in the next.
		StateValues values = OLD;
		std::vector<Diagnostic> diagnostics;
		EXPECT_FALSE(ParseStateValues(c.text, values, diagnostics)) << c.text.substr(0, 80);
		EXPECT_EQ(values, OLD);
		ASSERT_EQ(diagnostics.size(), 1u) << c.text.substr(0, 80);
		const Diagnostic &d = diagnostics[0];
		// The reader's wording is not pinned here; such a message must only differ from the three
		// fixed ones, which shows the refusal came from reading the text rather than from a later
		// check.
		if (!c.message.empty()) {
			EXPECT_EQ(d.message, c.message) << c.text.substr(0, 80);
		} else {
			EXPECT_NE(d.message, COUNT);
			EXPECT_NE(d.message, TYPE);
			EXPECT_NE(d.message, INVALID);
		}
		EXPECT_EQ(d.path, c.path) << c.text.substr(0, 80);
		EXPECT_EQ(d.offset, c.offset) << c.text.substr(0, 80) << ": " << d.message;
	}
	// Line and column of the value.
	StateValues values;
	std::vector<Diagnostic> diagnostics;
	ASSERT_FALSE(ParseStateValues("{\"a\":\n  1e13}", values, diagnostics));
	EXPECT_EQ(diagnostics[0].line, 2u);
	EXPECT_EQ(diagnostics[0].column, 3u);
	// What the reader makes of a number past the double range (it does not read it as infinite).
	ASSERT_FALSE(ParseStateValues(R"({"a": 1e400})", values, diagnostics));
	EXPECT_EQ(diagnostics[0].message, "'1e400' is not a number.");
}

// Turns pairs of hex digits into bytes, so "7b7d" becomes {}. A lone "-" stands for the empty
// text, and an odd last digit is ignored.
std::string Unhex(const std::string &hex) {
	std::string bytes;
	for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
		bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return bytes;
}

// Exact, and the same text for the same double whichever side read it.
std::string NumberWord(double x) {
	char text[64];
	// %a writes the double in hexadecimal without rounding, so equal words mean equal numbers.
	std::snprintf(text, sizeof(text), "n:%a", x);
	return text;
}

// Our verdict in the oracle's words.
std::string Verdict(const std::string &text) {
	StateValues values = OLD;
	std::vector<Diagnostic> diagnostics;
	const bool ok = ParseStateValues(text, values, diagnostics);
	if (!ok) {
		// Checked before diagnostics[0] is read, which would be undefined on an empty list. A
		// refusal that changed the values also ends here.
		if (diagnostics.size() != 1 || !(values == OLD)) {
			return "broken refusal";
		}
		const Diagnostic &d = diagnostics[0];
		// Paths and names go out as hex because verdicts are split at spaces: "/a b" becomes the
		// single word 2f612062.
		std::string hex;
		char pair[3];
		for (const char c : d.path) {
			// Without the cast, a byte such as c3 in a signed char would widen to ffffffc3, and
			// the three-character buffer would keep just "ff".
			std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(c));
			hex += pair;
		}
		if (d.message == COUNT && d.path.empty() && d.offset == 0) {
			return "count";
		}
		if (d.message == TYPE) {
			return "type " + hex;
		}
		if (d.message == INVALID) {
			return "invalid " + hex;
		}
		return d.path.empty() ? "parse" : "parse at " + hex;
	}
	std::string out = "ok";
	char pair[3];
	// Members are written in the container's order, so the oracle's line has to list them in that
	// order too. {"a": true} gives "ok 61 b:1", and an empty document gives a bare "ok".
	for (const auto &[name, value] : values) {
		out += " ";
		for (const char c : name) {
			std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(c));
			out += pair;
		}
		if (const bool *b = std::get_if<bool>(&value)) {
			out += *b ? " b:1" : " b:0";
		} else if (const double *x = std::get_if<double>(&value)) {
			out += " " + NumberWord(*x);
		} else {
			out += " s:";
			for (const char c : std::get<std::string>(value)) {
				std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(c));
				out += pair;
			}
		}
	}
	return out;
}

// Python writes numbers as float.hex; the C library reads them back exactly.
std::string ExpectedVerdict(const std::string &verdict) {
	// Splits at whitespace and rejoins with single spaces, rewriting only the number words.
	// Python's n:0x1.8000000000000p+1 and the C library's n:0x1.8p+1 are both 3 but differ as
	// text, so each number is parsed and printed again by NumberWord. Names are hex and strings
	// begin with "s:", so neither can be taken for a number.
	std::istringstream words(verdict);
	std::string word;
	std::string out;
	while (words >> word) {
		if (word.rfind("n:", 0) == 0) {
			word = NumberWord(std::strtod(word.c_str() + 2, nullptr));
		}
		out += (out.empty() ? "" : " ") + word;
	}
	return out;
}

TEST(StateValueText, AgreesWithPythonsStrictReader) {
	const CommandResult run =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/state_values_reference.py");
	ASSERT_EQ(run.status, 0);
	std::istringstream lines(run.out);
	std::string line;
	int cases = 0;
	int agreed = 0;
	int accepted = 0;
	while (std::getline(lines, line)) {
		// Only the first space separates the hex text from the verdict, which may contain spaces
		// itself.
		const size_t space = line.find(' ');
		ASSERT_NE(space, std::string::npos);
		const std::string text = Unhex(line.substr(0, space));
		const std::string expected = ExpectedVerdict(line.substr(space + 1));
		const std::string got = Verdict(text);
		cases++;
		// rfind with position 0 tests the prefix alone; the comparison adds 1 or 0.
		accepted += got.rfind("ok", 0) == 0;
		if (got == expected) {
			// The difference already includes this mismatch, so the first ten are printed in full
			// and later ones show up only in the totals.
			agreed++;
		} else if (cases - agreed <= 10) {
			ADD_FAILURE() << text.substr(0, 200) << "\n  ours:   " << got.substr(0, 200)
			              << "\n  Python: " << expected.substr(0, 200);
		}
	}
	std::printf("state value texts agreeing with Python: %d of %d (%d accepted)\n", agreed, cases, accepted);
	EXPECT_EQ(agreed, cases);
	// Guards against a script that stops early yet exits with 0. The next check keeps the
	// agreement from resting almost wholly on refusals.
	EXPECT_EQ(cases, 50000);
	EXPECT_GT(accepted, 5000);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
