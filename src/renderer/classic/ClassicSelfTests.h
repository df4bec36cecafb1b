#pragma once

// The classic back end's self-tests, which the renderer's self-test commands run.
bool R_GpuSkinning_RunSelfTest();
bool RendererClassicGuiDomain_RunSelfTest();
bool RendererClassicCinematicPostDomain_RunSelfTest();
bool RendererClassicSpecialFrameDomain_RunSelfTest();
bool RendererClassicWorldAmbientDomain_RunSelfTest();
bool RendererClassicInteractionDomain_RunSelfTest();
bool RendererClassicFogBlendDomain_RunSelfTest();
bool RendererClassicSubviewDomain_RunSelfTest();
bool RendererClassicDeformDomain_RunSelfTest(); // the deform domain's real check
bool RendererGeometryResource_RunSelfTest();
