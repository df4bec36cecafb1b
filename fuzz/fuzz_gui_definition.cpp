// ".gui" window definitions read into a window tree by the legacy interface's loader: whatever the
// bytes, the parse ends with a tree that fixes up, sizes and deletes cleanly, and whose time line
// runs and which draws through a device context onto a render system that only counts, leaving
// the context's clip stack and transform as it found them. Then every window also stands as a
// simple window in its parent's draw list, and the tree draws, saves, reads its stream back and
// saves again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "engine/files/FileSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

GuiFileSystem guiFiles;

struct drawState_t {
	CountingRender render;
	kaDeviceContext dc;
	drawState_t() {
		FuzzStartConsole();
		FuzzInitDeviceContext(dc, &render);
	}
};

void CollectWindows(kaWindow *w, std::vector<kaWindow *> &out) {
	out.push_back(w);
	for (int i = 0; i < w->children.Num(); i++) {
		CollectWindows(w->children[i], out);
	}
}

void CheckDrawLeavesContext(drawState_t &state, kaWindow *desktop) {
	Guarded([&] { desktop->Redraw(0.0f, 0.0f); });
	Check(state.dc.ClipRects().Num() == 0);
	kaVec3 origin;
	kaMat3 transform;
	state.dc.GetTransformInfo(origin, transform);
	Check(transform == mat3_identity);
}

void SimpleWindowsDrawSaveAndRestore(drawState_t &state, kaUserInterfaceLocal *gui, kaWindow *desktop) {
	std::vector<kaWindow *> windows;
	CollectWindows(desktop, windows);
	for (kaWindow *w : windows) {
		if (w->GetParent() != nullptr) {
			drawWin_t entry;
			entry.simp = new kaSimpleWindow(w);
			w->GetParent()->drawWindows.Append(entry);
		}
	}
	Check(desktop->Size() > 0);
	gui->SetTime(2000);
	Guarded([&] { desktop->StateChanged(true); });
	CheckDrawLeavesContext(state, desktop);
	desktop->CalcRects(0.0f, 0.0f);
	kaFile_Memory saved("fuzz.save");
	bool wrote = false;
	Guarded([&] {
		desktop->WriteToSaveGame(&saved);
		wrote = true;
	});
	if (!wrote) {
		return;
	}
	const std::string bytes(saved.GetDataPtr(), static_cast<size_t>(saved.Length()));
	kaFile_Memory in("fuzz.save", bytes.data(), static_cast<int>(bytes.size()));
	bool restored = false;
	Guarded([&] {
		desktop->ReadFromSaveGame(&in);
		restored = true;
	});
	if (restored) {
		// A tree read whole can be written again: the reader took nothing the writer refuses.
		Check(in.Tell() == in.Length());
		kaFile_Memory again("again");
		try {
			desktop->WriteToSaveGame(&again);
		} catch (const FuzzError &) {
			Check(false);
		}
		CheckDrawLeavesContext(state, desktop);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &guiFiles;
	guiFiles.files["guis/fuzz.gui"] = std::string(reinterpret_cast<const char *>(data), size);
	static drawState_t *state = new drawState_t();
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	try {
		gui->InitFromFile("guis/fuzz.gui");
	} catch (const FuzzError &) {
	}
	if (kaWindow *desktop = gui->GetDesktop()) {
		desktop->FixupParms();
		Check(desktop->Size() > 0);
		gui->SetTime(1000);
		desktop->EvalRegs(-1, true);
		desktop->SetDC(&state->dc);
		gui->SetActive(true);
		// Forwards, a repeat within a frame, the clock going back, and a long jump.
		for (const int ms : {1000, 1017, 1020, 1600, 900, 60000}) {
			Guarded([&] {
				gui->SetTime(ms);
				desktop->RunTimeEvents(ms);
				desktop->Redraw(0.0f, 0.0f);
			});
			Check(state->dc.ClipRects().Num() == 0);
			kaVec3 origin;
			kaMat3 transform;
			state->dc.GetTransformInfo(origin, transform);
			Check(transform == mat3_identity);
		}
		desktop->CalcRects(0.0f, 0.0f);
		desktop->NumTransitions();
		SimpleWindowsDrawSaveAndRestore(*state, gui, desktop);
	}
	delete gui;
	return 0;
}
