#pragma once

#include <cstdarg>

#include "lib/Lib.h"

class kaLangDict;

// Printing, warnings and errors of the engine. Implemented by the engine framework.
class kaCommon {
public:
	virtual ~kaCommon() = default;

	// No newline is added. Off the main thread the text is queued for the main thread.
	virtual void Printf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void VPrintf(const char *fmt, va_list args) = 0;
	// Only while developer output is enabled.
	virtual void DPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void Warning(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void DWarning(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	// Raises kaException: abandons the operation in progress and unwinds to the frame loop.
	KA_NORETURN virtual void Error(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	// Shuts the engine down and ends the process.
	KA_NORETURN virtual void FatalError(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	// While set, every printed text makes the screen redraw at once.
	virtual void SetRefreshOnPrint(bool set) = 0;
	// The language table; may be empty before the language is loaded.
	virtual const kaLangDict *GetLanguageDict() = 0;
};

extern kaCommon *common;
