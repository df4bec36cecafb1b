/*
 * Reports each call to R_StandInReached, with keepForRestart told apart by a "keep" suffix.
 */
#include "renderer/grid/fonts/FontStandIns.h"

#include "renderer/system/standins/RenderStandIns.h"

void R_DoneFreeType(bool keepForRestart) {
	R_StandInReached(keepForRestart ? "R_DoneFreeType keep" : "R_DoneFreeType");
}

void R_TTFRestoreAtlasMaterials() {
	R_StandInReached("R_TTFRestoreAtlasMaterials");
}
