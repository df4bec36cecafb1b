// The engine functions the renderer's code names, answered inside the module over the host's
// service table and the window services: the module must never bind to a name of the program.

#include "engine/frame/PresentationFrame.h"
#include "engine/frame/RenderDocHook.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "platform/RenderWindowServices.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/host/RendererModuleInterface.h"
#include "renderer/module/RendererModuleImports.h"

const renderWindowServices_s *Sys_GetRenderWindowServices() {
	return rm_moduleWindowServices;
}

void Sys_InitInput() {
	if (rm_moduleWindowServices != nullptr && rm_moduleWindowServices->InitInput != nullptr) {
		rm_moduleWindowServices->InitInput();
	}
}

void Sys_ShutdownInput() {
	if (rm_moduleWindowServices != nullptr && rm_moduleWindowServices->ShutdownInput != nullptr) {
		rm_moduleWindowServices->ShutdownInput();
	}
}

// A note would point into the module, which the engine's crash report may outlive: the start-up
// phases reach the engine's report through R_RendererModule_PublishStartupPhase instead.
void Sys_AddFatalSignalNote(const char *, sysFatalSignalNote_t) {}

bool RenderDoc_IsInjected() {
	return rm_moduleServices != nullptr && rm_moduleServices->IsRenderDocInjected();
}

// The locks are the program's: a message queued by a driver thread is guarded by the same mutex
// on both sides of the module boundary.
void Sys_EnterCriticalSection(int index) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->EnterCriticalSection(index);
	}
}

void Sys_LeaveCriticalSection(int index) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->LeaveCriticalSection(index);
	}
}

int Sys_Milliseconds() {
	return rm_moduleServices != nullptr ? rm_moduleServices->Milliseconds() : 0;
}

// No slot carries the tick clock; the engine's system object does, through its interface.
double Sys_GetClockTicks() {
	return sys != nullptr ? sys->GetClockTicks() : 0.0;
}

const char *Sys_GetProcessorString() {
	return sys != nullptr ? sys->GetProcessorString() : "unknown processor";
}

// The quit signal's flag is the program's: a fence wait that never ends looks at it.
bool Sys_QuitSignalPending() {
	return sys != nullptr && sys->QuitSignalPending();
}

// The renderer-API status is the host's: its service slot prints it.
void RendererModule_PrintGfxInfo() {
	if (rm_moduleServices != nullptr && rm_moduleServices->PrintRendererApiStatus != nullptr) {
		rm_moduleServices->PrintRendererApiStatus();
	}
}

void Usercmd_TakeFrameInputClocks(double &lookSample, double &flashPress) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->TakeFrameInputClocks(lookSample, flashPress);
	} else {
		lookSample = 0.0;
		flashPress = 0.0;
	}
}

void Common_RecordFrameInputToSwap(double lookSampleClock, double pressClock, double swapClock) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->RecordFrameInputToSwap(lookSampleClock, pressClock, swapClock);
	}
}

void R_RendererModule_PublishRendererSelection(const renderRendererSelection_s *selection) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->PublishRendererSelection(selection);
	}
}

bool R_RendererModule_GetLightGridLoadPolicy(bool *preload, uint64_t *loadToken) {
	return rm_moduleServices != nullptr && rm_moduleServices->GetLightGridLoadPolicy != nullptr &&
	       rm_moduleServices->GetLightGridLoadPolicy(preload, loadToken);
}

void R_RendererModule_PublishLightGridLoadReceipt(const renderLightGridLoadReceipt_s *receipt) {
	if (rm_moduleServices != nullptr && rm_moduleServices->PublishLightGridLoadReceipt != nullptr) {
		rm_moduleServices->PublishLightGridLoadReceipt(receipt);
	}
}

void R_RendererModule_RendererDeviceEvent(int event) {
	if (rm_moduleServices != nullptr) {
		rm_moduleServices->RendererDeviceEvent(event);
	}
}

// The engine keeps its own copy of the phase and its names, so its crash report never reads the
// module's memory.
void R_RendererModule_PublishStartupPhase(int phase) {
	if (phase >= 0 && phase < RENDER_DEVICE_EVENT_STARTUP_PHASE_COUNT) {
		R_RendererModule_RendererDeviceEvent(RENDER_DEVICE_EVENT_STARTUP_PHASE + phase);
	}
}

// The render system's device shutdown ends with these two in the program that links the renderer
// in. Inside a module they must do nothing: a module never unloads itself under its own call
// stack, and it is already the active renderer. Loading and unloading stay with the host.
void R_RendererModule_Shutdown() {}
void R_RendererModule_Boot() {}

void Sys_GrabMouseCursor(bool grab) {
	if (rm_moduleWindowServices != nullptr && rm_moduleWindowServices->GrabMouseCursor != nullptr) {
		rm_moduleWindowServices->GrabMouseCursor(grab);
	}
}

bool Sys_GetDesktopResolution(int *width, int *height) {
	return rm_moduleWindowServices != nullptr && rm_moduleWindowServices->GetDesktopResolution != nullptr &&
	       rm_moduleWindowServices->GetDesktopResolution(width, height);
}
