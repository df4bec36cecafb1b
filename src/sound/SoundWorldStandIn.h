#pragma once

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystem.h"

// Sound demo commands of the stand-in world (after the sound token).
enum soundDemoCommand_t {
	SCMD_STATE = 0,       // the whole state: float speed, 32-bit paused (0 or 1), 32-bit channel
	                      // count (0 to 16; the writer writes 16), then each channel's shader as a
	                      // hash string
	SCMD_PLAY_DIRECT = 1, // 32-bit channel (0 to 15), hash string shader (empty stops the channel)
	SCMD_STOP_ALL = 2,
	SCMD_PAUSE = 3, // 32-bit 0 or 1
	SCMD_SLOWMO = 4 // float speed, 0 to 16
};

// An emitter of the stand-in world: it plays nothing, but keeps where it was last placed, the
// parameters it was given and what each channel was started with, and counts the calls.
class kaSoundEmitterStandIn : public kaSoundEmitter {
public:
	// Channels 0 to 63; calls for any other channel are ignored.
	static constexpr int MAX_CHANNELS = 64;

	explicit kaSoundEmitterStandIn(int index) : index(index) {}

	void UpdateEmitter(const kaVec3 &origin, const kaVec3 &velocity, int listenerId,
	                   const soundShaderParms_t *parms) override;
	int StartSound(const kaSoundShader *shader, int channel, float diversity = 0.0f, int shaderFlags = 0,
	               bool allowSlow = true) override;
	void StopSound(int channel) override;
	int Index() const override { return index; }

	struct channel_t {
		const kaSoundShader *shader = nullptr; // null when nothing plays
		float diversity = 0.0f;
		int shaderFlags = 0;
	};

	kaVec3 origin = kaVec3(0.0f, 0.0f, 0.0f);
	kaVec3 velocity = kaVec3(0.0f, 0.0f, 0.0f);
	int listenerId = 0;
	soundShaderParms_t parms = {};
	bool hasParms = false; // the last update overrode the shader parameters
	channel_t channels[MAX_CHANNELS];
	int updates = 0;
	int starts = 0;
	int stops = 0;

private:
	int index;
};

// Until sound is built, the world the session gives its game and menus when there is no sound
// system: it plays nothing, but keeps what it was asked to play per local channel and its pause
// and slow-motion state, and writes and reads them in render demos.
class kaSoundWorldStandIn : public kaSoundWorld {
public:
	static constexpr int MAX_CHANNELS = 16;

	// Clamped to 0..16 (1 for a non-finite speed), the range a demo carries.
	void SetSlowmoSpeed(float speed) override;
	// Channel -1 takes the first free channel, else 0; channels outside 0..15 are ignored.
	void PlayShaderDirectly(const char *shaderName, int channel = -1) override;
	void StopAllSounds() override;
	void Pause() override;
	void UnPause() override;
	bool IsPaused() override { return paused; }
	void StartWritingDemo(kaDemoFile *demo) override;
	void StopWritingDemo() override;
	bool ProcessDemoCommand(kaDemoFile *demo) override;
	// Emitters are numbered from 1 in the order they are made and live as long as the world.
	kaSoundEmitter *EmitterForIndex(int index) override;
	kaSoundEmitter *AllocSoundEmitter() override;

	~kaSoundWorldStandIn() override;

	kaStr channels[MAX_CHANNELS]; // the shader playing on each local channel, empty when none
	float slowmoSpeed = 1.0f;
	bool paused = false;

private:
	kaDemoFile *DemoStream() const;
	void WriteCommand(int command);

	kaDemoFile *writeDemo = nullptr;
	kaList<kaSoundEmitterStandIn *> emitters;
};

kaSoundWorld *S_AllocSoundWorldStandIn();
