#pragma once

// Command demos: a single-player game replayed from the map-spawn data and the user command of
// every tic, each with the consistency hash the game returned for it.

#include "lib/strings/Str.h"

class kaCmdArgs;
class kaDict;
class kaFile;
struct mapSpawnData_t;

static constexpr int CMD_DEMO_RECORD_SIZE = 40;
static constexpr int CMD_DEMO_MAX_DICT_PAIRS = 16384;
static constexpr int CMD_DEMO_MAX_TOTAL_PAIRS = 65536;
static constexpr int CMD_DEMO_MAX_STRING = 1023;
static constexpr int CMD_DEMO_MAX_HEADER_POSITION = 16777215;
static constexpr int CMD_DEMO_MAX_DICTS_END = 16776064;

// Reads and validates a header at the file's position; `start` is where the header began, and every
// bound is measured from it.
bool Session_ParseCmdDemoHeader(kaFile *file, mapSpawnData_t &data, kaStr &error);
bool Session_ReadCmdDemoDict(kaFile *file, kaDict &dict, int start, int &pairs, kaStr &error);
bool Session_ReadCmdDemoCString(kaFile *file, kaStr &text, int start, kaStr &error);

void Session_WriteCmdDemo_f(const kaCmdArgs &args);
void Session_PlayCmdDemo_f(const kaCmdArgs &args);
void Session_TimeCmdDemo_f(const kaCmdArgs &args);
void Session_ExitCmdDemo_f(const kaCmdArgs &args);
