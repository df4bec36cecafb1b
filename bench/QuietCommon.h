#pragma once

// A common object that prints nothing, so a benchmark times its work rather than the console,
// and ends the program on an error, since a figure after one would measure nothing.

#include <cstdarg>
#include <cstdlib>

#include "engine/common/CommonNull.h"
#include "lib/dict/LangDict.h"

class QuietCommon : public kaCommonNull {
public:
	void Printf(const char *, ...) override {}
	void VPrintf(const char *, va_list) override {}
	void DPrintf(const char *, ...) override {}
	void Warning(const char *, ...) override {}
	void DWarning(const char *, ...) override {}
	[[noreturn]] void Error(const char *, ...) override { std::abort(); }
	[[noreturn]] void FatalError(const char *, ...) override { std::abort(); }
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }
	kaLangDict languageDict;
};
