/*
 * Runs the sound worlds' clocks and connects one of them to the output. Render does the work of a
 * frame: it carries out a pending restart, advances every world by the time passed, and hands the
 * world being heard to the hardware. Restart requests only set a flag, which a later Render acts
 * on. Init must come before Render does anything, and Shutdown undoes it. The free functions and
 * console commands find the running system through the global soundSystem pointer.
 */
#include "sound/SoundSystemLocal.h"

#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSample.h"

kaSoundSystemLocal soundSystemLocal;

namespace {

// Output states of Sound_OutputState.
enum {
	OUTPUT_OFF = 0,
	OUTPUT_RESTART_PENDING = 1,
	OUTPUT_OPEN = 2,
	OUTPUT_FAILED = 3
};

// A frame longer than this (a hitch, a debugger stop) runs the clocks on by no more.
const int MAX_FRAME_MILLISECONDS = 1000;

} // namespace

void kaSoundSystemLocal::Init() {
	if (initialized) {
		return;
	}
	initialized = true;
	restartPending = false;
	// The first frame measures its elapsed time from here instead of from zero.
	lastRenderTime = Now();
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("s_restart", Restart_f, CMD_FL_SOUND, "restarts the sound system");
		cmdSystem->AddCommand("reloadSounds", ReloadSounds_f, CMD_FL_SOUND,
		                      "decodes every sound sample again");
	}
	// The commands are registered even without output, so s_restart can open it once s_noSound is
	// cleared.
	if (s_noSound.GetBool()) {
		common->Printf("Sound system started without output (s_noSound is set)\n");
	} else {
		common->Printf("Sound system started\n");
		hardware.Init();
	}
}

void kaSoundSystemLocal::Shutdown() {
	if (!initialized) {
		return;
	}
	// Playback stops and the output closes before the samples are purged. The worlds stay listed
	// and must still be given to FreeSoundWorld.
	StopAllSounds();
	ShutdownHW();
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("s_restart");
		cmdSystem->RemoveCommand("reloadSounds");
	}
	soundSampleCache.Purge();
	playingWorld = nullptr;
	initialized = false;
}

void kaSoundSystemLocal::ShutdownHW() {
	hardware.Shutdown();
	// Closing the output also drops a waiting restart request.
	restartPending = false;
}

int kaSoundSystemLocal::IsEAXAvailable() {
	return initialized && !s_noSound.GetBool() ? hardware.IsEAXAvailable() : 0;
}

int kaSoundSystemLocal::OutputState() const {
	if (!initialized || s_noSound.GetBool()) {
		return OUTPUT_OFF;
	}
	// Tested before the hardware, so a second request is refused while the first still waits.
	if (restartPending) {
		return OUTPUT_RESTART_PENDING;
	}
	return hardware.IsOpen() ? OUTPUT_OPEN : OUTPUT_FAILED;
}

bool kaSoundSystemLocal::RequestOutputRestart() {
	if (OutputState() != OUTPUT_OPEN) {
		return false;
	}
	restartPending = true;
	return true;
}

void kaSoundSystemLocal::Render() {
	if (!initialized) {
		return;
	}
	// While restarts are blocked the flag stays set, and the next frame tries again.
	if (restartPending && !SoundSettings_BlockAutomaticRestart()) {
		restartPending = false;
		Restart();
	}
	// An End call is owed only when Begin returned true. It is told whether the update finished,
	// and an exception still reaches the caller.
	const bool bracketed = SoundSettings_NormalUpdateBegin();
	try {
		UpdateFrame();
	} catch (...) {
		if (bracketed) {
			SoundSettings_NormalUpdateEnd(false);
		}
		throw;
	}
	if (bracketed) {
		SoundSettings_NormalUpdateEnd(true);
	}
}

int kaSoundSystemLocal::Now() const {
	return clock != nullptr ? clock() : Sys_Milliseconds();
}

void kaSoundSystemLocal::UpdateFrame() {
	const int now = Now();
	// A hitch of 5000 ms moves the worlds on by 1000. lastRenderTime already holds the real time,
	// so the other 4000 are not made up later.
	int elapsed = now - lastRenderTime;
	lastRenderTime = now;
	if (elapsed < 0) {
		elapsed = 0;
	} else if (elapsed > MAX_FRAME_MILLISECONDS) {
		elapsed = MAX_FRAME_MILLISECONDS;
	}
	// Every world's clock runs, whether or not it is the one being heard.
	for (kaSoundWorldLocal *world : worlds) {
		world->AdvanceTime(elapsed);
	}
	// This only raises the flag; the restart itself waits for the next Render.
	if (hardware.UpdateDeviceMonitoring(now)) {
		RequestOutputRestart();
	}
	// playingWorld is compared with the listed worlds and not used directly, so a world that is
	// not listed is heard as none.
	kaSoundWorldLocal *heard = nullptr;
	for (kaSoundWorldLocal *world : worlds) {
		if (world == playingWorld) {
			heard = world;
		}
	}
	hardware.Update(heard, muted);
}

void kaSoundSystemLocal::StopAllSounds() {
	for (kaSoundWorldLocal *world : worlds) {
		world->StopAllSounds();
	}
}

void kaSoundSystemLocal::StopAllSounds(int worldId) {
	if (kaSoundWorld *world = GetSoundWorldFromId(worldId)) {
		world->StopAllSounds();
	}
}

void kaSoundSystemLocal::BeginLevelLoad() {
	// What plays goes on: the loading screen plays its own sounds through the load.
}

void kaSoundSystemLocal::EndLevelLoad(const char * /*mapPath*/) {
	// Samples no parsed shader names are dropped; the shaders of the new map queued theirs already.
	if (declManager == nullptr) {
		return;
	}
	std::vector<std::string> keep;
	const int count = declManager->GetNumDecls(DECL_SOUND);
	for (int i = 0; i < count; i++) {
		const kaSoundShader *shader = declManager->SoundByIndex(i, false);
		// A sample named only by unparsed shaders is not kept.
		if (shader == nullptr || shader->GetState() != DECL_STATE_PARSED) {
			continue;
		}
		for (int s = 0; s < shader->GetNumSamples(); s++) {
			kaStr name(shader->GetSampleName(s));
			name.ToLower();
			keep.push_back(name.c_str());
		}
	}
	soundSampleCache.PurgeExcept(keep);
}

kaSoundWorld *kaSoundSystemLocal::AllocSoundWorld(kaRenderWorld *renderWorld) {
	// The lowest id no live world holds: the session's game world is always 1 and its menu world 2,
	// however often the session starts again.
	int id = 1;
	// With ids 1 and 3 in use, the first pass finds 1 taken and moves to 2; the second finds 2
	// free, adds nothing and ends the loop.
	for (bool taken = true; taken; id += taken ? 1 : 0) {
		taken = false;
		for (kaSoundWorldLocal *world : worlds) {
			if (world->Id() == id) {
				taken = true;
				break;
			}
		}
	}
	kaSoundWorldLocal *world = new kaSoundWorldLocal(id, renderWorld);
	worlds.Append(world);
	return world;
}

void kaSoundSystemLocal::FreeSoundWorld(kaSoundWorld *world) {
	if (world == nullptr) {
		return;
	}
	// Cleared before the delete, so GetPlayingSoundWorld never returns the freed world.
	if (playingWorld == world) {
		playingWorld = nullptr;
	}
	for (int i = 0; i < worlds.Num(); i++) {
		if (worlds[i] == world) {
			worlds.RemoveIndex(i);
			break;
		}
	}
	delete world;
}

kaSoundWorld *kaSoundSystemLocal::GetSoundWorldFromId(int worldId) {
	for (kaSoundWorldLocal *world : worlds) {
		if (world->Id() == worldId) {
			return world;
		}
	}
	return nullptr;
}

void kaSoundSystemLocal::Restart() {
	if (SoundSettings_BlockAutomaticRestart()) {
		common->Printf("Sound system restart is blocked while the audio settings change\n");
		return;
	}
	// The worlds keep what they play: the new output picks their sounds up where they are.
	ShutdownHW();
	if (initialized && !s_noSound.GetBool()) {
		hardware.Init();
	}
	common->Printf("Sound system restarted%s\n", s_noSound.GetBool() ? " without output (s_noSound is set)" : "");
}

void kaSoundSystemLocal::ReloadSounds() {
	if (SoundSettings_BlockAutomaticRestart()) {
		common->Printf("reloadSounds: blocked while the audio settings change\n");
		return;
	}
	// Counted before the purge, which empties the cache.
	const int dropped = soundSampleCache.Num();
	soundSampleCache.Purge();
	Sound_ForgetShaderWarnings();
	int shaders = 0;
	int samples = 0;
	if (declManager != nullptr) {
		const int count = declManager->GetNumDecls(DECL_SOUND);
		for (int i = 0; i < count; i++) {
			const kaSoundShader *shader = declManager->SoundByIndex(i, false);
			if (shader == nullptr || shader->GetState() != DECL_STATE_PARSED) {
				continue;
			}
			shaders++;
			for (int s = 0; s < shader->GetNumSamples(); s++) {
				// A sample named by two shaders is counted twice here.
				if (soundSampleCache.Request(shader->GetSampleName(s)) != nullptr) {
					samples++;
				}
			}
		}
	}
	common->Printf("reloadSounds: dropped %d decoded samples; %d samples of %d sound shaders decode again\n", dropped,
	               samples, shaders);
}

// The commands act on the system the program runs (tests run systems of their own).
void kaSoundSystemLocal::Restart_f(const kaCmdArgs &) {
	// The cast gives null for a null pointer as well as for another kind of system; the global
	// instance then takes the command.
	kaSoundSystemLocal *local = dynamic_cast<kaSoundSystemLocal *>(soundSystem);
	(local != nullptr ? local : &soundSystemLocal)->Restart();
}

void kaSoundSystemLocal::ReloadSounds_f(const kaCmdArgs &) {
	kaSoundSystemLocal *local = dynamic_cast<kaSoundSystemLocal *>(soundSystem);
	(local != nullptr ? local : &soundSystemLocal)->ReloadSounds();
}

void Sound_PurgeSamplesForRemount() {
	soundSampleCache.Purge();
}

int Sound_OutputState() {
	const kaSoundSystemLocal *local = dynamic_cast<const kaSoundSystemLocal *>(soundSystem);
	return local != nullptr ? local->OutputState() : 0;
}

bool Sound_RequestOutputRestart() {
	kaSoundSystemLocal *local = dynamic_cast<kaSoundSystemLocal *>(soundSystem);
	return local != nullptr && local->RequestOutputRestart();
}

bool Sound_IsDefaultDeviceChoiceValue(const char *text) {
	return kaSoundHardware_OpenAL::IsDefaultDeviceChoiceValue(text);
}
