/*
 * Checks one proposed setting and converts it to and from JSON text. Encoding and decoding both go
 * through ResolvePlayerSetupRequest, so the two sides apply the same member, type and range tests;
 * decoding puts a size test and the parse before it, encoding puts the writing and a size test
 * after it. ValidPlayerSetupAction judges a document's declaration before its values are known,
 * and shares the field lookup and value ranges with the rest.
 */
#include "ui/retained/PlayerSetupRequest.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "ui/retained/document/StateValueText.h"

namespace velmor::ui {

namespace {

const char *const SETUP_MALFORMED = "Malformed Player Setup proposal";
const char *const SETUP_BOUNDS = "Player Setup proposal exceeds its field or catalog bounds";
const char *const SETUP_TOO_LARGE = "Player Setup proposal payload is too large";
const char *const SETUP_MALFORMED_JSON = "Malformed Player Setup JSON payload";
const char *const SETUP_OPERATION = "player.setup.apply";
constexpr size_t SETUP_PAYLOAD_BYTES = 4096;
constexpr size_t SETUP_EXPECTED_BYTES = 1024;
// The largest uint32_t. A double holds it exactly, so the range test in ResolvePlayerSetupRequest
// is exact too.
constexpr double SETUP_CATALOG_MAX = 4294967295.0;

// Indexed by the field's number.
const char *const SETUP_FIELD_NAMES[] = {"name", "clan", "model", "page", "rail", "rotation", "force_model"};

// The index found becomes the enum value, so the name table must keep the enum's order: "rail" is
// found at 4, which is Rail. The match is exact, including case.
std::optional<PlayerSetupField> Field(const std::string &text) {
	for (uint32_t i = 0; i < std::size(SETUP_FIELD_NAMES); i++) {
		if (text == SETUP_FIELD_NAMES[i]) {
			return static_cast<PlayerSetupField>(i);
		}
	}
	return std::nullopt;
}

bool SetupTextField(PlayerSetupField field) {
	return field == PlayerSetupField::Name || field == PlayerSetupField::Clan;
}

// A name or clan is shown to other players: no control bytes. Bytes from 128 up are UTF-8, which
// ValidStateValue has checked.
bool SetupText(const std::string &text, size_t least, size_t most) {
	if (text.size() < least || text.size() > most) {
		return false;
	}
	for (const char c : text) {
		// Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 32;
		// the cast keeps it at 195.
		const unsigned char byte = static_cast<unsigned char>(c);
		if (byte < 32 || byte == 127) {
			return false;
		}
	}
	return true;
}

// NaN fails because it equals nothing, but an infinity passes, so callers also need a range or
// finite test.
bool SetupIntegral(double n) {
	return std::floor(n) == n;
}

bool ValidFieldValue(PlayerSetupField field, const StateValue &value) {
	if (!ValidStateValue(value)) {
		return false;
	}
	// At most one of the two pointers is set, so a value of the wrong type fails the null test in
	// its case.
	const std::string *text = std::get_if<std::string>(&value);
	const double *number = std::get_if<double>(&value);
	switch (field) {
	case PlayerSetupField::Name:
		return text != nullptr && SetupText(*text, 1, 23);
	case PlayerSetupField::Clan:
		return text != nullptr && SetupText(*text, 0, 12);
	case PlayerSetupField::Model:
		// With whole numbers only, below 128 means 127 is the last one accepted; 126.5 fails the
		// integral test.
		return number != nullptr && SetupIntegral(*number) && *number >= 0.0 && *number < 128.0;
	case PlayerSetupField::Page:
		return number != nullptr && (*number == 1.0 || *number == -1.0);
	case PlayerSetupField::Rail:
		return number != nullptr && SetupIntegral(*number) && *number >= 0.0 && *number < 7.0;
	case PlayerSetupField::Rotation:
		// Fractions are allowed, and 0 and 360 both pass as distinct values.
		return number != nullptr && *number >= 0.0 && *number <= 360.0;
	case PlayerSetupField::ForceModel:
		return number != nullptr && SetupIntegral(*number) && *number >= -1.0 && *number < 128.0;
	}
	// Reached only when field holds a number that no enumerator has.
	return false;
}

// The pointer refers into the map and is good only while that entry stays there.
const StateValue *SetupMember(const std::map<std::string, StateValue> &values, const char *name) {
	const auto found = values.find(name);
	return found != values.end() ? &found->second : nullptr;
}

// A literal of the document: no operation and no read of state, presentation or input.
bool SetupLiteral(const Expression &expression) {
	return expression.op.empty() && expression.state.empty() && expression.presentation.empty() &&
	       !expression.input;
}

} // namespace

bool ResolvePlayerSetupRequest(const std::map<std::string, StateValue> &values, PlayerSetupRequest &request,
                               std::string &error) {
	error.clear();
	const StateValue *field = SetupMember(values, "field");
	const StateValue *value = SetupMember(values, "value");
	const StateValue *catalog = SetupMember(values, "catalog");
	const StateValue *expected = SetupMember(values, "expected");
	// Four entries with all four names present leave no room for an extra member. The type tests
	// also keep the std::get calls below from throwing. The type of value is left to
	// ValidFieldValue, since it depends on the field.
	if (values.size() != 4 || field == nullptr || value == nullptr || catalog == nullptr || expected == nullptr ||
	    !std::holds_alternative<std::string>(*field) || !std::holds_alternative<std::string>(*expected) ||
	    !std::holds_alternative<double>(*catalog)) {
		error = SETUP_MALFORMED;
		return false;
	}
	const std::optional<PlayerSetupField> named = Field(std::get<std::string>(*field));
	const double number = std::get<double>(*catalog);
	const std::string &text = std::get<std::string>(*expected);
	// The has_value test must come first, because the next one dereferences named.
	if (!named.has_value() || !ValidFieldValue(*named, *value) || !std::isfinite(number) || !SetupIntegral(number) ||
	    number < 1.0 || number > SETUP_CATALOG_MAX || text.size() > SETUP_EXPECTED_BYTES || !ValidStateValue(*expected)) {
		error = SETUP_BOUNDS;
		return false;
	}
	// Nothing is written to request before this point, which keeps it untouched on failure.
	request.field = *named;
	request.value = *value;
	request.catalog = static_cast<uint32_t>(number);
	request.expected = text;
	return true;
}

bool EncodePlayerSetupRequest(const std::map<std::string, StateValue> &values, std::string &payload,
                              std::string &error) {
	// Filled only to run the checks. The payload is written from values, so the field travels as
	// its name, not as its number.
	PlayerSetupRequest scratch;
	if (!ResolvePlayerSetupRequest(values, scratch, error)) {
		return false;
	}
	// Resolved, the four members are strings or numbers. JsonCpp keeps an object's members in byte
	// order of their names, which is the payload's order.
	Json::Value root(Json::objectValue);
	for (const auto &[name, value] : values) {
		if (const std::string *text = std::get_if<std::string>(&value)) {
			root[name] = *text;
		} else {
			root[name] = std::get<double>(value);
		}
	}
	Json::StreamWriterBuilder builder;
	// An empty indentation makes the writer put the whole object on one line.
	builder["indentation"] = "";
	std::string written = Json::writeString(builder, root);
	// Measured on the finished text, because escaping can lengthen it: a quote inside a string
	// takes two bytes.
	if (written.size() > SETUP_PAYLOAD_BYTES) {
		error = SETUP_TOO_LARGE;
		return false;
	}
	payload = std::move(written);
	return true;
}

bool DecodePlayerSetupRequest(const std::string &payload, PlayerSetupRequest &request, std::string &error) {
	error.clear();
	if (payload.size() > SETUP_PAYLOAD_BYTES) {
		error = SETUP_TOO_LARGE;
		return false;
	}
	StateValues values;
	std::vector<Diagnostic> diagnostics;
	if (!ParseStateValues(payload, values, diagnostics)) {
		// The parser's diagnostics are dropped; the caller gets this one fixed message.
		error = SETUP_MALFORMED_JSON;
		return false;
	}
	return ResolvePlayerSetupRequest(values, request, error);
}

bool ValidPlayerSetupAction(const Action &action) {
	const auto argument = [&](const char *name) -> const Expression * {
		const auto found = action.arguments.find(name);
		return found != action.arguments.end() ? &found->second : nullptr;
	};
	const Expression *field = argument("field");
	const Expression *value = argument("value");
	const Expression *catalog = argument("catalog");
	const Expression *expected = argument("expected");
	if (action.operation != SETUP_OPERATION || action.arguments.size() != 4 || field == nullptr || value == nullptr ||
	    catalog == nullptr || expected == nullptr) {
		return false;
	}
	const std::string *fieldText = std::get_if<std::string>(&field->literal);
	// The field must be a literal because the type and range required of value depend on it.
	if (!SetupLiteral(*field) || field->type != 2 || fieldText == nullptr) {
		return false;
	}
	const std::optional<PlayerSetupField> named = Field(*fieldText);
	// Type 2 goes with strings and type 0 with numbers. The catalog and expected arguments may be
	// computed or read from state, but may not come from the invocation input.
	if (!named.has_value() || catalog->type != 0 || expected->type != 2 || catalog->input || expected->input) {
		return false;
	}
	// For example, "clan" needs a value of type 2 and "rotation" one of type 0.
	if (value->type != (SetupTextField(*named) ? 2u : 0u)) {
		return false;
	}
	// An input arrives with the invocation and is checked when the request is encoded.
	if (value->input) {
		return true;
	}
	// A literal is already known, so a "model" value of 128 is refused with the declaration,
	// before any invocation.
	return SetupLiteral(*value) && ValidFieldValue(*named, value->literal);
}

} // namespace velmor::ui
