// An instance snapshot is outside input: it comes back from a save game or from disk. The input is
// restored onto a view showing the demo menu page. A refused one answers one message and leaves the
// view exactly as it was (its save before and after is the same text); an accepted one saves to a
// text that restores again and saves to the same text, and lays out onto the view's elements.

#include <cstddef>
#include <cstdint>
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

const char *const PATH = "guis/demo/menu_page.rui";

struct View {
	View() : runtime(host) {
		host.cvars["ui_retainedScale"] = 1.0;
		std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/" + PATH, std::ios::binary);
		std::ostringstream text;
		text << in.rdbuf();
		std::vector<Diagnostic> diagnostics;
		Check(runtime.LoadDocument(text.str(), PATH, diagnostics));
		Check(runtime.Layout(velmor::ui::Viewport(), 1.0));
	}
	std::string Save() {
		std::string snapshot, error;
		Check(runtime.SaveSnapshot(snapshot, error, 1.0) && error.empty());
		return snapshot;
	}
	RecordingRetainedHost host;
	velmor::ui::Runtime runtime;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static View view;
	const std::string input(reinterpret_cast<const char *>(data), size);
	const std::string before = view.Save();
	std::string error;
	if (!view.runtime.RestoreSnapshot(input, error, 1.0)) {
		Check(!error.empty() && error.find('\n') == std::string::npos);
		Check(view.Save() == before);
		return 0;
	}
	Check(error.empty());
	const std::string saved = view.Save();
	Check(view.runtime.RestoreSnapshot(saved, error, 1.0));
	Check(view.Save() == saved);
	// The restored values go onto the elements the view already had.
	Check(view.runtime.Layout(velmor::ui::Viewport(), 1.0));
	return 0;
}
