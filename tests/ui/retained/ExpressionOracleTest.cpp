// The evaluator against expression_reference.py: random well-typed trees read as an action's
// argument and evaluated over random state maps give the script's value bit for bit, or its message.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Evaluate.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::StateValue;

// Turns a [tag, value] pair into a state value. A number travels as text and is parsed by strtod,
// so its JSON value must be a string. Any tag other than "n" or "b" is read as a string.
StateValue Decode(const Json::Value &entry) {
	const std::string tag = entry[0].asString();
	if (tag == "n") {
		return std::strtod(entry[1].asCString(), nullptr);
	}
	if (tag == "b") {
		return entry[1].asBool();
	}
	return entry[1].asString();
}

// Numbers are compared by their bytes, so 0.0 and -0.0 differ although == calls them equal.
// Booleans and strings use plain equality.
bool Same(const StateValue &a, const StateValue &b) {
	if (a.index() != b.index()) {
		return false;
	}
	if (a.index() == 0) {
		const double x = std::get<double>(a);
		const double y = std::get<double>(b);
		return std::memcmp(&x, &y, sizeof x) == 0;
	}
	return a == b;
}

TEST(ExpressionOracleTest, RandomTreesAgreeWithTheReference) {
	ScopedTempDir dir("expressions");
	const std::string out = dir.Path() + "/trees.txt";
	const auto run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/expression_reference.py",
	                               {"generate", "322", "20000", out});
	ASSERT_EQ(run.status, 0) << run.out;
	// Each line holds the tree, the state map and the expected outcome, separated by tabs.
	std::ifstream lines(out);
	const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	std::string line;
	size_t total = 0;
	size_t agreed = 0;
	while (std::getline(lines, line)) {
		total++;
		const size_t first = line.find('\t');
		const size_t second = line.find('\t', first + 1);
		// Covers a missing first tab too: first is then npos, first + 1 wraps to 0, and the second
		// search finds nothing either.
		ASSERT_NE(second, std::string::npos);
		const std::string tree = line.substr(0, first);
		Json::Value map;
		Json::Value expected;
		const std::string mapText = line.substr(first + 1, second - first - 1);
		const std::string expectedText = line.substr(second + 1);
		ASSERT_TRUE(reader->parse(mapText.data(), mapText.data() + mapText.size(), &map, nullptr));
		ASSERT_TRUE(reader->parse(expectedText.data(), expectedText.data() + expectedText.size(), &expected, nullptr));
		// The tree is spliced in as raw JSON. The initial values here play no part in the result,
		// because the evaluation below reads the decoded map.
		const std::string page =
		    R"({"format": "retained-ui", "version": 1, "id": "oracle", "state": {
		      "n0": {"type": "number", "initial": 0}, "n1": {"type": "number", "initial": 0},
		      "n2": {"type": "number", "initial": 0}, "n3": {"type": "number", "initial": 0},
		      "b0": {"type": "boolean", "initial": false}, "b1": {"type": "boolean", "initial": false},
		      "s0": {"type": "string", "initial": ""}, "s1": {"type": "string", "initial": ""}},
		      "root": {"id": "page", "type": "group"},
		      "actions": {"go": {"operation": "go", "arguments": {"x": )" +
		    tree + "}}}}";
		Document document;
		std::vector<Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(page, diagnostics)) << tree << "\n" << diagnostics[0].path << ": "
		                                               << diagnostics[0].message;
		std::map<std::string, StateValue> values;
		for (const std::string &name : map.getMemberNames()) {
			values[name] = Decode(map[name]);
		}
		StateValue result = std::string("untouched");
		std::string error;
		const bool ok = velmor::ui::EvaluateStateExpression(document.Model().actions.at("go").arguments.at("x"), values,
		                                                    result, error, {}, nullptr);
		bool same = false;
		// A success is ["ok", tag, value], and the last two are repacked so that Decode can read
		// them. Otherwise entry 1 is the message, which must match exactly.
		if (expected[0].asString() == "ok") {
			Json::Value encoded(Json::arrayValue);
			encoded.append(expected[1]);
			encoded.append(expected[2]);
			same = ok && Same(result, Decode(encoded));
		} else {
			same = !ok && error == expected[1].asString();
		}
		if (same) {
			agreed++;
		} else {
			// Not fatal, so one run lists each disagreement with the data needed to repeat it.
			ADD_FAILURE() << tree << "\nstate " << mapText << "\nexpected " << expectedText << "\ngot "
			              << (ok ? "a value" : error);
		}
	}
	std::printf("%zu of %zu random trees agree with expression_reference.py\n", agreed, total);
	// Without this check an empty output file would pass, with 0 of 0 trees agreeing.
	EXPECT_EQ(total, 20000u);
	EXPECT_EQ(agreed, total);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
