#pragma once

// The OpenGL device: bring-up and its checks, the GL error drain, the colour mappings, and the
// small state the window layer and the back end ask every frame (swap interval, window
// multisampling, MSAA resolves, SSAO policy, probe settling).

#include "platform/RenderWindowServices.h"

// A recoverable restart tore the device down and has not yet finished.
extern bool r_recoverableRendererRestore;

bool R_InitOpenGLInternal(bool fatal, bool forceWindowed, char *error, int errorSize);
void R_InitOpenGL();
bool R_InitRendererDevice(bool legacy, bool forceWindowed, char *error, int errorSize);

bool R_CheckExtension(const char *name);
bool R_CheckRequiredExtension(const char *name);
void R_RecordMissingRequiredOpenGLFeature(const char *name);
void R_PublishCompressionCapsToImageTools();

void GL_CheckErrors();
void R_SetColorMappings();

int R_GetEffectiveSwapInterval();
void R_SetVRSwapIntervalBypass(bool on);
void R_SetLoadingScreenSwapIntervalBypass(bool on);
bool R_LoadingScreenActive();

int R_WindowMultiSamplesForNewDevice();
bool R_WindowCarriesMultisampling();
void R_PublishMainSceneSamples(int samples);
void R_CountMSAAResolve(bool depth);
// The back-end frame the resolves were last counted in, its colour and depth counts and those of
// the frame before it.
void R_GetMSAAResolveCounters(int &frame, int current[2], int last[2]);
// The previous back-end frame's colour and depth resolves.
void R_GetLastMSAAResolves(int &color, int &depth);

int R_SSAOMethod();
bool R_SSAOFiltered();
bool R_SSAOHalfResolution();
// hasTemporalJitter: the view carries a temporal jitter.
void R_SSAOMethodInfo(bool hasTemporalJitter, float out[4]);

void R_PBRProbes_RequestSettle();
bool R_PBRProbes_SettleRequested();
void R_PBRProbes_SettleDone();

// The once-per-configuration moves of archived defaults that InitOpenGL runs first.
void R_RunStartupCvarMigrations();

// The probe's queries over the live context.
void R_InstallLiveGLCapabilityQueries();
