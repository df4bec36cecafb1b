/*
 * Default platform services that work without a platform behind them: time is read against the
 * moment of construction, text passes through untranslated, and paths are joined as plain strings
 * without touching the disk. Cursor, clipboard and keyboard requests are accepted and ignored.
 */
#include "ui/retained/rml/interfaces/SystemInterface.h"

#include <chrono>
#include <cstdio>

namespace velmor::rml {

namespace {

// The steady clock's epoch is arbitrary, so only differences between two readings mean anything;
// changes to the wall clock do not affect them.
double SteadySeconds() {
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

SystemInterface::SystemInterface() : start(SteadySeconds()) {}

SystemInterface::~SystemInterface() = default;

double SystemInterface::GetElapsedTime() {
	return SteadySeconds() - start;
}

int SystemInterface::TranslateString(String &translated, const String &input) {
	translated = input;
	return 0;
}

void SystemInterface::JoinPath(String &translated_path, const String &document_path, const String &path) {
	String joined;
	const bool from_root = !path.empty() && (path[0] == '/' || path[0] == '\\');
	if (!from_root) {
		const size_t slash = document_path.find_last_of("/\\");
		if (slash != String::npos) {
			// The separator is kept: "ui/menu.rml" with "../a.png" joins to "ui/../a.png", which
			// resolves to "a.png".
			joined.assign(document_path, 0, slash + 1);
		}
	}
	joined += path;

	// Resolve the segments; a ".." with nothing left to climb out of is dropped.
	Vector<StringView> segments;
	// The segments are views into joined, so it must stay unchanged until result is built.
	const StringView all(joined);
	size_t begin = 0;
	while (begin <= all.size()) {
		size_t end = all.find_first_of("/\\", begin);
		if (end == StringView::npos) {
			end = all.size();
		}
		const StringView segment = all.substr(begin, end - begin);
		if (segment == "..") {
			if (!segments.empty()) {
				segments.pop_back();
			}
		} else if (!segment.empty() && segment != ".") {
			segments.push_back(segment);
		}
		begin = end + 1;
	}
	String result;
	for (const StringView segment : segments) {
		if (!result.empty()) {
			result += '/';
		}
		result += segment;
	}
	// Written last, so translated_path may be the same string as either input; the result has no
	// leading slash.
	translated_path = std::move(result);
}

bool SystemInterface::LogMessage(Log::Type type, const String &message) {
	static const char *const names[] = {"", "error: ", "assertion: ", "warning: ", "", ""};
	// An out-of-range type gets no prefix instead of indexing past the table.
	const char *name = type >= 0 && type < Log::LT_MAX ? names[type] : "";
	std::fprintf(stderr, "%s%s\n", name, message.c_str());
	return true;
}

void SystemInterface::SetMouseCursor(const String &) {}

void SystemInterface::SetClipboardText(const String &) {}

void SystemInterface::GetClipboardText(String &text) {
	text.clear();
}

void SystemInterface::ActivateKeyboard(Vector2f, float) {}

void SystemInterface::DeactivateKeyboard() {}

} // namespace velmor::rml
