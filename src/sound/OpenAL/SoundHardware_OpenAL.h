#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>

#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "sound/SoundSample.h"
#include "ui/settings/SoundSettings.h"

class kaSoundShader;
class kaSoundWorldLocal;
class kaSoundEmitterLocal;

// What a voice plays: the world, the emitter (0 the world's local one), the channel and the start.
struct soundVoiceKey_t {
	int world = 0;
	int emitter = 0;
	int channel = 0;
	uint32_t startId = 0;

	bool operator<(const soundVoiceKey_t &o) const {
		return std::tie(world, emitter, channel, startId) < std::tie(o.world, o.emitter, o.channel, o.startId);
	}
	bool operator==(const soundVoiceKey_t &o) const {
		return world == o.world && emitter == o.emitter && channel == o.channel && startId == o.startId;
	}
};

// The EFX entry points, found through alGetProcAddress (null without EFX).
struct soundEfxFunctions_t {
	void(AL_APIENTRY *GenEffects)(ALsizei, ALuint *) = nullptr;
	void(AL_APIENTRY *DeleteEffects)(ALsizei, const ALuint *) = nullptr;
	void(AL_APIENTRY *Effecti)(ALuint, ALenum, ALint) = nullptr;
	void(AL_APIENTRY *GenAuxiliaryEffectSlots)(ALsizei, ALuint *) = nullptr;
	void(AL_APIENTRY *DeleteAuxiliaryEffectSlots)(ALsizei, const ALuint *) = nullptr;
	void(AL_APIENTRY *AuxiliaryEffectSloti)(ALuint, ALenum, ALint) = nullptr;
	void(AL_APIENTRY *GenFilters)(ALsizei, ALuint *) = nullptr;
	void(AL_APIENTRY *DeleteFilters)(ALsizei, const ALuint *) = nullptr;
	void(AL_APIENTRY *Filteri)(ALuint, ALenum, ALint) = nullptr;

	bool Complete() const {
		return GenEffects && DeleteEffects && Effecti && GenAuxiliaryEffectSlots && DeleteAuxiliaryEffectSlots &&
		       AuxiliaryEffectSloti && GenFilters && DeleteFilters && Filteri;
	}
};

// One OpenAL source and what it plays. Samples longer than the stream threshold play through a few
// queued buffers that Update refills from the decoded sample.
class kaSoundVoice_OpenAL {
public:
	static constexpr int STREAM_BUFFERS = 4;
	static constexpr int STREAM_FRAMES = 16384;

	// Generates the source (and, with EFX, its three filters); false when no source is left.
	bool Create(const soundEfxFunctions_t *efx);
	void Destroy(const soundEfxFunctions_t *efx);
	// Stops the source and lets go of what it played.
	void Release();
	// Sets the source's gain again and its EFX routing: the direct path through its filter and,
	// with EFX active and a slot, the send to that slot. Every step requires the audio settings'
	// native operation to be current, the same source and serial and no OpenAL error; without EFX
	// available it requires EFX inactive and slot 0. On success the receipt names what it routed.
	bool ApplyWetDryRoutingChecked(bool efxAvailable, bool efxActive, unsigned int slot,
	                               SoundSettingsSourceReceipt &receipt);
	bool Active() const { return active; }

	ALuint source = 0;
	uint64_t sourceSerial = 0;
	ALuint directFilter = 0;
	ALuint sendFilter = 0;
	ALuint secondSendFilter = 0;

	// Set while a sound plays on it.
	bool active = false;
	soundVoiceKey_t key;
	std::shared_ptr<soundSample_t> sample;
	bool looping = false;
	bool streaming = false;
	bool paused = false;
	float gain = 1.0f;
	bool positional = false; // placed in the world, else played from the listener's place
	uint64_t startOrder = 0;
	int64_t streamFrame = 0; // the next frame a stream buffer is filled from
	ALuint streamBuffers[STREAM_BUFFERS] = {};
};

// The OpenAL output: the device, its context, EFX and the primary reverb, and the voices that play
// the heard world's sounds.
class kaSoundHardware_OpenAL {
public:
	static constexpr int MAX_VOICES = 96;
	// Samples longer than this many seconds stream.
	static constexpr double STREAM_SECONDS = 4.0;
	// World units (inches) to OpenAL's metres.
	static constexpr float METRES_PER_UNIT = 0.0254f;

	// The one conversion from the engine's frame (x forward, y left, z up, in units) to OpenAL's
	// (x right, y up, -z forward, in metres); directions convert the same way.
	static void ToOpenAL(const kaVec3 &v, float out[3]);

	// Opens the device ("s_deviceName", the default one when empty or missing), its context, EFX and
	// the voices. On failure the hardware stays closed with openFailed set; one line says so.
	void Init();
	void Shutdown();
	bool IsOpen() const { return device != nullptr && context != nullptr && !openFailed && !deviceLost; }
	bool Failed() const { return openFailed || deviceLost; }

	// Tests render what a player would hear: the next Init opens OpenAL Soft's loopback device at
	// this rate (stereo float), and RenderLoopback mixes frames into out (2 floats a frame).
	void UseLoopback(int rate) { loopbackRate = rate; }
	bool RenderLoopback(float *out, int frames);

	// The frame's output: the listener gain (exactly 0 muted, 1 otherwise) and the voices of the
	// heard world, whose channels start, stop, pause and stream here.
	void Update(kaSoundWorldLocal *heard, bool muted);
	// At most once a second: a lost device, or a requested device, HRTF or speaker count that differs
	// from the applied one. True when the output must restart (a reopen).
	bool UpdateDeviceMonitoring(int nowMilliseconds);
	// Between these the changes to sources and the listener are held, so that a frame's changes
	// reach the mix together ("AL_SOFT_deferred_updates"; without it they apply at once).
	void BeginDeferredUpdates();
	void EndDeferredUpdates();
	bool TryResetDevice(const char *reason);

	int IsEAXAvailable() const;
	void BuildDeviceChoiceStrings(const char *current, kaStr &labels, kaStr &values) const;
	static bool IsDefaultDeviceChoiceValue(const char *text);
	unsigned int GetPrimaryAuxEffectSlot() const;
	bool HasAreaReverbResources() const;
	bool IsReverbSlotIdle(int index) const;
	// Takes every voice's reverb send off, then deletes the area reverbs' effects and slots (1 to 3);
	// the primary slot and effect stay.
	void ReleaseAreaReverbSlots();
	int ActiveVoiceCount() const;
	const kaSoundVoice_OpenAL *Voice(int index) const { return &voices[index]; }
	// The key of the sound stolen last (all zero before any).
	const soundVoiceKey_t &LastStolen() const { return lastStolen; }

	// Fields the audio settings read and write.
	ALCdevice *device = nullptr;
	ALCcontext *context = nullptr;
	bool efxAvailable = false;
	bool efxActive = false;
	ALuint primaryAuxSlot = 0;
	ALuint primaryReverbEffect = 0;
	ALuint areaReverbSlots[3] = {};
	ALuint areaReverbEffects[3] = {};
	int activeAreaReverb = 0;
	bool reverbSlotIdle[4] = {true, true, true, true};
	bool deferredUpdates = false;
	bool openFailed = false;
	bool deviceLost = false;
	int appliedHRTF = 0;
	int appliedSpeakers = 0;
	int appliedLimiter = 1;
	std::string appliedDeviceName;
	int32_t numVoices = 0;
	kaSoundVoice_OpenAL voices[MAX_VOICES];
	// Device resets done, and reports printed, for the tests.
	int resetCount = 0;

private:
	struct wanted_t {
		soundVoiceKey_t key;
		const kaSoundShader *shader = nullptr;
		float diversity = 0.0f;
		bool looping = false;
		int64_t offsetMs = 0; // how far into the sound it is now
		const kaSoundEmitterLocal *emitter = nullptr; // null for the world's local channels
		int emitterChannel = 0;
	};

	bool OpenDevice();
	std::vector<ALCint> DeviceAttributes() const;
	void CreatePrimaryReverb();
	void CreateVoices();
	void StartVoice(kaSoundVoice_OpenAL &voice, const wanted_t &wanted, float gain, float pitch);
	// The voice's gain, pitch and place for this frame.
	void PlaceVoice(kaSoundVoice_OpenAL &voice, const wanted_t &wanted);
	void PlaceListener(const kaSoundWorldLocal *heard);
	void FillStream(kaSoundVoice_OpenAL &voice);
	ALuint StaticBuffer(const std::shared_ptr<soundSample_t> &sample);
	kaSoundVoice_OpenAL *PickVoice();
	void PrintOnce(const char *text);

	soundEfxFunctions_t efx;
	ALCboolean(ALC_APIENTRY *resetDevice)(ALCdevice *, const ALCint *) = nullptr;
	void(ALC_APIENTRY *renderSamples)(ALCdevice *, ALCvoid *, ALCsizei) = nullptr;
	void(AL_APIENTRY *listenerfv)(ALenum, const ALfloat *) = nullptr;
	void(AL_APIENTRY *deferUpdates)() = nullptr;
	void(AL_APIENTRY *processUpdates)() = nullptr;
	int loopbackRate = 0;
	int lastMonitorTime = 0;
	bool monitorStarted = false;
	bool lostReported = false;
	bool failReported = false;
	uint64_t startCounter = 0;
	uint32_t lastStartIdAtOpen = 0; // sounds started up to this one resume where they are
	uint32_t lastStartIdUpdated = 0; // sounds started after this one are new to the next update
	soundVoiceKey_t lastStolen;
	std::set<soundVoiceKey_t> finished; // sounds whose voice ran out or was stolen: not started again
	struct buffer_t {
		std::weak_ptr<soundSample_t> sample;
		ALuint buffer = 0;
	};
	std::map<const soundSample_t *, buffer_t> buffers;
};
