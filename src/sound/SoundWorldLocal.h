#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystem.h"

/*
==============================================================
	Sound commands of render demos, each after the sound token (2) as a 32-bit code and its
	payload; 32-bit values little-endian, shader names as the demo's hash strings. Codes 0 to 4
	keep the layout of older recordings, which play back as they did.

	SCMD_STATE (0)          float speed (0 to 16), 32-bit paused (0 or 1), 32-bit channel count
	                        (0 to MAX_LOCAL_CHANNELS), then each channel's shader name (empty when
	                        idle); channels past the count are idle
	SCMD_PLAY_DIRECT (1)    32-bit channel index (0 to MAX_LOCAL_CHANNELS - 1, local channel index
	                        + 1), shader name (empty stops the channel)
	SCMD_STOP_ALL (2)       nothing
	SCMD_PAUSE (3)          32-bit 0 (unpause) or 1 (pause)
	SCMD_SLOWMO (4)         float speed, 0 to 16 (below 0.01 plays at 0.01)
	SCMD_CLEAR_EMITTERS (5) nothing
	SCMD_CLOCK (6)          32-bit sound time in ms (0 or more), then per local channel its 32-bit
	                        start time in ms (0 to the sound time) and 32-bit looping (0 or 1)
	SCMD_STOP_LOCAL (7)     nothing: stops every local channel

	StartWritingDemo writes the world's whole state as SCMD_STATE followed by SCMD_CLOCK. A reader
	refuses anything else: an unknown code, a value out of its range, a cut payload, a shader name
	with bytes outside printable ASCII (or a quote) or longer than MAX_SHADER_NAME.
==============================================================
*/
enum soundDemoCommand_t {
	SCMD_STATE = 0,
	SCMD_PLAY_DIRECT = 1,
	SCMD_STOP_ALL = 2,
	SCMD_PAUSE = 3,
	SCMD_SLOWMO = 4,
	SCMD_CLEAR_EMITTERS = 5,
	SCMD_CLOCK = 6,
	SCMD_STOP_LOCAL = 7
};

// A new number for each sound started on any channel.
uint32_t Sound_NextStartId();
// The number the last start took.
uint32_t Sound_LastStartId();

const float SOUND_MIN_SLOWMO = 0.01f;
const float SOUND_MAX_SLOWMO = 16.0f;

class kaSoundWorldLocal;

// The gain a shader's parameters give a sound before its distance: its volume in dB and the
// player's volume settings.
float Sound_ShaderGain(const soundShaderParms_t &parms);
// How much of a sound is heard at that distance from the listener between the parameters' minimum
// (all of it) and maximum (none) distance: linearly, or quadratically with "s_quadraticFalloff". A
// maximum of 0 or less heard everywhere.
float Sound_DistanceGain(const soundShaderParms_t &parms, float distance);

// An emitter of a world: where the game placed it, the parameters that override its shaders', and
// what each channel plays since when. Its amplitudes come from the decoded samples at the place
// each channel plays now, at the gain it is heard with.
class kaSoundEmitterLocal : public kaSoundEmitter {
public:
	// Channels 1 to 63 are exact; StartSound on 0 or less takes a free one (the one started longest
	// ago when none is free) and StopSound on 0 or less stops them all; calls for a channel past 63
	// are ignored. Amplitudes of channel 0 are those of all channels.
	static constexpr int MAX_CHANNELS = 64;
	// Amplitude frames are this many milliseconds apart.
	static constexpr double AMPLITUDE_FRAME_MS = 1000.0 / 60.0;

	explicit kaSoundEmitterLocal(int index, kaSoundWorldLocal *world = nullptr) : world(world), index(index) {}

	float CurrentAmplitude() override;
	// A position or velocity that is not finite is ignored (warned about once per emitter); a zero
	// member of parms keeps the shader's value.
	void UpdateEmitter(const kaVec3 &origin, const kaVec3 &velocity, int listenerId,
	                   const soundShaderParms_t *parms) override;
	int StartSound(const kaSoundShader *shader, int channel, float diversity = 0.0f, int shaderFlags = 0,
	               bool allowSlow = true) override;
	void StopSound(int channel) override;
	int Index() const override { return index; }
	void AmplitudeHistory(int channel, float *samples, int count) override;
	// Immediately, every channel stops; otherwise only the looping ones, and the others play out
	// before the emitter is handed out again.
	void Free(bool immediate) override;
	// Freed, and nothing of it plays any more.
	bool Reusable() const;
	// Back to a fresh emitter at the same index.
	void Clear();

	struct channel_t {
		const kaSoundShader *shader = nullptr; // null when nothing plays
		float diversity = 0.0f;
		int shaderFlags = 0;
		uint32_t startId = 0; // tells one start from the next, for the voices that play it
		double startTime = 0.0; // the world's sound time it started at
	};

	bool Looping(int channel) const;
	// Whether the channel plays at the world's sound time: looping, or not yet through its sample.
	bool ChannelPlaying(int channel) const;
	// The shader's parameters with the emitter's overrides.
	soundShaderParms_t ChannelParms(int channel) const;
	// Whether it is heard where it stands, or as the listener's own sound (from the listener's place).
	bool Positional() const;
	// The gain the channel is heard with: its parameters' and its distance's.
	float ChannelGain(int channel) const;
	// Milliseconds the channel has played at the world's sound time.
	double ChannelOffsetMs(int channel) const;

	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	kaVec3 velocity = kaVec3(0.0f, 0.0f, 0.0f);
	int listenerId = 0;
	soundShaderParms_t parms = {};
	bool hasParms = false; // the last update overrode the shader parameters
	bool freed = false;
	channel_t channels[MAX_CHANNELS];
	int updates = 0;
	int starts = 0;
	int stops = 0;

private:
	// The largest amplitude the channel plays in the frame that ends at that sound time.
	float ChannelAmplitude(int channel, double time) const;

	kaSoundWorldLocal *world;
	int index;
	bool warnedNonFinite = false;
};

class kaRenderWorld;

// A sound world: the game's or the menus'. Its own local emitter plays what PlayShaderDirectly
// starts; its sound clock runs in milliseconds of game time, scaled by the slow-motion speed and
// stopped while paused.
class kaSoundWorldLocal : public kaSoundWorld {
public:
	static constexpr int MAX_LOCAL_CHANNELS = 16;
	static constexpr int MAX_SHADER_NAME = 256;

	explicit kaSoundWorldLocal(int id = 0, kaRenderWorld *renderWorld = nullptr) : id(id), renderWorld(renderWorld) {}
	~kaSoundWorldLocal() override;

	// Clamped to 0.01..16 (1 for a non-finite speed).
	void SetSlowmoSpeed(float speed) override;
	// Channels 1 to MAX_LOCAL_CHANNELS are exact; 0 or less plays on a free one (the one started
	// longest ago when none is free) and stops every channel; other channels are ignored.
	void PlayShaderDirectly(const char *shaderName, int channel = -1) override;
	void ClearAllSoundEmitters() override;
	void StopAllSounds() override;
	void Pause() override;
	void UnPause() override;
	bool IsPaused() override { return paused; }
	void StartWritingDemo(kaDemoFile *demo) override;
	void StopWritingDemo() override;
	bool ProcessDemoCommand(kaDemoFile *demo) override;
	void AVIOpen(const char *, const char *) override {}
	void AVIClose() override {}
	// Emitters are numbered from 1 in the order they are made and live as long as the world; a freed
	// one is handed out again before a new one is made.
	kaSoundEmitter *EmitterForIndex(int index) override;
	kaSoundEmitter *AllocSoundEmitter() override;
	void PlaceListener(const kaVec3 &origin, const kaMat3 &axis, int listenerId) override;

	// Runs the sound clock on by that much real time (nothing while paused).
	void AdvanceTime(int realMilliseconds);

	struct localChannel_t {
		kaStr shader;  // empty when idle
		int startTime = 0; // sound time it started at
		int length = 0;    // milliseconds of its sample
		bool looping = false;
		uint32_t startId = 0; // tells one start from the next, for the voices that play it
	};
	// Whether the local channel (1 to MAX_LOCAL_CHANNELS) plays at the current sound time.
	bool IsChannelPlaying(int channel) const;
	const localChannel_t &LocalChannel(int channel) const { return channels[channel - 1]; }
	// Whole milliseconds, rounded.
	int SoundTime() const { return static_cast<int>(soundTime + 0.5); }
	double SoundTimeExact() const { return soundTime; }
	// Where the world is heard from (the origin and an identity axis until the game places it).
	const kaVec3 &ListenerOrigin() const { return listenerOrigin; }
	const kaMat3 &ListenerAxis() const { return listenerAxis; }
	int ListenerId() const { return listenerId; }
	float SlowmoSpeed() const { return slowmoSpeed; }
	int Id() const { return id; }
	const kaList<kaSoundEmitterLocal *> &Emitters() const { return emitters; }
	kaRenderWorld *RenderWorld() const { return renderWorld; }

private:
	kaDemoFile *DemoStream() const;
	void WriteCommand(int command);
	void StartLocal(int channel, const kaStr &shaderName, const kaSoundShader *shader);
	void StopLocal(int channel);
	int PickFreeChannel() const;

	int id;
	kaRenderWorld *renderWorld;
	localChannel_t channels[MAX_LOCAL_CHANNELS];
	double soundTime = 0.0;
	float slowmoSpeed = 1.0f;
	bool paused = false;
	kaDemoFile *writeDemo = nullptr;
	kaList<kaSoundEmitterLocal *> emitters;
	kaVec3 listenerOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	kaMat3 listenerAxis = mat3_identity;
	int listenerId = 0;
	bool warnedListener = false;
};
