// Reading multi-view demos without playing them: the summary the library lists, "mvdInfo", and
// the recovery of an interrupted recording into a new, cleanly finished demo.

#include "engine/net/MultiViewDemo.h"

#include "engine/framework/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "lib/text/CmdArgs.h"

// ---- stubs until inspection lands ----

bool kaMultiViewDemo::QueryFileInfo(const char *, mvdFileInfo_t &info) {
	info = mvdFileInfo_t();
	info.problem = "not available in this build";
	return false;
}

bool kaMultiViewDemo::Inspect(const kaCmdArgs &args) {
	common->Printf("%s is not available in this build\n", args.Argv(0));
	return false;
}

bool kaMultiViewDemo::Recover(const kaCmdArgs &args) {
	common->Printf("%s is not available in this build\n", args.Argv(0));
	return false;
}

void kaMultiViewDemo::Info_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.Inspect(args);
}

void kaMultiViewDemo::Recover_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.Recover(args);
}
