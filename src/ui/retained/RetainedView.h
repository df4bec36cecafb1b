#pragma once

// What the retained HUD uses of retained views, documents and the document prefetcher. No retained
// runtime is built here: no view can be created and nothing is prefetched, so a retained HUD reports "retained HUD view unavailable" and the stock presentation draws. Tests
// install the answers of a runtime that has them in RetainedUI_ViewServices(); a null entry keeps
// the answer given here. Only the image precache is real: it needs no runtime.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/document/Document.h"

struct retainedUIView_t;

using retainedViewCallback_t = void (*)(retainedUIView_t *view, const char *event, void *user);

// The retained runtime's answers; tests fill the entries of a runtime they fake.
struct retainedViewServices_t {
	retainedUIView_t *(*createView)(retainedViewCallback_t callback, void *user) = nullptr;
	void (*destroyView)(retainedUIView_t *view) = nullptr;
	bool (*loadParsedView)(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
	                       std::vector<velmor::ui::Diagnostic> &diagnostics) = nullptr;
	bool (*prepareView)(retainedUIView_t *view) = nullptr;
	bool (*drawViewRoot)(retainedUIView_t *view, const velmor::ui::Viewport &viewport) = nullptr;
	// Presents the primitives over the view's loaded document; false with the reason in error.
	bool (*setHudPresentation)(retainedUIView_t *view, std::vector<velmor::ui::HudPrimitive> &&primitives,
	                           const velmor::ui::Viewport &viewport, std::string &error) = nullptr;
	bool (*takePrefetched)(const char *path, size_t length, const std::string &text, long stamp,
	                       velmor::ui::Document &document) = nullptr;
	void (*nameView)(retainedUIView_t *view, const char *name) = nullptr;
};
retainedViewServices_t &RetainedUI_ViewServices();

// Whether this program has a retained runtime that makes views at all; without one the retained
// route does not apply, which is not a failure worth a warning.
bool RetainedUI_ViewsAvailable();
// A new view, or null: none can be made without the runtime.
retainedUIView_t *RetainedUI_CreateView(retainedViewCallback_t callback, void *user);
// Null is ignored.
void RetainedUI_DestroyView(retainedUIView_t *view);
// The name the view's diagnostics go by (a HUD's GUI); null views and names are ignored.
void RetainedUI_NameView(retainedUIView_t *view, const char *name);
bool RetainedUI_LoadParsedView(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
                               std::vector<velmor::ui::Diagnostic> &diagnostics);
// The view is registered, usable and has a loaded document, its resources refreshed.
bool RetainedUI_PrepareView(retainedUIView_t *view);
bool RetainedUI_DrawViewRoot(retainedUIView_t *view, const velmor::ui::Viewport &viewport);
// False, with error empty, when the view is null or no runtime presents HUD drawing.
bool RetainedUI_SetHudPresentation(retainedUIView_t *view, std::vector<velmor::ui::HudPrimitive> &&primitives,
                                   const velmor::ui::Viewport &viewport, std::string &error);

// A finished background parse of the path whose text has the same length and whose file stamp
// still matches is handed over; false when there is none.
bool UI_RetainedTakePrefetched(const char *path, size_t length, const std::string &text, long stamp,
                               velmor::ui::Document &document);
// The background parses themselves start through UI_RetainedPrefetchDocuments (SessionPrefetchMenus.h).

// The longest material name the retained image precache registers.
constexpr int RETAINED_IMAGE_NAME_MAX = 255;
// Registers the material "_retainedAdd/" + name (additive) or "_retained/" + name with the
// declaration manager; false, registering nothing, for an empty name, one holding control bytes, or
// one whose material name would pass RETAINED_IMAGE_NAME_MAX.
bool RetainedUI_PrecacheImage(const char *name, bool additive);
