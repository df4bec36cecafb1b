// The typed value objects of a document (properties, tokens, keyframes, paint colours) and the small
// leaves several sections share: coordinates, points, event and alias names, control labels, and the
// tests of what an expression can yield.

#include <string_view>

#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/ValidatorLocal.h"
#include "ui/retained/state/PresentationAliasKey.h"

namespace velmor::ui::detail {

namespace {

const char *const TYPED_OBJECT = "Expected a typed value object";
const char *const TOKEN_IN_TOKENS = "Tokens must contain a concrete value, not another token reference";
const char *const UNIT_MISSING = "Length/transform requires an explicit unit";
const char *const UNIT_REFUSED = "Expected dp, px, em or a layout percentage; transforms require dp or px";
const char *const COMPONENT_COUNT = "Incorrect component count";
const char *const EXPECTED_STRING = "Expected a string";
const char *const TEXT_KEY = "Display text must reference a #str_ localization key";
const char *const IMAGE_SOURCE =
    "Image sources are empty or a relative VFS image path of letters, digits, '_', '-', '.' and '/'";
const char *const KEYWORD = "Expected a single keyword or font identifier";
const char *const COORDINATE = "Coordinate requires fraction or dp";
const char *const POINT = "Point requires x and y coordinates";
const char *const EVENT_NAME = "Expected a public event or alias name";
const char *const EVENT_FORM = "Expected one identifier or a qualified name outside gui::";
const char *const CONTROL_LABEL = "Control labels require a #str_ localization key";

// Bounds plain numbers, lengths, transform components and dp offsets alike, in both directions.
constexpr double DOCUMENT_LIMIT = 1000000.0;
constexpr double FRACTION_LIMIT = 64.0;

// "#str_" and an identifier after the "#".
bool LocalizationKey(std::string_view text) {
	// The identifier test starts at the "s", so the bare prefix "#str_" passes, "#str_a b" fails
	// on its space, and the longest accepted key is 129 bytes with its "#".
	return text.size() > 4 && text.substr(0, 5) == "#str_" && Identifier(text.substr(1));
}

// Whether every value the expression can produce passes: display text (a localisation key, the
// empty text or a number's text) or an image source. State and presentation references are
// accepted: their values arrive at run time and are checked there.
bool OnlyYields(const Expression &expression, bool text) {
	// The last branch of a select is followed by moving this pointer, and recursion is used only
	// for the middle one, so a long chain of selects nested in the last argument does not deepen
	// the stack.
	const Expression *at = &expression;
	for (;;) {
		if (!at->state.empty() || !at->presentation.empty()) {
			return true;
		}
		// With text false this falls through, and the non-empty op is then refused at the literal
		// test.
		if (text && at->op == "numberText") {
			return true;
		}
		if (at->op == "select") {
			// The first argument is not tested, since only args[1] and args[2] are treated as
			// possible results; both must pass.
			if (at->args.size() < 3 || !OnlyYields(at->args[1], text)) {
				return false;
			}
			at = &at->args[2];
			continue;
		}
		const std::string *literal = std::get_if<std::string>(&at->literal);
		if (!at->op.empty() || literal == nullptr) {
			return false;
		}
		return text ? literal->empty() || LocalizationKey(*literal) : ValidImageSource(*literal);
	}
}

} // namespace

// Reads one {type, value, unit} object into a Value. The kind decides which unit and payload are
// legal, and the first breach throws through Fail, so a returned Value has passed the checks of
// its kind.
Value Validator::Typed(const Json::Value &value, const std::string &path, bool tokensAllowed) {
	const Members members = FindMembers(value, "type", "value", "unit", "extensions");
	const Json::Value *type = members.found[0];
	// FindMembers finds nothing in a non-object, so this test also refuses arrays, numbers and
	// strings given in place of the object.
	if (type == nullptr || !type->isString()) {
		Fail(value, path, TYPED_OBJECT);
	}
	const std::string kind(StringView(*type));
	const bool hasUnit = kind == "length" || kind == "transform";
	const Json::Value *unit = members.found[2];
	// A unit on a kind that takes none is handed over as the extra member and so reported as an
	// unknown field. This runs before the payload is read, so a stray field is reported ahead of a
	// bad value.
	CheckFields(members, path, members.found[3], hasUnit ? nullptr : unit, "unit");
	// A missing value becomes JSON null, which the string and array tests below refuse without a
	// null check of their own.
	const Json::Value &payload = members.found[1] != nullptr ? *members.found[1] : Json::Value::nullSingleton();

	Value result;
	if (kind == "token") {
		const std::string id = Id(payload, path + "/value");
		if (!tokensAllowed) {
			Fail(value, path, TOKEN_IN_TOKENS);
		}
		// A reference is replaced by the token's own value, kind and unit included, so callers
		// never see a token kind. The tokens it may name must already be in the model.
		const auto token = model.tokens.find(id);
		if (token == model.tokens.end()) {
			Fail(value, path, "Unknown design token '" + id + "'");
		}
		return token->second;
	}
	if (hasUnit) {
		if (unit == nullptr || !unit->isString()) {
			Fail(value, path + "/unit", UNIT_MISSING);
		}
		const std::string_view text = StringView(*unit);
		// A transform in "em" or "%" is refused here, while a length accepts all four units.
		if (text != "dp" && text != "px" && (kind != "length" || (text != "%" && text != "em"))) {
			Fail(*unit, path + "/unit", UNIT_REFUSED);
		}
		result.unit = text;
	}
	if (kind == "number" || kind == "length") {
		result.kind = kind == "number" ? ValueType::Number : ValueType::Length;
		result.components[0] = Numeric(payload, path + "/value", -DOCUMENT_LIMIT, DOCUMENT_LIMIT);
		return result;
	}
	if (kind == "color" || kind == "transform") {
		const bool colour = kind == "color";
		// A colour is four components within 0..1; a transform is five, each within the document
		// limit.
		const Json::ArrayIndex count = colour ? 4 : 5;
		if (!payload.isArray() || payload.size() != count) {
			Fail(payload, path + "/value", COMPONENT_COUNT);
		}
		for (Json::ArrayIndex i = 0; i < count; i++) {
			result.components[i] = Numeric(payload[i], path + "/value/" + std::to_string(i),
			                               colour ? 0.0 : -DOCUMENT_LIMIT, colour ? 1.0 : DOCUMENT_LIMIT);
		}
		result.kind = colour ? ValueType::Colour : ValueType::Transform;
		return result;
	}
	if (kind == "keyword" || kind == "font" || kind == "text" || kind == "image") {
		if (!payload.isString()) {
			Fail(payload, path + "/value", EXPECTED_STRING);
		}
		const std::string text(StringView(payload));
		if (kind == "text") {
			if (!LocalizationKey(text)) {
				Fail(payload, path + "/value", TEXT_KEY);
			}
			result.kind = ValueType::Text;
		} else if (kind == "image") {
			if (!ValidImageSource(text)) {
				Fail(payload, path + "/value", IMAGE_SOURCE);
			}
			result.kind = ValueType::Image;
		} else {
			// Keywords and fonts pass the same test and differ only in the kind stored.
			if (!Identifier(text)) {
				Fail(payload, path + "/value", KEYWORD);
			}
			result.kind = kind == "keyword" ? ValueType::Keyword : ValueType::Font;
		}
		result.text = text;
		return result;
	}
	Fail(value, path + "/type", "Unsupported value type '" + kind + "'");
}

// Returns {fraction, dp}. A bare 12 gives {0, 12}, and {"fraction": 0.5, "dp": -8} gives {0.5,
// -8}; a member left out counts as 0.
std::pair<double, double> Validator::Coordinate(const Json::Value &value, const std::string &path) {
	if (JsonNumber(value)) {
		return {0.0, Numeric(value, path, -DOCUMENT_LIMIT, DOCUMENT_LIMIT)};
	}
	Fields(value, path, {"fraction", "dp", "extensions"});
	const Json::Value *fraction = FindMember(value, "fraction");
	const Json::Value *dp = FindMember(value, "dp");
	// An object that is empty or holds only extensions is refused instead of being read as zero.
	if (fraction == nullptr && dp == nullptr) {
		Fail(value, path, COORDINATE);
	}
	std::pair<double, double> result{0.0, 0.0};
	if (fraction != nullptr) {
		result.first = Numeric(*fraction, path + "/fraction", -FRACTION_LIMIT, FRACTION_LIMIT);
	}
	if (dp != nullptr) {
		result.second = Numeric(*dp, path + "/dp", -DOCUMENT_LIMIT, DOCUMENT_LIMIT);
	}
	return result;
}

// Flattens both coordinates as x fraction, x dp, y fraction, y dp: [10, {"fraction": 1}] gives {0,
// 10, 1, 0}.
std::array<double, 4> Validator::Point(const Json::Value &value, const std::string &path) {
	if (!value.isArray() || value.size() != 2) {
		Fail(value, path, POINT);
	}
	const std::pair<double, double> x = Coordinate(value[Json::ArrayIndex(0)], path + "/0");
	const std::pair<double, double> y = Coordinate(value[Json::ArrayIndex(1)], path + "/1");
	return {x.first, x.second, y.first, y.second};
}

// Returns the key PresentationAliasKey makes of the name, not the text as written; an empty key
// means the form was refused.
std::string Validator::EventName(const Json::Value &value, const std::string &path) {
	if (!value.isString()) {
		Fail(value, path, EVENT_NAME);
	}
	std::string key = PresentationAliasKey(std::string(StringView(value)));
	if (key.empty()) {
		Fail(value, path, EVENT_FORM);
	}
	return key;
}

std::string Validator::ControlLabel(const Json::Value &value, const std::string &path) {
	// The view is empty for a non-string, so it can be taken before the type is tested.
	const std::string_view label = StringView(value);
	if (!value.isString() || !LocalizationKey(label)) {
		Fail(value, path, CONTROL_LABEL);
	}
	return std::string(label);
}

// Both result tests share one walk of the expression; the flag chooses whether its literals are
// judged as text or as image sources.
bool Validator::LocalizedTextResult(const Expression &expression) const {
	return OnlyYields(expression, true);
}

bool Validator::ImageSourceResult(const Expression &expression) const {
	return OnlyYields(expression, false);
}

} // namespace velmor::ui::detail
