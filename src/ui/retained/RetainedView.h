#pragma once

// What the retained HUD uses of retained views, documents and the document prefetcher. No retained
// runtime is built here: no view can be created, no document parses, nothing is prefetched, so a
// retained HUD reports "retained HUD view unavailable" and the stock presentation draws. Tests
// install the answers of a runtime that has them in RetainedUI_ViewServices(); a null entry keeps
// the answer given here. Only the image precache is real: it needs no runtime.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RetainedDocument.h"

struct retainedUIView_t;

namespace velmor::ui {

struct Diagnostic {
	std::string message;
};

// A parsed ".rui" document.
class Document {
public:
	// Parses and validates the text; false with messages in diagnostics.
	static bool Load(Document &document, const std::string &text, std::vector<Diagnostic> &diagnostics);

	DocumentModel model;
	std::string text;
};

// The limits and errors of the "tz-hud" element that presents HUD primitives.
struct HudElement {
	static constexpr int MAX_PRIMITIVES = 32768;
	static constexpr const char *LIMITS = "HUD presentation exceeds its limits";
	static constexpr const char *NON_FINITE = "Non-finite HUD presentation";
	static constexpr const char *MISSING_ARTWORK = "Missing HUD artwork: ";
	static constexpr const char *NO_MATERIAL = "HUD picture has no material";
	static constexpr const char *MISSING_IMAGE = "Missing HUD image: ";
	static constexpr const char *TILE_LIMIT = "HUD artwork tile limit: ";
	static constexpr const char *NO_RENDER_MANAGER = "HUD render manager unavailable";
};

// The runtime behind a view, as far as the HUD drives it.
class Runtime {
public:
	virtual ~Runtime() = default;
	// Presents the primitives over the view's loaded document; false with the reason in error.
	virtual bool SetHudPresentation(std::vector<HudPrimitive> &&primitives, const Viewport &viewport,
	                                std::string &error) = 0;
};

} // namespace velmor::ui

using retainedViewCallback_t = void (*)(retainedUIView_t *view, const char *event, void *user);

// The retained runtime's answers; tests fill the entries of a runtime they fake.
struct retainedViewServices_t {
	retainedUIView_t *(*createView)(retainedViewCallback_t callback, void *user) = nullptr;
	void (*destroyView)(retainedUIView_t *view) = nullptr;
	bool (*loadParsedView)(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
	                       std::vector<velmor::ui::Diagnostic> &diagnostics) = nullptr;
	bool (*prepareView)(retainedUIView_t *view) = nullptr;
	bool (*drawViewRoot)(retainedUIView_t *view, const velmor::ui::Viewport &viewport) = nullptr;
	velmor::ui::Runtime *(*viewRuntime)(retainedUIView_t *view) = nullptr;
	bool (*loadDocument)(velmor::ui::Document &document, const std::string &text,
	                     std::vector<velmor::ui::Diagnostic> &diagnostics) = nullptr;
	bool (*takePrefetched)(const char *path, size_t length, const std::string &text, long stamp,
	                       velmor::ui::Document &document) = nullptr;
};
retainedViewServices_t &RetainedUI_ViewServices();

// A new view, or null: none can be made without the runtime.
retainedUIView_t *RetainedUI_CreateView(retainedViewCallback_t callback, void *user);
// Null is ignored.
void RetainedUI_DestroyView(retainedUIView_t *view);
bool RetainedUI_LoadParsedView(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
                               std::vector<velmor::ui::Diagnostic> &diagnostics);
// The view is registered, usable and has a loaded document, its resources refreshed.
bool RetainedUI_PrepareView(retainedUIView_t *view);
bool RetainedUI_DrawViewRoot(retainedUIView_t *view, const velmor::ui::Viewport &viewport);
velmor::ui::Runtime *RetainedUI_ViewRuntime(retainedUIView_t *view);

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
