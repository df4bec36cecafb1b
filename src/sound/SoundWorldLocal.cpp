// Sound worlds: the local emitter's channels, the sound clock, pause and slow motion, emitters, and
// the world's commands in render demos.

#include "sound/SoundWorldLocal.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSample.h"

namespace {

// Tools and tests run worlds without the sound declarations registered.
bool HaveSoundDecls() {
	// The type count must exceed DECL_SOUND before declarations of that type can be asked for.
	return declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_SOUND);
}

// Older recordings carry speeds from 0; the world plays them at no less than its minimum.
bool ValidDemoSpeed(float speed) {
	return std::isfinite(speed) && speed >= 0.0f && speed <= SOUND_MAX_SLOWMO;
}

float PlayableSpeed(float speed) {
	return speed < SOUND_MIN_SLOWMO ? SOUND_MIN_SLOWMO : speed;
}

// Shader names a demo may carry: printable ASCII without quotes, shorter than the limit.
bool ValidShaderName(const char *name) {
	// An empty name passes: in a demo it stands for a channel with nothing on it.
	const size_t length = std::strlen(name);
	if (length >= size_t(kaSoundWorldLocal::MAX_SHADER_NAME)) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(name[i]);
		if (c < 0x20 || c > 0x7e || c == '"') {
			return false;
		}
	}
	return true;
}

// Reads a shader name of a command; false when the stream closed or the name is not one.
bool ReadShaderName(kaDemoFile *demo, kaStr &name) {
	name = demo->ReadHashString();
	return demo->IsOpen() && ValidShaderName(name.c_str());
}

} // namespace

namespace {
uint32_t lastStartId = 0;
} // namespace

// Ids rise by one across all worlds and emitters. Zero is skipped when the counter wraps, so no
// start is ever numbered 0.
uint32_t Sound_NextStartId() {
	if (++lastStartId == 0) {
		lastStartId = 1;
	}
	return lastStartId;
}

uint32_t Sound_LastStartId() {
	return lastStartId;
}

kaSoundWorldLocal::~kaSoundWorldLocal() {
	emitters.DeleteContents(true);
}

// Returns the stream that commands may be written to now, or null. Callers ask again for each
// payload, so the command header and its values are dropped together.
kaDemoFile *kaSoundWorldLocal::DemoStream() const {
	// The session's own world follows the session's stream, so a recording the session dropped is
	// never written through the pointer kept here.
	if (writeDemo != nullptr && session != nullptr && session->gameSoundWorld == this &&
	    session->recordingDemo != writeDemo) {
		return nullptr;
	}
	return writeDemo;
}

// Writes only the header. The caller must follow it with exactly the values ProcessDemoCommand
// reads for that command, or the rest of the stream is misread.
void kaSoundWorldLocal::WriteCommand(int command) {
	kaDemoFile *demo = DemoStream();
	if (demo != nullptr) {
		demo->WriteInt(RDT_SOUND);
		demo->WriteInt(command);
	}
}

void kaSoundWorldLocal::AdvanceTime(int realMilliseconds) {
	if (paused || realMilliseconds <= 0) {
		return;
	}
	// 16 real milliseconds at speed 0.5 add 8. The sum is kept as a double, so fractions are not
	// lost from frame to frame.
	soundTime += static_cast<double>(realMilliseconds) * slowmoSpeed;
	// The clock is carried as 32-bit milliseconds; it stops short of wrapping (24 days of sound).
	if (soundTime > 2.0e9) {
		soundTime = 2.0e9;
	}
}

bool kaSoundWorldLocal::IsChannelPlaying(int channel) const {
	if (channel < 1 || channel > MAX_LOCAL_CHANNELS) {
		return false;
	}
	const localChannel_t &c = channels[channel - 1];
	if (c.shader.IsEmpty()) {
		return false;
	}
	// Added in 64 bits because a late start plus a very long sample would overflow an int. A
	// one-shot of length 0 counts as finished at once.
	return c.looping || static_cast<int64_t>(soundTime) < static_cast<int64_t>(c.startTime) + c.length;
}

// Returns the first channel that plays nothing. When all are busy it returns the one started
// longest ago, whose sound the caller then replaces.
int kaSoundWorldLocal::PickFreeChannel() const {
	int oldest = 1;
	for (int channel = 1; channel <= MAX_LOCAL_CHANNELS; channel++) {
		if (!IsChannelPlaying(channel)) {
			return channel;
		}
		if (channels[channel - 1].startTime < channels[oldest - 1].startTime) {
			oldest = channel;
		}
	}
	return oldest;
}

// The channel must be from 1 to MAX_LOCAL_CHANNELS; the callers check it. A null shader keeps just
// the name, with length 0, so the channel still counts as free for PickFreeChannel.
void kaSoundWorldLocal::StartLocal(int channel, const kaStr &shaderName, const kaSoundShader *shader) {
	localChannel_t &c = channels[channel - 1];
	c.shader = shaderName;
	c.startTime = static_cast<int>(soundTime);
	c.looping = shader != nullptr && (shader->GetParms()->soundShaderFlags & SSF_LOOPING) != 0;
	// Local sounds use diversity 0, which is the shader's first sample.
	c.length = shader != nullptr ? shader->SampleMilliseconds(shader->SampleForDiversity(0.0f)) : 0;
	c.startId = Sound_NextStartId();
}

void kaSoundWorldLocal::StopLocal(int channel) {
	if (channel <= 0) {
		for (localChannel_t &c : channels) {
			c = localChannel_t{};
		}
	} else if (channel <= MAX_LOCAL_CHANNELS) {
		channels[channel - 1] = localChannel_t{};
	}
}

void kaSoundWorldLocal::SetSlowmoSpeed(float speed) {
	// A speed that is not finite becomes normal speed; others are brought into range. The demo
	// gets the corrected value, not the one passed in.
	slowmoSpeed = !std::isfinite(speed)         ? 1.0f
	              : speed < SOUND_MIN_SLOWMO ? SOUND_MIN_SLOWMO
	              : speed > SOUND_MAX_SLOWMO ? SOUND_MAX_SLOWMO
	                                         : speed;
	WriteCommand(SCMD_SLOWMO);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteFloat(slowmoSpeed);
	}
}

void kaSoundWorldLocal::PlayShaderDirectly(const char *shaderName, int channel) {
	if (channel > MAX_LOCAL_CHANNELS) {
		return;
	}
	const kaSoundShader *shader = nullptr;
	const bool decls = HaveSoundDecls();
	if (shaderName != nullptr && shaderName[0] != '\0' && decls) {
		shader = declManager->FindSound(shaderName, true);
	}
	// Without the declarations (tools, tests) the name alone is kept.
	const bool play = shaderName != nullptr && shaderName[0] != '\0' && (shader != nullptr || !decls);
	// An empty name, a null one and a shader that was not found all mean stop.
	if (!play) {
		StopLocal(channel);
		if (channel <= 0) {
			WriteCommand(SCMD_STOP_LOCAL);
		} else {
			// Stopping one channel is recorded as playing an empty name on it, which leads back to
			// this branch on playback. Channels are numbered from 0 in the stream and from 1 here,
			// hence the minus one.
			WriteCommand(SCMD_PLAY_DIRECT);
			if (kaDemoFile *demo = DemoStream()) {
				demo->WriteInt(channel - 1);
				demo->WriteHashString("");
			}
		}
		return;
	}
	// The channel is settled before recording, so playback uses the same one instead of choosing
	// again from its own state.
	const int target = channel <= 0 ? PickFreeChannel() : channel;
	const kaStr name = shader != nullptr ? kaStr(shader->GetName()) : kaStr(shaderName);
	StartLocal(target, name, shader);
	WriteCommand(SCMD_PLAY_DIRECT);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(target - 1);
		demo->WriteHashString(name.c_str());
	}
}

// Silences the local channels and every emitter but leaves the emitters' positions and parameters
// alone, unlike ClearAllSoundEmitters.
void kaSoundWorldLocal::StopAllSounds() {
	StopLocal(0);
	for (kaSoundEmitterLocal *emitter : emitters) {
		for (kaSoundEmitterLocal::channel_t &c : emitter->channels) {
			c = kaSoundEmitterLocal::channel_t{};
		}
	}
	WriteCommand(SCMD_STOP_ALL);
}

void kaSoundWorldLocal::ClearAllSoundEmitters() {
	// The emitters stay, reset, under their indexes: whoever holds one may still place it.
	StopLocal(0);
	for (kaSoundEmitterLocal *emitter : emitters) {
		emitter->Clear();
	}
	WriteCommand(SCMD_CLEAR_EMITTERS);
}

void kaSoundWorldLocal::Pause() {
	paused = true;
	WriteCommand(SCMD_PAUSE);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(1);
	}
}

void kaSoundWorldLocal::UnPause() {
	paused = false;
	WriteCommand(SCMD_PAUSE);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(0);
	}
}

// Writes straight to the given stream so that playback can begin from the world's present state.
// The order matters: reading SCMD_STATE starts the channels at the reader's current clock, and
// SCMD_CLOCK then puts the recorded times in place.
void kaSoundWorldLocal::StartWritingDemo(kaDemoFile *demo) {
	writeDemo = demo;
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_SOUND);
	demo->WriteInt(SCMD_STATE);
	demo->WriteFloat(slowmoSpeed);
	demo->WriteInt(paused ? 1 : 0);
	demo->WriteInt(MAX_LOCAL_CHANNELS);
	for (const localChannel_t &c : channels) {
		demo->WriteHashString(c.shader.c_str());
	}
	demo->WriteInt(RDT_SOUND);
	demo->WriteInt(SCMD_CLOCK);
	demo->WriteInt(SoundTime());
	for (const localChannel_t &c : channels) {
		demo->WriteInt(c.startTime);
		demo->WriteInt(c.looping ? 1 : 0);
	}
}

void kaSoundWorldLocal::StopWritingDemo() {
	writeDemo = nullptr;
}

bool kaSoundWorldLocal::ProcessDemoCommand(kaDemoFile *demo) {
	if (demo == nullptr) {
		return false;
	}
	int command = 0;
	// A read returns the bytes it got, so anything but 4 means the value was cut short.
	if (demo->ReadInt(command) != 4) {
		return false;
	}
	switch (command) {
		case SCMD_STATE: {
			float speed = 0.0f;
			int pausedFlag = 0;
			int count = 0;
			if (demo->ReadFloat(speed) != 4 || demo->ReadInt(pausedFlag) != 4 || demo->ReadInt(count) != 4) {
				return false;
			}
			if (!ValidDemoSpeed(speed) || (pausedFlag != 0 && pausedFlag != 1) || count < 0 ||
			    count > MAX_LOCAL_CHANNELS) {
				return false;
			}
			// Read whole before applying, so a state cut short leaves the world as it was.
			kaStr names[MAX_LOCAL_CHANNELS];
			// Names past count stay empty, so a recording with fewer channels clears the remaining
			// ones below.
			for (int i = 0; i < count; i++) {
				if (!ReadShaderName(demo, names[i])) {
					return false;
				}
			}
			slowmoSpeed = PlayableSpeed(speed);
			paused = pausedFlag != 0;
			// Each channel starts afresh with its length taken from the shader. The start time and
			// loop flag set here hold until an SCMD_CLOCK replaces them.
			for (int i = 0; i < MAX_LOCAL_CHANNELS; i++) {
				channels[i] = localChannel_t{};
				if (!names[i].IsEmpty()) {
					const kaSoundShader *shader =
					    HaveSoundDecls() ? declManager->FindSound(names[i].c_str(), true) : nullptr;
					StartLocal(i + 1, names[i], shader);
				}
			}
			return true;
		}
		case SCMD_CLOCK: {
			int time = 0;
			if (demo->ReadInt(time) != 4 || time < 0) {
				return false;
			}
			int starts[MAX_LOCAL_CHANNELS];
			int loops[MAX_LOCAL_CHANNELS];
			for (int i = 0; i < MAX_LOCAL_CHANNELS; i++) {
				// A start later than the clock is refused. As with the state, all channels are
				// read and checked before the world changes.
				if (demo->ReadInt(starts[i]) != 4 || demo->ReadInt(loops[i]) != 4 || starts[i] < 0 ||
				    starts[i] > time || (loops[i] != 0 && loops[i] != 1)) {
					return false;
				}
			}
			soundTime = time;
			for (int i = 0; i < MAX_LOCAL_CHANNELS; i++) {
				channels[i].startTime = starts[i];
				channels[i].looping = loops[i] != 0;
			}
			return true;
		}
		case SCMD_PLAY_DIRECT: {
			int index = 0;
			kaStr name;
			if (demo->ReadInt(index) != 4 || index < 0 || index >= MAX_LOCAL_CHANNELS || !ReadShaderName(demo, name)) {
				return false;
			}
			// Goes through the normal call, so a world that is itself being recorded writes the
			// command on. An empty name stops the channel.
			PlayShaderDirectly(name.c_str(), index + 1);
			return true;
		}
		case SCMD_STOP_ALL:
			StopAllSounds();
			return true;
		case SCMD_PAUSE: {
			int pausedFlag = 0;
			if (demo->ReadInt(pausedFlag) != 4 || (pausedFlag != 0 && pausedFlag != 1)) {
				return false;
			}
			paused = pausedFlag != 0;
			return true;
		}
		case SCMD_SLOWMO: {
			float speed = 0.0f;
			if (demo->ReadFloat(speed) != 4 || !ValidDemoSpeed(speed)) {
				return false;
			}
			slowmoSpeed = PlayableSpeed(speed);
			return true;
		}
		case SCMD_CLEAR_EMITTERS:
			ClearAllSoundEmitters();
			return true;
		case SCMD_STOP_LOCAL:
			// An empty name with channel 0 stops all local channels and leaves the emitters
			// playing.
			PlayShaderDirectly("", 0);
			return true;
		default:
			return false;
	}
}

// Indexes start at 1 and match the list position plus one, because emitters are appended and not
// removed while the world lives. A freed emitter is still found here.
kaSoundEmitter *kaSoundWorldLocal::EmitterForIndex(int index) {
	if (index < 1 || index > emitters.Num()) {
		return nullptr;
	}
	return emitters[index - 1];
}

kaSoundEmitter *kaSoundWorldLocal::AllocSoundEmitter() {
	for (kaSoundEmitterLocal *emitter : emitters) {
		if (emitter->Reusable()) {
			// Clear does not touch the freed mark, so it is lifted separately. The emitter keeps
			// its index.
			emitter->Clear();
			emitter->freed = false;
			return emitter;
		}
	}
	kaSoundEmitterLocal *emitter = new kaSoundEmitterLocal(emitters.Num() + 1, this);
	emitters.Append(emitter);
	return emitter;
}

namespace {

bool Finite(const kaVec3 &v) {
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

void kaSoundWorldLocal::PlaceListener(const kaVec3 &origin, const kaMat3 &axis, int id) {
	// A listener with a bad number leaves the previous one in force, id included. The warning is
	// given once per world, since this may be called every frame.
	if (!Finite(origin) || !Finite(axis[0]) || !Finite(axis[1]) || !Finite(axis[2])) {
		if (!warnedListener) {
			warnedListener = true;
			common->Warning("sound world %d: a listener placed at a position that is not a number is ignored", this->id);
		}
		return;
	}
	listenerOrigin = origin;
	listenerAxis = axis;
	listenerId = id;
}

float Sound_ShaderGain(const soundShaderParms_t &parms) {
	// Decibels become a factor: -20 gives 10^(-1) = 0.1 and 0 gives 1. A volume that is not finite
	// counts as 0 dB.
	float gain = std::isfinite(parms.volume) ? std::pow(10.0f, parms.volume / 20.0f) : 1.0f;
	gain *= s_volume.GetFloat();
	// The flags are independent: a shader marked as both music and dialogue is scaled by both
	// settings.
	if (parms.soundShaderFlags & SSF_MUSIC) {
		gain *= s_musicVolume.GetFloat();
	}
	if (parms.soundShaderFlags & SSF_DIALOGUE) {
		gain *= s_dialogueVolume.GetFloat();
	}
	return gain;
}

float Sound_DistanceGain(const soundShaderParms_t &parms, float distance) {
	// Without a positive maximum distance the sound does not fade. The negated test also catches
	// NaN.
	if (!(parms.maxDistance > 0.0f) || !std::isfinite(distance)) {
		return 1.0f;
	}
	const float minDistance = std::max(0.0f, parms.minDistance);
	if (distance <= minDistance) {
		return 1.0f;
	}
	// A maximum at or below the minimum leaves no range to fade over, so the sound cuts off just
	// past the minimum. This also keeps the division below from having a zero divisor.
	if (distance >= parms.maxDistance || parms.maxDistance <= minDistance) {
		return 0.0f;
	}
	// With distances 1 and 20, a listener at 10.5 gets 1 - 9.5 / 19 = 0.5, or 0.25 with quadratic
	// falloff.
	const float linear = 1.0f - (distance - minDistance) / (parms.maxDistance - minDistance);
	return s_quadraticFalloff.GetBool() ? linear * linear : linear;
}

void kaSoundEmitterLocal::UpdateEmitter(const kaVec3 &newOrigin, const kaVec3 &newVelocity, int listener,
                                        const soundShaderParms_t *newParms) {
	updates++;
	if (!Finite(newOrigin) || !Finite(newVelocity)) {
		// Never handed on to the output, which has no answer for it.
		if (!warnedNonFinite) {
			warnedNonFinite = true;
			common->Warning("sound emitter %d: a position or velocity that is not a number is ignored", index);
		}
	} else {
		origin = newOrigin;
		velocity = newVelocity;
	}
	// The listener id and parameters are taken even when the position was refused. The parameters
	// are copied, so the caller's struct need not outlive the call.
	listenerId = listener;
	hasParms = newParms != nullptr;
	parms = newParms != nullptr ? *newParms : soundShaderParms_t{};
}

int kaSoundEmitterLocal::StartSound(const kaSoundShader *shader, int channel, float diversity, int shaderFlags, bool) {
	// A freed emitter starts nothing: it may still be playing out its last sounds and will be
	// handed out again once they end.
	if (channel >= MAX_CHANNELS || freed) {
		return 0;
	}
	if (channel <= 0) {
		// Any channel: the first that plays nothing, else the one started longest ago.
		channel = 1;
		// The search begins at 1, so a sound started on any channel never lands on slot 0.
		for (int i = 1; i < MAX_CHANNELS; i++) {
			if (!ChannelPlaying(i)) {
				channel = i;
				break;
			}
			if (channels[i].startTime < channels[channel].startTime) {
				channel = i;
			}
		}
	}
	starts++;
	// The value is stored and later picks the sample again in ChannelPlaying and ChannelAmplitude,
	// so it is cleaned once here.
	if (!std::isfinite(diversity)) {
		diversity = 0.0f;
	}
	// Whatever the channel played is replaced, even by a null shader, which leaves it silent and
	// returns 0.
	channels[channel] = channel_t{shader, diversity, shaderFlags, Sound_NextStartId(),
	                              world != nullptr ? world->SoundTimeExact() : 0.0};
	return shader != nullptr ? shader->SampleMilliseconds(shader->SampleForDiversity(diversity)) : 0;
}

void kaSoundEmitterLocal::StopSound(int channel) {
	if (channel >= MAX_CHANNELS) {
		return;
	}
	stops++;
	// 0 or less: every channel.
	for (int i = channel > 0 ? channel : 0; i < (channel > 0 ? channel + 1 : MAX_CHANNELS); i++) {
		channels[i] = channel_t{};
	}
}

void kaSoundEmitterLocal::Free(bool immediate) {
	// The voices of the channels stopped here let go of them at the next frame's update, before
	// anything else may be started on it. Freed gently, its one-shot sounds play out first.
	for (int i = 0; i < MAX_CHANNELS; i++) {
		// A loop would never end by itself and would keep Reusable false for good, so it stops
		// even on a gentle free.
		if (immediate || Looping(i)) {
			channels[i] = channel_t{};
		}
	}
	freed = true;
}

bool kaSoundEmitterLocal::Reusable() const {
	if (!freed) {
		return false;
	}
	for (int i = 0; i < MAX_CHANNELS; i++) {
		if (ChannelPlaying(i)) {
			return false;
		}
	}
	return true;
}

// Resets placement, parameters and channels. The freed mark, the index and the counters of
// updates, starts and stops are left as they are.
void kaSoundEmitterLocal::Clear() {
	origin = kaVec3(0.0f, 0.0f, 0.0f);
	velocity = kaVec3(0.0f, 0.0f, 0.0f);
	listenerId = 0;
	parms = {};
	hasParms = false;
	warnedNonFinite = false;
	for (channel_t &c : channels) {
		c = channel_t{};
	}
}

bool kaSoundEmitterLocal::Looping(int channel) const {
	const channel_t &c = channels[channel];
	// Either the flag given at the start or the shader's own is enough to loop.
	return c.shader != nullptr && ((c.shaderFlags | c.shader->GetParms()->soundShaderFlags) & SSF_LOOPING) != 0;
}

double kaSoundEmitterLocal::ChannelOffsetMs(int channel) const {
	const double now = world != nullptr ? world->SoundTimeExact() : 0.0;
	// Reading SCMD_CLOCK can set the world's clock back before a channel's start; the offset is
	// then 0, not negative.
	return std::max(0.0, now - channels[channel].startTime);
}

bool kaSoundEmitterLocal::ChannelPlaying(int channel) const {
	const channel_t &c = channels[channel];
	if (c.shader == nullptr) {
		return false;
	}
	if (Looping(channel)) {
		return true;
	}
	const double shift = ChannelParms(channel).frequencyShift;
	const double length = c.shader->SampleMilliseconds(c.shader->SampleForDiversity(c.diversity));
	// The shift makes the sample run faster or slower: at 2.0 a 1000 ms sample is over after 500
	// ms of the world's clock. A sample that does not load has length 0 and never counts as
	// playing.
	return ChannelOffsetMs(channel) * (shift > 0.0 ? shift : 1.0) < length;
}

// Builds the values in force for a channel: the shader's, then the emitter's nonzero ones over
// them. An emitter volume of 0 therefore leaves a shader's -6 dB in place and cannot raise it to 0
// dB.
soundShaderParms_t kaSoundEmitterLocal::ChannelParms(int channel) const {
	const channel_t &c = channels[channel];
	soundShaderParms_t p = c.shader != nullptr ? *c.shader->GetParms() : soundShaderParms_t{0.0f, 0.0f, 0.0f, 1.0f, 0};
	if (hasParms) {
		if (parms.minDistance != 0.0f) {
			p.minDistance = parms.minDistance;
		}
		if (parms.maxDistance != 0.0f) {
			p.maxDistance = parms.maxDistance;
		}
		if (parms.volume != 0.0f) {
			p.volume = parms.volume;
		}
		if (parms.frequencyShift != 0.0f) {
			p.frequencyShift = parms.frequencyShift;
		}
		// Flags are only added; neither the emitter nor the start can clear one the shader sets.
		p.soundShaderFlags |= parms.soundShaderFlags;
	}
	p.soundShaderFlags |= c.shaderFlags;
	return p;
}

bool kaSoundEmitterLocal::Positional() const {
	// The listener's own sounds are not placed in space. An id of 0 or less belongs to no
	// listener, so it stays positional even when the listener's id is 0 too.
	return world == nullptr || listenerId <= 0 || listenerId != world->ListenerId();
}

float kaSoundEmitterLocal::ChannelGain(int channel) const {
	const soundShaderParms_t p = ChannelParms(channel);
	float gain = Sound_ShaderGain(p);
	if (Positional() && world != nullptr) {
		// Distance only lowers sounds placed in the world; the listener's own keep the full shader
		// gain.
		gain *= Sound_DistanceGain(p, (origin - world->ListenerOrigin()).Length());
	}
	return gain;
}

// Finds the peak within the window of AMPLITUDE_FRAME_MS that ends at the given time on the
// world's clock, then scales it by the channel's gain. An undecoded sample gives 0.
float kaSoundEmitterLocal::ChannelAmplitude(int channel, double time) const {
	const channel_t &c = channels[channel];
	if (c.shader == nullptr) {
		return 0.0f;
	}
	const int index = c.shader->SampleForDiversity(c.diversity);
	if (index < 0 || index >= c.shader->GetNumSamples()) {
		return 0.0f;
	}
	const soundDecoded_t *d = soundSampleCache.Ready(c.shader->GetSampleName(index));
	if (d == nullptr || d->frames <= 0 || d->rate <= 0 || d->channels <= 0) {
		return 0.0f;
	}
	const double shift = ChannelParms(channel).frequencyShift > 0.0f ? ChannelParms(channel).frequencyShift : 1.0;
	// At 44100 Hz with a shift of 2, 88.2 frames pass per millisecond.
	const double framesPerMs = d->rate / 1000.0 * shift;
	// The shift is the file's: the window is placed in doubles, and one longer than the sample
	// holds all of it, so no frame count far past the sample becomes an integer.
	const double endFrame = std::floor((time - c.startTime) * framesPerMs);
	const double beginFrame = std::max(0.0, std::floor((time - AMPLITUDE_FRAME_MS - c.startTime) * framesPerMs));
	const double frames = static_cast<double>(d->frames);
	const bool looping = Looping(channel);
	// Nothing is heard before the start, nor from a one-shot whose window begins past its last
	// frame.
	if (!(endFrame > 0.0) || (!looping && !(beginFrame < frames))) {
		return 0.0f;
	}
	int64_t begin = 0;
	int64_t end = d->frames;
	if (!looping) {
		begin = static_cast<int64_t>(beginFrame);
		end = static_cast<int64_t>(std::min(endFrame, frames));
		if (begin >= end) {
			return 0.0f;
		}
	} else if (endFrame - beginFrame < frames) {
		begin = static_cast<int64_t>(beginFrame);
		end = static_cast<int64_t>(endFrame);
	}
	const int peak = Sound_LoopedPeakBetween(*d, begin, end);
	// Samples are measured against 16-bit full scale: a peak of 16384 gives 0.5 before the gain.
	return static_cast<float>(peak) / 32768.0f * ChannelGain(channel);
}

void kaSoundEmitterLocal::AmplitudeHistory(int channel, float *samples, int count) {
	if (samples == nullptr || count <= 0) {
		return;
	}
	// Zeroed first, so an invalid channel or a silent emitter still leaves defined values, and the
	// maximum below has a base.
	for (int i = 0; i < count; i++) {
		samples[i] = 0.0f;
	}
	if (channel < 0 || channel >= MAX_CHANNELS) {
		return;
	}
	const double now = world != nullptr ? world->SoundTimeExact() : 0.0;
	for (int ch = channel != 0 ? channel : 0; ch < (channel != 0 ? channel + 1 : MAX_CHANNELS); ch++) {
		if (channels[ch].shader == nullptr) {
			continue;
		}
		for (int j = 0; j < count; j++) {
			// The last entry is the present: with a count of 3 the entries lie 2, 1 and 0 frames
			// back.
			const double time = now - static_cast<double>(count - 1 - j) * AMPLITUDE_FRAME_MS;
			// Channels are combined by the loudest, not by the sum.
			samples[j] = std::max(samples[j], ChannelAmplitude(ch, time));
		}
	}
}

float kaSoundEmitterLocal::CurrentAmplitude() {
	float amplitude = 0.0f;
	// A history of one entry over all channels is the window ending now.
	AmplitudeHistory(0, &amplitude, 1);
	return amplitude;
}
