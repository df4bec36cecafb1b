#include <cstdio>

#include "engine/framework/Common.h"
#include "engine/framework/Exception.h"
#include "engine/framework/Version.h"
#include "lib/Lib.h"
#include "platform/Sys.h"

int main(int, char **) {
	kaLib::sys = sys;
	kaLib::common = common;
	try {
		kaLib::Init();
	} catch (const kaException &) {
		std::fprintf(stderr, "Error during initialization\n");
		return 1;
	}
	common->Printf("%s\n", buildInfo);
	kaLib::ShutDown();
	return 0;
}
