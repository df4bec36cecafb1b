#pragma once

#include <cstdint>

class kaRenderTexture;
struct viewDef_s;

// The back end's state record, as far as the render system resets it.
struct rbBackEndState_t {
	const viewDef_s *viewDef;
	kaRenderTexture *currentRenderTargets[2]; // the bound render-target pair
	int32_t frameCount;
	int32_t glContextGeneration; // the generation it last drew in
	int32_t backEndMsec;
};

extern rbBackEndState_t backEnd;

// The classic back end's services. Until it lands there is nothing to show, no shadow-map
// resource, no per-frame domain state and no GL debug or skinning state to drop.
void RB_ShowImages();
void RB_ShutdownShadowMapResources();
void R_ClassicGuiDomain_ResetFrame();
void R_ClassicCinematicPostDomain_ResetFrame();
void R_ClassicSpecialFrameDomain_ResetFrame();
void R_ClassicWorldAmbientDomain_ResetFrame();
void R_ClassicInteractionDomain_ResetFrame();
void R_ClassicFogBlendDomain_ResetFrame();
void R_ClassicSubviewDomain_ResetFrame();
void R_GpuSkinning_ContractShutdown();
void R_GLDebugOutput_Shutdown();
