/*
 * Turns each variadic message into finished text and hands it to the engine under a plain "%s", so
 * that a percent sign in the text is not read as a format again.
 */
#include "renderer/module/ModuleCommon.h"

#include <cstdlib>

#include "engine/common/Exception.h"
#include "lib/strings/Str.h"
#include "lib/strings/VaFormat.h"

namespace {

// As long as the engine's own print buffer.
const int MODULE_PRINT_SIZE = 4096;

} // namespace


void kaModuleCommon::Printf(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	engine->Printf("%s", text);
}

void kaModuleCommon::DPrintf(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	engine->DPrintf("%s", text);
}

void kaModuleCommon::Warning(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	engine->Warning("%s", text);
}

void kaModuleCommon::DWarning(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	engine->DWarning("%s", text);
}

void kaModuleCommon::Error(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	// Asked first, because the engine's Error never returns and the recovering reader would get
	// nothing to catch.
	if (kaRecoverableLibErrors::Active()) {
		throw kaException(text);
	}
	engine->Error("%s", text);
	std::abort(); // the engine's Error never returns
}

// Unlike Error, this asks for no recovering scope: it goes to the engine even while a reader
// recovers.
void kaModuleCommon::FatalError(const char *fmt, ...) {
	KA_VA_FORMAT(text, MODULE_PRINT_SIZE, fmt);
	engine->FatalError("%s", text);
	std::abort();
}
