// The demo folder's measure for the recording quota, and "mvdLibrary".

#include "engine/net/MultiViewDemo.h"

#include "lib/text/CmdArgs.h"

namespace velmor_mvd {

bool ScanLibrary(const char *, LibraryUsage &usage) {
	usage = LibraryUsage();
	return false;
}

bool IsRecordingName(const char *) {
	return false;
}

} // namespace velmor_mvd

void kaMultiViewDemo::Library_f(const kaCmdArgs &) {}
