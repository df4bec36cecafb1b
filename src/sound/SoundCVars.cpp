/*
 * Defines the sound settings as global console variables, each built from a name, a default
 * written as text, flags and a help text, with numeric limits after it where a range is given.
 * Settings built on S_SAVED carry the archive flag. The others, such as the debug displays and the
 * voice echo, capture and test switches, have the sound category without it.
 */
#include "sound/SoundCVars.h"

#include "engine/cvars/CmdSystem.h"

namespace {
// A type flag is or-ed in for each variable, except for s_deviceName, which holds text.
constexpr int S_SAVED = CVAR_SOUND | CVAR_ARCHIVE;
} // namespace

kaCVar s_noSound("s_noSound", "0", CVAR_SOUND | CVAR_BOOL | CVAR_NOCHEAT, "1 = no sound output at all");
kaCVar s_useOpenAL("s_useOpenAL", "1", S_SAVED | CVAR_BOOL, "play through OpenAL");
kaCVar s_deviceName("s_deviceName", "", S_SAVED, "the output device to open, empty for the default device");
// The range 0 to 2 stands twice, as the limits and as the completion's template arguments, so both
// must change together; s_drawSounds does the same.
kaCVar s_openALHRTF("s_openALHRTF", "0", S_SAVED | CVAR_INTEGER, "head-related transfer function: 0 = auto, 1 = off, 2 = on",
                    0, 2, kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar s_openALEfxDebugMode("s_openALEfxDebugMode", "0", CVAR_SOUND | CVAR_INTEGER, "prints the EFX reverb's changes when not 0");
kaCVar s_outputLimiter("s_outputLimiter", "1", S_SAVED | CVAR_INTEGER, "the output limiter: 0 = off, otherwise on");
// The limit is 2 here, where music, dialogue and voices stop at 1.
kaCVar s_volume("s_volume", "1", S_SAVED | CVAR_FLOAT, "sound effects volume", 0.0f, 2.0f);
kaCVar s_musicVolume("s_musicVolume", "1", S_SAVED | CVAR_FLOAT, "music volume", 0.0f, 1.0f);
kaCVar s_dialogueVolume("s_dialogueVolume", "1", S_SAVED | CVAR_FLOAT, "dialogue volume", 0.0f, 1.0f);
kaCVar s_radioChatterFraction("s_radioChatterFraction", "0.9", S_SAVED | CVAR_FLOAT,
                              "volume of radio chatter against dialogue");
kaCVar s_quadraticFalloff("s_quadraticFalloff", "0", S_SAVED | CVAR_BOOL, "quadratic rather than linear distance falloff");
kaCVar s_drawSounds("s_drawSounds", "0", CVAR_SOUND | CVAR_INTEGER, "draws the sound emitters: 1 = playing, 2 = all", 0, 2,
                    kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar s_voiceChatSend("s_voiceChatSend", "1", S_SAVED | CVAR_BOOL, "send the microphone to other players");
kaCVar s_voiceChatReceive("s_voiceChatReceive", "1", S_SAVED | CVAR_BOOL, "play other players' voices");
kaCVar s_voiceChatEcho("s_voiceChatEcho", "0", CVAR_SOUND | CVAR_BOOL, "play one's own voice back");
kaCVar s_voiceChatCapture("s_voiceChatCapture", "0", CVAR_SOUND | CVAR_BOOL, "capture the microphone");
kaCVar s_voiceChatTest("s_voiceChatTest", "0", CVAR_SOUND | CVAR_BOOL, "play the microphone back to test it");
kaCVar s_voiceVolume("s_voiceVolume", "1", S_SAVED | CVAR_FLOAT, "volume of other players' voices", 0.0f, 1.0f);
kaCVar s_micInputLevel("s_micInputLevel", "1", S_SAVED | CVAR_FLOAT, "microphone input gain", 0.0f, 10.0f);
