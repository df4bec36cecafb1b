#pragma once

// The client's retained application view: "ui_retainedOpen" shows a ".rui" page, drawn over the
// screen every frame until "ui_retainedClose" or a map change closes it.

#include <string>
#include <vector>

#include <cstdint>

#include "ui/retained/Viewport.h"

struct sysEvent_s;

namespace velmor::ui {
class Runtime;
class VectorCompileBatch;
enum class MenuInput : uint32_t;
struct ActionInvocation;
} // namespace velmor::ui

// Puts the host's entries into the engine's retained-UI table; the client calls it once at start.
void RetainedUI_InstallEngineHost();

// The viewport of the window with the retained cvars: density (ui_retainedDensity, else the
// display's), interface and text scale, the safe area, fitted to 640 x 480 layout units. False
// when the window has no size.
bool RetainedUI_WindowViewport(velmor::ui::Viewport &viewport);

// The console commands' work: open prints the diagnostics or the opened line; close (also on a map
// change) prints nothing, the console command the last frame's statistics first.
bool RetainedUI_OpenApplication(const std::string &path);
// Draws the view once into nothing with the batch deferred, so that its vector elements record
// what they would compile; the next frame paints in full.
void RetainedUI_GatherViewCompilations(velmor::ui::Runtime &view, const velmor::ui::Viewport &viewport,
                                       velmor::ui::VectorCompileBatch &batch, double time);
void RetainedUI_CloseApplication();
bool RetainedUI_ApplicationOpen();
void RetainedUI_DrawApplication();

// What a key event is to a shown page: not its own, or a menu input to feed (press or release as
// the event says; an auto-repeat is a press, which the router drops for a held key). Tab's release
// stands for what its press did, kept in tab, whatever Shift does in between.
enum {
	RETAINED_KEY_OTHER = 0,
	RETAINED_KEY_INPUT = 1,
};
int RetainedUI_MenuKeyInput(const sysEvent_s &event, velmor::ui::MenuInput &tab, velmor::ui::MenuInput &input);

// Takes what the view's controls raised and resolves it into the application's invocations, in
// order: a document event runs through the view, any other action is resolved; one that fails is
// warned about and skipped. False when more than 256 would wait: the view is then quarantined.
bool RetainedUI_CollectInvocations(velmor::ui::Runtime &runtime, double now,
                                   std::vector<velmor::ui::ActionInvocation> &invocations);
