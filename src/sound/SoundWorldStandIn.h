#pragma once

#include "lib/strings/Str.h"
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

	kaStr channels[MAX_CHANNELS]; // the shader playing on each local channel, empty when none
	float slowmoSpeed = 1.0f;
	bool paused = false;

private:
	kaDemoFile *DemoStream() const;
	void WriteCommand(int command);

	kaDemoFile *writeDemo = nullptr;
};

kaSoundWorld *S_AllocSoundWorldStandIn();
