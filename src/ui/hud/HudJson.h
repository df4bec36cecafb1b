#pragma once

// Small reading helpers over JsonCpp for the HUD's JSON data (document extensions, the coverage
// registry): a parse with the reader's default settings and kind-checked member access that never
// throws on a value of the wrong kind.

#include <string>

#include <json/value.h>

namespace velmor::ui {

// Parses text as JSON with JsonCpp's default reader settings; false with the reader's message in
// errors (when given) on failure.
bool HudJsonParse(const std::string &text, Json::Value &root, std::string *errors = nullptr);
// The member of an object, or null when value is no object or the member is absent.
const Json::Value *HudJsonMember(const Json::Value &value, const char *name);
// The member when it is an object (or an array); else null.
const Json::Value *HudJsonObject(const Json::Value &value, const char *name);
const Json::Value *HudJsonArray(const Json::Value &value, const char *name);
// An array of exactly count strings.
bool HudJsonIsStringArray(const Json::Value &value, Json::ArrayIndex count);
// The string member, or fallback when it is absent or not a string.
std::string HudJsonString(const Json::Value &value, const char *name, const char *fallback = "");

} // namespace velmor::ui
