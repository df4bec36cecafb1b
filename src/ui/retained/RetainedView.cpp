/*
 * Puts a thin layer of checks between the HUD and one table of function pointers shared by the
 * whole program. The view and prefetch calls look up their entry at the moment of the call and
 * answer null, false or nothing when it is unset, so a caller needs no test of its own. The image
 * precache bypasses the table and goes to the declaration manager.
 */
#include "ui/retained/RetainedView.h"

#include <cstring>

#include "engine/decls/DeclManager.h"

// The table is built on the first call, so it is ready even for code that runs during static
// initialisation. The reference is writable: an entry set through it takes effect at the next
// call.
retainedViewServices_t &RetainedUI_ViewServices() {
	static retainedViewServices_t services;
	return services;
}

// Only createView decides this. The other entries may still be null, which is why each wrapper
// tests its own.
bool RetainedUI_ViewsAvailable() {
	return RetainedUI_ViewServices().createView != nullptr;
}

retainedUIView_t *RetainedUI_CreateView(retainedViewCallback_t callback, void *user) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	return services.createView != nullptr ? services.createView(callback, user) : nullptr;
}

void RetainedUI_DestroyView(retainedUIView_t *view) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	if (view != nullptr && services.destroyView != nullptr) {
		services.destroyView(view);
	}
}

void RetainedUI_NameView(retainedUIView_t *view, const char *name) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	if (view != nullptr && name != nullptr && services.nameView != nullptr) {
		services.nameView(view, name);
	}
}

bool RetainedUI_LoadParsedView(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
                               std::vector<velmor::ui::Diagnostic> &diagnostics) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	return view != nullptr && services.loadParsedView != nullptr &&
	       services.loadParsedView(view, document, path, diagnostics);
}

bool RetainedUI_PrepareView(retainedUIView_t *view) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	return view != nullptr && services.prepareView != nullptr && services.prepareView(view);
}

bool RetainedUI_DrawViewRoot(retainedUIView_t *view, const velmor::ui::Viewport &viewport) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	if (view == nullptr || services.drawViewRoot == nullptr || viewport.width <= 0 || viewport.height <= 0) {
		return false;
	}
	return services.drawViewRoot(view, viewport);
}

bool RetainedUI_SetHudPresentation(retainedUIView_t *view, std::vector<velmor::ui::HudPrimitive> &&primitives,
                                   const velmor::ui::Viewport &viewport, std::string &error) {
	// Cleared before the checks, so an early false does not leave an older message behind.
	error.clear();
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	// The primitives are handed on only if both tests pass; otherwise the caller's vector keeps
	// its contents.
	return view != nullptr && services.setHudPresentation != nullptr &&
	       services.setHudPresentation(view, std::move(primitives), viewport, error);
}

bool UI_RetainedTakePrefetched(const char *path, size_t length, const std::string &text, long stamp,
                               velmor::ui::Document &document) {
	const retainedViewServices_t &services = RetainedUI_ViewServices();
	return path != nullptr && services.takePrefetched != nullptr &&
	       services.takePrefetched(path, length, text, stamp, document);
}

bool RetainedUI_PrecacheImage(const char *name, bool additive) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	const char *prefix = additive ? "_retainedAdd/" : "_retained/";
	const size_t length = strlen(name);
	// The limit covers prefix and name together: 13 characters of "_retainedAdd/" leave 242 for
	// the name, 10 of "_retained/" leave 245.
	if (length > static_cast<size_t>(RETAINED_IMAGE_NAME_MAX) - strlen(prefix)) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		// Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the test below
		// as control bytes; the cast prevents that.
		const unsigned char c = static_cast<unsigned char>(name[i]);
		if (c < 0x20 || c == 0x7f) {
			return false;
		}
	}
	if (declManager == nullptr) {
		return false;
	}
	kaStr material = prefix;
	material += name;
	return declManager->FindMaterial(material.c_str(), true) != nullptr;
}
