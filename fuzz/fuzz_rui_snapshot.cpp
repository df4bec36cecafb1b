// An instance snapshot is outside input: it comes back from a save game or from disk. The input is
// restored onto a view showing the demo menu page and onto one showing the demo widgets page (its
// value controls, number drafts and nested modals). A refused one answers one message and leaves
// the view exactly as it was (its save before and after is the same text); an accepted one saves to
// a text that restores again and saves to the same text, and lays out onto the view's elements.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "support/RecordingRetainedHost.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Diagnostic;

// Live views must share one host.
RecordingRetainedHost &SharedHost() {
	static RecordingRetainedHost host;
	host.cvars["ui_retainedScale"] = 1.0;
	return host;
}

struct View {
	explicit View(const char *path) : host(SharedHost()), runtime(host) {
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + path, std::ios::binary);
		std::ostringstream text;
		text << in.rdbuf();
		std::vector<Diagnostic> diagnostics;
		const bool loaded = runtime.LoadDocument(text.str(), path, diagnostics);
		if (!loaded) {
			// A demo page that no longer loads here stops the target before any input: say why.
			std::fprintf(stderr, "%s: %s\n", path,
			             !diagnostics.empty() ? diagnostics[0].message.c_str()
			                                  : (!host.logs.empty() ? host.logs.back().text.c_str() : "not loaded"));
		}
		Check(loaded);
		Check(runtime.Layout(velmor::ui::Viewport(), 1.0));
	}
	std::string Save() {
		std::string snapshot, error;
		Check(runtime.SaveSnapshot(snapshot, error, 1.0) && error.empty());
		return snapshot;
	}
	RecordingRetainedHost &host;
	velmor::ui::Runtime runtime;
};

void RestoreOnto(View &view, const std::string &input) {
	const std::string before = view.Save();
	std::string error;
	if (!view.runtime.RestoreSnapshot(input, error, 1.0)) {
		Check(!error.empty() && error.find('\n') == std::string::npos);
		Check(view.Save() == before);
		return;
	}
	Check(error.empty());
	// The first save after a restore holds a restored focus pending; from there it is a fixed point.
	const std::string saved = view.Save();
	Check(view.runtime.RestoreSnapshot(saved, error, 1.0));
	Check(view.Save() == saved);
	// The restored values go onto the elements the view already had.
	Check(view.runtime.Layout(velmor::ui::Viewport(), 1.0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static View menu("guis/demo/menu_page.rui");
	static View widgets("guis/demo/widgets.rui");
	const std::string input(reinterpret_cast<const char *>(data), size);
	RestoreOnto(menu, input);
	RestoreOnto(widgets, input);
	return 0;
}
