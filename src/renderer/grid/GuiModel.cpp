#include "renderer/grid/GuiModel.h"

#include "renderer/system/RenderStandIns.h"

kaGuiModel::kaGuiModel() {}

void kaGuiModel::Clear() {
	R_StandInReached("kaGuiModel::Clear");
}
