#include <cstdio>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/CmdSystem.h"
#include "engine/framework/CommonCVars.h"
#include "engine/framework/Common.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/Exception.h"
#include "engine/framework/Version.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

namespace {

// Each "+" argument opens a command line; the arguments after it belong to that line.
void QueueStartupCommands(int argc, char **argv) {
	kaCmdArgs line;
	for (int i = 1; i < argc; i++) {
		if (argv[i][0] == '+') {
			if (line.Argc() > 0) {
				cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, line);
			}
			line.Clear();
			line.AppendArg(argv[i] + 1);
		} else {
			line.AppendArg(argv[i]);
		}
	}
	if (line.Argc() > 0) {
		cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, line);
	}
}

} // namespace

int main(int argc, char **argv) {
	Com_SetDedicatedServer(true);
	kaLib::sys = sys;
	kaLib::common = common;
	kaLib::cvarSystem = cvarSystem;
	try {
		kaLib::Init();
		cmdSystem->Init();
		cvarSystem->Init();
		kaCVar::RegisterStaticVars();
		common->Printf("%s\n", buildInfo);
		QueueStartupCommands(argc, argv);
		cmdSystem->ExecuteCommandBuffer();
		kaSIMD::InitProcessor("vark", com_forceGenericSIMD.GetBool());
		com_forceGenericSIMD.ClearModified();
	} catch (const kaException &) {
		std::fprintf(stderr, "Error during initialization\n");
		return 1;
	}
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	kaLib::ShutDown();
	return 0;
}
