// Player Setup proposals: each field's value rule, the catalog and expected bounds, the payload's
// exact form against Python's json writer, the decoder's limits, and the declarations a document
// may make.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/PlayerSetupRequest.h"
#include "ui/retained/document/StateValueText.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Action;
using velmor::ui::Expression;
using velmor::ui::PlayerSetupField;
using velmor::ui::PlayerSetupRequest;
using velmor::ui::StateValue;
using Values = std::map<std::string, StateValue>;

// Reported when the set of members or the type of "field", "catalog" or "expected" is wrong. The
// type of "value" does not count here, because it depends on the field: a string catalog gives
// this message, while a bool for a name gives BOUNDS.
const char *const MALFORMED = "Malformed Player Setup proposal";
// Reported when the shape is right but a value is refused, an unknown field name such as "Name"
// included.
const char *const BOUNDS = "Player Setup proposal exceeds its field or catalog bounds";
const char *const TOO_LARGE = "Player Setup proposal payload is too large";
const char *const MALFORMED_JSON = "Malformed Player Setup JSON payload";

// The default catalog and expected text are both acceptable, so a row that names just a field and
// a value is judged on that value alone. Text is passed as std::string so that it selects the
// string alternative of StateValue explicitly.
Values Proposal(const std::string &field, const StateValue &value, const StateValue &catalog = 3.0,
                const StateValue &expected = std::string("old")) {
	return {{"field", std::string(field)}, {"value", value}, {"catalog", catalog}, {"expected", expected}};
}

// Pins the wire form and the round trip together. A change to member order, spacing or number
// spelling fails on the payload text even if the decoder would still read it.
TEST(PlayerSetupRequest, AProposalEncodesToOneOrderedLineAndDecodesBack) {
	EXPECT_EQ(std::string(velmor::ui::PlayerSetupRequestPrefix), "playerSetupApply ");
	// sizeof counts the terminating null, so 17 is the text with its trailing space. It also
	// requires the prefix to be an array: for a pointer, sizeof would give the pointer's size
	// instead.
	EXPECT_EQ(sizeof(velmor::ui::PlayerSetupRequestPrefix) - 1, 17u);
	std::string payload, error;
	ASSERT_TRUE(velmor::ui::EncodePlayerSetupRequest(Proposal("name", std::string("Ann")), payload, error)) << error;
	// Members come out in alphabetical order without spaces, and the catalog, held as a double, is
	// written as 3.0 rather than 3.
	EXPECT_EQ(payload, R"({"catalog":3.0,"expected":"old","field":"name","value":"Ann"})");
	PlayerSetupRequest request;
	ASSERT_TRUE(velmor::ui::DecodePlayerSetupRequest(payload, request, error)) << error;
	EXPECT_EQ(request.field, PlayerSetupField::Name);
	// The number behind the enumerator is pinned as well as its name, so reordering the
	// enumeration fails here.
	EXPECT_EQ(static_cast<uint32_t>(request.field), 0u);
	EXPECT_EQ(request.value, StateValue(std::string("Ann")));
	EXPECT_EQ(request.catalog, 3u);
	EXPECT_EQ(request.expected, "old");
	// 4294967295 is the largest value a uint32_t holds. A double represents it exactly, so it
	// survives the trip through the payload without rounding.
	ASSERT_TRUE(velmor::ui::EncodePlayerSetupRequest(Proposal("force_model", -1.0, 4294967295.0), payload, error));
	EXPECT_EQ(payload, R"({"catalog":4294967295.0,"expected":"old","field":"force_model","value":-1.0})");
	ASSERT_TRUE(velmor::ui::DecodePlayerSetupRequest(payload, request, error));
	EXPECT_EQ(request.field, PlayerSetupField::ForceModel);
	EXPECT_EQ(request.catalog, 4294967295u);
}

TEST(PlayerSetupRequest, EachFieldKeepsItsValueRuleAndTheCatalogItsBounds) {
	// Most rows come in pairs on either side of a limit: a name takes 1 to 23 bytes, a clan 0 to
	// 12, a model 0 to 127, and a rotation 0 to 360 with fractions. Lengths count bytes, not
	// characters. Page accepts -1 but refuses 0, so its rule is not one plain range starting at
	// -1.
	const struct {
		const char *name;
		Values values;
		const char *message; // null when accepted
	} cases[] = {
	    {"a 23-byte name", Proposal("name", std::string(23, 'n')), nullptr},
	    {"a 24-byte name", Proposal("name", std::string(24, 'n')), BOUNDS},
	    {"an empty name", Proposal("name", std::string()), BOUNDS},
	    {"a tab in a name", Proposal("name", std::string("a\tb")), BOUNDS},
	    {"byte 127 in a name", Proposal("name", std::string("a\x7f")), BOUNDS},
	    {"UTF-8 letters", Proposal("name", std::string("Zo\xc3\xab \xe5\x90\x8d")), nullptr},
	    {"a name that is not UTF-8", Proposal("name", std::string("a\xff")), BOUNDS},
	    {"a number for a name", Proposal("name", 5.0), BOUNDS},
	    {"a bool for a name", Proposal("name", true), BOUNDS},
	    {"an empty clan", Proposal("clan", std::string()), nullptr},
	    {"a 12-byte clan", Proposal("clan", std::string(12, 'c')), nullptr},
	    {"a 13-byte clan", Proposal("clan", std::string(13, 'c')), BOUNDS},
	    {"a line break in a clan", Proposal("clan", std::string("a\nb")), BOUNDS},
	    {"model 127", Proposal("model", 127.0), nullptr},
	    {"model 128", Proposal("model", 128.0), BOUNDS},
	    {"model 2.5", Proposal("model", 2.5), BOUNDS},
	    {"model -1", Proposal("model", -1.0), BOUNDS},
	    {"a string for a model", Proposal("model", std::string("3")), BOUNDS},
	    {"force_model -1", Proposal("force_model", -1.0), nullptr},
	    {"force_model -2", Proposal("force_model", -2.0), BOUNDS},
	    {"page 0", Proposal("page", 0.0), BOUNDS},
	    {"page -1", Proposal("page", -1.0), nullptr},
	    {"rail 6", Proposal("rail", 6.0), nullptr},
	    {"rail 7", Proposal("rail", 7.0), BOUNDS},
	    {"rotation 359.5", Proposal("rotation", 359.5), nullptr},
	    {"rotation 360", Proposal("rotation", 360.0), nullptr},
	    {"rotation 360.5", Proposal("rotation", 360.5), BOUNDS},
	    {"rotation -0.5", Proposal("rotation", -0.5), BOUNDS},
	    {"a field named in capitals", Proposal("Name", std::string("Ann")), BOUNDS},
	    {"catalog 0", Proposal("rail", 1.0, 0.0), BOUNDS},
	    {"catalog 4294967296", Proposal("rail", 1.0, 4294967296.0), BOUNDS},
	    {"catalog 1.5", Proposal("rail", 1.0, 1.5), BOUNDS},
	    {"catalog 1", Proposal("rail", 1.0, 1.0), nullptr},
	    {"a string catalog", Proposal("rail", 1.0, std::string("3")), MALFORMED},
	    {"a 1024-byte expected text", Proposal("rail", 1.0, 3.0, std::string(1024, 'e')), nullptr},
	    {"a 1025-byte expected text", Proposal("rail", 1.0, 3.0, std::string(1025, 'e')), BOUNDS},
	    {"an expected text that is not UTF-8", Proposal("rail", 1.0, 3.0, std::string("\xc3")), BOUNDS},
	    {"a number expected", Proposal("rail", 1.0, 3.0, 2.0), MALFORMED},
	    {"a number field", {{"field", 4.0}, {"value", 1.0}, {"catalog", 3.0}, {"expected", std::string()}}, MALFORMED},
	    {"a fifth member",
	     {{"field", std::string("rail")}, {"value", 1.0}, {"catalog", 3.0}, {"expected", std::string()}, {"x", 1.0}},
	     MALFORMED},
	    {"no expected", {{"field", std::string("rail")}, {"value", 1.0}, {"catalog", 3.0}}, MALFORMED},
	    {"another member instead of expected",
	     {{"field", std::string("rail")}, {"value", 1.0}, {"catalog", 3.0}, {"expect", std::string()}}, MALFORMED},
	};
	for (const auto &c : cases) {
		// The request starts with recognisable contents, so that a refusal which has already
		// written some of its members is caught by the comparison with this copy.
		const PlayerSetupRequest before{PlayerSetupField::Rail, StateValue(2.0), 9, "kept"};
		PlayerSetupRequest request = before;
		// Starting from old text shows that success clears the error: an accepted row expects the
		// empty string, not "stale".
		std::string error = "stale";
		EXPECT_EQ(velmor::ui::ResolvePlayerSetupRequest(c.values, request, error), c.message == nullptr) << c.name;
		EXPECT_EQ(error, c.message != nullptr ? c.message : "") << c.name;
		if (c.message != nullptr) {
			// A refused proposal leaves the caller's request untouched, so the caller can go on
			// using what it held before the call.
			EXPECT_EQ(request, before) << c.name;
			// The encoder refuses the same values with the same message and writes nothing.
			std::string payload = "kept";
			EXPECT_FALSE(velmor::ui::EncodePlayerSetupRequest(c.values, payload, error)) << c.name;
			EXPECT_EQ(error, c.message) << c.name;
			EXPECT_EQ(payload, "kept") << c.name;
		} else {
			// The value comes back unchanged and keeps its type: a rotation of 359.5 is neither
			// rounded nor wrapped.
			EXPECT_EQ(request.value, c.values.at("value")) << c.name;
		}
	}
}

// The messages show the order of the checks: length first, then JSON, then the four members, and
// last the field and catalog bounds. 4097 opening braces give TOO_LARGE and not MALFORMED_JSON, so
// the parser's verdict never comes into it.
TEST(PlayerSetupRequest, PayloadsAreBoundedBeforeTheyAreParsed) {
	// The numbers are written without ".0", a spelling the encoder does not produce but the
	// decoder accepts. The text is far shorter than 4096 bytes, so the padding lengths computed
	// from its size cannot wrap, and trailing spaces keep it valid JSON.
	const std::string proposal = R"({"catalog":3,"expected":"","field":"rail","value":2})";
	const struct {
		const char *name;
		std::string payload;
		const char *message;
	} cases[] = {
	    {"4096 bytes", proposal + std::string(4096 - proposal.size(), ' '), nullptr},
	    // Not even JSON: refused for its length alone.
	    {"4097 bytes", std::string(4097, '{'), TOO_LARGE},
	    {"4097 bytes of a good proposal", proposal + std::string(4097 - proposal.size(), ' '), TOO_LARGE},
	    {"not JSON", "{\"catalog\":3,", MALFORMED_JSON},
	    {"an array", "[1,2]", MALFORMED_JSON},
	    {"a nested object", R"({"catalog":3,"expected":{},"field":"rail","value":2})", MALFORMED_JSON},
	    {"a member name that is no state ID", R"({"catalog":3,"expected":"","field":"rail","value":2,"a b":1})",
	     MALFORMED_JSON},
	    {"a fifth member", R"({"catalog":3,"expected":"","field":"rail","value":2,"x":1})", MALFORMED},
	    {"no expected", R"({"catalog":3,"field":"rail","value":2})", MALFORMED},
	    {"a bool value", R"({"catalog":3,"expected":"","field":"rail","value":true})", BOUNDS},
	    {"an empty payload", "", MALFORMED_JSON},
	};
	for (const auto &c : cases) {
		const PlayerSetupRequest before{PlayerSetupField::Clan, StateValue(std::string("c")), 5, "kept"};
		// Filled with contents that no row's payload carries, so a partial decode would show
		// against the copy.
		PlayerSetupRequest request = before;
		std::string error;
		EXPECT_EQ(velmor::ui::DecodePlayerSetupRequest(c.payload, request, error), c.message == nullptr) << c.name;
		EXPECT_EQ(error, c.message != nullptr ? c.message : "") << c.name;
		if (c.message != nullptr) {
			EXPECT_EQ(request, before) << c.name;
		}
	}
	// An expected text within its 1024 bytes can still be too long once written: control bytes
	// are escaped six bytes each.
	std::string payload = "kept", error;
	// The 1024 bytes become 6144 once escaped, which is over the 4096 allowed, while the same
	// count of plain letters passes the value rules above. The limit therefore has to be applied
	// to the finished text and not just to its parts. Unlike a name, the expected text may hold
	// control bytes.
	EXPECT_FALSE(velmor::ui::EncodePlayerSetupRequest(Proposal("rail", 1.0, 3.0, std::string(1024, '\x01')), payload,
	                                                  error));
	EXPECT_EQ(error, TOO_LARGE);
	EXPECT_EQ(payload, "kept");
}

// The type tag is the index of the alternative held by the value, so tag and literal cannot
// disagree. In these tests 0 stands for a number and 2 for a string.
Expression Literal(const StateValue &value) {
	Expression e;
	e.literal = value;
	e.type = value.index();
	return e;
}

// The type is given by the caller, since an expression that names a state has no value of its own
// to take it from.
Expression Read(const std::string &state, uint64_t type) {
	Expression e;
	e.state = state;
	e.type = type;
	return e;
}

// Stands for whatever the invocation passes in. Only its type is known when the document is
// declared.
Expression Input(uint64_t type) {
	Expression e;
	e.input = true;
	e.type = type;
	return e;
}

// A declaration is checked as far as it can be before it runs. A literal value must satisfy the
// rule of its field, so model 128 is refused and 127 passes, while the invocation input can be
// checked by type alone. The field has to be a literal, because the value's rule cannot be chosen
// without it.
TEST(PlayerSetupRequest, OnlyWellFormedDeclarationsAreValid) {
	// Catalog and expected are fixed as state references of the right types, a number and a
	// string, so a row built here is decided by its field and value.
	const auto declared = [](const Expression &field, const Expression &value) {
		Action action;
		action.operation = "player.setup.apply";
		action.arguments = {{"field", field}, {"value", value}, {"catalog", Read("catalog", 0)},
		                    {"expected", Read("shown", 2)}};
		return action;
	};
	// The valid declaration that the later rows copy. Each of them changes one thing, so its
	// refusal can be put down to that change.
	const Action name = declared(Literal(std::string("name")), Literal(std::string("Ann")));
	const struct {
		const char *name;
		Action action;
		bool valid;
	} cases[] = {
	    {"a literal name", name, true},
	    {"the invocation input as the value", declared(Literal(std::string("rotation")), Input(0)), true},
	    {"a string input for a number field", declared(Literal(std::string("rotation")), Input(2)), false},
	    {"a state reference as the field", declared(Read("which", 2), Literal(std::string("Ann"))), false},
	    {"the input as the field", declared(Input(2), Literal(std::string("Ann"))), false},
	    {"an unknown field", declared(Literal(std::string("colour")), Literal(2.0)), false},
	    {"a value the field refuses", declared(Literal(std::string("model")), Literal(128.0)), false},
	    {"a value the field accepts", declared(Literal(std::string("model")), Literal(127.0)), true},
	    {"a number for the name", declared(Literal(std::string("name")), Literal(1.0)), false},
	    {"a state reference as the value", declared(Literal(std::string("rail")), Read("rail", 0)), false},
	    {"another operation",
	     [&] {
		     // The lambda is called on the spot. It works on a copy, which leaves the shared
		     // declaration intact for the rows that follow.
		     Action a = name;
		     a.operation = "player.setup.applied";
		     return a;
	     }(),
	     false},
	    {"a fifth argument",
	     [&] {
		     Action a = name;
		     // Indexing with a new key inserts it, which gives five arguments. In the catalog and
		     // expected rows below the key already exists, so the same syntax replaces an argument
		     // and the count stays at four.
		     a.arguments["more"] = Literal(1.0);
		     return a;
	     }(),
	     false},
	    {"no expected",
	     [&] {
		     Action a = name;
		     // Removing an argument leaves three, none of them wrong in itself, so the row tests
		     // that all four are required.
		     a.arguments.erase("expected");
		     return a;
	     }(),
	     false},
	    {"the input as the catalog",
	     [&] {
		     Action a = name;
		     a.arguments["catalog"] = Input(0);
		     return a;
	     }(),
	     false},
	    {"a number expected",
	     [&] {
		     Action a = name;
		     a.arguments["expected"] = Literal(1.0);
		     return a;
	     }(),
	     false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(velmor::ui::ValidPlayerSetupAction(c.action), c.valid) << c.name;
	}
}

// The payload with every string written as the hex of its bytes and every number as "#": what is
// left is the structure, the member order and the strings' contents, whatever their escapes.
std::string Skeleton(const std::string &payload, std::vector<std::string> &numbers) {
	// For example {"value":-1.0} becomes {"76616c7565":#} and "-1.0" is added to the numbers.
	std::string out;
	for (size_t i = 0; i < payload.size();) {
		const char c = payload[i];
		if (c == '"') {
			size_t end = i + 1;
			while (end < payload.size() && payload[end] != '"') {
				end += payload[end] == '\\' ? 2 : 1;
			}
			Json::Value decoded;
			std::string errors;
			Json::CharReaderBuilder builder;
			// Both quotes are kept, which makes the token a JSON document by itself. If the
			// closing quote is missing, substr stops at the end of the payload and the parse below
			// fails.
			const std::string token = payload.substr(i, end + 1 - i);
			std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
			if (!reader->parse(token.data(), token.data() + token.size(), &decoded, &errors) || !decoded.isString()) {
				// The token is part of the result, so the failed comparison of the two shapes
				// shows which string could not be read.
				return "bad string " + token;
			}
			out += "\"";
			// The bytes are taken as unsigned: a negative char would be promoted to a negative int
			// and print as eight digits, which would not fit the two digits and terminator of the
			// buffer.
			for (const unsigned char byte : decoded.asString()) {
				char hex[3];
				std::snprintf(hex, sizeof(hex), "%02x", byte);
				out += hex;
			}
			out += "\"";
			i = end + 1;
		} else if (c == '-' || (c >= '0' && c <= '9')) {
			// Strings are consumed whole above, so digits inside them never reach this branch. It
			// takes the longest run of number characters, exponent and signs included, and leaves
			// the validity of the number to the decoder.
			size_t end = i;
			while (end < payload.size() && std::string("0123456789.eE+-").find(payload[end]) != std::string::npos) {
				end++;
			}
			// Numbers are appended in the order they appear, which lets the caller compare the two
			// lists by index. The list is not cleared here, so it must be passed in empty.
			numbers.push_back(payload.substr(i, end - i));
			out += "#";
			i = end;
		} else {
			// Braces, colons, commas, spaces and the letters of true and false are copied, so a
			// difference in spacing shows in the result.
			out += c;
			i++;
		}
	}
	return out;
}

TEST(PlayerSetupRequest, PayloadsAgreeWithPythonsJsonWriter) {
	const std::string script =
	    std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/player_setup_payloads.py";
	// Opened in binary so that the bytes compared with the script's output are the bytes on disk.
	std::ifstream file(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/player_setup_payloads.txt",
	                   std::ios::binary);
	ASSERT_TRUE(file.good());
	std::ostringstream committed;
	committed << file.rdbuf();
	// The committed rows are what the script writes today.
	FILE *pipe = popen(("/usr/bin/python3 -B " + ShellQuote(script)).c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string written;
	char chunk[4096];
	// Reads until fread returns 0. The output must be drained before pclose, or the script could
	// fail or block on a pipe nobody reads.
	for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) {
		written.append(chunk, n);
	}
	// The wait status is 0 only for a normal exit with code 0, so a script that wrote the right
	// rows and then failed is still refused.
	ASSERT_EQ(pclose(pipe), 0);
	ASSERT_EQ(written, committed.str());

	std::istringstream lines(committed.str());
	std::string line;
	size_t rows = 0, sameBytes = 0;
	std::string spelled;
	while (std::getline(lines, line)) {
		rows++;
		// The row is read into plain state values first, so the encoder starts from the same data
		// as Python did and not from Python's spelling of it.
		velmor::ui::StateValues values;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		ASSERT_TRUE(velmor::ui::ParseStateValues(line, values, diagnostics)) << line;
		std::string ours, error;
		ASSERT_TRUE(velmor::ui::EncodePlayerSetupRequest(values, ours, error)) << line << ": " << error;
		PlayerSetupRequest theirs, mine;
		ASSERT_TRUE(velmor::ui::DecodePlayerSetupRequest(line, theirs, error)) << line << ": " << error;
		ASSERT_TRUE(velmor::ui::DecodePlayerSetupRequest(ours, mine, error)) << ours << ": " << error;
		// Compares what both texts mean. 0.1 and 0.10000000000000001 differ as text but read back
		// as the same double, so such a row passes here.
		EXPECT_EQ(mine, theirs) << line;
		std::vector<std::string> theirNumbers, ourNumbers;
		const std::string theirShape = Skeleton(line, theirNumbers);
		const std::string ourShape = Skeleton(ours, ourNumbers);
		EXPECT_EQ(ourShape, theirShape) << line << "\n" << ours;
		// A difference in bytes is not a failure in itself. It is counted, printed at the end, and
		// then held to the narrower rules below.
		if (ours == line) {
			sameBytes++;
		} else {
			spelled += "  python " + line + "\n  ours   " + ours + "\n";
			// Where the numbers read the same the bytes must too, but for the one escape the writers
			// differ on: JsonCpp writes byte 127 as it is.
			if (ourNumbers == theirNumbers) {
				std::string raw = line;
				// Each pass swaps a six-character escape for one byte that cannot match again, so
				// the loop ends.
				for (size_t at; (at = raw.find("\\u007f")) != std::string::npos;) {
					raw.replace(at, 6, "\x7f");
				}
				EXPECT_EQ(ours, raw) << "differs in more than number spelling";
			} else if (ourNumbers.size() == theirNumbers.size()) {
				// Both write an integral double as its digits and ".0": only fractions may differ.
				for (size_t i = 0; i < ourNumbers.size(); i++) {
					// A fraction may be spelled in two ways, but for a whole number floor leaves
					// the value as it is, so "5.0" against "5" would fail.
					const double number = std::strtod(theirNumbers[i].c_str(), nullptr);
					EXPECT_TRUE(ourNumbers[i] == theirNumbers[i] || std::floor(number) != number)
					    << ourNumbers[i] << " against " << theirNumbers[i];
				}
			}
		}
	}
	// Without this an empty fixture would pass, since none of the checks in the loop would run.
	EXPECT_GT(rows, 0u);
	std::printf("%zu payloads compared with Python's json, %zu byte for byte; spelled differently:\n%s", rows,
	            sameBytes, spelled.c_str());
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
