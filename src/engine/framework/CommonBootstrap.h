#pragma once

#include "engine/framework/Common.h"

// Stands in for the engine's common object until it exists: prints to standard output, throws
// kaException for errors and ends the process for fatal ones.
class kaCommonBootstrap : public kaCommon {
public:
	void Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void VPrintf(const char *fmt, va_list args) override;
	void DPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DWarning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void Error(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void FatalError(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void SetRefreshOnPrint(bool) override {}
};
