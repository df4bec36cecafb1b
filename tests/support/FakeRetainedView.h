#pragma once

// A retained runtime faked behind the retained view's services: views are tokens, documents are read
// by the real reader, and the HUD presentation records what it was handed. Install() fills the
// services; the destructor empties them again.

#include <string>
#include <vector>

#include "ui/SessionPrefetchMenus.h"
#include "ui/retained/RetainedView.h"

class FakeRetainedView : public kaRetainedPrefetchHost {
public:
	FakeRetainedView() {
		Install();
		savedHost = UI_RetainedPrefetchHost();
		UI_RetainedPrefetchHost() = this;
	}
	~FakeRetainedView() override {
		UI_RetainedPrefetchHost() = savedHost;
		RetainedUI_ViewServices() = retainedViewServices_t{};
		Active() = nullptr;
	}
	void PrefetchDocuments(const char *const *paths, int count) override {
		for (int i = 0; i < count; i++) {
			prefetches.emplace_back(paths[i]);
		}
	}

	bool SetHudPresentation(std::vector<velmor::ui::HudPrimitive> &&primitives, std::string &error) {
		presentations++;
		presented = std::move(primitives);
		if (!present.empty()) {
			error = present;
			return false;
		}
		return true;
	}

	// What the fake answers.
	bool create = true;
	bool loadView = true;
	bool prepare = true;
	bool draw = true;
	std::string present; // non-empty: the presentation refuses with this text
	std::string loadMessage;

	// What it saw.
	int created = 0;
	int destroyed = 0;
	int presentations = 0;
	std::vector<velmor::ui::HudPrimitive> presented;
	std::vector<std::string> prefetches;

private:
	kaRetainedPrefetchHost *savedHost = nullptr;
	static FakeRetainedView *&Active() {
		static FakeRetainedView *active = nullptr;
		return active;
	}
	static retainedUIView_t *Token() {
		static char token;
		return reinterpret_cast<retainedUIView_t *>(&token);
	}
	void Install() {
		Active() = this;
		retainedViewServices_t &s = RetainedUI_ViewServices();
		s.createView = [](retainedViewCallback_t, void *) -> retainedUIView_t * {
			FakeRetainedView *f = Active();
			if (!f->create) {
				return nullptr;
			}
			f->created++;
			return Token();
		};
		s.destroyView = [](retainedUIView_t *) { Active()->destroyed++; };
		s.loadParsedView = [](retainedUIView_t *, const velmor::ui::Document &, const char *,
		                      std::vector<velmor::ui::Diagnostic> &diagnostics) {
			FakeRetainedView *f = Active();
			if (!f->loadView && !f->loadMessage.empty()) {
				diagnostics.push_back({"", f->loadMessage});
			}
			return f->loadView;
		};
		s.prepareView = [](retainedUIView_t *) { return Active()->prepare; };
		s.drawViewRoot = [](retainedUIView_t *, const velmor::ui::Viewport &) { return Active()->draw; };
		s.setHudPresentation = [](retainedUIView_t *, std::vector<velmor::ui::HudPrimitive> &&primitives,
		                          const velmor::ui::Viewport &, std::string &error) {
			return Active()->SetHudPresentation(std::move(primitives), error);
		};
	}
};
