#pragma once

class kaCmdArgs;
class kaRenderTexture;
class kaScenePacketFrame;
struct drawSurf_s;
struct emptyCommand_t;
struct viewDef_s;
struct viewLight_s;

/*
	The view drawing and post-processing the back end calls that have not landed. Each is a free
	function over a table of function pointers whose defaults report that they were reached and
	decline (nothing drawn, no scaling). Tests copy the table, replace entries and put it back.
*/
struct drawStandIns_t {
	void (*drawSpecialEffects)(const void *cmd);
	bool (*drawSharedGuiView)(const viewDef_s *view);
	bool (*drawSharedCinematicRootView)(const viewDef_s *view);
	// The post passes' resources that have not landed, released before the images are purged.
	void (*shutdownColorMappingProgram)();
	void (*applyCRTToBackBuffer)();
	void (*applyColorMappingsToBackBuffer)();
	// Whether a shared-domain view may draw into the current target.
	bool (*sharedDomainTargetAllowed)();
};

extern drawStandIns_t drawStandIns;
extern const drawStandIns_t drawStandInDefaults;

void RB_DrawSpecialEffects(const void *cmd);
// False when they decline and the classic path must draw the view.
bool RB_DrawSharedGuiView(const viewDef_s *view);
bool RB_DrawSharedCinematicRootView(const viewDef_s *view);
void RB_ShutdownColorMappingProgram();
void RB_ApplyCRTToBackBuffer();
void RB_ApplyColorMappingsToBackBuffer();
// Until scene render targets exist, the view drawing draws into the target a view was prepared for,
// so the default answers true.
bool RB_SharedDomainTargetAllowed();
