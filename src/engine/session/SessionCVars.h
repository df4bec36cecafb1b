#pragma once

#include "engine/cvars/CVar.h"

// The console variables the session declares (SessionCommands.cpp).
extern kaCVar com_showAngles;
extern kaCVar com_minTics;
extern kaCVar com_showTics;
extern kaCVar com_fixedTic;
extern kaCVar com_showDemo;
extern kaCVar com_skipGameDraw;
extern kaCVar com_aviDemoSamples;
extern kaCVar com_aviDemoWidth;
extern kaCVar com_aviDemoHeight;
extern kaCVar com_aviDemoTics;
extern kaCVar com_wipeSeconds;
extern kaCVar com_guid;
extern kaCVar com_lastQuicksave;
extern kaCVar com_loadingContinueAutoAdvance;
extern kaCVar com_skipLoadingContinue;
extern kaCVar com_captureLoadingScreen;
extern kaCVar ui_testGuiInGame;
extern kaCVar com_minLoadingGuiMsec;
extern kaCVar com_showLevelLoadTimes;
extern kaCVar com_saveGameProfile;
extern kaCVar com_saveGameCommitOnWorker;
extern kaCVar com_saveGameCopyOnWorker;
extern kaCVar com_loadingWarmFirstFrame;
extern kaCVar com_saveGameAutosaveOnWorker;
extern kaCVar com_skipLogoVideos;
extern kaCVar com_showLevelshotBounds;
extern kaCVar s_muteUnfocused;
extern kaCVar ui_chaptersTharn4;
extern kaCVar ui_chaptersEmberfall;
extern kaCVar com_suspendSave;

// ---- the server-info commands ----

class kaCmdArgs;
// "rescanSI": the session's server information taken anew from every server-info cvar, and handed
// to the game while this process serves a game.
void Session_RescanSI_f(const kaCmdArgs &args);

// ---- the "hitch" command ----

// "hitch [msec]" stalls 100 msec without an argument and 0 for a negative one.
// Tests stand in a sleep that only records; null returns to Sys_Sleep.
void Session_OverrideHitchSleep(void (*sleep)(int msec));
