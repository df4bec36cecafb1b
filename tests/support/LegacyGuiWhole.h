#pragma once

// Everything of a legacy GUI that a refused or failed restore must leave alone, captured so two
// GUIs (or one before and after) compare whole: the state in its order, the flags, time, the
// pending and returned commands and the cursor.

#include <string>
#include <utility>
#include <vector>

#include "ui/manager/UserInterfaceLocal.h"

namespace velmorTest {

struct LegacyGuiWhole {
	std::vector<std::pair<std::string, std::string>> state;
	bool active = false, interactive = false, uniqued = false;
	int time = 0;
	std::string pending, returned;
	float x = 0.0f, y = 0.0f;
	bool operator==(const LegacyGuiWhole &o) const {
		return state == o.state && active == o.active && interactive == o.interactive && uniqued == o.uniqued &&
		       time == o.time && pending == o.pending && returned == o.returned && x == o.x && y == o.y;
	}
};

inline LegacyGuiWhole CaptureLegacyGui(kaUserInterfaceLocal &gui) {
	LegacyGuiWhole w;
	for (int i = 0; i < gui.State().GetNumKeyVals(); i++) {
		const kaKeyValue *kv = gui.State().GetKeyVal(i);
		w.state.emplace_back(kv->Key().c_str(), kv->Value().c_str());
	}
	w.active = gui.Active();
	w.interactive = gui.IsInteractive();
	w.uniqued = gui.IsUniqued();
	w.time = gui.GetTime();
	w.pending = gui.GetPendingCmd().c_str();
	w.returned = gui.GetReturnCmd().c_str();
	w.x = gui.CursorX();
	w.y = gui.CursorY();
	return w;
}

} // namespace velmorTest
