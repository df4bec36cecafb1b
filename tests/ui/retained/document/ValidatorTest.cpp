// The document validator's shared checks and typed values: one located diagnostic per failure, the
// field, ID and number rules, the finiteness scan, pointers, and the typed-value leaves; strict
// UTF-8 against Python's codec and pointer lookup against python3-json-pointer.

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <array>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/Validator.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::DocumentModel;
using velmor::ui::Expression;
using velmor::ui::ValidationError;
using velmor::ui::Value;
using velmor::ui::ValueType;
using velmor::ui::detail::Validator;

// Covers two cases: a member that no value has, and a known one that this type does not take, such
// as "unit" on a number.
const char *const UNKNOWN = "Unknown field; extension data belongs in 'extensions'";
const char *const ID = "Expected a stable ID (1..128 ASCII letters, digits, '.', '_' or '-')";
// One text for two rules: "%" is good for a length but refused for a transform, while "pt" is
// refused for a length.
const char *const UNIT = "Expected dp, px, em or a layout percentage; transforms require dp or px";
const char *const TEXT_KEY = "Display text must reference a #str_ localization key";
const char *const IMAGE =
    "Image sources are empty or a relative VFS image path of letters, digits, '_', '-', '.' and '/'";

// The document reader's strict settings, with the nesting limit it sets.
Json::Value Parse(const std::string &text) {
	// The root may be a bare scalar such as 7, since strictRoot keeps its default of false. The
	// parser does not check UTF-8 either, which lets the scan tests below hand raw bad bytes to
	// the validator.
	Json::CharReaderBuilder builder;
	builder["rejectDupKeys"] = true;
	builder["allowSpecialFloats"] = false;
	builder["failIfExtra"] = true;
	builder["allowComments"] = false;
	builder["stackLimit"] = 256;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value root;
	std::string errors;
	// A failed parse is recorded but does not stop the function, which returns a value and so
	// cannot use ASSERT. The text goes in with the failure to show which case it was.
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text << ": " << errors;
	return root;
}

using Read = std::function<void(Validator &, const Json::Value &)>;

// Runs read over the parsed text at /p; the diagnostic when it fails (exactly one), else none.
std::optional<Diagnostic> ReadAt(const std::string &text, const Read &read, DocumentModel *model = nullptr) {
	// The tree and the validator come from the same text, because line and column are worked out
	// from the offsets that the parser left in the values.
	const Json::Value root = Parse(text);
	std::vector<Diagnostic> diagnostics;
	// Stands in when the caller gives no model. It is declared before the validator so that it
	// outlives it.
	DocumentModel own;
	Validator validator(text, diagnostics, model != nullptr ? *model : own);
	try {
		read(validator, root);
	} catch (const ValidationError &) {
		// The exception carries the control flow and the list carries the finding, so a throw must
		// come with exactly one entry. EXPECT is used because this function returns a value.
		EXPECT_EQ(diagnostics.size(), 1u) << text;
		return diagnostics.empty() ? std::nullopt : std::optional<Diagnostic>(diagnostics[0]);
	}
	// A read that returns normally must not have left a diagnostic behind.
	EXPECT_TRUE(diagnostics.empty()) << text;
	return std::nullopt;
}

// These readers all start at /p, so the expected paths also show that the caller's prefix is kept.
// The list in braces names the members that are let through.
const Read FieldsCE = [](Validator &v, const Json::Value &j) { v.Fields(j, "/p", {"c", "extensions"}); };
const Read FieldsC = [](Validator &v, const Json::Value &j) { v.Fields(j, "/p", {"c"}); };
const Read FieldsB = [](Validator &v, const Json::Value &j) { v.Fields(j, "/p", {"b"}); };
const Read FieldsE = [](Validator &v, const Json::Value &j) { v.Fields(j, "/p", {"extensions"}); };
const Read IdOf = [](Validator &v, const Json::Value &j) { v.Id(j, "/p"); };
// Both ends belong to the range: 1 and -0.0 pass, 1.0000001 does not.
const Read Numeric01 = [](Validator &v, const Json::Value &j) { v.Numeric(j, "/p", 0.0, 1.0); };
const Read Typed = [](Validator &v, const Json::Value &j) { v.Typed(j, "/p", true); };
// With false a token reference is refused, as inside a token's own definition. Its name is checked
// first: "a b" fails as an ID at /p/value, "accent" fails at /p for being a reference.
const Read TypedToken = [](Validator &v, const Json::Value &j) { v.Typed(j, "/p", false); };
const Read CoordinateOf = [](Validator &v, const Json::Value &j) { v.Coordinate(j, "/p"); };
const Read PointOf = [](Validator &v, const Json::Value &j) { v.Point(j, "/p"); };
const Read EventOf = [](Validator &v, const Json::Value &j) { v.EventName(j, "/p"); };
const Read LabelOf = [](Validator &v, const Json::Value &j) { v.ControlLabel(j, "/p"); };

struct Case {
	std::string text;
	Read read;
	// Empty path and message: the read succeeds.
	std::string path;
	std::string message;
	// Both count from 1, so the zeros left in accepted rows match no real position.
	uint64_t line = 0;
	uint64_t column = 0;
};

// The model knows one token, "accent" at 4dp. That gives the table a reference that resolves and,
// with "x", one that does not.
DocumentModel WithToken() {
	DocumentModel model;
	Value accent;
	accent.kind = ValueType::Length;
	accent.components[0] = 4.0;
	accent.unit = "dp";
	model.tokens["accent"] = accent;
	return model;
}

// Positions are those of the member's value, not of its name: in {"b":1,"a":2} the unknown "a" is
// reported at column 12, where the 2 stands. Names are escaped in the path, so "x/y~z" becomes
// /p/x~1y~0z. A missing unit is named in the path but located at the object, as it has no place of
// its own.
TEST(Validator, FieldAndLeafTable) {
	// The longest ID that passes; the row that adds one more letter is refused.
	const std::string letters128(128, 'a');
	const std::vector<Case> cases = {
	    {R"({"b":1,"a":2})", FieldsCE, "/p/a", UNKNOWN, 1, 12},
	    {R"({"x/y~z":1})", FieldsC, "/p/x~1y~0z", UNKNOWN, 1, 10},
	    {R"({"extensions":5})", FieldsE, "/p/extensions", "Extensions must be an object", 1, 15},
	    {R"({"extensions":{"any":[1,{"q":"\u00e9"}]}})", FieldsE, "", ""},
	    {"[1]", FieldsC, "/p", "Expected an object", 1, 1},
	    // Lines by line feeds, and a carriage return is a column of its own.
	    {"{\r\n  \"b\": 1,\n\"a\":\r 2}", FieldsB, "/p/a", UNKNOWN, 3, 7},
	    {"\"" + letters128 + "\"", IdOf, "", ""},
	    {"\"" + letters128 + "a\"", IdOf, "/p", ID, 1, 1},
	    {R"("a.b_c-d")", IdOf, "", ""},
	    {R"("a b")", IdOf, "/p", ID, 1, 1},
	    {R"("")", IdOf, "/p", ID, 1, 1},
	    {"7", IdOf, "/p", ID, 1, 1},
	    {R"(["a\u0000"])", [](Validator &v, const Json::Value &j) { v.Id(j[0u], "/p", "/id"); }, "/p/id", ID, 1, 2},
	    {"1", Numeric01, "", ""},
	    {"1.0000001", Numeric01, "/p", "Number outside supported range [0, 1]", 1, 1},
	    {"-0.0", Numeric01, "", ""},
	    {"true", Numeric01, "/p", "Expected a number", 1, 1},
	    {"\"1\"", Numeric01, "/p", "Expected a number", 1, 1},
	    {"123456789012345678901234567890", [](Validator &v, const Json::Value &j) { v.Numeric(j, "/p", -1e12, 1e12); },
	     "/p", "Number outside supported range [-1e+12, 1e+12]", 1, 1},
	    {R"({"type":"length","value":12,"unit":"%"})", Typed, "", ""},
	    {R"({"type":"transform","value":[0,0,1,1,0],"unit":"%"})", Typed, "/p/unit", UNIT, 1, 48},
	    {R"({"type":"transform","value":[0,0,1,1,0],"unit":"px"})", Typed, "", ""},
	    {R"({"type":"length","value":1,"unit":"pt"})", Typed, "/p/unit", UNIT, 1, 35},
	    {R"({"type":"length","value":1})", Typed, "/p/unit", "Length/transform requires an explicit unit", 1, 1},
	    {R"({"type":"number","value":1,"unit":"dp"})", Typed, "/p/unit", UNKNOWN, 1, 35},
	    // The unrecognised and the disallowed member: the smaller name, a prefix first.
	    {R"({"unit":"dp","type":"number","value":1,"u":0})", Typed, "/p/u", UNKNOWN, 1, 44},
	    {R"({"zz":0,"type":"number","value":1,"unit":"dp"})", Typed, "/p/unit", UNKNOWN, 1, 42},
	    {R"({"type":"number","value":1,"extensions":[]})", Typed, "/p/extensions",
	     "Extensions must be an object", 1, 41},
	    {R"({"type":"number","value":1e6,"extensions":{}})", Typed, "", ""},
	    {R"({"type":"number","value":1000000.5})", Typed, "/p/value",
	     "Number outside supported range [-1000000, 1000000]", 1, 26},
	    {"5", Typed, "/p", "Expected a typed value object", 1, 1},
	    {R"({"value":1})", Typed, "/p", "Expected a typed value object", 1, 1},
	    {R"({"type":7,"value":1})", Typed, "/p", "Expected a typed value object", 1, 1},
	    {R"({"type":"gradient","value":1})", Typed, "/p/type", "Unsupported value type 'gradient'", 1, 1},
	    {R"({"type":"color","value":[1,1,1]})", Typed, "/p/value", "Incorrect component count", 1, 25},
	    {R"({"type":"color","value":[1,1,1,2]})", Typed, "/p/value/3", "Number outside supported range [0, 1]", 1, 32},
	    // An absent member is read as null, located at the start of the text, its path still named.
	    {"\n\n{\"type\":\"color\"}", Typed, "/p/value", "Incorrect component count", 1, 1},
	    {R"({"type":"transform","value":[0,0,1,1,"0"],"unit":"dp"})", Typed, "/p/value/4", "Expected a number", 1, 38},
	    {R"({"type":"text","value":"#str_"})", Typed, "", ""},
	    {R"({"type":"text","value":"#STR_a"})", Typed, "/p/value", TEXT_KEY, 1, 24},
	    {R"({"type":"text","value":"str_a"})", Typed, "/p/value", TEXT_KEY, 1, 24},
	    {R"({"type":"text","value":3})", Typed, "/p/value", "Expected a string", 1, 24},
	    {R"({"type":"keyword","value":"a b"})", Typed, "/p/value",
	     "Expected a single keyword or font identifier", 1, 27},
	    {R"({"type":"font","value":"marine"})", Typed, "", ""},
	    {R"({"type":"image","value":"/abs"})", Typed, "/p/value", IMAGE, 1, 25},
	    {R"({"type":"token","value":"accent"})", TypedToken, "/p",
	     "Tokens must contain a concrete value, not another token reference", 1, 1},
	    {R"({"type":"token","value":"x"})", Typed, "/p", "Unknown design token 'x'", 1, 1},
	    {R"({"type":"token","value":"a b"})", TypedToken, "/p/value", ID, 1, 25},
	    {R"({"type":"token","value":"accent"})", Typed, "", ""},
	    {"{}", CoordinateOf, "/p", "Coordinate requires fraction or dp", 1, 1},
	    {R"({"fraction":0.5})", CoordinateOf, "", ""},
	    {"12", CoordinateOf, "", ""},
	    {R"({"fraction":65})", CoordinateOf, "/p/fraction", "Number outside supported range [-64, 64]", 1, 13},
	    {R"({"dp":-1e7})", CoordinateOf, "/p/dp", "Number outside supported range [-1000000, 1000000]", 1, 7},
	    {"true", CoordinateOf, "/p", "Expected an object", 1, 1},
	    {R"([1,{"dp":2,"fraction":-1}])", PointOf, "", ""},
	    {"[1]", PointOf, "/p", "Point requires x and y coordinates", 1, 1},
	    {R"([1,{"q":1}])", PointOf, "/p/1/q", UNKNOWN, 1, 9},
	    {R"("GUI::x")", EventOf, "/p", "Expected one identifier or a qualified name outside gui::", 1, 1},
	    {R"("Menu::Open")", EventOf, "", ""},
	    {"5", EventOf, "/p", "Expected a public event or alias name", 1, 1},
	    {R"("#str_ok")", LabelOf, "", ""},
	    {R"("#str_a b")", LabelOf, "/p", "Control labels require a #str_ localization key", 1, 1},
	    {R"("#str")", LabelOf, "/p", "Control labels require a #str_ localization key", 1, 1},
	};
	for (const Case &c : cases) {
		// Built anew for each row, so no row can see what an earlier one did to the model.
		DocumentModel model = WithToken();
		const std::optional<Diagnostic> got = ReadAt(c.text, c.read, &model);
		// Both must be empty for a row to mean success, the same rule that the table rows follow.
		if (c.path.empty() && c.message.empty()) {
			EXPECT_FALSE(got.has_value()) << c.text << ": " << (got ? got->path + " " + got->message : "");
			continue;
		}
		// Stops the test before the empty optional would be dereferenced below.
		ASSERT_TRUE(got.has_value()) << c.text;
		EXPECT_EQ(got->path, c.path) << c.text;
		EXPECT_EQ(got->message, c.message) << c.text;
		EXPECT_EQ(got->line, c.line) << c.text;
		EXPECT_EQ(got->column, c.column) << c.text;
	}
}

// Covers what the reads return, which the table above does not look at. The validator gets an
// empty text because no read here is meant to fail, so no position is needed.
TEST(Validator, TypedValuesAndLeavesRead) {
	DocumentModel model = WithToken();
	std::vector<Diagnostic> diagnostics;
	const std::string text;
	Validator v(text, diagnostics, model);

	const Value length = v.Typed(Parse(R"({"type":"length","value":12,"unit":"%"})"), "/p", false);
	EXPECT_EQ(length.kind, ValueType::Length);
	EXPECT_EQ(length.components[0], 12.0);
	EXPECT_EQ(length.unit, "%");
	EXPECT_EQ(length.text, "");

	const Value colour = v.Typed(Parse(R"({"type":"color","value":[0.25,0.5,0.75,1]})"), "/p", false);
	EXPECT_EQ(colour.kind, ValueType::Colour);
	// A colour fills four of the five components and the last stays 0. A transform, below, uses
	// all five.
	EXPECT_EQ(colour.components, (std::array<double, 5>{0.25, 0.5, 0.75, 1.0, 0.0}));
	EXPECT_EQ(colour.unit, "");

	const Value transform = v.Typed(Parse(R"({"type":"transform","value":[1,2,3,4,-90],"unit":"px"})"), "/p", false);
	EXPECT_EQ(transform.kind, ValueType::Transform);
	EXPECT_EQ(transform.components, (std::array<double, 5>{1.0, 2.0, 3.0, 4.0, -90.0}));
	EXPECT_EQ(transform.unit, "px");

	const Value text1 = v.Typed(Parse(R"({"type":"text","value":"#str_menu.title"})"), "/p", false);
	EXPECT_EQ(text1.kind, ValueType::Text);
	EXPECT_EQ(text1.text, "#str_menu.title");
	// An empty image source is valid and still yields an image value.
	EXPECT_EQ(v.Typed(Parse(R"({"type":"image","value":""})"), "/p", false).kind, ValueType::Image);
	EXPECT_EQ(v.Typed(Parse(R"({"type":"keyword","value":"row"})"), "/p", false).kind, ValueType::Keyword);
	// The reference is replaced by the token's value: the result equals "accent" itself, a length
	// of 4dp, and nothing of the reference is left.
	EXPECT_EQ(v.Typed(Parse(R"({"type":"token","value":"accent"})"), "/p", true), model.tokens["accent"]);

	// The pair is the fraction, then the dp. A bare number counts as dp, so 12 reads as (0, 12),
	// and a part left out is 0.
	EXPECT_EQ(v.Coordinate(Parse(R"({"fraction":0.5})"), "/p"), std::make_pair(0.5, 0.0));
	EXPECT_EQ(v.Coordinate(Parse("12"), "/p"), std::make_pair(0.0, 12.0));
	// The two coordinates are laid out in a row: fraction and dp of x, then of y. The bare 3 gives
	// the final 0 and 3.
	EXPECT_EQ(v.Point(Parse(R"([{"fraction":1,"dp":-8},3])"), "/p"), (std::array<double, 4>{1.0, -8.0, 0.0, 3.0}));
	// Event names are folded to lower case. Labels and IDs, below, keep their case.
	EXPECT_EQ(v.EventName(Parse(R"("Menu::Open")"), "/p"), "menu::open");
	EXPECT_EQ(v.ControlLabel(Parse(R"("#str_Play")"), "/p"), "#str_Play");
	EXPECT_EQ(v.Id(Parse(R"("Case.Kept")"), "/p"), "Case.Kept");
	EXPECT_TRUE(diagnostics.empty());
}

TEST(Validator, DiagnoseCountsLineFeedsAndClamps) {
	struct {
		std::string text;
		size_t offset;
		uint64_t offsetOut, line, column;
	} cases[] = {
	    {"{\n \"a\": [1, 2]}", 9, 9, 2, 8},
	    {"{\n \"a\": 1}", 999, 10, 2, 9},
	    {"{\r\n\"a\":1}", 4, 4, 2, 2},
	    {"\r\r\n", 2, 2, 1, 3},
	    {"", 5, 0, 1, 1},
	};
	for (const auto &c : cases) {
		// Starts with one entry to show that Diagnose appends and leaves earlier findings in
		// place.
		std::vector<Diagnostic> diagnostics(1);
		velmor::ui::Diagnose(diagnostics, c.text, "/a~1b", "message", c.offset);
		ASSERT_EQ(diagnostics.size(), 2u);
		const Diagnostic &d = diagnostics[1];
		// The path arrives escaped and must not be escaped again.
		EXPECT_EQ(d.path, "/a~1b");
		EXPECT_EQ(d.message, "message");
		EXPECT_EQ(d.offset, c.offsetOut) << c.text;
		EXPECT_EQ(d.line, c.line) << c.text;
		EXPECT_EQ(d.column, c.column) << c.text;
	}
}

// Fail takes the position from the value it is given. Offsets are signed in the parser's values,
// and -7 must become 0; turned straight into an unsigned size it would be huge and end up at the
// end of the text.
TEST(Validator, FailLocatesAtTheParsersOffset) {
	const std::string text = "0123456789";
	std::vector<Diagnostic> diagnostics;
	DocumentModel model;
	Validator v(text, diagnostics, model);
	Json::Value located(1);
	located.setOffsetStart(4);
	EXPECT_THROW(v.Fail(located, "/x", "m"), ValidationError);
	Json::Value negative(1);
	negative.setOffsetStart(-7);
	EXPECT_THROW(v.Fail(negative, "/y", "m"), ValidationError);
	// Fail records before it throws, and the validator can be used again afterwards, so both
	// entries are there in order.
	ASSERT_EQ(diagnostics.size(), 2u);
	EXPECT_EQ(diagnostics[0].offset, 4u);
	EXPECT_EQ(diagnostics[0].column, 5u);
	EXPECT_EQ(diagnostics[1].offset, 0u);
	EXPECT_EQ(diagnostics[1].column, 1u);
}

TEST(Validator, PointerPartsAndIdentifiers) {
	EXPECT_EQ(velmor::ui::PointerPart("plain"), "plain");
	// The tilde must not be escaped after the slash: "/" would first become "~1" and then "~01".
	// "~1" as input does become "~01", which reads back as the same name.
	EXPECT_EQ(velmor::ui::PointerPart("x/y~z"), "x~1y~0z");
	EXPECT_EQ(velmor::ui::PointerPart("~1"), "~01");
	EXPECT_EQ(velmor::ui::PointerPart(""), "");
	EXPECT_TRUE(velmor::ui::Identifier(std::string(128, 'Z')));
	EXPECT_FALSE(velmor::ui::Identifier(std::string(129, 'Z')));
	// The explicit length keeps the NUL in the string. Without it the literal would end at the
	// "a", a valid identifier.
	EXPECT_FALSE(velmor::ui::Identifier(std::string("a\0b", 3)));
	EXPECT_FALSE(velmor::ui::Identifier("a:b"));
	EXPECT_FALSE(velmor::ui::Identifier("\xc3\xa9"));
}

TEST(Validator, RequireThrowsTheStaticMessage) {
	static const char *const message = "Edit refused";
	EXPECT_NO_THROW(velmor::ui::Require(true, message));
	try {
		velmor::ui::Require(false, message);
		// Reached when Require returns although its condition is false; without this line the test
		// would pass silently.
		ADD_FAILURE() << "no refusal";
	} catch (const velmor::ui::Refused &refused) {
		EXPECT_EQ(refused.message, message);
	}
}

// The scan's fault located from the root, as the reader fails it.
std::pair<std::string, std::string> Scan(const Json::Value &root) {
	// Works in two steps: the scan returns the address of the faulty value inside the tree, then
	// PointerTo looks for that address and writes its path. The root must therefore be the same
	// object in both calls.
	const char *message = nullptr;
	const Json::Value *fault = Validator::FiniteFault(root, message);
	if (fault == nullptr) {
		// "-" stands for no fault. An empty path cannot, because it is the root's own pointer and
		// a bad key in the root is reported there.
		return {"-", ""};
	}
	std::string path;
	EXPECT_TRUE(Validator::PointerTo(root, fault, path));
	return {path, message};
}

// A bad key is reported at the object that holds it, since its own path would contain the bad
// bytes; a bad string is reported at itself. The last row must pass: it has a multibyte character,
// a number near the top of the double range, one too small for it, an empty key and a null.
TEST(Validator, FiniteFaultFindsTheFirstBadValueInMemberOrder) {
	const std::string key = "Invalid Unicode or NUL in object key";
	const std::string string = "Invalid Unicode or NUL in string";
	struct {
		std::string text;
		std::string path;
		std::string message;
	} cases[] = {
	    {R"({"a":{"k\u0000":1}})", "/a", key},
	    {"{\"a\":[1,\"\xff\"]}", "/a/1", string},
	    {"{\"\xc0\xaf\":1}", "", key},
	    // Member order, not text order: "a" comes before "b".
	    {"{\"b\":\"\xff\",\"a\":{\"x\\u0000\":1}}", "/a", key},
	    {R"({"a/b":["x\u0000y"]})", "/a~1b/0", string},
	    {"{\"ok\":[\"\xe2\x82\xac\",1e308,-1e-400,{\"\":null}]}", "-", ""},
	};
	for (const auto &c : cases) {
		const std::pair<std::string, std::string> got = Scan(Parse(c.text));
		EXPECT_EQ(got.first, c.path) << c.text;
		EXPECT_EQ(got.second, c.message) << c.text;
	}
	// The parser refuses 1e400; a tree built by hand can still hold infinity.
	Json::Value built(Json::objectValue);
	// The first append turns the new null member into an array, so infinity ends up at index 1.
	built["list"].append(1);
	built["list"].append(std::numeric_limits<double>::infinity());
	EXPECT_EQ(Scan(built), std::make_pair(std::string("/list/1"), std::string("Non-finite numbers are not supported")));
}

TEST(Validator, ScanAndPointerReachTheReadersDeepestTree) {
	// The reader's nesting limit is 256 levels: the deepest value it hands on sits 255 arrays down.
	const int depth = 255;
	// The 255 arrays and the string inside them make 256 nested values, which is exactly the limit
	// that Parse sets.
	const std::string text = std::string(depth, '[') + "\"\xff\"" + std::string(depth, ']');
	const Json::Value root = Parse(text);
	std::string expected;
	for (int i = 0; i < depth; i++) {
		expected += "/0";
	}
	EXPECT_EQ(Scan(root), std::make_pair(expected, std::string("Invalid Unicode or NUL in string")));
	// Resolving the pointer leads back to the same string, so the writer and the reader of
	// pointers agree at full depth.
	EXPECT_EQ(velmor::ui::detail::ResolveDocumentSource(root, expected)->asString(), "\xff");
	std::string path;
	Json::Value other;
	// The search goes by address, so a value that is not in the tree is not found. The path must
	// come back empty even though the search went down 255 levels.
	EXPECT_FALSE(Validator::PointerTo(root, &other, path));
	EXPECT_EQ(path, "");
}

TEST(Validator, ResolveRefusesMalformedPointers) {
	const Json::Value root = Parse(R"({"arr":[10,11],"empty":[],"a/b":1,"m~n":2,"":{"":3},"x":{"y":"z"}})");
	const auto resolve = [&](const std::string &pointer) {
		return velmor::ui::detail::ResolveDocumentSource(root, pointer);
	};
	// The empty pointer means the whole document, so the address of the root itself is expected
	// and not an equal value.
	EXPECT_EQ(resolve(""), &root);
	ASSERT_NE(resolve("/a~1b"), nullptr);
	EXPECT_EQ(resolve("/a~1b")->asInt(), 1);
	EXPECT_EQ(resolve("/m~0n")->asInt(), 2);
	// Two slashes are two empty names: the member "" of the root, then the member "" inside it,
	// which holds 3.
	EXPECT_EQ(resolve("//")->asInt(), 3);
	EXPECT_EQ(resolve("/arr/1")->asInt(), 11);
	EXPECT_EQ(resolve("/arr/0")->asInt(), 10);
	// An index has plain digits, no leading zero and no sign or blank, and must exist. 4294967296
	// is 2^32, which would wrap to 0 in a 32-bit index and wrongly find 10. Other entries have a
	// bad or cut escape, lack the leading slash, or try to go below a string or a number.
	for (const char *pointer : {"/arr/01", "/arr/-", "/empty/0", "a", "~2", "/~2", "/a~", "/arr/4294967296",
	                            "/arr/99999999999999999999", "/arr/2", "/arr/", "/arr/+1", "/arr/1 ", "/x/y/z", "/x/",
	                            "/missing", "/arr/0/0"}) {
		EXPECT_EQ(resolve(pointer), nullptr) << pointer;
	}
}

std::string Hex(const std::string &bytes) {
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (const char c : bytes) {
		// The cast comes before the shift because char may be signed, and a byte such as 0xe2
		// would then give a negative index.
		hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
		hex.push_back(digits[static_cast<unsigned char>(c) & 15]);
	}
	return hex;
}

std::string Unhex(const std::string &hex) {
	std::string bytes;
	// "-" is the written form of no bytes, so that the field is not blank and sscanf can still
	// read it. The bound leaves out a lone last digit.
	for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
		bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return bytes;
}

// On failure the offset is the start of the bad character, not the byte that breaks it: "ab"
// followed by a cut sequence gives 2, where the sequence begins. On success it is the full length.
// A NUL counts as a failure.
TEST(Validator, Utf8FailsWhereTheCharacterFails) {
	struct {
		std::string bytes;
		bool valid;
		size_t at;
	} cases[] = {
	    {"\xc0\x80", false, 0},         {"\xed\xa0\x80", false, 0}, {"\xf4\x90\x80\x80", false, 0},
	    {"\x80", false, 0},             {"ab\xe2\x82", false, 2},   {"\xe2\x82\xac", true, 3},
	    {std::string("a\0", 2), false, 1}, {"\xf4\x8f\xbf\xbf", true, 4}, {"x\xe2\x82\xac\xe2\x28\xa1", false, 4},
	};
	for (const auto &c : cases) {
		// A value that no case expects, so a call that leaves the offset unset shows up.
		size_t at = 99;
		EXPECT_EQ(velmor::ui::Utf8(c.bytes, at), c.valid) << Hex(c.bytes);
		EXPECT_EQ(at, c.at) << Hex(c.bytes);
	}
}

TEST(Validator, Utf8AgreesWithPythonsStrictCodec) {
	const std::string command = "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) +
	                                                                "/ui/retained/utf8_reference.py");
	// The script writes a line for each case, with the bytes in hex and the expected offset, -1
	// for valid text.
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[256];
	int cases = 0;
	int accepted = 0;
	int mismatches = 0;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		char hex[200];
		long expected = 0;
		// The width leaves room for the closing NUL in the 200 bytes. A line that does not fit the
		// form is skipped, but the exact count at the end then fails.
		if (sscanf(line, "%199s %ld", hex, &expected) != 2) {
			continue;
		}
		const std::string bytes = Unhex(hex);
		size_t at = 0;
		const bool valid = velmor::ui::Utf8(bytes, at);
		// Puts the result in the script's form, where -1 means accepted and any other number is
		// the offset of the fault.
		const long got = valid ? -1 : static_cast<long>(at);
		// The count goes up for every mismatch, but just the first ten are printed, which keeps a
		// broad failure readable.
		if (got != expected && mismatches++ < 10) {
			ADD_FAILURE() << hex << ": got " << got << ", Python " << expected;
		}
		accepted += valid;
		cases++;
	}
	// The loop has read to the end by now, so the script is not cut off while writing. Zero means
	// it also ended without an error.
	ASSERT_EQ(pclose(pipe), 0);
	EXPECT_EQ(mismatches, 0);
	EXPECT_EQ(cases, 220000);
	// Both outcomes are well represented.
	EXPECT_GT(accepted, 10000);
	// Fewer than 200000 accepted out of 220000 leaves more than 20000 refusals.
	EXPECT_LT(accepted, 200000);
}

// A line is a JSON array of a tree, a pointer and, when the pointer resolves, the value it leads
// to. The size tells the two outcomes apart, so an expected null is not mistaken for no result.
TEST(Validator, ResolveAgreesWithPythonJsonPointer) {
	const std::string command = "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) +
	                                                                "/ui/retained/pointer_reference.py");
	const CommandResult result = RunCommand(command);
	ASSERT_EQ(result.status, 0);
	std::istringstream lines(result.out);
	std::string line;
	int cases = 0;
	int found = 0;
	while (std::getline(lines, line)) {
		const Json::Value c = Parse(line);
		// The unsigned suffix picks the index overload, as a plain 0 could also be a null pointer
		// to a member name.
		const Json::Value &tree = c[0u];
		const std::string pointer = c[1u].asString();
		const Json::Value *got = velmor::ui::detail::ResolveDocumentSource(tree, pointer);
		if (c.size() == 3) {
			ASSERT_NE(got, nullptr) << line;
			// Compares by content: the expected value is a separate copy in the same line and has
			// another address.
			EXPECT_EQ(*got, c[2u]) << line;
			found++;
		} else {
			EXPECT_EQ(got, nullptr) << line;
		}
		cases++;
	}
	EXPECT_EQ(cases, 2200);
	// The other 200 cases are pointers that must not resolve.
	EXPECT_EQ(found, 2000);
}

Expression Literal(velmor::ui::StateValue value) {
	Expression e;
	e.literal = std::move(value);
	// The type is the position of the alternative that the variant holds, so it must be read after
	// the literal is set.
	e.type = e.literal.index();
	return e;
}

// Leaves the type at its default, as does StateRef; the two questions asked below are put to
// expressions built this way.
Expression Operation(const char *name, std::vector<Expression> operands) {
	Expression e;
	e.op = name;
	e.args = std::move(operands);
	return e;
}

Expression StateRef(const char *name) {
	Expression e;
	e.state = name;
	return e;
}

// A select qualifies when it has three operands and both of its results qualify, down through
// nested selects; its condition does not count. Take "" against a select of the alias and
// "#str_b": each result can be text, so text is true, but "#str_b" is no image path, so image is
// false. State references, aliases and the empty string pass both questions.
TEST(Validator, ExpressionsThatYieldTextOrImages) {
	Expression alias;
	alias.presentation = "menu::title";
	Expression numberText = Operation("numberText", {StateRef("volume")});
	Expression input;
	input.input = true;
	const Expression condition = StateRef("on");
	const auto select = [&](Expression a, Expression b) {
		return Operation("select", {condition, std::move(a), std::move(b)});
	};
	struct {
		Expression expression;
		bool text;
		bool image;
	} cases[] = {
	    {select(Literal(std::string("#str_a")), StateRef("name")), true, false},
	    {select(Literal(std::string("#str_a")), Literal(std::string("word"))), false, false},
	    {select(Literal(std::string("gfx/a.tga")), Literal(std::string(""))), false, true},
	    {select(Literal(std::string("gfx/a.tga")), Literal(std::string("/abs"))), false, false},
	    {select(Literal(std::string("")), select(alias, Literal(std::string("#str_b")))), true, false},
	    {select(Literal(std::string("#str_a")), select(alias, Literal(5.0))), false, false},
	    {Operation("select", {condition, Literal(std::string("#str_a"))}), false, false},
	    {numberText, true, false},
	    {alias, true, true},
	    {StateRef("x"), true, true},
	    {Literal(std::string("")), true, true},
	    {Literal(std::string("#str_")), true, false},
	    {Literal(std::string("#str")), false, false},
	    {Literal(true), false, false},
	    {Operation("concat", {Literal(std::string("#str_a"))}), false, false},
	    {input, false, false},
	};
	std::vector<Diagnostic> diagnostics;
	DocumentModel model;
	const std::string text;
	// Const, as these two queries just answer yes or no and report nothing.
	const Validator v(text, diagnostics, model);
	for (size_t i = 0; i < std::size(cases); i++) {
		// The row number is printed because an expression has no text form to show.
		EXPECT_EQ(v.LocalizedTextResult(cases[i].expression), cases[i].text) << i;
		EXPECT_EQ(v.ImageSourceResult(cases[i].expression), cases[i].image) << i;
	}
}

// An empty key means that the name is refused. Names are folded to lower case before use, so
// "gUi::x" is refused like "GUI::x", while "gui" alone and "ns::gui" pass. One "::" is allowed,
// with a nonempty part on both sides, and the limit of 128 holds for each part: two parts of 128
// pass together, a single one of 129 does not.
TEST(Validator, AliasKeysAndImageSources) {
	const std::pair<std::string, std::string> keys[] = {
	    {"Menu::Open", "menu::open"}, {"onTabNext", "ontabnext"}, {"GUI::x", ""},    {"gUi::x", ""},
	    {"ns::gui", "ns::gui"},       {"gui", "gui"},             {"a::b::c", ""},   {"::a", ""},
	    {"a::", ""},                  {"a:b", ""},                {"a b", ""},       {"", ""},
	    {std::string(128, 'N') + "::" + std::string(128, 'n'), std::string(128, 'n') + "::" + std::string(128, 'n')},
	    {std::string(129, 'n'), ""},
	};
	for (const auto &[name, key] : keys) {
		EXPECT_EQ(velmor::ui::PresentationAliasKey(name), key) << name;
	}
	// The path may have 256 bytes but not 257. Empty parts, as in "a//b" and "dir/", a leading dot
	// and two dots in a row are refused, even inside a name such as "a..b".
	const std::pair<std::string, bool> sources[] = {
	    {"gfx/a.tga", true},  {"/abs", false},   {"a//b", false},   {"a/../b", false}, {std::string(257, 'a'), false},
	    {"", true},           {std::string(256, 'a'), true},       {".hidden", false}, {"dir/", false},
	    {"a..b", false},      {"a b", false},    {"a\\b", false},   {"A-Z_0.9/x", true}, {"gfx/\xc3\xa9", false},
	};
	for (const auto &[source, valid] : sources) {
		EXPECT_EQ(velmor::ui::ValidImageSource(source), valid) << source;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
