/*
 * Starts the engine, wires quit signals to common->Quit, starts the async thread and loops over
 * frames without ever returning.
 */
#include "engine/common/ProgramMain.h"

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "platform/Sys.h"

void Com_RunProgram(int argc, char **argv, void (*afterInit)(), void (*beforeFrame)()) {
	// The program's own name is left out: three words arrive as two, from argv + 1.
	if (argc < 2) {
		common->Init(0, nullptr, nullptr);
	} else {
		common->Init(argc - 1, argv + 1, nullptr);
	}
	if (afterInit != nullptr) {
		afterInit();
	}
	// A signal that arrived during start-up quits before the first frame.
	Sys_SetQuitSignalAction([] { common->Quit(); });
	Sys_HandlePendingQuitSignal();
	Posix_LateInit();
	Sys_StartAsyncThread([] { common->Async(); }, [] { return com_ticNumber.load(); },
	                     [] { return commonLocal.NextAsyncTicMsec(Sys_Milliseconds()); });
	for (;;) {
		Sys_HandlePendingQuitSignal();
		if (beforeFrame != nullptr) {
			beforeFrame();
		}
		common->Frame();
	}
}
