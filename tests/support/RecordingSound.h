/*
 * Stands in for sound output by turning calls into state and text lines. Worlds and system each
 * pass their lines to an optional callback; given the same one, they build a single ordered log in
 * which a world's lines start with its name. Slow-motion speeds, renders and changes of the
 * playing world are kept in fields only.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sound/SoundSystem.h"

// A sound system and its worlds that do nothing but note what they were asked: each call becomes
// one line of the test's log (when it gives one), and the plays, slow-motion speeds, pause and mute
// states stay readable.
using soundLog_t = std::function<void(const std::string &)>;

class RecordingSoundWorld : public kaSoundWorld {
public:
	explicit RecordingSoundWorld(std::string name = "world", soundLog_t log = nullptr)
		: name(std::move(name)), log(std::move(log)) {}

	void SetSlowmoSpeed(float speed) override { speeds.push_back(speed); }
	void PlayShaderDirectly(const char *shader, int channel) override {
		// Builds a string from shader, so it must not be null. The entry is stored first because
		// the log line reuses it: "boom" on channel 3 logs "world.Play boom 3" under the default
		// name.
		played.push_back(std::string(shader) + " " + std::to_string(channel));
		Log(".Play " + played.back());
	}
	void ClearAllSoundEmitters() override { Log(".ClearAllSoundEmitters"); }
	void StopAllSounds() override { Log(".StopAllSounds"); }
	void Pause() override {
		paused = true;
		Log(".Pause");
	}
	void UnPause() override {
		paused = false;
		Log(".UnPause");
	}
	bool IsPaused() override { return paused; }

	std::string name;
	soundLog_t log;
	std::vector<std::string> played; // "shader channel"
	std::vector<float> speeds;
	bool paused = false;

private:
	void Log(const std::string &what) const {
		// Calling an empty std::function throws, so a world without a log skips the line.
		if (log) {
			log(name + what);
		}
	}
};

class RecordingSoundSystem : public kaSoundSystem {
public:
	explicit RecordingSoundSystem(soundLog_t log = nullptr) : log(std::move(log)) {}

	void Init() override {}
	void Shutdown() override {}
	void Render() override { renders++; }
	kaSoundWorld *GetPlayingSoundWorld() override { return playing; }
	void SetPlayingSoundWorld(kaSoundWorld *world) override {
		playing = world;
		// Counts calls, not differences: setting the same world twice, or null, still adds one
		// each time.
		playingChanges++;
	}
	void SetMute(bool mute) override {
		muted = mute;
		Log(mute ? "sound.Mute" : "sound.Unmute");
	}
	bool IsMuted() override { return muted; }
	void StopAllSounds(int world) override { Log("sound.StopAllSounds " + std::to_string(world)); }
	void BeginLevelLoad() override { Log("sound.BeginLevelLoad"); }
	void EndLevelLoad(const char *map) override { Log(std::string("sound.EndLevelLoad ") + map); }
	kaSoundWorld *GetSoundWorldFromId(int id) override {
		// Ids other than 1 and 2 give null, as do these two until a test sets their worlds.
		return id == 1 ? gameWorld : id == 2 ? menuWorld : nullptr;
	}

	soundLog_t log;
	// The world pointers are borrowed and never deleted here.
	kaSoundWorld *playing = nullptr;
	kaSoundWorld *gameWorld = nullptr; // id 1
	kaSoundWorld *menuWorld = nullptr; // id 2
	bool muted = false;
	int renders = 0;
	int playingChanges = 0;

private:
	void Log(const std::string &what) const {
		if (log) {
			// Adds no prefix, so callers write "sound." themselves.
			log(what);
		}
	}
};
