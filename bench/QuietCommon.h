#pragma once

// A common object that prints nothing, so a benchmark times its work rather than the console,
// and ends the program on an error, since a figure after one would measure nothing.

#include <cstdarg>
#include <cstdio>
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
	// The message still reaches stderr, so a broken fixture says why it stopped.
	[[noreturn]] void Error(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		Stop(fmt, args);
	}
	[[noreturn]] void FatalError(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		Stop(fmt, args);
	}
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }
	kaLangDict languageDict;

private:
	[[noreturn]] static void Stop(const char *fmt, va_list args) {
		std::vfprintf(stderr, fmt, args);
		va_end(args);
		std::fputc('\n', stderr);
		std::abort();
	}
};
