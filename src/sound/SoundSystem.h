#pragma once

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "renderer/grid/Cinematic.h"

class kaDemoFile;
class kaSoundShader;
struct soundShaderParms_t;

// A source of sound in a world; material registers and the HUD read how loud it plays, the game
// and the effects place it and play shaders on its channels.
class kaSoundEmitter {
public:
	virtual ~kaSoundEmitter() {}
	// The emitter's current output amplitude, 0 while it is silent.
	virtual float CurrentAmplitude() { return 0.0f; }
	// Moves the emitter; parms, when given, override the parameters of the shaders it plays.
	virtual void UpdateEmitter(const kaVec3 & /*origin*/, const kaVec3 & /*velocity*/, int /*listenerId*/,
	                           const soundShaderParms_t * /*parms*/) {}
	// Starts the shader on the channel; diversity (0 to 1) picks among its samples, shader flag
	// SSF_LOOPING makes it loop. Milliseconds of sound started, 0 when nothing plays.
	virtual int StartSound(const kaSoundShader * /*shader*/, int /*channel*/, float /*diversity*/ = 0.0f,
	                       int /*shaderFlags*/ = 0, bool /*allowSlow*/ = true) {
		return 0;
	}
	virtual void StopSound(int /*channel*/) {}
	// The index EmitterForIndex finds it by: 1 or more, 0 for an emitter no world lists.
	virtual int Index() const { return 0; }
	// The loudness of the last count frames (1000/60 ms apart, the newest last) of one channel, or of
	// all channels for 0.
	virtual void AmplitudeHistory(int /*channel*/, float *samples, int count) {
		for (int i = 0; samples != nullptr && i < count; i++) {
			samples[i] = 0.0f;
		}
	}
	// Gives the emitter back to its world: its sounds stop and its index may be handed out again.
	virtual void Free(bool /*immediate*/) {}
};

// One world of sounds, heard from the views of a render world: the game's and the menus'.
class kaSoundWorld {
public:
	virtual ~kaSoundWorld() {}
	// Playback speed of the world's sounds and its sound clock, e.g. while the game runs in slow motion.
	virtual void SetSlowmoSpeed(float speed) = 0;
	// Plays the sound shader on a channel of the world's own emitter, or on a free one for a channel
	// of 0 or less; an empty name stops that channel (every channel for 0 or less).
	virtual void PlayShaderDirectly(const char *shaderName, int channel = -1) = 0;
	virtual void ClearAllSoundEmitters() {}
	virtual void StopAllSounds() {}
	virtual void Pause() {}
	virtual void UnPause() {}
	virtual bool IsPaused() { return false; }
	// Demo streams: StartWritingDemo remembers the stream and writes the sound token, command 0 and
	// the world's whole state; ProcessDemoCommand reads one command after the sound token (false on
	// malformed data).
	virtual void StartWritingDemo(kaDemoFile * /*demo*/) {}
	virtual void StopWritingDemo() {}
	virtual bool ProcessDemoCommand(kaDemoFile * /*demo*/) { return false; }
	// Capture hooks; a capture writes no sound here.
	virtual void AVIOpen(const char * /*folder*/, const char * /*name*/) {}
	virtual void AVIClose() {}
	// The emitter with that index, or null.
	virtual kaSoundEmitter *EmitterForIndex(int /*index*/) { return nullptr; }
	// A new emitter of this world, owned by it; null when the world makes none.
	virtual kaSoundEmitter *AllocSoundEmitter() { return nullptr; }
	// Where the world is heard from: the view the game draws (axis[0] forward, axis[2] up). The
	// listener id names the view; emitters given the same id are the listener's own sounds.
	virtual void PlaceListener(const kaVec3 & /*origin*/, const kaMat3 & /*axis*/, int /*listenerId*/) {}
};

class kaRenderWorld;

class kaSoundSystem {
public:
	virtual ~kaSoundSystem() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// The frame's sound update on the main thread: the worlds' clocks and a pending output restart.
	virtual void Render() = 0;
	// The sound world being heard, or null.
	virtual kaSoundWorld *GetPlayingSoundWorld() = 0;
	// Stops every world's sounds.
	virtual void StopAllSounds() {}
	// Stops the sounds of the world with this id (1 the game's, 2 the menus').
	virtual void StopAllSounds(int /*worldId*/) {}
	// Level load of the new map's sound media.
	virtual void BeginLevelLoad() {}
	virtual void EndLevelLoad(const char * /*mapPath*/) {}
	// Silences all output, e.g. while declarations reload.
	virtual void SetMute(bool /*muted*/) {}
	virtual bool IsMuted() { return false; }
	// A new sound world heard from the render world's views; freed with FreeSoundWorld.
	virtual kaSoundWorld *AllocSoundWorld(kaRenderWorld * /*renderWorld*/) { return nullptr; }
	virtual void FreeSoundWorld(kaSoundWorld *world) { delete world; }
	virtual void SetPlayingSoundWorld(kaSoundWorld * /*world*/) {}
	// The live sound world with that id (ids count allocations: 1 the game's, 2 the menus'), or null.
	virtual kaSoundWorld *GetSoundWorldFromId(int /*worldId*/) { return nullptr; }
	// The picture a material's sound window shows at that time, of the waveform or of the levels.
	// This system draws none: the frame is empty.
	virtual cinematicFrame_t ImageForTime(int /*milliseconds*/, bool /*waveform*/) { return cinematicFrame_t{}; }
	// Closes the sound hardware.
	virtual void ShutdownHW() {}
	// 1 with EFX and the primary reverb, -1 without EFX, 0 with no output.
	virtual int IsEAXAvailable() { return 0; }
};

inline kaSoundSystem *soundSystem = nullptr;

// Drops every decoded sample before a campaign remount; shaders decode theirs again on next use.
void Sound_PurgeSamplesForRemount();
// 0 sound off ("s_noSound" set, or no system), 1 an output restart pending, 2 the output open, 3 the
// device failed to open.
int Sound_OutputState();
// Asks for a restart of the open output; true when taken.
bool Sound_RequestOutputRestart();
// Whether the text is one of the output device choices that mean the default device.
bool Sound_IsDefaultDeviceChoiceValue(const char *text);
