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
};

extern drawStandIns_t drawStandIns;
extern const drawStandIns_t drawStandInDefaults;

void RB_ShowOverdraw();
