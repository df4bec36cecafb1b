#pragma once

// The client's window and OpenGL-context services over SDL, and the table they fill. All of it
// runs on the main thread: SDL's video calls and its event pump belong to the thread that started
// the video subsystem.

#include "platform/RenderWindowServices.h"

struct SDL_Window;

bool SDL3_WindowServices_PrepareWindowSystem();
bool SDL3_WindowServices_CreateWindowForFramebuffer(const renderFramebufferDesc_s *framebuffer,
                                                    const renderWindowParms_s *parms, renderModuleWindowInfo_s *info,
                                                    bool *multisampled);
void SDL3_WindowServices_DestroyAttemptWindow();
bool SDL3_WindowServices_ApplyScreenParms(const renderWindowParms_s *parms);
bool SDL3_WindowServices_RefreshNativeWindowHandles(renderModuleWindowInfo_s *info);
void SDL3_WindowServices_NotifyWindowReady();
void SDL3_WindowServices_BeginWindowTeardown();
void SDL3_WindowServices_FinishWindowTeardown();
bool SDL3_WindowServices_GetDesktopResolution(int *width, int *height);
bool SDL3_WindowServices_PreferCompatibilityFallbackFirst(const char **reason);
int SDL3_WindowServices_CountContextError();
void *SDL3_WindowServices_CreateGLContext();
bool SDL3_WindowServices_MakeGLContextCurrent(void *context);
void SDL3_WindowServices_DestroyGLContext(void *context);
bool SDL3_WindowServices_IsGLContextCurrent(void *context);
void SDL3_WindowServices_SwapGLWindow();
bool SDL3_WindowServices_SetGLSwapInterval(int interval);
bool SDL3_WindowServices_GetGLSwapInterval(int *interval);
bool SDL3_WindowServices_GetGLAttribute(int attribute, int *value);
void *SDL3_WindowServices_GetGLProcAddress(const char *name);
const char *SDL3_WindowServices_GetVideoErrorString();
void SDL3_WindowServices_InitInput();
void SDL3_WindowServices_ShutdownInput();
void SDL3_WindowServices_GrabMouseCursor(bool grab);
bool SDL3_WindowServices_GetVulkanInstanceExtensions(const char **names, int capacity, int *count);
bool SDL3_WindowServices_CreateVulkanSurface(void *instance, unsigned long long *surface);
bool SDL3_WindowServices_QueryWindowState(renderWindowState_s *state);
bool SDL3_WindowServices_ApplyScreenParmsStrict(const renderWindowRequest_s *request, renderWindowState_s *state,
                                                char *detail, int detailSize);
bool SDL3_WindowServices_RetainVideoSystem();
void SDL3_WindowServices_ReleaseVideoSystem();

extern const renderWindowServices_s s_sdl3WindowServices;

// Installs the table and the event pump for Sys_GetRenderWindowServices and Sys_GenerateEvents;
// the calling thread becomes the one that pumps.
void SDL3_InstallWindowServices();
void SDL3_UninstallWindowServices();
// Drains SDL's events into the window state and the event queue; nothing off the main thread.
void SDL3_PumpWindowEvents();

// The open window, or null; for the window layer's own SDL calls and the tests.
SDL_Window *SDL3_WindowServices_Window();
