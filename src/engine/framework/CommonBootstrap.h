#pragma once

#include "engine/framework/CommonLocal.h"
#include "engine/framework/CommonNull.h"
#include "lib/LangDict.h"
#include "lib/Str.h"
#include "lib/containers/List.h"

// Stands in for the engine's common object until it exists: prints to standard output, throws
// kaException for errors and ends the process for fatal ones. It keeps the warning list and
// prints what other threads queued, through the common object's queue.
class kaCommonBootstrap : public kaCommonNull {
public:
	static constexpr int MAX_WARNING_LIST = 256;

	// The first one built, at process start-up, marks the main thread.
	kaCommonBootstrap();

	void Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void VPrintf(const char *fmt, va_list args) override;
	void DPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DWarning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void Error(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void FatalError(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }

	// Distinct warning texts since start-up, at most MAX_WARNING_LIST.
	const kaList<kaStr> &GetWarnings() const { return warnings; }

private:
	kaList<kaStr> warnings;
	kaLangDict languageDict;
};
