// A view's state over bound properties: change detection, ownership, failures that leave it as it
// was, presentation overrides, the change list, and random write sequences over generated
// documents against a fresh full evaluation and against state_reference.py.

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/Presentation.h"
#include "ui/retained/state/State.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::BoundProperties;
using velmor::ui::ControlReadbacks;
using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::EnabledFlags;
using velmor::ui::PropertyKey;
using velmor::ui::PropertyOverrides;
using velmor::ui::State;
using velmor::ui::StatePresentationSnapshot;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::Value;
using velmor::ui::ValueType;

// "n" with a width of 100 / z and a margin of 2 * a, "a" and "z" numbers, "cv" from a CVar.
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "state",
  "state": {"a": {"type": "number", "initial": 1}, "z": {"type": "number", "initial": 4},
            "cv": {"type": "number", "initial": 0, "cvar": "ui_testLevel"}},
  "root": {"id": "r", "type": "group", "children": [
    {"id": "n", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"},
      "margin-left": {"type": "length", "value": 0, "unit": "dp"}}}]},
  "bindings": [
    {"id": "b", "node": "n", "property": "width", "value": {"op": "/", "args": [100, {"state": "z"}]}},
    {"id": "m", "node": "n", "property": "margin-left", "value": {"op": "*", "args": [2, {"state": "a"}]}}]})";

// Parses the document and evaluates its initial state in one step, so a test starts from a State
// that has been through Reset. The checks are EXPECT rather than ASSERT because a gtest fatal
// assertion returns from the function, which a constructor does not allow. After a failed Load the
// constructor therefore goes on to Reset and reports both.
struct Loaded {
	Document document;
	State state;

	explicit Loaded(const std::string &text) {
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(text, diagnostics))
		    << (diagnostics.empty() ? "" : diagnostics[0].path + ": " + diagnostics[0].message);
		std::string error;
		EXPECT_TRUE(state.Reset(document.SharedModel(), error)) << error;
	}
};

// Reads the evaluated result, not the document's own value of 10. The lookup uses at(), so a
// property missing from the map throws instead of reading as zero.
double Width(const State &state, const char *property = "width") {
	return state.properties.Read().at(PropertyKey("n", property)).components[0];
}

Value Dp(double x) {
	Value value;
	value.kind = ValueType::Length;
	value.components[0] = x;
	value.unit = "dp";
	return value;
}

// Overrides are compared by key, value and hold flag; cells are compared by number only.
bool SamePresentation(const StatePresentationSnapshot &a, const StatePresentationSnapshot &b) {
	if (a.cells.size() != b.cells.size() || a.overrides.size() != b.overrides.size()) {
		return false;
	}
	// The walk tests only the first iterator against its end. The size check above is what keeps
	// the second from running past its own.
	for (auto i = a.overrides.begin(), j = b.overrides.begin(); i != a.overrides.end(); ++i, ++j) {
		if (i->first != j->first || !(i->second.value == j->second.value) ||
		    i->second.overrideExpression != j->second.overrideExpression) {
			return false;
		}
	}
	return true;
}

// Everything a failed call must leave as it was.
void ExpectUnchanged(const State &now, const State &before) {
	EXPECT_EQ(now.values.Read().size(), before.values.Read().size());
	// Equal sizes together with every earlier name being found mean that the two maps hold the
	// same names. A name that has gone missing makes at() throw.
	for (const auto &[name, value] : before.values.Read()) {
		EXPECT_TRUE(velmor::ui::SameStateValue(now.values.Read().at(name), value)) << name;
	}
	EXPECT_EQ(now.properties.Read(), before.properties.Read());
	EXPECT_EQ(now.enabled.Read(), before.enabled.Read());
	EXPECT_TRUE(SamePresentation(now.presentation.Read(), before.presentation.Read()));
	// The revision and the pending flags are part of the contract too: a refused call must not
	// make a reader of the state think that there is something new to pick up.
	EXPECT_EQ(now.revision, before.revision);
	EXPECT_EQ(now.pendingFullEvaluation, before.pendingFullEvaluation);
	EXPECT_EQ(now.allPropertiesChanged, before.allPropertiesChanged);
	EXPECT_EQ(now.changedProperties, before.changedProperties);
}

TEST(RetainedStateBindings, ChangeDetectionOwnershipAndFailures) {
	Loaded page(PAGE);
	State &state = page.state;
	// Reset counts as the first revision. The values follow from the initial state: 100 / 4 = 25
	// for the width and 2 * 1 = 2 for the margin.
	EXPECT_EQ(state.revision, 1u);
	EXPECT_EQ(Width(state), 25.0);
	EXPECT_EQ(Width(state, "margin-left"), 2.0);
	std::string error;

	// -0 over 0 is no change; the stored 0 stays.
	ASSERT_TRUE(state.Set({{"cv", -0.0}}, error, true)) << error;
	EXPECT_EQ(state.revision, 1u);
	// -0.0 compares equal to 0.0, so only the sign bit shows which of the two is stored.
	EXPECT_FALSE(std::signbit(std::get<double>(state.values.Read().at("cv"))));
	EXPECT_FALSE(state.WouldChange({{"cv", -0.0}}, true));
	// An empty write makes no revision while no full evaluation is pending. With one pending the
	// same call does evaluate, as the test of transient overrides shows.
	ASSERT_TRUE(state.Set({}, error, false));
	EXPECT_EQ(state.revision, 1u);

	// A wrong owner fails the whole call, valid entries included.
	State before = state;
	// The last argument says which side is writing. "cv" is bound to a CVar, so a write with false
	// may not touch it, and "a", which would be accepted alone, is dropped with it.
	EXPECT_FALSE(state.Set({{"a", 3.0}, {"cv", 1.0}}, error, false));
	EXPECT_EQ(error, "State source ownership mismatch for 'cv'");
	ExpectUnchanged(state, before);

	// A zero divisor fails in the binding, and nothing changes.
	EXPECT_FALSE(state.Set({{"a", 5.0}, {"z", 0.0}}, error, false));
	EXPECT_EQ(error, "Binding 'b' (n.width): Division or remainder by zero");
	ExpectUnchanged(state, before);
	// WouldChange answers whether the values differ, not whether Set would succeed: z going from 4
	// to 0 is a change although Set has just refused it.
	EXPECT_TRUE(state.WouldChange({{"z", 0.0}}, false));

	// A result out of range fails the same way: widths are never negative.
	EXPECT_FALSE(state.Set({{"z", -1.0}}, error, false));
	EXPECT_EQ(error, "Binding 'b' (n.width): Result violates the target property's type or range");
	ExpectUnchanged(state, before);

	// Only the binding that reads the change is evaluated, and only it is listed.
	std::vector<PropertyKey> changed;
	// A false return stands for "everything changed" and leaves no list to go by. Taking it also
	// clears that state, so the second call returns true with an empty list.
	EXPECT_FALSE(state.TakeChangedProperties(changed)); // after Reset: everything
	EXPECT_TRUE(state.TakeChangedProperties(changed));
	EXPECT_TRUE(changed.empty());
	ASSERT_TRUE(state.Set({{"z", 5.0}}, error, false)) << error;
	// Still only the second revision: none of the refused calls above used up a number. The width
	// is now 100 / 5 = 20.
	EXPECT_EQ(state.revision, 2u);
	EXPECT_EQ(Width(state), 20.0);
	EXPECT_TRUE(state.TakeChangedProperties(changed));
	EXPECT_EQ(changed, (std::vector<PropertyKey>{{"n", "width"}}));

	// More changes than bindings: the next call says everything changed.
	for (const double z : {1.0, 2.0, 4.0}) {
		ASSERT_TRUE(state.Set({{"z", z}}, error, false)) << error;
	}
	changed.clear();
	EXPECT_FALSE(state.TakeChangedProperties(changed));
	EXPECT_TRUE(changed.empty());
}

TEST(RetainedStateBindings, OverridesHoldOrLastUntilTheNextFullEvaluation) {
	Loaded page(PAGE);
	State &state = page.state;
	std::string error;
	const PropertyKey width("n", "width");

	// Nothing written: no new revision.
	ASSERT_TRUE(state.OverrideProperties({}, true, error));
	EXPECT_EQ(state.revision, 1u);
	// The first override of a view is a change the runtime must see.
	ASSERT_TRUE(state.OverrideProperties({{width, Dp(7.0)}}, true, error)) << error;
	EXPECT_EQ(state.revision, 2u);
	EXPECT_EQ(Width(state), 7.0);
	EXPECT_FALSE(state.pendingFullEvaluation);
	// The binding would now give 100 / 10 = 10, but the held 7 stays in front of it.
	ASSERT_TRUE(state.Set({{"z", 10.0}}, error, false)) << error;
	EXPECT_EQ(Width(state), 7.0);
	// A holding override stays holding, whatever a later write asks.
	ASSERT_TRUE(state.OverrideProperties({{width, Dp(8.0)}}, false, error)) << error;
	EXPECT_FALSE(state.pendingFullEvaluation);
	EXPECT_TRUE(state.presentation.Read().overrides.at(width).overrideExpression);

	// A transient override lasts until the next Set, which evaluates everything.
	Loaded other(PAGE);
	State &transient = other.state;
	ASSERT_TRUE(transient.OverrideProperties({{width, Dp(7.0)}}, false, error)) << error;
	EXPECT_TRUE(transient.pendingFullEvaluation);
	EXPECT_EQ(Width(transient), 7.0);
	// Nothing is written here, yet the answer is true, because the pending full evaluation would
	// replace the overridden width.
	EXPECT_TRUE(transient.WouldChange({}, false));
	const uint64_t revision = transient.revision;
	ASSERT_TRUE(transient.Set({}, error, false)) << error;
	EXPECT_EQ(transient.revision, revision + 1);
	// z was never written on this page, so the binding returns to 100 / 4 = 25 once the override
	// is gone.
	EXPECT_EQ(Width(transient), 25.0);
	EXPECT_TRUE(transient.presentation.Read().overrides.empty());
	EXPECT_FALSE(transient.pendingFullEvaluation);

	// Refused writes: an unbound property, another unit, a value out of range.
	const struct {
		PropertyKey key;
		Value value;
	} refused[] = {{{"n", "height"}, Dp(1.0)}, {{"r", "width"}, Dp(1.0)}, {width, Value()}, {width, Dp(-1.0)}};
	Value px = Dp(1.0);
	px.unit = "px";
	for (const auto &row : refused) {
		const State before = transient;
		// Each refused entry travels with a margin of 3 that is valid on its own, so the check
		// below also proves that no part of a mixed write is applied. The error names the refused
		// entry, not its neighbour.
		EXPECT_FALSE(transient.OverrideProperties({{{"n", "margin-left"}, Dp(3.0)}, {row.key, row.value}}, true, error));
		EXPECT_EQ(error, "Invalid bound presentation property '" + row.key.first + "." + row.key.second + "'");
		ExpectUnchanged(transient, before);
	}
	EXPECT_FALSE(transient.OverrideProperties({{width, px}}, true, error));
	EXPECT_EQ(error, "Invalid bound presentation property 'n.width'");
	EXPECT_FALSE(transient.WritePresentationVariable("v", velmor::ui::PresentationValue(), true, error));
	EXPECT_EQ(error, "Invalid presentation variable write 'v'");
}

TEST(RetainedStateBindings, ManyOverridesAreCheckedAgainstTheirOwnersAsFewAre) {
	std::string children, bindings;
	for (int i = 0; i < 12; i++) {
		const std::string id = "n" + std::to_string(i);
		children += std::string(i != 0 ? "," : "") + R"({"id": ")" + id +
		            R"(", "type": "group", "properties": {"width": {"type": "length", "value": 1, "unit": "dp"}}})";
		bindings += std::string(i != 0 ? "," : "") + R"({"id": "b)" + std::to_string(i) + R"(", "node": ")" + id +
		            R"(", "property": "width", "value": {"state": "a"}})";
	}
	Loaded page(R"({"format": "retained-ui", "version": 1, "id": "many", "state": {"a": {"type": "number", "initial": 1}},
	  "root": {"id": "r", "type": "group", "children": [)" +
	            children + R"(]}, "bindings": [)" + bindings + "]}");
	// Runs the same checks with a write set much smaller than the twelve bindings and with one
	// that covers them all.
	for (const size_t count : {size_t(2), size_t(12)}) {
		PropertyOverrides writes;
		for (size_t i = 0; i < count; i++) {
			// n0 gets a width of 0, which is in range; only negative widths are refused.
			writes[{"n" + std::to_string(i), "width"}] = Dp(double(i));
		}
		// Each round works on its own copy. Otherwise the overrides of the first round would still
		// be there in the second and the count below would not belong to this write set alone.
		State state = page.state;
		std::string error;
		PropertyOverrides refused = writes;
		// n1 has a binding, but on its width. An owner must match in both node and property for a
		// write to be accepted.
		refused[{"n1", "height"}] = Dp(1.0);
		EXPECT_FALSE(state.OverrideProperties(refused, true, error)) << count;
		EXPECT_EQ(error, "Invalid bound presentation property 'n1.height'");
		ASSERT_TRUE(state.OverrideProperties(writes, true, error)) << error;
		EXPECT_EQ(state.presentation.Read().overrides.size(), count);
		EXPECT_EQ(state.properties.Read().at({"n1", "width"}).components[0], 1.0);
	}
}

TEST(RetainedStateBindings, AnAliasWriteOverABoundPropertyHoldsOrLastsAsAsked) {
	std::string text = PAGE;
	// The last brace in the text closes the document object. It is replaced by one more member,
	// whose final brace closes the document again.
	text.replace(text.rfind('}'), 1, R"(, "aliases": {"fill::width": {"node": "n", "property": "width"}}})");
	for (const bool hold : {true, false}) {
		Loaded page(text);
		State &state = page.state;
		std::string error;
		velmor::ui::Motion motion;
		// Motion is set up from the same model as the state, before the alias write that takes
		// both.
		motion.Reset(page.document.SharedModel());
		velmor::ui::PresentationValue seven;
		seven.components[0] = 7.0;
		ASSERT_TRUE(velmor::ui::WritePresentationAlias(page.document.Model(), state, motion, "fill::width", seven, hold,
		                                               error))
		    << error;
		EXPECT_EQ(Width(state), 7.0);
		EXPECT_EQ(state.pendingFullEvaluation, !hold);
		ASSERT_TRUE(state.Set({{"z", 10.0}}, error, false)) << error;
		// After z = 10 the binding gives 100 / 10 = 10. A held alias write still shows 7, while a
		// transient one is replaced by this Set.
		EXPECT_EQ(Width(state), hold ? 7.0 : 10.0) << hold;
		EXPECT_EQ(state.presentation.Read().overrides.count(PropertyKey("n", "width")), hold ? 1u : 0u);
	}
}

TEST(RetainedStateBindings, ACopySharesEveryMapUntilOneWrites) {
	Loaded page(PAGE);
	State copy = page.state;
	// Two owners: the page's state and the copy. Copying took no map apart.
	EXPECT_EQ(page.state.properties.UseCount(), 2);
	EXPECT_EQ(page.state.values.UseCount(), 2);
	std::string error;
	ASSERT_TRUE(copy.Set({{"a", 2.0}}, error, false)) << error;
	// Writing "a" changes a value and, through the margin binding, a property, so the copy leaves
	// both shared maps. The original is the sole owner again and keeps its margin of 2, while the
	// copy shows 2 * 2 = 4.
	EXPECT_EQ(page.state.values.UseCount(), 1);
	EXPECT_EQ(page.state.properties.UseCount(), 1);
	// No binding on this page touches an enabled flag, so the write gives the copy no reason for a
	// map of its own: it is still shared or was never created.
	EXPECT_TRUE(copy.enabled.Shares(page.state.enabled) || copy.enabled.Null());
	EXPECT_EQ(Width(page.state, "margin-left"), 2.0);
	EXPECT_EQ(Width(copy, "margin-left"), 4.0);
}

TEST(RetainedStateBindings, ResetRefusesADocumentWhoseInitialStateDoesNotEvaluate) {
	std::string text = PAGE;
	// The first match is the initial value of "z", and the 12 characters are the whole of that
	// member. The width then needs 100 / 0, and Load itself reports it, before there is any State
	// to reset.
	text.replace(text.find("\"initial\": 4"), 12, "\"initial\": 0");
	Document document;
	std::vector<Diagnostic> diagnostics;
	EXPECT_FALSE(document.Load(text, diagnostics));
	ASSERT_EQ(diagnostics.size(), 1u);
	EXPECT_EQ(diagnostics[0].path, "/bindings");
	EXPECT_EQ(diagnostics[0].message, "Binding 'b' (n.width): Division or remainder by zero");
}

// An entry is a pair of tag and payload. Numbers arrive as strings and go through strtod, which
// also keeps the sign of a negative zero. Any tag other than "n" and "b" is read as a string.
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

StateValues DecodeMap(const Json::Value &map) {
	StateValues values;
	for (const std::string &name : map.getMemberNames()) {
		values[name] = Decode(map[name]);
	}
	return values;
}

// The layout is kind, five components as strings, unit, text. All five components are read
// whatever the kind is, and a kind outside the table throws from at().
Value DecodeValue(const Json::Value &v) {
	static const std::map<std::string, ValueType> kinds = {
	    {"length", ValueType::Length}, {"color", ValueType::Colour}, {"text", ValueType::Text}};
	Value value;
	value.kind = kinds.at(v[0].asString());
	for (Json::ArrayIndex i = 0; i < 5; i++) {
		value.components[i] = std::strtod(v[1][i].asCString(), nullptr);
	}
	value.unit = v[2].asString();
	value.text = v[3].asString();
	return value;
}

// The hex digits of the double's bits, zeros of either sign as one value. Written straight into the
// text: the digest of every call's 200 properties is most of the run's time when each number goes
// through a formatted print and temporaries.
void AppendBits(std::string &text, double x) {
	// In the default rounding mode -0.0 + 0.0 is +0.0, and every other number keeps its value.
	x += 0.0;
	uint64_t bits = 0;
	std::memcpy(&bits, &x, sizeof bits);
	static const char digits[] = "0123456789abcdef";
	char hex[16];
	// The lowest four bits go into the last place, so the text reads from the sign bit down: 1.0
	// becomes 3ff0000000000000.
	for (int i = 15; i >= 0; i--, bits >>= 4) {
		hex[i] = digits[bits & 15];
	}
	text.append(hex, sizeof hex);
}

// SHA-256 in lower-case hex over one line per property, then one per enabled flag, in the order of
// the maps. The reference must produce the same bytes, so any change to separators, order or
// number format has to be made on both sides.
std::string Digest(const BoundProperties &properties, const EnabledFlags &enabled) {
	std::string text;
	// A line is about a hundred bytes: one allocation instead of a dozen as the text grows.
	text.reserve(128 * (properties.size() + enabled.size()));
	for (const auto &[key, value] : properties) {
		text.append(key.first).append(1, '\t').append(key.second).append(1, '\t');
		// The kind goes in as its enumerator's number, which makes the numbering of ValueType part
		// of the digest.
		text.append(std::to_string(static_cast<int>(value.kind))).append(1, '\t');
		for (size_t i = 0; i < 5; i++) {
			if (i != 0) {
				text.append(1, ' ');
			}
			AppendBits(text, value.components[i]);
		}
		text.append(1, '\t').append(value.unit).append(1, '\t').append(value.text).append(1, '\n');
	}
	for (const auto &[node, flag] : enabled) {
		text.append(node).append("\tenabled\t").append(1, flag ? '1' : '0').append(1, '\n');
	}
	unsigned char md[EVP_MAX_MD_SIZE];
	unsigned length = 0;
	// Sets length to the digest's real size, 32 bytes for SHA-256; the buffer has room for the
	// largest digest OpenSSL supports.
	EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr);
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (unsigned i = 0; i < length; i++) {
		hex.append(1, digits[md[i] >> 4]).append(1, digits[md[i] & 15]);
	}
	return hex;
}

// A child's output line by line as it comes; closing it first (on an early return) ends a writer
// that is still going, which then fails on the closed pipe instead of waiting for a reader.
struct LineReader {
	FILE *pipe;
	// Allocated and grown by getline, reused for each line and released with free. Copying is
	// deleted because two readers would close the same pipe and free the same buffer.
	char *buffer = nullptr;
	size_t capacity = 0;

	explicit LineReader(FILE *opened) : pipe(opened) {}
	LineReader(const LineReader &) = delete;
	LineReader &operator=(const LineReader &) = delete;
	~LineReader() {
		Close();
		std::free(buffer);
	}

	bool Next(std::string &line) {
		const ssize_t length = getline(&buffer, &capacity, pipe);
		if (length <= 0) {
			return false;
		}
		// The final line may end without a newline; then its whole length is kept.
		line.assign(buffer, static_cast<size_t>(buffer[length - 1] == '\n' ? length - 1 : length));
		return true;
	}

	// The child's status as pclose gives it: 0 on a clean exit.
	int Close() {
		FILE *open = pipe;
		// Clearing the pointer lets the destructor run after an explicit Close without a second
		// pclose. A repeated call returns -1, and Next must not be used once the pipe is closed.
		pipe = nullptr;
		return open != nullptr ? pclose(open) : -1;
	}
};

TEST(RetainedStateBindings, RandomWritesAgreeWithAFullEvaluationAndTheReference) {
	// The reference's lines are replayed as it writes them, so that its generation runs beside the replay.
	const std::string command =
	    "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/state_reference.py") +
	    " generate 324 10 200 50 -";
	LineReader lines(popen(command.c_str(), "r"));
	ASSERT_NE(lines.pipe, nullptr);
	const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
	const auto parse = [&](const std::string &text) {
		Json::Value value;
		std::string errors;
		EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
		return value;
	};
	std::unique_ptr<Document> document;
	State state;
	size_t sequences = 0, calls = 0, accepted = 0, fullMismatches = 0, referenceMismatches = 0, outcomeMismatches = 0;
	bool reported = false;
	std::string line;
	while (lines.Next(line)) {
		// The stream has three kinds of line, and their order matters: "doc" loads a document,
		// "seq" resets the state to it, and anything else is a call on that state.
		if (line.rfind("doc\t", 0) == 0) {
			document = std::make_unique<Document>();
			std::vector<Diagnostic> diagnostics;
			ASSERT_TRUE(document->Load(line.substr(4), diagnostics))
			    << diagnostics[0].path << ": " << diagnostics[0].message;
			continue;
		}
		if (line == "seq") {
			std::string error;
			ASSERT_TRUE(state.Reset(document->SharedModel(), error)) << error;
			sequences++;
			continue;
		}
		// A call line is a five-character prefix, the call as JSON, the expected outcome as 1 or
		// 0, and the expected digest, separated by tabs. JSON escapes tabs inside strings, so the
		// first tab after the prefix does end the JSON.
		const size_t a = line.find('\t', 5), b = line.find('\t', a + 1);
		const Json::Value call = parse(line.substr(5, a - 5));
		const bool expectOk = line.substr(a + 1, b - a - 1) == "1";
		const std::string expectDigest = line.substr(b + 1);
		// Taken before every call because it is not yet known whether the call will be refused.
		// The copy shares its maps, so this costs little.
		const State before = state;
		const std::string op = call["op"].asString();
		std::string error;
		bool ok = false;
		if (op == "set") {
			ok = state.Set(DecodeMap(call["values"]), error, call["sources"].asBool());
		} else if (op == "combined") {
			// Writes values of both owners in one call, each in its own map, which a single Set
			// cannot do.
			ok = state.SetCombined(DecodeMap(call["application"]), DecodeMap(call["sources"]), error);
		} else if (op == "override") {
			PropertyOverrides writes;
			for (const Json::Value &w : call["writes"]) {
				writes[PropertyKey(w[0].asString(), w[1].asString())] = DecodeValue(w[2]);
			}
			ok = state.OverrideProperties(writes, call["hold"].asBool(), error);
		} else {
			ok = state.WritePresentationVariable(call["name"].asString(), velmor::ui::PresentationValue(), true,
			                                     error);
		}
		calls++;
		accepted += ok ? 1 : 0;
		bool agrees = ok == expectOk;
		outcomeMismatches += agrees ? 0 : 1;
		if (!ok) {
			ExpectUnchanged(state, before);
			EXPECT_FALSE(error.empty());
		} else {
			// A fresh full evaluation, with the transient overrides still showing.
			BoundProperties fresh;
			EnabledFlags flags;
			StatePresentationSnapshot snapshot;
			ControlReadbacks readbacks;
			// Evaluates from the stored values into local maps, so that the incremental result in
			// the state can be compared with one that owes nothing to earlier calls.
			ASSERT_TRUE(state.Evaluate(state.values.Read(), fresh, flags, snapshot, readbacks, error)) << error;
			for (const auto &[key, entry] : state.presentation.Read().overrides) {
				fresh[key] = entry.value;
			}
			const bool same = fresh == state.properties.Read() && flags == state.enabled.Read();
			fullMismatches += same ? 0 : 1;
			agrees = agrees && same;
		}
		// Checked after refused calls as well: the reference then gives the digest of the state as
		// it was before.
		const bool sameDigest = Digest(state.properties.Read(), state.enabled.Read()) == expectDigest;
		referenceMismatches += sameDigest ? 0 : 1;
		// Once the state has diverged, later calls tend to disagree too. Only the first is
		// printed, cut to 400 characters, and the rest are counted.
		if (!(agrees && sameDigest) && !reported) {
			ADD_FAILURE() << "first disagreement at call " << calls << ": " << line.substr(0, 400) << " -> " << error;
			reported = true;
		}
	}
	// Without this, a generator that dies halfway would look like a short run in which everything
	// agreed.
	ASSERT_EQ(lines.Close(), 0) << "the reference failed";
	std::printf("state oracle: %zu sequences, %zu calls (%zu accepted); %zu outcome, %zu full-evaluation and %zu "
	            "reference disagreements\n",
	            sequences, calls, accepted, outcomeMismatches, fullMismatches, referenceMismatches);
	// The mismatch counters are also zero when nothing was replayed; the fixed number of sequences
	// rules that out.
	EXPECT_EQ(sequences, 2000u);
	EXPECT_EQ(outcomeMismatches, 0u);
	EXPECT_EQ(fullMismatches, 0u);
	EXPECT_EQ(referenceMismatches, 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
