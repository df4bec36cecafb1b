/*
 * Keeps item texts and their ids in two parallel lists and mirrors the texts into the bound GUI's
 * state. Changes to the items go through StateChanged, which publishes only while publication is
 * on and a GUI is bound. Selections travel the other way: they are read back from GUI state as row
 * numbers and turned into ids.
 */
#include "ui/ListGUILocal.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/CommonLocal.h"
#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"

kaListGUILocal::kaListGUILocal()
    : kaList<kaStr>(16), boundGui(nullptr), publishedCount(0), itemIds(16), stateChangesEnabled(true) {}

kaListGUILocal::~kaListGUILocal() {}

void kaListGUILocal::Config(kaUserInterface *gui, const char *name) {
	// The GUI is borrowed, and binding publishes nothing by itself; the items appear with the next
	// change.
	boundGui = gui;
	listName = name != nullptr ? name : "";
}

void kaListGUILocal::Add(int id, const kaStr &text) {
	const int index = itemIds.FindIndex(id);
	if (index >= 0) {
		(*this)[index] = text;
	} else {
		Append(text);
		itemIds.Append(id);
	}
	StateChanged();
}

void kaListGUILocal::Push(const kaStr &text) {
	Append(text);
	// The argument is evaluated before the append, so the third push onto an empty list gets id 2.
	itemIds.Append(itemIds.Num());
	StateChanged();
}

bool kaListGUILocal::Del(int id) {
	const int index = itemIds.FindIndex(id);
	if (index < 0) {
		return false;
	}
	// Both lists drop the same index, which keeps each id beside its text.
	RemoveIndex(index);
	itemIds.RemoveIndex(index);
	StateChanged();
	return true;
}

void kaListGUILocal::Clear() {
	kaList<kaStr>::Clear();
	itemIds.Clear();
	if (boundGui != nullptr) {
		StateChanged();
	}
}

int kaListGUILocal::GetSelection(char *s, int size, int sel) const {
	const bool usable = s != nullptr && size >= 1;
	if (usable) {
		// Emptied first, so every failure below leaves the caller an empty string.
		s[0] = '\0';
	}
	if (boundGui == nullptr) {
		return -1;
	}
	const int row = atoi(boundGui->GetStateString(va("%s_sel_%i", listName.c_str(), sel), "-1"));
	// The GUI's row may be stale or unset, so it is checked before it indexes the ids.
	if (row < 0 || row >= itemIds.Num()) {
		return -1;
	}
	if (usable) {
		const char *text = boundGui->GetStateString(va("%s_item_%i", listName.c_str(), row), "");
		kaStr::Copynz(s, text, size);
	}
	const int id = itemIds[row];
	boundGui->SetStateInt(va("%s_selid_0", listName.c_str()), id);
	return id;
}

void kaListGUILocal::SetSelection(int sel) {
	if (boundGui == nullptr) {
		return;
	}
	boundGui->SetStateInt(va("%s_sel_0", listName.c_str()), sel);
	StateChanged();
}

int kaListGUILocal::GetNumSelections() {
	return boundGui != nullptr ? atoi(boundGui->GetStateString(va("%s_numsel", listName.c_str()), "0")) : 0;
}

void kaListGUILocal::SetStateChanges(bool enable) {
	stateChangesEnabled = enable;
	StateChanged();
}

void kaListGUILocal::Shutdown() {
	// Unbound before Clear, so the GUI's published rows are left as they are.
	boundGui = nullptr;
	listName.Empty();
	Clear();
}

void kaListGUILocal::StateChanged() {
	if (stateChangesEnabled) {
		Publish();
	}
}

void kaListGUILocal::Publish() {
	if (boundGui == nullptr) {
		return;
	}
	const int count = kaList<kaStr>::Num();
	for (int i = 0; i < count; i++) {
		boundGui->SetStateString(va("%s_item_%i", listName.c_str(), i), (*this)[i].c_str());
	}
	// Blanks rows left from a longer list: going from 5 items to 3 empties rows 3 and 4.
	for (int i = count; i < publishedCount; i++) {
		boundGui->SetStateString(va("%s_item_%i", listName.c_str(), i), "");
	}
	publishedCount = count;
	boundGui->StateChanged(com_frameRealTime > 0 ? com_frameRealTime : com_frameTime, false);
}

const kaMaterial *velMor_ListMaterial(const char *name) {
	if (name == nullptr || name[0] == '\0' || declManager == nullptr) {
		return nullptr;
	}
	const kaMaterial *material = declManager->FindMaterial(name, true);
	if (material != nullptr) {
		// Changes the material itself, so other users of it see this sort too.
		material->SetSort(-2.0f);
	}
	return material;
}
