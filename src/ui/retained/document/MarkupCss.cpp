#include "ui/retained/document/MarkupCss.h"

#include <algorithm>

namespace velmor::ui {

namespace {

constexpr size_t IMAGE_SOURCE_LIMIT = 256;

bool ImageSourceByte(unsigned char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
	       c == '.' || c == '/';
}

} // namespace

bool ValidImageSource(const std::string &source) {
	if (source.empty()) {
		return true;
	}
	if (source.size() > IMAGE_SOURCE_LIMIT || source.front() == '/' || source.front() == '.' || source.back() == '/' ||
	    source.find("..") != std::string::npos || source.find("//") != std::string::npos) {
		return false;
	}
	return std::all_of(source.begin(), source.end(),
	                   [](char c) { return ImageSourceByte(static_cast<unsigned char>(c)); });
}

} // namespace velmor::ui
