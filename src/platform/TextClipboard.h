#pragma once

#include <string>
#include <string_view>

namespace velmor {

// The system clipboard as UTF-8 text; false with an error text on failure. No build of ours
// carries an SDL whose clipboard calls are checked, so without an installed clipboard both fail
// and pages see their clipboard notices instead.
bool SDL3_WriteTextClipboard(std::string_view text, std::string &error);
bool SDL3_ReadTextClipboard(std::string &text, std::string &error);

// A clipboard the calls above use instead; the tests install their own.
class TextClipboard {
public:
	virtual ~TextClipboard() {}
	virtual bool Write(std::string_view text, std::string &error) = 0;
	virtual bool Read(std::string &text, std::string &error) = 0;
};

// Installs a clipboard (null removes it); returns the previous one.
TextClipboard *SDL3_InstallTextClipboard(TextClipboard *clipboard);

} // namespace velmor
