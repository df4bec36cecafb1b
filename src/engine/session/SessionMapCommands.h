#pragma once

// The console commands that start, restart and check maps, and "writePrecache".

class kaCmdArgs;

// map <map> [entityFilter]
void Session_Map_f(const kaCmdArgs &args);
// devmap <map> [entityFilter]: developer mode, or a cheat-enabled server with the multiplayer module.
void Session_DevMap_f(const kaCmdArgs &args);
// testmap <map> [entityFilter]: compiles the map, then starts it as "devmap" does.
void Session_TestMap_f(const kaCmdArgs &args);
// velmor_startSingleplayer <map> [devmap] [entityFilter] [skill turbo]: run after a game-module reload.
void Session_StartSingleplayer_f(const kaCmdArgs &args);
// restartLevel [skill 0-4]
void Session_RestartLevel_f(const kaCmdArgs &args);
// velmor_assertMapState <map> [entityFilter]: a recoverable error unless that map and filter run.
void Session_AssertMapState_f(const kaCmdArgs &args);
// velmor_assertMPGameplayView: a recoverable error unless a networked map is shown without a session GUI.
void Session_AssertMPGameplayView_f(const kaCmdArgs &args);
// writePrecache <execFile>: the commands that preload what the level uses, below the save path.
void Session_WritePrecache_f(const kaCmdArgs &args);
