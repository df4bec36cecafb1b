// The stand-in sound world: what it was asked to play, kept and carried through render demos.

#include <cmath>

#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "sound/SoundWorldStandIn.h"

namespace {

constexpr float MAX_SLOWMO_SPEED = 16.0f;

// NaN and infinities fail the finite test, and both ends of the range are allowed, so 0 and 16
// pass while 16.5 does not.
bool ValidSpeed(float speed) {
	return std::isfinite(speed) && speed >= 0.0f && speed <= MAX_SLOWMO_SPEED;
}

} // namespace

// Gives the stream to write to, or null when nothing should be written. The session check applies
// only to the world that is the session's gameSoundWorld; any other world writes to the stored
// pointer until StopWritingDemo clears it.
kaDemoFile *kaSoundWorldStandIn::DemoStream() const {
	// The session's own world follows the session's stream, so a recording the session dropped is
	// never written through the pointer kept here.
	if (writeDemo != nullptr && session != nullptr && session->gameSoundWorld == this &&
	    session->recordingDemo != writeDemo) {
		return nullptr;
	}
	return writeDemo;
}

// Writes only the token and the code. Callers fetch DemoStream again for the payload, so header
// and payload are written or skipped together.
void kaSoundWorldStandIn::WriteCommand(int command) {
	kaDemoFile *demo = DemoStream();
	if (demo != nullptr) {
		demo->WriteInt(RDT_SOUND);
		demo->WriteInt(command);
	}
}

// The finite test comes first because NaN fails both range comparisons and would otherwise be
// kept. For example -2 becomes 0, 40 becomes 16, and infinity becomes 1 rather than 16.
void kaSoundWorldStandIn::SetSlowmoSpeed(float speed) {
	// Kept within what a demo can carry back.
	slowmoSpeed = !std::isfinite(speed) ? 1.0f : speed < 0.0f ? 0.0f : speed > MAX_SLOWMO_SPEED ? MAX_SLOWMO_SPEED : speed;
	WriteCommand(SCMD_SLOWMO);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteFloat(slowmoSpeed);
	}
}

void kaSoundWorldStandIn::PlayShaderDirectly(const char *shaderName, int channel) {
	// The free channel is settled before anything is written, so the demo carries a real index, as
	// playback refuses -1. With channels 0 and 1 busy this picks 2; with all 16 busy channel 0 is
	// replaced.
	if (channel == -1) {
		channel = 0;
		for (int i = 0; i < MAX_CHANNELS; i++) {
			if (channels[i].IsEmpty()) {
				channel = i;
				break;
			}
		}
	}
	if (channel < 0 || channel >= MAX_CHANNELS) {
		return;
	}
	channels[channel] = shaderName != nullptr ? shaderName : "";
	WriteCommand(SCMD_PLAY_DIRECT);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(channel);
		demo->WriteHashString(channels[channel].c_str());
	}
}

void kaSoundWorldStandIn::StopAllSounds() {
	for (kaStr &shader : channels) {
		shader = "";
	}
	WriteCommand(SCMD_STOP_ALL);
}

void kaSoundWorldStandIn::Pause() {
	paused = true;
	WriteCommand(SCMD_PAUSE);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(1);
	}
}

void kaSoundWorldStandIn::UnPause() {
	paused = false;
	WriteCommand(SCMD_PAUSE);
	if (kaDemoFile *demo = DemoStream()) {
		demo->WriteInt(0);
	}
}

// Writes the snapshot straight to the given stream rather than through DemoStream, so it does not
// depend on what session->recordingDemo holds at this moment.
void kaSoundWorldStandIn::StartWritingDemo(kaDemoFile *demo) {
	writeDemo = demo;
	if (demo == nullptr) {
		return;
	}
	demo->WriteInt(RDT_SOUND);
	demo->WriteInt(SCMD_STATE);
	demo->WriteFloat(slowmoSpeed);
	demo->WriteInt(paused ? 1 : 0);
	demo->WriteInt(MAX_CHANNELS);
	for (const kaStr &shader : channels) {
		demo->WriteHashString(shader.c_str());
	}
}

void kaSoundWorldStandIn::StopWritingDemo() {
	writeDemo = nullptr;
}

// Expects the sound token to be consumed already. It sets the fields directly instead of calling
// the setters, so playback writes nothing to a recording. Each refusal leaves the world's state
// unchanged, though the stream has moved on.
bool kaSoundWorldStandIn::ProcessDemoCommand(kaDemoFile *demo) {
	if (demo == nullptr) {
		return false;
	}
	int command = 0;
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
			// The count must be checked before the loop below, which uses it to index a fixed
			// array.
			if (!ValidSpeed(speed) || (pausedFlag != 0 && pausedFlag != 1) || count < 0 || count > MAX_CHANNELS) {
				return false;
			}
			// Checked before applying, so a state cut before its channels leaves the world as it was.
			kaStr read[MAX_CHANNELS];
			for (int i = 0; i < count; i++) {
				read[i] = demo->ReadHashString();
			}
			// A shader name that cannot be read closes the file; the state is then incomplete.
			if (!demo->IsOpen()) {
				return false;
			}
			slowmoSpeed = speed;
			paused = pausedFlag != 0;
			// Runs over all channels, not just count: after a state with 3 names, channels 3 to 15
			// become empty.
			for (int i = 0; i < MAX_CHANNELS; i++) {
				channels[i] = read[i];
			}
			return true;
		}
		case SCMD_PLAY_DIRECT: {
			int channel = 0;
			if (demo->ReadInt(channel) != 4 || channel < 0 || channel >= MAX_CHANNELS) {
				return false;
			}
			const kaStr shader = demo->ReadHashString();
			// An empty name is a valid stop, so only the file's open state tells a failed read
			// apart.
			if (!demo->IsOpen()) {
				return false;
			}
			channels[channel] = shader;
			return true;
		}
		case SCMD_STOP_ALL:
			for (kaStr &shader : channels) {
				shader = "";
			}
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
			if (demo->ReadFloat(speed) != 4 || !ValidSpeed(speed)) {
				return false;
			}
			slowmoSpeed = speed;
			return true;
		}
		default:
			return false;
	}
}

// The parameters are copied, so the caller's struct need not outlive the call; null resets them to
// zeros.
void kaSoundEmitterStandIn::UpdateEmitter(const kaVec3 &newOrigin, const kaVec3 &newVelocity, int listener,
                                          const soundShaderParms_t *newParms) {
	origin = newOrigin;
	velocity = newVelocity;
	listenerId = listener;
	hasParms = newParms != nullptr;
	parms = newParms != nullptr ? *newParms : soundShaderParms_t{};
	updates++;
}

// Keeps the shader pointer without owning it. A start on a busy channel replaces its entry, and
// the result is 0 whether or not the channel was accepted.
int kaSoundEmitterStandIn::StartSound(const kaSoundShader *shader, int channel, float diversity, int shaderFlags,
                                      bool) {
	if (channel < 0 || channel >= MAX_CHANNELS) {
		return 0;
	}
	starts++;
	channels[channel] = channel_t{shader, diversity, shaderFlags};
	return 0;
}

// An idle channel in range still counts as a stop.
void kaSoundEmitterStandIn::StopSound(int channel) {
	if (channel < 0 || channel >= MAX_CHANNELS) {
		return;
	}
	stops++;
	channels[channel] = channel_t{};
}

kaSoundWorldStandIn::~kaSoundWorldStandIn() {
	emitters.DeleteContents(true);
}

kaSoundEmitter *kaSoundWorldStandIn::EmitterForIndex(int index) {
	if (index < 1 || index > emitters.Num()) {
		return nullptr;
	}
	return emitters[index - 1];
}

// The number is the list size plus one, which keeps EmitterForIndex's index - 1 lookup right as
// long as emitters are only appended. The world keeps ownership of the returned emitter.
kaSoundEmitter *kaSoundWorldStandIn::AllocSoundEmitter() {
	kaSoundEmitterStandIn *emitter = new kaSoundEmitterStandIn(emitters.Num() + 1);
	emitters.Append(emitter);
	return emitter;
}

kaSoundWorld *S_AllocSoundWorldStandIn() {
	return new kaSoundWorldStandIn;
}
