/*
 * Forwards clipboard reads and writes to one installed TextClipboard, held as a plain pointer, and
 * fails with a fixed error text while none is installed.
 */
#include "platform/TextClipboard.h"

namespace velmor {

namespace {

const char *const UNCHECKED_CLIPBOARD = "Checked text clipboard requires a verified patched SDL3 client";

TextClipboard *installedClipboard = nullptr;

} // namespace

bool SDL3_WriteTextClipboard(std::string_view text, std::string &error) {
	if (installedClipboard != nullptr) {
		return installedClipboard->Write(text, error);
	}
	error = UNCHECKED_CLIPBOARD;
	return false;
}

bool SDL3_ReadTextClipboard(std::string &text, std::string &error) {
	if (installedClipboard != nullptr) {
		return installedClipboard->Read(text, error);
	}
	error = UNCHECKED_CLIPBOARD;
	return false;
}

// Neither clipboard is deleted here, so a caller can put the returned one back afterwards.
TextClipboard *SDL3_InstallTextClipboard(TextClipboard *clipboard) {
	TextClipboard *previous = installedClipboard;
	installedClipboard = clipboard;
	return previous;
}

} // namespace velmor
