#pragma once

#include "lib/containers/List.h"
#include "sound/OpenAL/SoundHardware_OpenAL.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorldLocal.h"

class kaCmdArgs;

// The sound system: the worlds keep their clocks, channels and emitters, the samples decode into
// the cache, and the OpenAL hardware plays the heard world.
class kaSoundSystemLocal : public kaSoundSystem {
public:
	void Init() override;
	void Shutdown() override;
	void Render() override;
	kaSoundWorld *GetPlayingSoundWorld() override { return playingWorld; }
	void SetPlayingSoundWorld(kaSoundWorld *world) override { playingWorld = world; }
	void StopAllSounds() override;
	void StopAllSounds(int worldId) override;
	void BeginLevelLoad() override;
	void EndLevelLoad(const char *mapPath) override;
	void SetMute(bool muted) override { this->muted = muted; }
	bool IsMuted() override { return muted; }
	kaSoundWorld *AllocSoundWorld(kaRenderWorld *renderWorld) override;
	void FreeSoundWorld(kaSoundWorld *world) override;
	kaSoundWorld *GetSoundWorldFromId(int worldId) override;
	void ShutdownHW() override;
	int IsEAXAvailable() override;

	// Stops everything and starts again from the settings.
	void Restart();
	// Drops the decoded samples and reads every parsed sound shader again; what it reloaded is printed.
	void ReloadSounds();
	bool IsInitialized() const { return initialized; }
	// 0 to 3, as Sound_OutputState.
	int OutputState() const;
	bool RequestOutputRestart();

	// The clock the worlds run by, Sys_Milliseconds unless a test drives its own.
	void SetClock(int (*milliseconds)()) { clock = milliseconds; }

	kaSoundHardware_OpenAL hardware;

private:
	void UpdateFrame();
	int Now() const;
	static void Restart_f(const kaCmdArgs &args);
	static void ReloadSounds_f(const kaCmdArgs &args);

	bool initialized = false;
	bool muted = false;
	bool restartPending = false;
	int lastRenderTime = 0;
	int (*clock)() = nullptr;
	kaSoundWorld *playingWorld = nullptr;
	kaList<kaSoundWorldLocal *> worlds;
};

extern kaSoundSystemLocal soundSystemLocal;
