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
	void (*showOverdraw)();
	bool (*drawSharedGuiView)(const viewDef_s *view);
	bool (*drawSharedCinematicRootView)(const viewDef_s *view);
	// Whether a shared-domain view may draw into the current target.
	bool (*sharedDomainTargetAllowed)();
};

extern drawStandIns_t drawStandIns;
extern const drawStandIns_t drawStandInDefaults;

void RB_ShowOverdraw();
// False when they decline and the classic path must draw the view.
bool RB_DrawSharedGuiView(const viewDef_s *view);
bool RB_DrawSharedCinematicRootView(const viewDef_s *view);
// Until scene render targets exist, the view drawing draws into the target a view was prepared for,
// so the default answers true.
bool RB_SharedDomainTargetAllowed();
