#pragma once

#include <cstdint>

/*
	What the graphics report reads of the classic back end: the GPU-skinning contract, the geometry
	records and the seven rendering domains. The interaction domain reports its own statistics;
	until the others land theirs are all zero (no view, empty status), and their lines print those zeros.
*/

void R_GpuSkinning_PrintGfxInfo();
void R_GeometryResources_PrintGfxInfo();

// The summary lines of the seven domains (and, for a domain with views, their view lines).
void R_ClassicDomains_PrintGfxInfo();
// The interaction domain's lines: the frame, then each view with its lights' shadow-map passes.
void R_ClassicInteractionDomain_PrintGfxInfo();
// The world-ambient domain's lines: the frame, then each view.
void R_ClassicWorldAmbientDomain_PrintGfxInfo();
// The fog/blend domain's lines: the frame, each back end's coverage, then each view.
void R_ClassicFogBlendDomain_PrintGfxInfo();
