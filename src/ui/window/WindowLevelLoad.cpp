// Keeping a window tree across a level load: whether the tree may be kept at all, what it must
// remember right after its parse, and looking its materials and tables up again once the load has
// purged and reloaded the declarations, so that no kept window draws through a freed material.

#include <typeinfo>

#include "engine/decls/DeclManager.h"
#include "renderer/materials/Material.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

namespace {

// The GUI surfaces' sort.
const float GUI_SORT = -2.0f;
// Materials sorted this far back keep their own sort.
const float KEEP_SORT_FROM = 100.0f;

bool KeepableClass(const kaWindow &w) {
	const std::type_info &t = typeid(w);
	return t == typeid(kaWindow) || t == typeid(kaBindWindow) || t == typeid(kaChoiceWindow) ||
		t == typeid(kaEditWindow) || t == typeid(kaFieldWindow) || t == typeid(kaListWindow) ||
		t == typeid(kaSliderWindow) || t == typeid(kaRenderWindow);
}

} // namespace

bool kaWindow::CanKeepForLevelLoad() const {
	if (!KeepableClass(*this)) {
		return false;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr && !children[i]->CanKeepForLevelLoad()) {
			return false;
		}
	}
	return true;
}

void kaWindow::CaptureForLevelLoad() {
	// A background named by its variable is found again by that name; only one set some other way
	// needs the material itself remembered.
	capturedBackground = background != nullptr && backGroundName.Length() == 0 ? background : nullptr;
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr) {
			children[i]->CaptureForLevelLoad();
		}
	}
}

void kaWindow::RefreshForLevelLoad() {
	if (background == nullptr && capturedBackground != nullptr) {
		background = capturedBackground;
	}
	if (background != nullptr && declManager != nullptr) {
		const kaMaterial *found = declManager->FindMaterial(background->GetName(), true);
		background = found;
		if (found != nullptr) {
			found->SetImageClassifications(1);
			if (!found->IsDefaulted() && found->GetSort() < KEEP_SORT_FROM) {
				found->SetSort(GUI_SORT);
			}
		}
	}
	if (declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_TABLE)) {
		for (int i = 0; i < ops.Num(); i++) {
			wexpOp_t &op = ops[i];
			if (op.opType != WEXP_OP_TABLE || op.a < 0 || op.a >= declManager->GetNumDecls(DECL_TABLE)) {
				continue;
			}
			const kaDecl *table = declManager->DeclByIndex(DECL_TABLE, static_cast<int>(op.a), false);
			if (table == nullptr) {
				continue;
			}
			const kaStr tableName = table->GetName();
			const kaDecl *again = declManager->FindType(DECL_TABLE, tableName.c_str(), true);
			if (again != nullptr) {
				op.a = again->Index();
			}
		}
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		kaSimpleWindow *simple = drawWindows[i].simp;
		if (simple == nullptr || simple->background == nullptr || declManager == nullptr) {
			continue;
		}
		simple->background = declManager->FindMaterial(simple->background->GetName(), true);
		if (simple->background != nullptr) {
			simple->background->SetSort(GUI_SORT);
		}
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr) {
			children[i]->RefreshForLevelLoad();
		}
	}
}
