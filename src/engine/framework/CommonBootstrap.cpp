#include "engine/framework/CommonBootstrap.h"

#include <cstdio>
#include <cstdlib>

#include "engine/framework/Exception.h"
#include "lib/Str.h"

namespace {
kaCommonBootstrap commonBootstrap;
const int MESSAGE_SIZE = 4096;
} // namespace

kaCommon *common = &commonBootstrap;

void kaCommonBootstrap::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	VPrintf(fmt, args);
	va_end(args);
}

void kaCommonBootstrap::VPrintf(const char *fmt, va_list args) {
	char text[MESSAGE_SIZE];
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	std::fputs(text, stdout);
	std::fflush(stdout);
}

void kaCommonBootstrap::DPrintf(const char *, ...) {
}

void kaCommonBootstrap::Warning(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	Printf("^3WARNING: ^1%s\n", text);
}

void kaCommonBootstrap::DWarning(const char *, ...) {
}

void kaCommonBootstrap::Error(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	Printf("********************\nERROR: %s\n********************\n", text);
	throw kaException(text);
}

void kaCommonBootstrap::FatalError(const char *fmt, ...) {
	char text[MESSAGE_SIZE];
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	va_end(args);
	std::fprintf(stderr, "********************\nFATAL: %s\n********************\n", text);
	std::exit(1);
}
