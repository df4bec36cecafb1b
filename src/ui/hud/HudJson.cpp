/*
 * Parses JSON text into a value tree and reads members from it, reporting a mismatch as null,
 * false or a fallback. The object, array and string readers go through HudJsonMember, so its kind
 * check covers them too.
 */
#include "ui/hud/HudJson.h"

#include <memory>

#include <json/reader.h>

namespace velmor::ui {

bool HudJsonParse(const std::string &text, Json::Value &root, std::string *errors) {
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string message;
	root = Json::Value();
	// The builder's stack limit bounds the nesting, so a deep document cannot exhaust the stack.
	bool parsed = false;
	// JsonCpp throws when nesting passes the stack limit; the catch turns that into an ordinary
	// failure.
	try {
		parsed = reader->parse(text.data(), text.data() + text.size(), &root, &message);
	} catch (const std::exception &error) {
		message = error.what();
		parsed = false;
	}
	if (!parsed) {
		// A failed parse can leave part of the tree filled in; callers get a null value instead.
		root = Json::Value();
		if (errors != nullptr) {
			*errors = message;
		}
	}
	return parsed;
}

const Json::Value *HudJsonMember(const Json::Value &value, const char *name) {
	if (!value.isObject() || name == nullptr) {
		return nullptr;
	}
	// The result points into value, so it must not outlive it.
	return value.find(name, name + std::char_traits<char>::length(name));
}

const Json::Value *HudJsonObject(const Json::Value &value, const char *name) {
	const Json::Value *member = HudJsonMember(value, name);
	return member != nullptr && member->isObject() ? member : nullptr;
}

const Json::Value *HudJsonArray(const Json::Value &value, const char *name) {
	const Json::Value *member = HudJsonMember(value, name);
	return member != nullptr && member->isArray() ? member : nullptr;
}

bool HudJsonIsStringArray(const Json::Value &value, Json::ArrayIndex count) {
	// With count 2, ["a"] fails here and ["a", 1] fails at index 1.
	if (!value.isArray() || value.size() != count) {
		return false;
	}
	for (Json::ArrayIndex i = 0; i < count; i++) {
		if (!value[i].isString()) {
			return false;
		}
	}
	return true;
}

std::string HudJsonString(const Json::Value &value, const char *name, const char *fallback) {
	const Json::Value *member = HudJsonMember(value, name);
	// An empty string member is returned as it is, without the fallback.
	return member != nullptr && member->isString() ? member->asString() : std::string(fallback);
}

} // namespace velmor::ui
