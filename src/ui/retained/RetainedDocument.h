#pragma once

// What the HUD reads of retained documents and views. No retained runtime is built here: no GUI
// answers a document model, nothing is prefetched, and the default viewport is the window at density
// 1 with no safe area. Tests put in the answers of a runtime that has them; null restores these.

#include <cmath>
#include <string>
#include <vector>

#include "platform/SDLWindow.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/document/DocumentModel.h"

class kaUserInterface;

using RetainedDocumentModelQuery = const velmor::ui::DocumentModel *(*)(const kaUserInterface *ui);
inline RetainedDocumentModelQuery &UI_RetainedDocumentModelQuery() {
	static RetainedDocumentModelQuery query = nullptr;
	return query;
}
// The document model of a retained GUI, or null for any other GUI.
inline const velmor::ui::DocumentModel *UI_RetainedDocumentModel(const kaUserInterface *ui) {
	const RetainedDocumentModelQuery query = UI_RetainedDocumentModelQuery();
	return query != nullptr && ui != nullptr ? query(ui) : nullptr;
}

using RetainedPrefetchedQuery = bool (*)(const char *path);
inline RetainedPrefetchedQuery &UI_RetainedPrefetchedQuery() {
	static RetainedPrefetchedQuery query = nullptr;
	return query;
}
// A prefetch of the document exists and it can be shown without waiting.
inline bool UI_RetainedPrefetched(const char *path) {
	const RetainedPrefetchedQuery query = UI_RetainedPrefetchedQuery();
	return query != nullptr && path != nullptr && query(path);
}

using RetainedViewportQuery = bool (*)(velmor::ui::Viewport &viewport);
inline RetainedViewportQuery &RetainedUI_DefaultViewportQuery() {
	static RetainedViewportQuery query = nullptr;
	return query;
}
// Fills the viewport from the window size; false when there is no window.
inline bool RetainedUI_DefaultViewport(velmor::ui::Viewport &viewport) {
	const RetainedViewportQuery query = RetainedUI_DefaultViewportQuery();
	if (query != nullptr) {
		return query(viewport);
	}
	viewport = velmor::ui::Viewport();
	viewport.width = engineWindowState.windowWidth;
	viewport.height = engineWindowState.windowHeight;
	return viewport.width > 0 && viewport.height > 0;
}
