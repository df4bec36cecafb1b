/*
 * Resets the classic back end's seven render domains in one fixed sequence, from GUI to subview,
 * by calling each domain's own reset once.
 */
#include "renderer/classic/standins/ClassicStandIns.h"

#include "engine/common/Common.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_ClassicDomains_ResetFrame() {
	R_ClassicGuiDomain_ResetFrame();
	R_ClassicCinematicPostDomain_ResetFrame();
	R_ClassicSpecialFrameDomain_ResetFrame();
	R_ClassicWorldAmbientDomain_ResetFrame();
	R_ClassicInteractionDomain_ResetFrame();
	R_ClassicFogBlendDomain_ResetFrame();
	R_ClassicSubviewDomain_ResetFrame();
}
