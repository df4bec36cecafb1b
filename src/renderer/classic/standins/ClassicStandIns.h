#pragma once

#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomain.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"

// The shadow-map pass kinds are shadowMapPassKind_t (renderer/shadows/passes/ShadowMapCacheBlocks.h).

/*
	The classic back end's services that have not landed, and the reset of its seven render domains.
*/

// The seven in the order every frame, device restart and context shutdown resets them.
void R_ClassicDomains_ResetFrame();

// The services device bring-up and shutdown reach that have not landed.
#include "renderer/classic/GpuSkinning.h"
