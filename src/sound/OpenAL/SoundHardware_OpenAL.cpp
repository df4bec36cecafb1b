// The OpenAL output: device and context, EFX and the primary reverb, the voices and their buffers,
// and the device's life (monitoring, resets, loss).

#define AL_ALEXT_PROTOTYPES
#include "sound/OpenAL/SoundHardware_OpenAL.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <AL/alext.h>
#include <AL/efx.h>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "sound/SoundCVars.h"
#include "sound/SoundShader.h"
#include "sound/SoundWorldLocal.h"

namespace {

// On a machine without a sound card the system's ALSA library prints its own errors while OpenAL
// Soft looks for a device, and OpenAL Soft prints its own: that is the ordinary start of such a
// machine, which this system reports in one line of its own.
extern "C" void QuietAlsaError(const char *, int, const char *, int, const char *, ...) {}

// Runs its body once per process. OpenDevice calls it before alcOpenDevice, because the log level
// and the ALSA handler only help if they are in place before OpenAL looks for a device.
void QuietSystemAudioLog() {
	static bool done = false;
	if (done) {
		return;
	}
	done = true;
	// The last argument 0 means an ALSOFT_LOGLEVEL already set in the environment is kept, so a
	// developer can still turn OpenAL Soft's log on from outside.
	setenv("ALSOFT_LOGLEVEL", "0", 0);
	// The library is looked up at run time, so the program does not need ALSA to start. Without
	// it, or without the symbol, nothing is changed.
	if (void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
		using setHandler_t = int (*)(void (*)(const char *, int, const char *, int, const char *, ...));
		if (auto set = reinterpret_cast<setHandler_t>(dlsym(alsa, "snd_lib_error_set_handler"))) {
			set(QuietAlsaError);
		}
		// Kept loaded: OpenAL Soft uses the same library and its handler.
	}
}

// Gives the fallback both when the cvar system does not exist yet and when the cvar is not
// registered, so callers need not check either.
int CVarInteger(const char *name, int fallback) {
	return cvarSystem != nullptr && cvarSystem->Find(name) != nullptr ? cvarSystem->GetCVarInteger(name) : fallback;
}

// Clamps the cvar to 0..2, for example -3 becomes 0 and 7 becomes 2. DeviceAttributes reads 0 as
// "let OpenAL decide", 1 as off and 2 as on.
int RequestedHRTF() {
	const int value = s_openALHRTF.GetInteger();
	return value < 0 ? 0 : value > 2 ? 2 : value;
}

// Only 2 and 6 pass through. Every other value, such as 4, becomes 0, so a change between two
// unsupported values does not look like a new setting to UpdateDeviceMonitoring.
int RequestedSpeakers() {
	const int value = CVarInteger("s_numberOfSpeakers", 0);
	return value == 2 || value == 6 ? value : 0;
}

template <typename T> void Resolve(T &fn, const char *name) {
	fn = reinterpret_cast<T>(alGetProcAddress(name));
}

// OpenAL holds an error until it is read, so one left by earlier calls would be blamed on the next
// checked call. Run this before a sequence whose result is tested with alGetError. A context must
// be current.
void ClearALError() {
	while (alGetError() != AL_NO_ERROR) {
	}
}

// Appends one item to a semicolon-separated list. Plain items go in as they are; others are put in
// quotes with inner quotes and backslashes escaped. With "abc" in the list, adding USB Audio gives
// abc;"USB Audio".
void QuoteChoice(kaStr &list, const char *item) {
	if (!list.IsEmpty()) {
		list += ";";
	}
	// An empty item counts as not plain and is written as a pair of quotes. Otherwise it would
	// leave no trace in the list, and labels and values would no longer line up.
	bool plain = item[0] != '\0';
	for (const char *c = item; *c != '\0'; c++) {
		// The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would be
		// negative there, and would pass for control characters.
		if (*c == ';' || *c == '"' || *c == '\\' || static_cast<unsigned char>(*c) <= ' ') {
			plain = false;
		}
	}
	if (plain) {
		list += item;
		return;
	}
	list += "\"";
	for (const char *c = item; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\') {
			list += "\\";
		}
		list += *c;
	}
	list += "\"";
}

} // namespace

// ---------------------------------------------------------------------------------------- voices

bool kaSoundVoice_OpenAL::Create(const soundEfxFunctions_t *fx) {
	// Failure to get a source is an ordinary result: CreateVoices calls this until it returns
	// false. Failure to get filters is not fatal, since the voice then keeps filter names of 0,
	// which is AL_FILTER_NULL.
	ClearALError();
	ALuint name = 0;
	alGenSources(1, &name);
	if (alGetError() != AL_NO_ERROR || name == 0) {
		return false;
	}
	source = name;
	// OpenAL may hand out a deleted source's name again, so the name alone does not identify a
	// source. The serial goes with it, and ApplyWetDryRoutingChecked compares both.
	sourceSerial = SoundSettings_SourceCreated();
	if (fx != nullptr) {
		ALuint filters[3] = {};
		fx->GenFilters(3, filters);
		if (alGetError() == AL_NO_ERROR) {
			for (ALuint filter : filters) {
				fx->Filteri(filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
			}
			directFilter = filters[0];
			sendFilter = filters[1];
			secondSendFilter = filters[2];
		}
		ClearALError();
	}
	// A new source starts relative to the listener and at its position, which matches positional
	// being false. PlaceVoice changes the source only when that flag changes, so the two must
	// agree from the start.
	alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
	alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
	// The distance falloff is the shader's, given in the gain: OpenAL's own stays out.
	alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
	// s_volume reaches 2: the source's own ceiling must not cut it.
	alSourcef(source, AL_MAX_GAIN, 4.0f);
	return true;
}

// The source and its filters survive for the next sound; only what was played is dropped. The
// positional flag is left alone on purpose of consistency: the source keeps its relative setting
// too, and the flag must go on describing it.
void kaSoundVoice_OpenAL::Release() {
	if (source != 0) {
		alSourceStop(source);
		// Detaches the static buffer or the whole stream queue. It must come before the deletion
		// below, because OpenAL refuses to delete a buffer that is still attached to a source.
		alSourcei(source, AL_BUFFER, 0);
	}
	for (ALuint &buffer : streamBuffers) {
		if (buffer != 0) {
			alDeleteBuffers(1, &buffer);
			buffer = 0;
		}
	}
	active = false;
	// The static buffer itself stays in the hardware's map for other voices. Dropping this
	// reference may let the sample expire, and Update then deletes the buffer.
	sample.reset();
	streaming = false;
	paused = false;
	key = soundVoiceKey_t{};
}

// Reapplies the voice's stored gain and routes its direct path and its first send. The receipt is
// written only after every step has passed, so on false the caller's receipt is unchanged, though
// some of the OpenAL state may already have been set.
bool kaSoundVoice_OpenAL::ApplyWetDryRoutingChecked(bool efxAvailable, bool efxActive, unsigned int slot,
                                                    SoundSettingsSourceReceipt &receipt) {
	const ALuint name = source;
	const uint64_t serial = sourceSerial;
	if (name == 0 || (!efxAvailable && (efxActive || slot != 0))) {
		return false;
	}
	ClearALError();
	// Run before the first call and after each one. It compares the members with the copies taken
	// at entry, and reading the error last also clears it, so each check covers just the call
	// before it.
	auto current = [&] {
		return SoundSettings_NativeOperationCurrent() && source == name && sourceSerial == serial &&
		       alGetError() == AL_NO_ERROR;
	};
	// Without an active effect or a slot the send is not skipped but explicitly set to the null
	// slot and filter, which removes a route left from an earlier call.
	const bool send = efxAvailable && efxActive && slot != 0;
	if (!current()) {
		return false;
	}
	alSourcef(name, AL_GAIN, gain);
	if (!current()) {
		return false;
	}
	if (efxAvailable) {
		alSourcei(name, AL_DIRECT_FILTER, static_cast<ALint>(directFilter));
		if (!current()) {
			return false;
		}
		alSource3i(name, AL_AUXILIARY_SEND_FILTER, send ? static_cast<ALint>(slot) : AL_EFFECTSLOT_NULL, 0,
		           send ? static_cast<ALint>(sendFilter) : AL_FILTER_NULL);
		if (!current()) {
			return false;
		}
	}
	receipt = SoundSettingsSourceReceipt{};
	receipt.sourceSerial = serial;
	receipt.source = name;
	if (efxAvailable) {
		receipt.directFilter = directFilter;
		receipt.sendFilter = send ? sendFilter : 0;
		receipt.slot = send ? slot : 0;
	}
	return true;
}

// Release runs first, while the source still exists, so that its buffers are detached. Names are
// zeroed at the end, so a second Destroy finds nothing to delete.
void kaSoundVoice_OpenAL::Destroy(const soundEfxFunctions_t *fx) {
	Release();
	if (source != 0) {
		alDeleteSources(1, &source);
	}
	if (fx != nullptr) {
		const ALuint filters[3] = {directFilter, sendFilter, secondSendFilter};
		for (ALuint filter : filters) {
			if (filter != 0) {
				fx->DeleteFilters(1, &filter);
			}
		}
	}
	source = 0;
	sourceSerial = 0;
	positional = false;
	directFilter = sendFilter = secondSendFilter = 0;
}

// -------------------------------------------------------------------------------------- device

std::vector<ALCint> kaSoundHardware_OpenAL::DeviceAttributes() const {
	// Builds the key and value pairs, ended by a 0, that both alcCreateContext and the device
	// reset take. Needs the device open, since the optional pairs are added only for extensions it
	// reports.
	std::vector<ALCint> attributes;
	if (loopbackRate > 0) {
		// A loopback device has no output format of its own, so the format must be stated. It is
		// repeated on a reset because the same list is used there.
		attributes.insert(attributes.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
		                                     ALC_FLOAT_SOFT, ALC_FREQUENCY, loopbackRate});
	}
	if (device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_HRTF")) {
		const int hrtf = RequestedHRTF();
		attributes.insert(attributes.end(), {ALC_HRTF_SOFT, hrtf == 0 ? ALC_DONT_CARE_SOFT : hrtf == 2 ? ALC_TRUE : ALC_FALSE});
	}
	if (device != nullptr && alcIsExtensionPresent(device, "ALC_SOFT_output_limiter")) {
		attributes.insert(attributes.end(), {ALC_OUTPUT_LIMITER_SOFT, s_outputLimiter.GetInteger() != 0 ? ALC_TRUE : ALC_FALSE});
	}
	attributes.push_back(0);
	return attributes;
}

// On false the device or context may already be set; Init, the caller, destroys them. The applied
// values are recorded only on success.
bool kaSoundHardware_OpenAL::OpenDevice() {
	if (loopbackRate > 0) {
		auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
		renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
		device = openLoopback != nullptr && renderSamples != nullptr ? openLoopback(nullptr) : nullptr;
		appliedDeviceName.clear();
	} else {
		QuietSystemAudioLog();
		const char *requested = s_deviceName.GetString();
		device = alcOpenDevice(requested[0] != '\0' ? requested : nullptr);
		// Keeps the name that was asked for, not the one of the device that opened.
		// UpdateDeviceMonitoring compares it with the cvar, so storing the real name would make a
		// default device look like a changed setting.
		appliedDeviceName = requested;
	}
	if (device == nullptr) {
		return false;
	}
	const std::vector<ALCint> attributes = DeviceAttributes();
	context = alcCreateContext(device, attributes.data());
	if (context == nullptr || !alcMakeContextCurrent(context)) {
		return false;
	}
	appliedHRTF = RequestedHRTF();
	appliedSpeakers = RequestedSpeakers();
	appliedLimiter = s_outputLimiter.GetInteger() != 0 ? 1 : 0;
	return true;
}

void kaSoundHardware_OpenAL::Init() {
	// An open device makes this a no-op, so reopening takes a Shutdown first.
	if (device != nullptr || SoundSettings_BlockAutomaticRestart()) {
		return;
	}
	SoundSettings_DeviceInitialized();
	openFailed = false;
	deviceLost = false;
	lostReported = false;
	monitorStarted = false;
	if (!OpenDevice()) {
		// The context goes before the device: a device cannot be closed while it still has
		// contexts.
		if (context != nullptr) {
			alcDestroyContext(context);
			context = nullptr;
		}
		if (device != nullptr) {
			alcCloseDevice(device);
			device = nullptr;
		}
		openFailed = true;
		// Shutdown does not clear failReported, so repeated failed attempts print one line in all
		// until an open succeeds.
		if (!failReported) {
			failReported = true;
			common->Printf("Sound: no audio output device opened; the game runs silent\n");
		}
		return;
	}
	failReported = false;
	// Splits sounds into old and new. With the last id at 40 here, a sound with id 40 or lower
	// resumes at its current offset in StartVoice, while 41 starts from its beginning.
	lastStartIdAtOpen = Sound_LastStartId();
	lastStartIdUpdated = lastStartIdAtOpen;
	resetDevice = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
	Resolve(listenerfv, "alListenerfv");
	if (alIsExtensionPresent("AL_SOFT_deferred_updates")) {
		Resolve(deferUpdates, "alDeferUpdatesSOFT");
		Resolve(processUpdates, "alProcessUpdatesSOFT");
	}
	// No Doppler shift: nothing asks for one, and a teleport would whistle.
	alDopplerFactor(0.0f);
	// OpenAL Soft 1.19 derives its reverb filters from the speed of sound and fails on one far from
	// the metric default, so the default stays.
	alSpeedOfSound(343.3f);
	efxAvailable = alcIsExtensionPresent(device, "ALC_EXT_EFX") == ALC_TRUE;
	if (efxAvailable) {
		Resolve(efx.GenEffects, "alGenEffects");
		Resolve(efx.DeleteEffects, "alDeleteEffects");
		Resolve(efx.Effecti, "alEffecti");
		Resolve(efx.GenAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots");
		Resolve(efx.DeleteAuxiliaryEffectSlots, "alDeleteAuxiliaryEffectSlots");
		Resolve(efx.AuxiliaryEffectSloti, "alAuxiliaryEffectSloti");
		Resolve(efx.GenFilters, "alGenFilters");
		Resolve(efx.DeleteFilters, "alDeleteFilters");
		Resolve(efx.Filteri, "alFilteri");
		// The extension alone is not enough. Code that sees efxAvailable calls these pointers
		// without testing each one, so a single missing entry point turns EFX off as a whole.
		efxAvailable = efx.Complete();
	}
	if (efxAvailable) {
		CreatePrimaryReverb();
	}
	// Comes after the EFX entry points are resolved, because each voice generates its filters
	// through them.
	CreateVoices();
	const char *name = alcGetString(device, ALC_DEVICE_SPECIFIER);
	common->Printf("Sound: OpenAL output on '%s', %d voices, EFX %s\n", name != nullptr ? name : "", numVoices,
	               efxActive ? "with the primary reverb" : efxAvailable ? "without reverb" : "not available");
}

// Leaves efxActive true only when the effect is loaded into the slot. If the slot fails, the
// effect's name is kept and Shutdown deletes it.
void kaSoundHardware_OpenAL::CreatePrimaryReverb() {
	ClearALError();
	efx.GenEffects(1, &primaryReverbEffect);
	if (alGetError() != AL_NO_ERROR) {
		primaryReverbEffect = 0;
		return;
	}
	efx.Effecti(primaryReverbEffect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
	// A driver may lack the EAX reverb, which is an extended form of the standard one. The error
	// just read is already cleared, so the second check tests the fallback alone.
	if (alGetError() != AL_NO_ERROR) {
		efx.Effecti(primaryReverbEffect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
		if (alGetError() != AL_NO_ERROR) {
			efx.DeleteEffects(1, &primaryReverbEffect);
			primaryReverbEffect = 0;
			return;
		}
	}
	efx.GenAuxiliaryEffectSlots(1, &primaryAuxSlot);
	if (alGetError() != AL_NO_ERROR) {
		primaryAuxSlot = 0;
		return;
	}
	efx.AuxiliaryEffectSloti(primaryAuxSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(primaryReverbEffect));
	efxActive = alGetError() == AL_NO_ERROR;
	reverbSlotIdle[0] = !efxActive;
}

void kaSoundHardware_OpenAL::CreateVoices() {
	numVoices = 0;
	// Voices fill the array from the front, so indexes below numVoices are the ones with a source.
	// The device's own source limit may end this before MAX_VOICES.
	while (numVoices < MAX_VOICES && voices[numVoices].Create(efxAvailable ? &efx : nullptr)) {
		numVoices++;
	}
}

void kaSoundHardware_OpenAL::Shutdown() {
	// After a failed Init there is no device, but openFailed still has to be cleared, so that case
	// goes through the resets below.
	if (device == nullptr && !openFailed) {
		return;
	}
	SoundSettings_DeviceDestroyed();
	if (context != nullptr) {
		// OpenAL calls act on the current context, so this one is selected before anything is
		// deleted.
		alcMakeContextCurrent(context);
		// The order below follows what refers to what: the voices' sends are detached before slots
		// go, voices are destroyed before the static buffers they may hold, and the context is
		// destroyed before its device is closed.
		ReleaseAreaReverbSlots();
		for (int i = 0; i < numVoices; i++) {
			voices[i].Destroy(efxAvailable ? &efx : nullptr);
		}
		for (auto &entry : buffers) {
			alDeleteBuffers(1, &entry.second.buffer);
		}
		if (efxActive || primaryAuxSlot != 0) {
			efx.AuxiliaryEffectSloti(primaryAuxSlot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
			efx.DeleteAuxiliaryEffectSlots(1, &primaryAuxSlot);
		}
		if (primaryReverbEffect != 0) {
			efx.DeleteEffects(1, &primaryReverbEffect);
		}
		alcMakeContextCurrent(nullptr);
		alcDestroyContext(context);
	}
	if (device != nullptr) {
		alcCloseDevice(device);
	}
	buffers.clear();
	finished.clear();
	numVoices = 0;
	device = nullptr;
	context = nullptr;
	efxAvailable = efxActive = false;
	primaryAuxSlot = primaryReverbEffect = 0;
	reverbSlotIdle[0] = true;
	// The entry points were looked up for the device just closed, so they are dropped and Init
	// resolves them again.
	efx = soundEfxFunctions_t{};
	resetDevice = nullptr;
	renderSamples = nullptr;
	listenerfv = nullptr;
	deferUpdates = processUpdates = nullptr;
	deferredUpdates = false;
	openFailed = false;
	deviceLost = false;
}

bool kaSoundHardware_OpenAL::RenderLoopback(float *out, int frames) {
	if (loopbackRate <= 0 || renderSamples == nullptr || device == nullptr || frames <= 0) {
		return false;
	}
	renderSamples(device, out, frames);
	return true;
}

void kaSoundHardware_OpenAL::PrintOnce(const char *text) {
	// The flag is cleared by Init alone, so there is at most one such report for each attempt to
	// open the output.
	if (!lostReported) {
		lostReported = true;
		common->Printf("%s\n", text);
	}
}

// Applies changed settings to the open device without rebuilding voices or buffers. On false the
// applied values stay old, and UpdateDeviceMonitoring answers with a full restart instead.
bool kaSoundHardware_OpenAL::TryResetDevice(const char *reason) {
	if (device == nullptr || resetDevice == nullptr) {
		return false;
	}
	const std::vector<ALCint> attributes = DeviceAttributes();
	if (!resetDevice(device, attributes.data())) {
		return false;
	}
	// Records what was requested, not what the device granted. If it refuses HRTF, a comparison
	// with the granted state would differ at every check and reset the device again each second;
	// the granted state is only read for the printed line.
	appliedHRTF = RequestedHRTF();
	appliedSpeakers = RequestedSpeakers();
	appliedLimiter = s_outputLimiter.GetInteger() != 0 ? 1 : 0;
	resetCount++;
	SoundSettings_DeviceEvent();
	ALCint hrtf = 0;
	if (alcIsExtensionPresent(device, "ALC_SOFT_HRTF")) {
		alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
	}
	// This OpenAL reports no output mode.
	common->Printf("Sound: device reset (%s): HRTF %s, output mode unknown, limiter %s\n", reason, hrtf ? "on" : "off",
	               appliedLimiter ? "on" : "off");
	return true;
}

bool kaSoundHardware_OpenAL::UpdateDeviceMonitoring(int now) {
	if (SoundSettings_BlockAutomaticRestart() || device == nullptr || deviceLost) {
		return false;
	}
	// The last test handles a clock that went back. After a check at 5000, a call at 5600 is
	// skipped and one at 6000 runs, while one at 100 runs at once instead of waiting for the clock
	// to catch up.
	if (monitorStarted && now - lastMonitorTime < 1000 && now >= lastMonitorTime) {
		return false;
	}
	monitorStarted = true;
	lastMonitorTime = now;
	if (alcIsExtensionPresent(device, "ALC_EXT_disconnect")) {
		ALCint connected = 1;
		alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
		if (connected == 0) {
			// The worlds keep their sounds; a later "s_restart" reopens and resumes the looping ones.
			for (int i = 0; i < numVoices; i++) {
				// Releases the voices while their sources still exist. From the next line on
				// IsOpen is false, so Update does nothing and would not release them.
				voices[i].Release();
			}
			deviceLost = true;
			PrintOnce("Sound: the audio output device was lost; the game runs silent until \"s_restart\"");
			return false;
		}
	}
	// A different device cannot be reached by a reset, so the caller is told to restart. A
	// loopback output has no device name to compare.
	if (loopbackRate <= 0 && appliedDeviceName != s_deviceName.GetString()) {
		return true;
	}
	if (appliedHRTF != RequestedHRTF() || appliedSpeakers != RequestedSpeakers() ||
	    appliedLimiter != (s_outputLimiter.GetInteger() != 0 ? 1 : 0)) {
		// True only if the reset failed: a reset that worked has applied the settings and needs no
		// restart.
		return !TryResetDevice("settings changed");
	}
	return false;
}

// ------------------------------------------------------------------------------------ playback

ALuint kaSoundHardware_OpenAL::StaticBuffer(const std::shared_ptr<soundSample_t> &sample) {
	// Returns the shared buffer of a fully loaded sample, creating it on first use, or 0 on
	// failure. Voices that play the same sample use the same buffer.
	auto it = buffers.find(sample.get());
	if (it != buffers.end()) {
		// The map is keyed by address, and a new sample can be allocated where a dropped one was.
		// The weak pointer tells them apart; the stale buffer can be deleted because a voice
		// holding it would have kept the old sample alive.
		if (it->second.sample.lock() == sample) {
			return it->second.buffer;
		}
		alDeleteBuffers(1, &it->second.buffer);
		buffers.erase(it);
	}
	const soundDecoded_t &d = sample->decoded;
	ClearALError();
	ALuint buffer = 0;
	alGenBuffers(1, &buffer);
	if (alGetError() != AL_NO_ERROR || buffer == 0) {
		return 0;
	}
	const ALsizei bytes = static_cast<ALsizei>(d.Bytes());
	if (alIsExtensionPresent("AL_SOFT_buffer_samples")) {
		// This call takes its length in frames, while alBufferData below takes bytes.
		alBufferSamplesSOFT(buffer, static_cast<ALuint>(d.rate), d.channels == 2 ? AL_STEREO16_SOFT : AL_MONO16_SOFT,
		                    static_cast<ALsizei>(d.frames), d.channels == 2 ? AL_STEREO_SOFT : AL_MONO_SOFT, AL_SHORT_SOFT,
		                    d.pcm.data());
	} else {
		alBufferData(buffer, d.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, d.pcm.data(), bytes, d.rate);
	}
	if (alGetError() != AL_NO_ERROR) {
		alDeleteBuffers(1, &buffer);
		return 0;
	}
	buffers[sample.get()] = buffer_t{sample, buffer};
	return buffer;
}

// Takes played buffers off the queue, fills them with the next part of the sample and queues them
// again. At 44100 Hz a buffer lasts about 0.37 seconds and all four about 1.5, so refills must
// come more often than that.
void kaSoundHardware_OpenAL::FillStream(kaSoundVoice_OpenAL &voice) {
	const soundDecoded_t &d = voice.sample->decoded;
	ALint processed = 0;
	alGetSourcei(voice.source, AL_BUFFERS_PROCESSED, &processed);
	// Read before the unqueueing below, so it still counts the played buffers. Zero therefore
	// means nothing was queued when the call began, not that everything has just been taken off.
	ALint queued = 0;
	alGetSourcei(voice.source, AL_BUFFERS_QUEUED, &queued);
	std::vector<ALuint> free;
	for (ALint i = 0; i < processed; i++) {
		ALuint buffer = 0;
		alSourceUnqueueBuffers(voice.source, 1, &buffer);
		if (buffer != 0) {
			free.push_back(buffer);
		}
	}
	// Buffers never queued yet (a fresh stream) come first.
	if (queued == 0) {
		free.assign(std::begin(voice.streamBuffers), std::end(voice.streamBuffers));
	}
	for (ALuint buffer : free) {
		// A looping stream goes back to frame 0 in the middle of a refill, so the end and the
		// beginning follow each other in the queue without a gap. Otherwise the remaining buffers
		// stay empty. StartVoice lets no sample with zero frames get here.
		if (voice.streamFrame >= d.frames) {
			if (!voice.looping) {
				break;
			}
			voice.streamFrame = 0;
		}
		// The last piece is usually short. A sample of 200000 frames fills twelve buffers, 196608
		// frames, and the thirteenth gets the remaining 3392.
		const int64_t frames = std::min<int64_t>(kaSoundVoice_OpenAL::STREAM_FRAMES, d.frames - voice.streamFrame);
		// The samples of the channels are interleaved, so a frame number is multiplied by the
		// channel count: frame 16384 of a stereo sample is at index 32768.
		const int16_t *data = d.pcm.data() + voice.streamFrame * d.channels;
		alBufferData(buffer, d.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, data,
		             static_cast<ALsizei>(frames * d.channels * sizeof(int16_t)), d.rate);
		alSourceQueueBuffers(voice.source, 1, &buffer);
		voice.streamFrame += frames;
	}
}

// Success shows only in voice.active. On every early return the voice stays inactive, and Update
// puts the sound in finished so that it is not tried again each frame.
void kaSoundHardware_OpenAL::StartVoice(kaSoundVoice_OpenAL &voice, const wanted_t &wanted, float gain, float pitch) {
	voice.Release();
	const int index = wanted.shader->SampleForDiversity(wanted.diversity);
	if (index < 0 || index >= wanted.shader->GetNumSamples()) {
		return;
	}
	const char *name = wanted.shader->GetSampleName(index);
	if (soundSampleCache.Get(name) == nullptr) {
		return;
	}
	std::shared_ptr<soundSample_t> sample = soundSampleCache.Request(name);
	if (sample == nullptr || !sample->decodedOk || sample->decoded.frames <= 0 || sample->decoded.rate <= 0) {
		return;
	}
	const soundDecoded_t &d = sample->decoded;
	// A sound that played before this output opened (a restart, a reopened device) goes on where it
	// is now; a new one starts at its beginning, however long its decode held the frame.
	const bool resumed = wanted.key.startId <= lastStartIdAtOpen;
	// For example, 2500 ms at 44100 Hz is frame 110250. In a looping sample of 88200 frames that
	// wraps to 22050; a sound that does not loop would be over and gets no voice.
	int64_t offset = resumed ? wanted.offsetMs * d.rate / 1000 : 0;
	if (offset >= d.frames) {
		if (!wanted.looping) {
			return;
		}
		offset %= d.frames;
	}
	voice.key = wanted.key;
	voice.sample = sample;
	voice.looping = wanted.looping;
	voice.gain = gain;
	// Grows with each start, which lets PickVoice find the oldest of equally loud sounds.
	voice.startOrder = ++startCounter;
	voice.streaming = d.Seconds() > STREAM_SECONDS;
	ClearALError();
	if (voice.streaming) {
		alGenBuffers(kaSoundVoice_OpenAL::STREAM_BUFFERS, voice.streamBuffers);
		if (alGetError() != AL_NO_ERROR) {
			// Release deletes any nonzero name, so names from a failed generation must not stay in
			// the array.
			std::memset(voice.streamBuffers, 0, sizeof(voice.streamBuffers));
			voice.sample.reset();
			return;
		}
		// OpenAL's own looping would repeat the queued buffers and never report them as played.
		// FillStream does the looping for streams.
		alSourcei(voice.source, AL_LOOPING, AL_FALSE);
		voice.streamFrame = offset;
		FillStream(voice);
	} else {
		const ALuint buffer = StaticBuffer(sample);
		if (buffer == 0) {
			voice.sample.reset();
			return;
		}
		alSourcei(voice.source, AL_BUFFER, static_cast<ALint>(buffer));
		alSourcei(voice.source, AL_LOOPING, wanted.looping ? AL_TRUE : AL_FALSE);
		alSourcei(voice.source, AL_SAMPLE_OFFSET, static_cast<ALint>(offset));
	}
	alSourcef(voice.source, AL_GAIN, gain);
	alSourcef(voice.source, AL_PITCH, pitch);
	// No send goes to the primary reverb until a world's reverb areas give it a room: a generic
	// room on every sound, the menus' included, is not what anyone wants to hear.
	alSource3i(voice.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
	alSourcePlay(voice.source);
	voice.active = alGetError() == AL_NO_ERROR;
	// Release also deletes the stream buffers generated for this start.
	if (!voice.active) {
		voice.Release();
	}
}

// Gives an idle voice if there is one, else steals. The voice comes back released, and null is
// possible only when there are no voices at all.
kaSoundVoice_OpenAL *kaSoundHardware_OpenAL::PickVoice() {
	for (int i = 0; i < numVoices; i++) {
		if (!voices[i].active) {
			return &voices[i];
		}
	}
	// All play: the quietest non-looping sound goes first, the oldest among equals; looping sounds
	// only when nothing else plays.
	kaSoundVoice_OpenAL *pick = nullptr;
	for (int i = 0; i < numVoices; i++) {
		kaSoundVoice_OpenAL &v = voices[i];
		// Tuples compare from the left and false sorts before true. Among (false, 0.2, 7), (false,
		// 0.2, 3) and (true, 0.1, 1) the second is taken: the loop is spared although it is
		// quieter.
		if (pick == nullptr || std::make_tuple(v.looping, v.gain, v.startOrder) <
		                           std::make_tuple(pick->looping, pick->gain, pick->startOrder)) {
			pick = &v;
		}
	}
	if (pick != nullptr) {
		lastStolen = pick->key;
		// The stolen sound is still wanted by its channel. Without this entry the next update
		// would start it again and steal another voice, and so on every frame.
		finished.insert(pick->key);
		pick->Release();
	}
	return pick;
}

// Works in a fixed order: list what the world wants, release voices whose sound is gone or done,
// place the listener, start sounds without a voice, then refresh gain, pitch, position and pause
// for all. Starting before releasing would steal voices that are about to become free.
void kaSoundHardware_OpenAL::Update(kaSoundWorldLocal *heard, bool muted) {
	if (!IsOpen()) {
		return;
	}
	BeginDeferredUpdates();
	// Muting leaves the voices running, so after unmuting the sounds are where they would have
	// been.
	alListenerf(AL_GAIN, muted ? 0.0f : 1.0f);

	// What the heard world plays now. The world's clock ran on by the whole frame before this
	// update, so by the clock alone a sound shorter than a frame would be over before it was ever
	// heard, and every one-shot would lose its last frame: a sound started since the last update is
	// heard from its beginning, and one with a voice plays out on it, until its channel stops or
	// starts another.
	std::set<soundVoiceKey_t> voiced;
	for (int i = 0; i < numVoices; i++) {
		if (voices[i].active) {
			voiced.insert(voices[i].key);
		}
	}
	// With lastStartIdUpdated at 40, a sound with id 41 is kept even if the world's clock says it
	// is already over. Its voice then keeps it in the list on later updates.
	auto held = [&](const soundVoiceKey_t &key) {
		return key.startId > lastStartIdUpdated || voiced.count(key) != 0;
	};
	std::vector<wanted_t> wanted;
	bool paused = false;
	float speed = 1.0f;
	if (heard != nullptr) {
		paused = heard->IsPaused();
		speed = heard->SlowmoSpeed();
		for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
			const kaSoundWorldLocal::localChannel_t &c = heard->LocalChannel(channel);
			// Emitter 0 marks the world's local channels. The start id is part of the key, so a
			// channel that plays the same shader again counts as a new sound.
			const soundVoiceKey_t key{heard->Id(), 0, channel, c.startId};
			if (c.shader.IsEmpty() || (!heard->IsChannelPlaying(channel) && !held(key))) {
				continue;
			}
			const kaSoundShader *shader = declManager != nullptr ? declManager->FindSound(c.shader.c_str(), false) : nullptr;
			if (shader != nullptr) {
				wanted.push_back({key, shader, 0.0f, c.looping, std::max<int64_t>(0, heard->SoundTime() - c.startTime)});
			}
		}
		for (const kaSoundEmitterLocal *emitter : heard->Emitters()) {
			for (int channel = 0; channel < kaSoundEmitterLocal::MAX_CHANNELS; channel++) {
				const kaSoundEmitterLocal::channel_t &c = emitter->channels[channel];
				const soundVoiceKey_t key{heard->Id(), emitter->Index(), channel, c.startId};
				if (c.shader != nullptr && (emitter->ChannelPlaying(channel) || held(key))) {
					wanted.push_back({key, c.shader, c.diversity, emitter->Looping(channel),
					                  static_cast<int64_t>(emitter->ChannelOffsetMs(channel)), emitter, channel});
				}
			}
		}
	}
	// What started up to now and found no voice here (its world not heard) is not new any more.
	lastStartIdUpdated = Sound_LastStartId();
	std::set<soundVoiceKey_t> wantedKeys;
	for (const wanted_t &w : wanted) {
		wantedKeys.insert(w.key);
	}
	// A key is remembered only while its channel still wants that start. This keeps the set from
	// growing and lets go of ids that are done.
	for (auto it = finished.begin(); it != finished.end();) {
		it = wantedKeys.count(*it) == 0 ? finished.erase(it) : std::next(it);
	}

	// Voices whose sound stopped, or ran out, let go of it.
	std::set<soundVoiceKey_t> playing;
	for (int i = 0; i < numVoices; i++) {
		kaSoundVoice_OpenAL &v = voices[i];
		if (!v.active) {
			continue;
		}
		if (wantedKeys.count(v.key) == 0) {
			v.Release();
			continue;
		}
		// A paused source plays no buffers, so there is nothing to refill.
		if (v.streaming && !v.paused) {
			FillStream(v);
		}
		ALint state = AL_PLAYING;
		alGetSourcei(v.source, AL_SOURCE_STATE, &state);
		if (state == AL_STOPPED) {
			ALint queued = 0;
			alGetSourcei(v.source, AL_BUFFERS_QUEUED, &queued);
			ALint processed = 0;
			alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &processed);
			if (v.streaming && queued > processed) {
				// The stream ran dry before its refill (a long frame): it goes on.
				alSourcePlay(v.source);
			} else {
				// The channel may count the sound as playing for a while longer. The entry keeps
				// the start loop below from playing it a second time.
				finished.insert(v.key);
				v.Release();
				continue;
			}
		}
		playing.insert(v.key);
	}

	PlaceListener(heard);
	// Gains and pitch follow the settings and the world every frame.
	auto gainOf = [](const wanted_t &w) {
		return w.emitter != nullptr ? w.emitter->ChannelGain(w.emitterChannel) : Sound_ShaderGain(*w.shader->GetParms());
	};
	auto pitchOf = [speed](const wanted_t &w) {
		const float shift =
		    w.emitter != nullptr ? w.emitter->ChannelParms(w.emitterChannel).frequencyShift : w.shader->GetParms()->frequencyShift;
		// A shift of zero or less means none was given and counts as 1. A shift of 1.5 in a world
		// at half speed gives a pitch of 0.75.
		return (shift > 0.0f ? shift : 1.0f) * speed;
	};

	// Sounds without a voice get one.
	for (const wanted_t &w : wanted) {
		if (playing.count(w.key) != 0 || finished.count(w.key) != 0) {
			continue;
		}
		kaSoundVoice_OpenAL *voice = PickVoice();
		if (voice == nullptr) {
			break;
		}
		StartVoice(*voice, w, gainOf(w), pitchOf(w));
		if (voice->active) {
			// Placed at once, so the new sound is not heard from where the voice's last sound was.
			PlaceVoice(*voice, w);
		}
		if (!voice->active) {
			finished.insert(w.key);
		} else {
			playing.insert(w.key);
		}
	}

	// Holds pointers into the wanted list, which must not grow or move from here on.
	std::map<soundVoiceKey_t, const wanted_t *> byKey;
	for (const wanted_t &w : wanted) {
		byKey[w.key] = &w;
	}
	for (int i = 0; i < numVoices; i++) {
		kaSoundVoice_OpenAL &v = voices[i];
		auto found = v.active ? byKey.find(v.key) : byKey.end();
		if (found == byKey.end()) {
			continue;
		}
		// The stored gain is also what PickVoice compares when it steals and what
		// ApplyWetDryRoutingChecked sets again, so it has to follow the current value.
		v.gain = gainOf(*found->second);
		alSourcef(v.source, AL_GAIN, v.gain);
		alSourcef(v.source, AL_PITCH, pitchOf(*found->second));
		PlaceVoice(v, *found->second);
		// StartVoice always begins playing, so a sound started in a paused world is paused here in
		// the same update. Playing a paused source continues from where it stopped.
		if (paused != v.paused) {
			v.paused = paused;
			if (paused) {
				alSourcePause(v.source);
			} else {
				alSourcePlay(v.source);
			}
		}
	}
	// Buffers of samples the cache dropped, once no voice plays them.
	for (auto it = buffers.begin(); it != buffers.end();) {
		// A voice shares ownership of its sample and gives it up only after detaching the buffer,
		// so an expired sample means no source uses this buffer.
		if (it->second.sample.expired()) {
			alDeleteBuffers(1, &it->second.buffer);
			it = buffers.erase(it);
		} else {
			++it;
		}
	}
	EndDeferredUpdates();
	ClearALError();
}

void kaSoundHardware_OpenAL::BeginDeferredUpdates() {
	// The flag makes a second Begin harmless. It is not a counter: the first End closes the batch
	// however many Begins came before.
	if (deferUpdates != nullptr && !deferredUpdates) {
		deferUpdates();
		deferredUpdates = true;
	}
}

void kaSoundHardware_OpenAL::EndDeferredUpdates() {
	if (processUpdates != nullptr && deferredUpdates) {
		processUpdates();
	}
	deferredUpdates = false;
}

void kaSoundHardware_OpenAL::ToOpenAL(const kaVec3 &v, float out[3]) {
	// A point at (100, 50, 20) units becomes (-1.27, 0.508, -2.54) metres: 50 to the left is
	// negative x, and 100 ahead is negative z.
	out[0] = -v.y * METRES_PER_UNIT;
	out[1] = v.z * METRES_PER_UNIT;
	out[2] = -v.x * METRES_PER_UNIT;
}

void kaSoundHardware_OpenAL::PlaceListener(const kaSoundWorldLocal *heard) {
	if (listenerfv == nullptr) {
		return;
	}
	const kaVec3 origin = heard != nullptr ? heard->ListenerOrigin() : kaVec3(0.0f, 0.0f, 0.0f);
	const kaMat3 axis = heard != nullptr ? heard->ListenerAxis() : mat3_identity;
	float position[3];
	ToOpenAL(origin, position);
	// OpenAL takes the forward vector followed by the up vector, here rows 0 and 2 of the axis.
	// The conversion also shrinks them to metres, which does no harm because OpenAL does not need
	// unit vectors.
	float orientation[6];
	ToOpenAL(axis[0], orientation);
	ToOpenAL(axis[2], orientation + 3);
	listenerfv(AL_POSITION, position);
	listenerfv(AL_ORIENTATION, orientation);
}

void kaSoundHardware_OpenAL::PlaceVoice(kaSoundVoice_OpenAL &voice, const wanted_t &wanted) {
	const bool positional = wanted.emitter != nullptr && wanted.emitter->Positional();
	if (positional) {
		float position[3];
		ToOpenAL(wanted.emitter->origin, position);
		alSource3f(voice.source, AL_POSITION, position[0], position[1], position[2]);
	}
	// The flag describes the source, not the sound, and outlives Release. A voice reused for a
	// sound of the same kind therefore needs no change.
	if (positional != voice.positional) {
		voice.positional = positional;
		alSourcei(voice.source, AL_SOURCE_RELATIVE, positional ? AL_FALSE : AL_TRUE);
		if (!positional) {
			// For a relative source the position is an offset from the listener, so the old world
			// position would put the sound far off to one side.
			alSource3f(voice.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
		}
	}
}

// --------------------------------------------------------------------------------- the menus

int kaSoundHardware_OpenAL::IsEAXAvailable() const {
	// Three answers: -1 when the open device has no usable EFX, 1 when the primary reverb works,
	// and 0 when the output is closed or the reverb could not be set up.
	if (!IsOpen()) {
		return 0;
	}
	if (!efxAvailable) {
		return -1;
	}
	return efxActive && primaryAuxSlot != 0 ? 1 : 0;
}

void kaSoundHardware_OpenAL::BuildDeviceChoiceStrings(const char * /*current*/, kaStr &labels, kaStr &values) const {
	// Labels and values are filled in step, so entry n of one belongs to entry n of the other. The
	// list comes from OpenAL without a device, so this works while the output is closed.
	labels.Empty();
	values.Empty();
	QuoteChoice(labels, "Default device");
	QuoteChoice(values, "");
	const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
	const ALCchar *list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
	// The names stand one after another, each ended by a zero, with an empty name after the last.
	// The step over strlen plus one lands on the next name.
	for (const ALCchar *name = list; name != nullptr && name[0] != '\0'; name += std::strlen(name) + 1) {
		QuoteChoice(labels, name);
		QuoteChoice(values, name);
	}
}

bool kaSoundHardware_OpenAL::IsDefaultDeviceChoiceValue(const char *text) {
	return text == nullptr || text[0] == '\0' || kaStr::Icmp(text, "default") == 0;
}

unsigned int kaSoundHardware_OpenAL::GetPrimaryAuxEffectSlot() const {
	// Despite the name, an active area reverb takes precedence. The number counts from 1, so area
	// 2 uses areaReverbSlots[1]; with 0, or an area without a slot, the primary slot is returned.
	if (activeAreaReverb >= 1 && activeAreaReverb <= 3 && areaReverbSlots[activeAreaReverb - 1] != 0) {
		return areaReverbSlots[activeAreaReverb - 1];
	}
	return primaryAuxSlot;
}

bool kaSoundHardware_OpenAL::HasAreaReverbResources() const {
	for (int i = 0; i < 3; i++) {
		if (areaReverbSlots[i] != 0 || areaReverbEffects[i] != 0) {
			return true;
		}
	}
	return false;
}

bool kaSoundHardware_OpenAL::IsReverbSlotIdle(int index) const {
	// Index 0 is the primary slot and 1 to 3 the area slots. Any other index counts as idle.
	return index >= 0 && index < 4 ? reverbSlotIdle[index] : true;
}

void kaSoundHardware_OpenAL::ReleaseAreaReverbSlots() {
	if (context == nullptr) {
		return;
	}
	ClearALError();
	auto report = [](const char *what) {
		const ALenum error = alGetError();
		if (error != AL_NO_ERROR) {
			common->Printf("Sound: OpenAL error 0x%x while %s\n", static_cast<unsigned>(error), what);
		}
	};
	// Sends come off first because OpenAL refuses to delete an effect slot that a source still
	// feeds.
	for (int i = 0; i < numVoices; i++) {
		if (voices[i].source != 0) {
			alSource3i(voices[i].source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
		}
	}
	report("detaching the voices' reverb sends");
	for (int i = 0; i < 3; i++) {
		if (areaReverbSlots[i] != 0 && efx.AuxiliaryEffectSloti != nullptr && efx.DeleteAuxiliaryEffectSlots != nullptr) {
			efx.AuxiliaryEffectSloti(areaReverbSlots[i], AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
			efx.DeleteAuxiliaryEffectSlots(1, &areaReverbSlots[i]);
			report("deleting an area reverb's slot");
		}
		if (areaReverbEffects[i] != 0 && efx.DeleteEffects != nullptr) {
			efx.DeleteEffects(1, &areaReverbEffects[i]);
			report("deleting an area reverb's effect");
		}
		areaReverbSlots[i] = 0;
		areaReverbEffects[i] = 0;
		// Shifted by one because entry 0 belongs to the primary reverb, which this method leaves
		// as it is.
		reverbSlotIdle[i + 1] = true;
	}
	activeAreaReverb = 0;
}

int kaSoundHardware_OpenAL::ActiveVoiceCount() const {
	int count = 0;
	for (int i = 0; i < numVoices; i++) {
		count += voices[i].active ? 1 : 0;
	}
	return count;
}
