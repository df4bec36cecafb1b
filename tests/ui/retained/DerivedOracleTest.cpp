// Readbacks and derived presentation variables against derived_reference.py: random documents of
// every control role over expression_reference.py's random trees, reset, written and changed, give
// the script's readbacks and cells bit for bit, or its message.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::ChoiceOption;
using velmor::ui::ChoiceSpec;
using velmor::ui::Control;
using velmor::ui::ControlRole;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::Node;
using velmor::ui::NumberSpec;
using velmor::ui::PresentationType;
using velmor::ui::PresentationValue;
using velmor::ui::ScrollSpec;
using velmor::ui::SliderSpec;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::ToggleSpec;

// Python's float.hex.
std::string Hex(double x) {
	// Copies the bytes to reach the bit pattern, since reading a double through an integer pointer
	// would be undefined behaviour.
	uint64_t bits = 0;
	std::memcpy(&bits, &x, sizeof bits);
	const std::string sign = bits >> 63 ? "-" : "";
	const unsigned exponent = static_cast<unsigned>((bits >> 52) & 0x7ff);
	const uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
	// Zero has a short form of its own, and the sign bit is taken apart first, so -0.0 gives
	// "-0x0.0p+0" and stays distinct from 0.0.
	if (exponent == 0 && mantissa == 0) {
		return sign + "0x0.0p+0";
	}
	char text[64];
	// Subnormal numbers have no implied leading one and share the exponent -1022. The 52 mantissa
	// bits fill exactly 13 hex digits, so the smallest one prints as "0x0.0000000000001p-1022".
	if (exponent == 0) {
		std::snprintf(text, sizeof text, "0x0.%013" PRIx64 "p-1022", mantissa);
	} else {
		// The stored exponent is biased by 1023. For 2.5, which is 1.25 * 2, it is 1024, so the
		// text is "0x1.4000000000000p+1".
		std::snprintf(text, sizeof text, "0x1.%013" PRIx64 "p%+d", mantissa, static_cast<int>(exponent) - 1023);
	}
	return sign + text;
}

// Reads a [tag, value] pair. A number travels as text that strtod also accepts in hex form, so no
// bit is lost on the way; a tag other than "n" or "b" is read as a string.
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

// The reverse of Decode. Numbers go out through Hex, so two values compare equal as text only when
// their bits agree, which tells 0.0 from -0.0.
Json::Value Encode(const StateValue &value) {
	Json::Value out(Json::arrayValue);
	if (const double *number = std::get_if<double>(&value)) {
		out.append("n");
		out.append(Hex(*number));
	} else if (const bool *flag = std::get_if<bool>(&value)) {
		out.append("b");
		out.append(*flag);
	} else {
		out.append("s");
		out.append(std::get<std::string>(value));
	}
	return out;
}

// The type arrives as the enum's number and is cast without a range check; the four components are
// number texts like those Decode reads.
PresentationValue DecodeCell(const Json::Value &value) {
	PresentationValue out;
	out.type = static_cast<PresentationType>(value["type"].asUInt());
	for (Json::ArrayIndex i = 0; i < 4; i++) {
		out.components[i] = std::strtod(value["data"][i].asCString(), nullptr);
	}
	out.text = value["text"].asString();
	return out;
}

// The state's readbacks and cells in the script's form, written out so that both compare as text.
std::string Outcome(const State &state) {
	Json::Value out(Json::objectValue);
	// Assigning an object value up front makes a state without readbacks print as {} and not as
	// null. The cells below and the arrays inside each entry are prepared the same way.
	Json::Value &readbacks = out["readbacks"] = Json::Value(Json::objectValue);
	for (const auto &[id, readback] : state.readbacks.Read()) {
		Json::Value &r = readbacks[id];
		r["value"] = Encode(readback.value);
		r["mixed"] = readback.mixed;
		r["available"] = Json::Value(Json::arrayValue);
		for (const bool offered : readback.optionAvailable) {
			r["available"].append(offered);
		}
		r["labels"] = Json::Value(Json::arrayValue);
		for (const std::string &label : readback.optionLabels) {
			r["labels"].append(label);
		}
		// A missing count or context becomes JSON null, which keeps it apart from a count of 0 or
		// an empty context string.
		r["count"] = readback.optionCount ? Json::Value(Json::UInt64(*readback.optionCount)) : Json::Value();
		r["context"] = readback.context ? Json::Value(*readback.context) : Json::Value();
	}
	Json::Value &cells = out["cells"] = Json::Value(Json::objectValue);
	for (const auto &[name, cell] : state.presentation.Read().cells) {
		Json::Value &c = cells[name];
		c["type"] = static_cast<uint32_t>(cell.value.type);
		c["data"] = Json::Value(Json::arrayValue);
		for (const double component : cell.value.components) {
			c["data"].append(Hex(component));
		}
		c["text"] = cell.value.text;
		c["override"] = cell.overrideExpression;
		c["transient"] = cell.transient;
	}
	// Json::Value keeps object members sorted by name, so the text does not depend on the order of
	// insertion. Agrees writes the expected side with the same default writer settings.
	return Json::writeString(Json::StreamWriterBuilder(), out);
}

// The trees compiled by the document reader, each as an action's argument, and the declared states.
DocumentModel Model(const Json::Value &doc) {
	std::string page = R"({"format": "retained-ui", "version": 1, "id": "derived", "state": {)";
	const char *const TYPES[] = {"number", "boolean", "string"};
	bool first = true;
	for (const std::string &name : doc["state"].getMemberNames()) {
		// The index of the alternative held (number, boolean, string) picks both the type name and
		// the placeholder initial value, so the two arrays must keep the variant's order.
		const StateValue value = Decode(doc["state"][name]);
		const char *const INITIAL[] = {"0", "false", "\"\""};
		page += std::string(first ? "" : ",") + "\"" + name + "\": {\"type\": \"" + TYPES[value.index()] +
		        "\", \"initial\": " + INITIAL[value.index()] + "}";
		first = false;
	}
	page += R"(}, "root": {"id": "page", "type": "group"}, "actions": {)";
	const Json::Value &trees = doc["trees"];
	// Tree i becomes argument "x" of action "t<i>". That name is how the compiled expression is
	// found again once the page is loaded.
	for (Json::ArrayIndex i = 0; i < trees.size(); i++) {
		page += std::string(i == 0 ? "" : ",") + "\"t" + std::to_string(i) +
		        "\": {\"operation\": \"go\", \"arguments\": {\"x\": " + trees[i].asString() + "}}";
	}
	page += "}}";
	Document document;
	std::vector<Diagnostic> diagnostics;
	EXPECT_TRUE(document.Load(page, diagnostics)) << page << "\n"
	                                              << (diagnostics.empty() ? "" : diagnostics[0].message);
	DocumentModel model = document.Model();
	for (const std::string &name : doc["state"].getMemberNames()) {
		// Replaces the placeholder with the real initial value directly in the model, so a number
		// keeps the exact bits that Decode read instead of passing through the page's text.
		model.state[name].initial = Decode(doc["state"][name]);
	}
	// Kept in the order of the script's trees, because controls, options and variables refer to a
	// tree by its index.
	std::vector<Expression> compiled;
	for (Json::ArrayIndex i = 0; i < trees.size(); i++) {
		compiled.push_back(model.actions.at("t" + std::to_string(i)).arguments.at("x"));
	}
	// A null index means the control has no such expression; an index past the end throws from
	// at().
	const auto tree = [&](const Json::Value &index) -> std::optional<Expression> {
		return index.isNull() ? std::nullopt : std::optional<Expression>(compiled.at(index.asUInt()));
	};
	const std::map<std::string, ControlRole> roles = {
	    {"button", ControlRole::Button}, {"toggle", ControlRole::Toggle},   {"slider", ControlRole::Slider},
	    {"number", ControlRole::Number}, {"choice", ControlRole::Choice}, {"scrollbar", ControlRole::Scrollbar}};
	for (const Json::Value &c : doc["controls"]) {
		Control control;
		control.role = roles.at(c["role"].asString());
		control.value = tree(c["value"]);
		control.context = tree(c["context"]);
		// The spec is chosen apart from the role, so a document may pair a role with another
		// role's spec. A name matching no branch leaves the control's default spec.
		const std::string spec = c["spec"].asString();
		if (spec == "toggle") {
			control.spec = ToggleSpec{tree(c["mixed"]), "check", ""};
		} else if (spec == "slider") {
			control.spec = SliderSpec{};
		} else if (spec == "number") {
			NumberSpec number;
			number.textField = c["textField"].asBool();
			control.spec = number;
		} else if (spec == "choice") {
			ChoiceSpec choice;
			choice.optionCount = tree(c["count"]);
			for (const Json::Value &o : c["options"]) {
				ChoiceOption option;
				option.value = Decode(o["value"]);
				option.enabled = compiled.at(o["enabled"].asUInt());
				option.labelState = o["labelState"].asString();
				choice.options.push_back(std::move(option));
			}
			control.spec = std::move(choice);
		} else if (spec == "scrollbar") {
			control.spec = ScrollSpec{};
		}
		Node node;
		node.id = c["id"].asString();
		node.type = "group";
		node.control = std::move(control);
		model.root.children.push_back(std::move(node));
	}
	for (const std::string &name : doc["variables"].getMemberNames()) {
		const Json::Value &v = doc["variables"][name];
		velmor::ui::PresentationVariable &variable = model.presentationVariables[name];
		variable.initial = DecodeCell(v["initial"]);
		// A variable may list several expressions, kept in order. An empty list leaves it with its
		// initial value only.
		for (const Json::Value &index : v["value"]) {
			variable.value.push_back(compiled.at(index.asUInt()));
		}
	}
	// Has to come after the controls are appended, since the nodes added here were not in the tree
	// when the page was loaded.
	model.IndexNodes();
	return model;
}

// The engine's outcome of one step against the script's.
bool Agrees(bool ok, const std::string &error, const State &state, const Json::Value &expected, std::string &got) {
	// The expected entry is ["fail", message] or a tag with the outcome. A refusal counts as
	// agreement only when the whole message matches, and "got" is filled on every path for the
	// failure report.
	if (expected[0].asString() == "fail") {
		got = ok ? "success" : error;
		return !ok && error == expected[1].asString();
	}
	got = ok ? Outcome(state) : error;
	return ok && got == Json::writeString(Json::StreamWriterBuilder(), expected[1]);
}

// Each line of the script's output is one document. It is reset, and if that succeeds its
// variables are written and one change is applied; both the reset and the change are held against
// the script's answers.
TEST(DerivedOracleTest, RandomDocumentsAgreeWithTheReference) {
	ScopedTempDir dir("derived");
	const std::string out = dir.Path() + "/documents.txt";
	const auto run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/derived_reference.py",
	                               {"generate", "329", "2000", out});
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream lines(out);
	const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	std::string line;
	size_t total = 0, agreed = 0, reset = 0, changed = 0;
	while (std::getline(lines, line)) {
		total++;
		Json::Value doc;
		ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &doc, nullptr));
		const DocumentModel model = Model(doc);
		State state;
		std::string error, got;
		// "error" and "state" are passed by reference, so Agrees sees them as Reset left them,
		// although Reset is called in the same argument list.
		bool same = Agrees(state.Reset(model, error), error, state, doc["reset"], got);
		// A refusal that matches the script ends the document here: it counts as agreed but not as
		// reset.
		if (same && doc["reset"][0].asString() == "ok") {
			reset++;
			for (const Json::Value &write : doc["writes"]) {
				// The script gives no expected outcome for single writes, so each must succeed;
				// their effect shows in the outcome after the change.
				ASSERT_TRUE(state.WritePresentationVariable(write["name"].asString(), DecodeCell(write["value"]),
				                                            write["override"].asBool(), error))
				    << error;
			}
			StateValues change;
			for (const std::string &name : doc["change"].getMemberNames()) {
				change[name] = Decode(doc["change"][name]);
			}
			// Taken after the writes, so that a refused change can be shown to leave the revision
			// as it was.
			const uint64_t revision = state.revision;
			const bool ok = state.Set(change, error, false);
			same = Agrees(ok, error, state, doc["set"], got) && (ok || state.revision == revision);
			// Adds 1 only for a change that was both accepted and matched by the script.
			changed += same && ok;
		}
		if (same) {
			agreed++;
		} else {
			// Records the failure without leaving the loop, so the totals below still cover every
			// line.
			ADD_FAILURE() << line << "\ngot " << got;
		}
	}
	std::printf("derived oracle: %zu of %zu documents agree with derived_reference.py (%zu reset, %zu changed)\n",
	            agreed, total, reset, changed);
	// Without the fixed total, an empty or short output file would pass, since agreed would still
	// equal total.
	EXPECT_EQ(total, 2000u);
	EXPECT_EQ(agreed, total);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
