#include "ui/retained/document/StateValueText.h"

#include <json/value.h>

#include "ui/retained/document/ValidatorLocal.h"

namespace velmor::ui {

namespace {

constexpr Json::ArrayIndex STATE_VALUE_LIMIT = 4096;

const char *const STATE_VALUE_COUNT = "Expected at most 4096 state values";
const char *const STATE_VALUE_TYPE = "State values must be numbers, booleans or strings";
const char *const STATE_VALUE_INVALID = "Invalid state ID/type/value";

size_t ValueOffset(const Json::Value &value) {
	const ptrdiff_t start = value.getOffsetStart();
	return start > 0 ? static_cast<size_t>(start) : 0;
}

} // namespace

bool ParseStateValues(const std::string &text, StateValues &values, std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	Json::Value root;
	if (!detail::ParseDocumentSource(text, root, diagnostics)) {
		// One fault, one diagnostic: the reader's first is where the text went wrong.
		if (diagnostics.size() > 1) {
			diagnostics.resize(1);
		}
		return false;
	}
	// The count is known before anything is built from the members.
	if (!root.isObject() || root.size() > STATE_VALUE_LIMIT) {
		Diagnose(diagnostics, text, "", STATE_VALUE_COUNT, 0);
		return false;
	}
	StateValues fresh;
	// The reader keeps members in byte order of their names, so the first bad one is reported.
	for (Json::ValueConstIterator member = root.begin(); member != root.end(); ++member) {
		const std::string name = member.name();
		const Json::Value &value = *member;
		StateValue read;
		if (value.isBool()) {
			read = value.asBool();
		} else if (detail::JsonNumber(value)) {
			read = value.asDouble();
		} else if (value.isString()) {
			read = std::string(StringView(value));
		} else {
			Diagnose(diagnostics, text, "/" + PointerPart(name), STATE_VALUE_TYPE, ValueOffset(value));
			return false;
		}
		if (!Identifier(name) || !ValidStateValue(read)) {
			Diagnose(diagnostics, text, "/" + PointerPart(name), STATE_VALUE_INVALID, ValueOffset(value));
			return false;
		}
		fresh.emplace_hint(fresh.end(), name, std::move(read));
	}
	values = std::move(fresh);
	return true;
}

} // namespace velmor::ui
