#pragma once

// The modern GL path's self-tests (the upload manager's is in UploadManager.h), built in
// selftests/.
bool RendererModernGLExecutor_RunSelfTest();
bool RendererGpuDriven_RunSelfTest();
bool RendererVisiblePath_RunSelfTest();
bool RendererGBuffer_RunSelfTest();
bool RendererPBRVisible_RunSelfTest();
bool RendererClusterGrid_RunSelfTest();
bool RendererDeferredResolve_RunSelfTest();
bool RendererForwardPlus_RunSelfTest();
bool RendererModernVisible_RunSelfTest();
bool RendererModernCompatibility_RunSelfTest();
bool RendererPassOwnership_RunSelfTest();
bool RendererModernVisibility_RunSelfTest();
bool RendererLowOverhead_RunSelfTest();
bool RendererModernGLShaderLibrary_RunSelfTest();
// The draw and submit plans' tests are in plan/.
bool RendererModernGLDrawPlan_RunSelfTest();
bool RendererModernGLSubmitPlan_RunSelfTest();
