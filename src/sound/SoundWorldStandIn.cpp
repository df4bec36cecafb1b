// The stand-in sound world: what it was asked to play, kept and carried through render demos.

#include "engine/save/DemoFile.h"
#include "sound/SoundWorldStandIn.h"

// STUB(issue59-standin)
void kaSoundWorldStandIn::SetSlowmoSpeed(float speed) {
	slowmoSpeed = speed;
}
void kaSoundWorldStandIn::PlayShaderDirectly(const char *, int) {}
void kaSoundWorldStandIn::StopAllSounds() {}
void kaSoundWorldStandIn::Pause() {
	paused = true;
}
void kaSoundWorldStandIn::UnPause() {
	paused = false;
}
void kaSoundWorldStandIn::StartWritingDemo(kaDemoFile *demo) {
	writeDemo = demo;
}
void kaSoundWorldStandIn::StopWritingDemo() {
	writeDemo = nullptr;
}
bool kaSoundWorldStandIn::ProcessDemoCommand(kaDemoFile *) {
	return false;
}
kaSoundWorld *S_AllocSoundWorldStandIn() {
	return new kaSoundWorldStandIn;
}
