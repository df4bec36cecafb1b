/*
 * Declares the sound settings that SoundCVars.cpp defines with their defaults, flags and ranges,
 * so files including this share the same objects. A new setting needs its definition there as well
 * as its declaration here.
 */
#pragma once

#include "engine/cvars/CVar.h"

// The sound system's settings (the performance presets declare the four they set).
extern kaCVar s_noSound;
extern kaCVar s_useOpenAL;
extern kaCVar s_deviceName;
extern kaCVar s_openALHRTF;
extern kaCVar s_openALEfxDebugMode;
extern kaCVar s_outputLimiter;
extern kaCVar s_volume;
extern kaCVar s_musicVolume;
extern kaCVar s_dialogueVolume;
extern kaCVar s_radioChatterFraction;
extern kaCVar s_quadraticFalloff;
extern kaCVar s_drawSounds;
extern kaCVar s_voiceChatSend;
extern kaCVar s_voiceChatReceive;
extern kaCVar s_voiceChatEcho;
extern kaCVar s_voiceChatCapture;
extern kaCVar s_voiceChatTest;
extern kaCVar s_voiceVolume;
extern kaCVar s_micInputLevel;
