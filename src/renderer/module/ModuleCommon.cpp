#include "renderer/module/ModuleCommon.h"

#include <cstdlib>

#include "engine/common/Exception.h"
#include "lib/strings/Str.h"

namespace {

// As long as the engine's own print buffer.
const int MODULE_PRINT_SIZE = 4096;

} // namespace

#define KA_MODULE_FORMAT(text, fmt)                                \
	char text[MODULE_PRINT_SIZE];                                  \
	do {                                                           \
		va_list args_;                                             \
		va_start(args_, fmt);                                      \
		kaStr::vsnPrintf(text, sizeof(text), fmt, args_);          \
		va_end(args_);                                             \
	} while (0)

void kaModuleCommon::Printf(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	engine->Printf("%s", text);
}

void kaModuleCommon::DPrintf(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	engine->DPrintf("%s", text);
}

void kaModuleCommon::Warning(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	engine->Warning("%s", text);
}

void kaModuleCommon::DWarning(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	engine->DWarning("%s", text);
}

void kaModuleCommon::Error(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	if (kaRecoverableLibErrors::Active()) {
		throw kaException(text);
	}
	engine->Error("%s", text);
	std::abort(); // the engine's Error never returns
}

void kaModuleCommon::FatalError(const char *fmt, ...) {
	KA_MODULE_FORMAT(text, fmt);
	engine->FatalError("%s", text);
	std::abort();
}
