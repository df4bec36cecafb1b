#pragma once

#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// Time, translation, path joining, logging and the few requests the core makes of the platform.
class SystemInterface {
public:
	SystemInterface();
	SystemInterface(const SystemInterface &) = delete;
	SystemInterface &operator=(const SystemInterface &) = delete;
	virtual ~SystemInterface();

	// Seconds; by default since this interface was made.
	virtual double GetElapsedTime();
	// By default a copy of input; the number of substitutions made (0).
	virtual int TranslateString(String &translated, const String &input);
	// By default path relative to the folder of document_path, or to the root when it begins with
	// "/", with "." and ".." resolved; a ".." that would climb above the root is dropped, so a
	// document can name nothing outside the tree the file interface serves.
	virtual void JoinPath(String &translated_path, const String &document_path, const String &path);
	// True to go on; by default the message goes to the standard error stream.
	virtual bool LogMessage(Log::Type type, const String &message);
	virtual void SetMouseCursor(const String &cursor_name);
	virtual void SetClipboardText(const String &text);
	virtual void GetClipboardText(String &text);
	virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
	virtual void DeactivateKeyboard();

private:
	double start;
};

} // namespace velmor::rml
