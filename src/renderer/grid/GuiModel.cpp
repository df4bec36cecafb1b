#include "renderer/grid/GuiModel.h"

#include "engine/save/DemoFile.h"
#include "renderer/system/RenderStandIns.h"

kaGuiModel::kaGuiModel() {}

void kaGuiModel::Clear() {
	R_StandInReached("kaGuiModel::Clear");
}

void kaGuiModel::Swap(kaGuiModel &) {}

void kaGuiModel::AppendForDemo(const kaGuiModel &) {}

// The render world's demo reader takes exactly this count-0 form until the real record and its
// reader land together.
void kaGuiModel::WriteToDemo(kaDemoFile *demo, const kaGuiModel *) const {
	if (demo != nullptr) {
		demo->WriteInt(0);
	}
}

void kaGuiModel::EmitFullScreen() {}

kaGuiModel *R_DemoGuiTarget() {
	return nullptr;
}
