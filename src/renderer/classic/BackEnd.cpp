#include "renderer/classic/BackEnd.h"

#include "renderer/system/RenderStandIns.h"

rbBackEndState_t backEnd;

void RB_ShowImages() {
	R_StandInReached("RB_ShowImages");
}

void RB_ShutdownShadowMapResources() {
	R_StandInReached("RB_ShutdownShadowMapResources");
}

void R_ClassicGuiDomain_ResetFrame() {
	R_StandInReached("R_ClassicGuiDomain_ResetFrame");
}

void R_ClassicCinematicPostDomain_ResetFrame() {
	R_StandInReached("R_ClassicCinematicPostDomain_ResetFrame");
}

void R_ClassicSpecialFrameDomain_ResetFrame() {
	R_StandInReached("R_ClassicSpecialFrameDomain_ResetFrame");
}

void R_ClassicWorldAmbientDomain_ResetFrame() {
	R_StandInReached("R_ClassicWorldAmbientDomain_ResetFrame");
}

void R_ClassicInteractionDomain_ResetFrame() {
	R_StandInReached("R_ClassicInteractionDomain_ResetFrame");
}

void R_ClassicFogBlendDomain_ResetFrame() {
	R_StandInReached("R_ClassicFogBlendDomain_ResetFrame");
}

void R_ClassicSubviewDomain_ResetFrame() {
	R_StandInReached("R_ClassicSubviewDomain_ResetFrame");
}

void R_GpuSkinning_ContractShutdown() {
	R_StandInReached("R_GpuSkinning_ContractShutdown");
}

void R_GLDebugOutput_Shutdown() {
	R_StandInReached("R_GLDebugOutput_Shutdown");
}
