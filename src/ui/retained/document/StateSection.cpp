// The document's "state" section: the named values a page declares, each with its type, initial
// value and at most one outside source (a console variable, a property of the view, or a key
// binding the host resolves).

#include <set>
#include <string>
#include <string_view>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui::detail {

namespace {

const char *const DECLARED_STATE_COUNT = "Expected at most 4096 state declarations";
const char *const DECLARED_STATE_ID = "Invalid state ID";
const char *const DECLARED_STATE_TYPE = "Expected a state type";
const char *const DECLARED_EXPECTED_BOOLEAN = "Expected a boolean";
const char *const DECLARED_EXPECTED_STRING = "Expected a string";
const char *const DECLARED_AUTHORED_STRING = "Authored string state starts empty or with a localization key; application data "
                                    "arrives through state updates";
const char *const DECLARED_TYPE_NAME = "Expected number, boolean or string state";
const char *const DECLARED_VIEW_NAME =
    "Expected the view source 'aspect', 'text', 'safeLeft', 'safeTop', 'safeRight' or 'safeBottom'";
const char *const DECLARED_VIEW_SOURCE = "A view source is a number state without a CVar source";
const char *const DECLARED_KEY_SOURCE = "A key binding requires an application string state";
const char *const DECLARED_KEY_STRING = "Expected a key binding lookup string";
const char *const DECLARED_KEY_LINE = "Expected a nonempty single-line key binding of at most 1024 bytes";

constexpr Json::ArrayIndex DECLARED_STATE_LIMIT = 4096;
constexpr double DECLARED_INITIAL_LIMIT = 1e12;
constexpr size_t DECLARED_KEY_BINDING_LIMIT = 1024;

// The set is built once, on the first call. Its transparent comparator lets count take a
// string_view without making a std::string.
const std::set<std::string, std::less<>> &DeclaredViewSources() {
	static const std::set<std::string, std::less<>> names = {"aspect",  "text",      "safeLeft",
	                                                         "safeTop", "safeRight", "safeBottom"};
	return names;
}

// Empty, or "#str_" followed by more, with an identifier after the "#".
bool DeclaredAuthoredString(std::string_view text) {
	return text.empty() || (text.size() > 4 && text.substr(0, 5) == "#str_" && Identifier(text.substr(1)));
}

// Accepts 1 to 1024 bytes that also pass ValidStateValue as a string state; 1025 bytes are refused
// before the copy is made.
bool DeclaredSingleLine(std::string_view text) {
	if (text.empty() || text.size() > DECLARED_KEY_BINDING_LIMIT || !ValidStateValue(StateValue(std::string(text)))) {
		return false;
	}
	// The explicit length of 3 is needed because the list starts with NUL; taken as a plain C
	// string it would be empty and no byte would be found.
	return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

} // namespace

// Each declaration is checked in a fixed order: name, members, type, initial value, then sources.
// The sources exclude one another: a view refuses a cvar, and a key binding refuses both.
void Validator::ReadState(const Json::Value &document) {
	const Json::Value *state = FindMember(document, "state");
	if (state == nullptr) {
		return;
	}
	// The count is checked before any member is read, and exactly 4096 passes. The same message
	// serves a section that is not an object.
	if (!state->isObject() || state->size() > DECLARED_STATE_LIMIT) {
		Fail(*state, "/state", DECLARED_STATE_COUNT);
	}
	for (Json::Value::const_iterator member = state->begin(); member != state->end(); ++member) {
		// The name keeps any embedded NUL, so "a\u0000" is never read as "a".
		const std::string id(MemberName(member));
		const std::string at = "/state/" + PointerPart(id);
		const Json::Value &declared = *member;
		if (!Identifier(id)) {
			Fail(declared, at, DECLARED_STATE_ID);
		}
		Fields(declared, at, {"type", "initial", "cvar", "view", "keyBinding", "extensions"});
		const Json::Value *type = FindMember(declared, "type");
		// The code below dereferences type, so it relies on Fail not returning. The same holds for
		// initial in the boolean and string branches.
		if (type == nullptr || !type->isString()) {
			Fail(declared, at + "/type", DECLARED_STATE_TYPE);
		}
		const std::string_view typeName = StringView(*type);
		const Json::Value *initial = FindMember(declared, "initial");
		// Filled locally and moved into the model only after the last check, so a refused
		// declaration is never stored.
		StateDeclaration declaration;
		if (typeName == "number") {
			// A missing value is reported at the declaration that lacks it.
			declaration.initial = Numeric(initial != nullptr ? *initial : declared, at + "/initial",
			                              -DECLARED_INITIAL_LIMIT, DECLARED_INITIAL_LIMIT);
		} else if (typeName == "boolean") {
			// There is no default: a missing initial is refused just like one of the wrong kind,
			// and the numbers 0 and 1 do not count as booleans.
			if (initial == nullptr || !initial->isBool()) {
				Fail(initial != nullptr ? *initial : declared, at + "/initial", DECLARED_EXPECTED_BOOLEAN);
			}
			declaration.initial = initial->asBool();
		} else if (typeName == "string") {
			if (initial == nullptr || !initial->isString()) {
				Fail(initial != nullptr ? *initial : declared, at + "/initial", DECLARED_EXPECTED_STRING);
			}
			const std::string_view text = StringView(*initial);
			if (!DeclaredAuthoredString(text)) {
				Fail(*initial, at + "/initial", DECLARED_AUTHORED_STRING);
			}
			// The view only borrows its bytes, so the declaration takes a copy of its own.
			declaration.initial = std::string(text);
		} else {
			Fail(*type, at + "/type", DECLARED_TYPE_NAME);
		}
		const Json::Value *cvar = FindMember(declared, "cvar");
		// A cvar may back a state of any of the three types; the limits on combining it come with
		// the view and the key binding below.
		if (cvar != nullptr) {
			declaration.cvar = Id(*cvar, at + "/cvar");
		}
		const Json::Value *view = FindMember(declared, "view");
		if (view != nullptr) {
			const std::string_view source = StringView(*view);
			if (!view->isString() || DeclaredViewSources().count(source) == 0) {
				Fail(*view, at + "/view", DECLARED_VIEW_NAME);
			}
			// The source name was valid, but the combination may not be: a boolean state with the
			// view 'aspect' stops here. The fault is reported at the declaration because it lies
			// between members.
			if (typeName != "number" || cvar != nullptr) {
				Fail(declared, at, DECLARED_VIEW_SOURCE);
			}
			declaration.view = source;
		}
		if (const Json::Value *binding = FindMember(declared, "keyBinding")) {
			// The combination is checked before the binding's own text, so a number state with a
			// malformed binding is reported for its type.
			if (typeName != "string" || cvar != nullptr || view != nullptr) {
				Fail(declared, at, DECLARED_KEY_SOURCE);
			}
			if (!binding->isString()) {
				Fail(*binding, at + "/keyBinding", DECLARED_KEY_STRING);
			}
			const std::string_view lookup = StringView(*binding);
			if (!DeclaredSingleLine(lookup)) {
				Fail(*binding, at + "/keyBinding", DECLARED_KEY_LINE);
			}
			declaration.keyBinding = lookup;
		}
		model.state.emplace(id, std::move(declaration));
	}
}

} // namespace velmor::ui::detail
