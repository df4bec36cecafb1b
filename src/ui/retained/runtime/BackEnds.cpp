#include "ui/retained/runtime/BackEnds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmor::ui::detail {

Files::Files(Host &owner) : host(owner) {}

Rml::FileHandle Files::Open(const Rml::String &path) {
	Open_ file;
	if (!host.ReadFile(path, file.content) || file.content.size() > maxLoadFileBytes) {
		return 0;
	}
	const Rml::FileHandle handle = next++;
	open.emplace(handle, std::move(file));
	return handle;
}

void Files::Close(Rml::FileHandle file) {
	open.erase(file);
}

size_t Files::Read(void *buffer, size_t size, Rml::FileHandle file) {
	const auto found = open.find(file);
	if (found == open.end()) {
		return 0;
	}
	Open_ &f = found->second;
	const size_t count = std::min(size, f.content.size() - f.at);
	memcpy(buffer, f.content.data() + f.at, count);
	f.at += count;
	return count;
}

bool Files::Seek(Rml::FileHandle file, long offset, int origin) {
	const auto found = open.find(file);
	if (found == open.end()) {
		return false;
	}
	Open_ &f = found->second;
	const long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (long long)f.at : (long long)f.content.size();
	const long long to = base + offset;
	if (to < 0 || to > (long long)f.content.size()) {
		return false;
	}
	f.at = size_t(to);
	return true;
}

size_t Files::Tell(Rml::FileHandle file) {
	const auto found = open.find(file);
	return found == open.end() ? 0 : found->second.at;
}

System::System(Host &owner) : owner(std::this_thread::get_id()), host(owner) {}

double System::GetElapsedTime() {
	return clock;
}

int System::TranslateString(Rml::String &translated, const Rml::String &input) {
	translated = host.Translate(input);
	return translated == input ? 0 : 1;
}

bool System::LogMessage(Rml::Log::Type type, const Rml::String &) {
	if ((type == Rml::Log::LT_ERROR || type == Rml::Log::LT_ASSERT || type == Rml::Log::LT_WARNING) &&
	    failure != nullptr && std::this_thread::get_id() == owner) {
		*failure = 1;
	}
	return true;
}

Fonts::Fonts(Host &owner, System &services) : host(owner), system(services) {}

void Fonts::Shutdown() {
	ReleaseFontResources();
}

Rml::FontFaceHandle Fonts::GetFontFaceHandle(const Rml::String &, Rml::Style::FontStyle, Rml::Style::FontWeight, int) {
	return 0;
}

void Fonts::ReleaseFontResources() {
	runs.Clear();
}

} // namespace velmor::ui::detail
