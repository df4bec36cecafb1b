#pragma once

// Frame captures under the RenderDoc graphics debugger. The engine never loads RenderDoc: it only
// attaches to a RenderDoc library the debugger has already injected into the process.

// "renderDocStatus" and "renderDocCapture".
void RenderDoc_RegisterCommands();
// True when a RenderDoc library is loaded into the process. Looks again on every call.
bool RenderDoc_IsInjected();
// Lets go of the library and forgets the lookup, so the next command looks again. Runs after the
// platform layer has shut down.
void RenderDoc_Shutdown();
